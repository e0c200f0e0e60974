// velmora-denoise IN.wav OUT.wav
//
// Runs RNNoise, exactly as the voice pipeline does, over a 48 kHz mono 16-bit PCM WAV file: for
// checking the suppressor by ear or by measurement, benchmarks, and tuning. The output has the
// input's length and is aligned with it (RNNoise's one-frame delay is removed).
#include "rnnoise/RnnoiseDenoiser.h"
#include "rnnoise/WavFile.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

using namespace velmora::voice;

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: velmora-denoise IN.wav OUT.wav\n"
                             "Removes background noise from 48 kHz mono 16-bit PCM speech with RNNoise.\n");
        return 2;
    }
    try {
        const PcmAudio input = readPcmWav(argv[1]);
        if (input.sampleRateHz != RnnoiseDenoiser::kSampleRateHz || input.channels != 1) {
            std::fprintf(stderr, "velmora-denoise: %s: %d Hz, %d channel(s); RNNoise needs 48000 Hz mono\n", argv[1],
                         input.sampleRateHz, input.channels);
            return 1;
        }
        constexpr std::size_t frameSize = RnnoiseDenoiser::kFrameSize;
        // RNNoise's output lags its input by one frame (480 samples, 10 ms): feed one extra frame of
        // silence at the end and drop the first frame of output.
        const std::size_t length = input.samples.size();
        const std::size_t frames = (length + frameSize - 1) / frameSize + 1;
        std::vector<float> samples(frames * frameSize, 0.0f);
        std::copy(input.samples.begin(), input.samples.end(), samples.begin());

        RnnoiseDenoiser denoiser;
        for (std::size_t frame = 0; frame < frames; ++frame)
            denoiser.processFrame(std::span(samples).subspan(frame * frameSize, frameSize));

        std::vector<std::int16_t> output(length);
        for (std::size_t i = 0; i < length; ++i)
            output[i] = std::int16_t(std::clamp(std::lround(samples[i + frameSize]), -32768L, 32767L));
        writePcmWav(argv[2], input.sampleRateHz, 1, output);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "velmora-denoise: %s\n", error.what());
        return 1;
    }
    return 0;
}
