#pragma once

#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace velmora::voice {

class WavError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Uncompressed 16-bit PCM audio from or for a WAV file; samples interleaved by channel.
struct PcmAudio {
    int sampleRateHz = 0;
    int channels = 0;
    int bitsPerSample = 0;
    std::vector<std::int16_t> samples;
};

// Reads a RIFF/WAVE file. Throws WavError when the file cannot be read, is not a WAV file, or is not
// 16-bit PCM (format and sample size are reported in the message). Other chunks are skipped.
PcmAudio readPcmWav(const std::string& path);

// Writes 16-bit PCM. Throws WavError when the file cannot be written.
void writePcmWav(const std::string& path, int sampleRateHz, int channels, std::span<const std::int16_t> samples);

} // namespace velmora::voice
