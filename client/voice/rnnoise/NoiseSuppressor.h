#pragma once

#include "rnnoise/FrameProcessor.h"
#include "rnnoise/RnnoiseDenoiser.h"
#include "rnnoise/SpscQueue.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <thread>

namespace velmora::voice {

// The noise suppressor on the outgoing microphone: the frame processor on the audio thread and
// RNNoise on a denoise worker thread, joined by two lock-free single-producer/single-consumer queues
// (frames to denoise one way, denoised frames the other). The audio thread never waits: it only
// tries to push and pop, and wakes the worker with an atomic notification.
//
// Threads: render() on the audio thread only; start(), stop() and setEnabled() on the owning thread.
// If anything fails to start, the suppressor bypasses (render() copies input to output) after a
// logged warning, so the call goes on with the raw microphone.
class NoiseSuppressor final : private FrameProcessorPort {
public:
    NoiseSuppressor();
    ~NoiseSuppressor();
    NoiseSuppressor(const NoiseSuppressor&) = delete;
    NoiseSuppressor& operator=(const NoiseSuppressor&) = delete;

    // Builds RNNoise and starts the worker, then turns denoising on. False when it bypasses.
    bool start();
    // Tears down: stops the worker and destroys the denoiser. Errors are ignored. Bypasses after.
    void stop();
    bool isBypassed() const { return !m_running; }

    // Audio thread: one block of mono samples at 48 kHz (-1..1); `output` as long as `input`.
    void render(std::span<const float> input, std::span<float> output);

    // Any thread: denoising on or off (the processor's `toggle`), applied from the next block.
    void setEnabled(bool enabled) { m_enabledRequest.store(enabled, std::memory_order_relaxed); }

    // Frames the worker has denoised and answered since start (for tests and diagnostics).
    std::uint64_t framesDenoised() const { return m_framesDenoised.load(std::memory_order_acquire); }

private:
    struct ProcessRequest {
        AudioFrameId id = 0;
        AudioFrameSamples samples{};
    };
    struct ProcessedAnswer {
        std::optional<AudioFrameId> id;
        AudioFrameSamples samples{};
    };
    // More than MAX_PENDING_FRAMES: every frame in either queue is pending, so neither fills up.
    static constexpr std::size_t kQueueCapacity = 8;
    static_assert(kQueueCapacity > FrameProcessor::MAX_PENDING_FRAMES);

    bool sendProcess(AudioFrameId id, const AudioFrameSamples& samples) override;
    void runWorker();

    FrameProcessor m_processor{*this};
    SpscQueue<ProcessRequest, kQueueCapacity> m_requests;
    SpscQueue<ProcessedAnswer, kQueueCapacity> m_answers;
    std::atomic<std::uint32_t> m_wake{0}; // bumped by the audio thread after sending frames
    std::atomic<bool> m_stopping{false};
    std::atomic<bool> m_enabledRequest{true};
    std::atomic<std::uint64_t> m_framesDenoised{0};
    bool m_sentThisBlock = false; // audio thread only
    std::optional<RnnoiseDenoiser> m_denoiser; // used by the worker thread while it runs
    std::thread m_worker;
    std::atomic<bool> m_running{false};
};

} // namespace velmora::voice
