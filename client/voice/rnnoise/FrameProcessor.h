#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace velmora::voice {

using AudioFrameId = std::uint64_t;
using AudioFrameSamples = std::array<float, 480>;

// Where the frame processor sends frames to be denoised. Called on the audio thread: must not
// block. Returns false when the frame cannot be taken (the processor then plays it unprocessed).
class FrameProcessorPort {
public:
    virtual bool sendProcess(AudioFrameId id, const AudioFrameSamples& samples) = 0;

protected:
    ~FrameProcessorPort() = default;
};

// The real-time half of the noise suppressor: pure logic that runs on the audio thread, called for
// every block of samples. It cuts the microphone signal into frames of 480 samples (10 ms at
// 48 kHz), sends each one off to be denoised and plays the denoised frames back in order.
//
// The audio thread never waits for the denoiser. Output starts with silence; a frame is played as
// soon as its denoised version is back, and once more than TARGET_DELAY_FRAMES newer frames have
// been taken in, the frame is played unprocessed instead (its fallback copy). While
// MAX_PENDING_FRAMES frames are out being denoised, new frames skip denoising. So the output lags
// the input by one frame plus the denoiser's time, never by more than about three frames, and
// frame ids keep late or lost answers from reordering audio.
//
// No allocation and no locks: frames live in a fixed ring of slots indexed by id.
class FrameProcessor {
public:
    static constexpr std::size_t FRAME_SIZE = 480;
    static constexpr std::uint64_t TARGET_DELAY_FRAMES = 2;
    static constexpr int MAX_PENDING_FRAMES = 6;

    explicit FrameProcessor(FrameProcessorPort& port);

    // One block of samples (-1..1). With no input or no output the block produces nothing.
    // `output` must be as long as `input`.
    void process(std::span<const float> input, std::span<float> output);

    // A denoised frame is back. An id missing (not a frame id) or older than the next frame to play
    // only lowers the pending count; a frame never sent is treated the same way.
    void processed(std::optional<AudioFrameId> id, const AudioFrameSamples& samples);
    // Turns denoising on or off for frames taken in from now on.
    void toggle(bool enabled) { m_enabled = enabled; }

    int pending() const { return m_pending; }
    bool enabled() const { return m_enabled; }
    AudioFrameId nextFrameId() const { return m_nextFrameId; }
    AudioFrameId nextOutputFrameId() const { return m_nextOutputFrameId; }

private:
    // Frames waiting to be played: ids from m_nextOutputFrameId to m_nextFrameId - 1, at most about
    // TARGET_DELAY_FRAMES + 2 of them, so 16 slots never wrap onto a live frame.
    static constexpr std::size_t kSlots = 16;
    struct Slot {
        AudioFrameId id = 0;
        bool hasReady = false;
        bool hasFallback = false;
        AudioFrameSamples ready{};
        AudioFrameSamples fallback{};
    };

    Slot& slotFor(AudioFrameId id) { return m_slots[id % kSlots]; }
    void loadNextOutputFrame();
    void queueFrame();

    FrameProcessorPort& m_port;
    AudioFrameSamples m_inputBuf{};
    std::size_t m_inputIdx = 0;
    AudioFrameSamples m_currentOutputFrame{};
    bool m_hasCurrentOutputFrame = false;
    std::size_t m_currentOutputIdx = 0;
    bool m_enabled = true;
    int m_pending = 0;
    AudioFrameId m_nextFrameId = 0;
    AudioFrameId m_nextOutputFrameId = 0;
    std::array<Slot, kSlots> m_slots{};
};

} // namespace velmora::voice
