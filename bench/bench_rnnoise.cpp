// RNNoise benchmark: microseconds per 480-sample frame (10 ms of 48 kHz audio) for the denoiser the
// voice pipeline uses, over a few seconds of speech-like signal with noise. The budget is 150 µs per
// frame (1.5 % of real time). Prints the median and best of several runs, and the share of real time.

#include "rnnoise/RnnoiseDenoiser.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <vector>

using velmora::voice::RnnoiseDenoiser;

int main()
{
    constexpr std::size_t frameSize = RnnoiseDenoiser::kFrameSize;
    constexpr int framesPerRun = 500; // 5 s of audio
    constexpr int runs = 7;
    constexpr double budgetUs = 150.0;

    // A voiced, pitch-gliding tone with syllable-like bursts over white noise, 16-bit scale.
    std::vector<float> signal(framesPerRun * frameSize);
    unsigned seed = 1;
    double phase = 0;
    for (std::size_t i = 0; i < signal.size(); ++i) {
        const double t = double(i) / RnnoiseDenoiser::kSampleRateHz;
        phase += 2 * M_PI * (140 + 40 * std::sin(2 * M_PI * 0.7 * t)) / RnnoiseDenoiser::kSampleRateHz;
        const double envelope = std::max(0.0, std::sin(2 * M_PI * 3 * t));
        seed = seed * 1664525u + 1013904223u;
        const double noise = (double(seed >> 8) / double(1 << 24) - 0.5) * 2000;
        signal[i] = float(6000 * envelope * (std::sin(phase) + 0.5 * std::sin(3 * phase)) + noise);
    }

    RnnoiseDenoiser denoiser;
    std::vector<float> frame(frameSize);
    std::vector<double> perFrameUs;
    float voice = 0;
    for (int run = 0; run <= runs; ++run) {
        const auto started = std::chrono::steady_clock::now();
        for (int index = 0; index < framesPerRun; ++index) {
            std::copy_n(signal.begin() + std::ptrdiff_t(index * frameSize), frameSize, frame.begin());
            voice += denoiser.processFrame(frame);
        }
        const std::chrono::duration<double, std::micro> elapsed = std::chrono::steady_clock::now() - started;
        if (run > 0) // the first run warms caches up
            perFrameUs.push_back(elapsed.count() / framesPerRun);
    }
    std::sort(perFrameUs.begin(), perFrameUs.end());
    const double median = perFrameUs[perFrameUs.size() / 2];
    std::printf("rnnoise (%s): %.1f us per %zu-sample frame (median of %d runs, best %.1f us); "
                "%.2f %% of real time; budget %.0f us: %s\n",
                RnnoiseDenoiser::backendName(), median, frameSize, runs, perFrameUs.front(), median / 100.0, budgetUs,
                median <= budgetUs ? "within" : "OVER");
    // Keeps the voice probabilities alive so the work cannot be optimised away.
    return std::isfinite(voice) ? 0 : 1;
}
