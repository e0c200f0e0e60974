/*
 * Runs the noise suppressor's two threads. start() builds the denoiser and launches runWorker().
 * On the audio thread, render() drains denoised answers into the frame processor and runs it on
 * the block; if the processor handed off any frame through sendProcess(), render() bumps m_wake
 * once to wake the worker. The worker pops requests, denoises them in place and pushes answers
 * back. stop() must join the worker before it resets the denoiser, because the worker uses the
 * denoiser while it runs.
 */
#include "NoiseSuppressor.h"

#include <QLoggingCategory>

#include <algorithm>
#include <exception>

namespace velmora::voice {

Q_LOGGING_CATEGORY(lcRnnoise, "velmora.voice.rnnoise")

NoiseSuppressor::NoiseSuppressor() = default;

NoiseSuppressor::~NoiseSuppressor() { stop(); }

bool NoiseSuppressor::start()
{
    // Tears down any earlier worker first, so calling start() twice leaves a single worker.
    stop();
    try {
        m_denoiser.emplace();
        m_stopping.store(false);
        m_worker = std::thread([this] { runWorker(); });
    } catch (const std::exception& error) {
        qCWarning(lcRnnoise) << "[RNNoise] AudioWorklet başlatılamadı, bypass:" << error.what();
        stop();
        return false;
    }
    // Set only after both steps succeeded, so render() bypasses until the worker exists.
    m_running.store(true, std::memory_order_release);
    setEnabled(true);
    return true;
}

void NoiseSuppressor::stop()
{
    m_running.store(false, std::memory_order_release);
    if (m_worker.joinable()) {
        // The bump makes the worker's wait(seen) return even if it is already asleep; it then sees
        // m_stopping and leaves its loop.
        m_stopping.store(true);
        m_wake.fetch_add(1, std::memory_order_release);
        m_wake.notify_one();
        m_worker.join();
    }
    m_denoiser.reset();
}

void NoiseSuppressor::render(std::span<const float> input, std::span<float> output)
{
    if (!m_running.load(std::memory_order_acquire)) {
        std::copy_n(input.begin(), std::min(input.size(), output.size()), output.begin());
        return;
    }
    ProcessedAnswer answer;
    // Answers are applied before process() so that frames which came back since the last block can
    // be played in this one.
    while (m_answers.tryPop(answer))
        m_processor.processed(answer.id, answer.samples);
    m_processor.toggle(m_enabledRequest.load(std::memory_order_relaxed));

    // sendProcess() sets this during process(), so the worker gets one wake per block however many
    // frames were sent.
    m_sentThisBlock = false;
    m_processor.process(input, output);
    if (m_sentThisBlock) {
        m_wake.fetch_add(1, std::memory_order_release);
        m_wake.notify_one(); // a futex wake at most: never blocks
    }
}

bool NoiseSuppressor::sendProcess(AudioFrameId id, const AudioFrameSamples& samples)
{
    ProcessRequest request;
    request.id = id;
    request.samples = samples;
    if (!m_requests.tryPush(request))
        return false;
    m_sentThisBlock = true;
    return true;
}

void NoiseSuppressor::runWorker()
{
    ProcessRequest request;
    ProcessedAnswer answer;
    // seen is read before the queue is drained, so a bump that lands after the drain makes
    // wait(seen) return at once instead of sleeping on a waiting request.
    std::uint32_t seen = m_wake.load(std::memory_order_acquire);
    while (!m_stopping.load()) {
        while (m_requests.tryPop(request)) {
            if (!m_denoiser)
                continue; // RNNoise failed earlier: frames play unprocessed from their fallback copies
            try {
                m_denoiser->processNormalizedFrame(request.samples);
            } catch (const RnnoiseError& error) {
                qCWarning(lcRnnoise) << "[RNNoise] denoising stopped:" << error.what();
                m_denoiser.reset();
                continue;
            }
            answer.id = request.id;
            answer.samples = request.samples;
            // When the answer queue is full, the answer is dropped and not counted.
            if (m_answers.tryPush(answer))
                m_framesDenoised.fetch_add(1, std::memory_order_release);
        }
        m_wake.wait(seen, std::memory_order_acquire);
        seen = m_wake.load(std::memory_order_acquire);
    }
}

} // namespace velmora::voice
