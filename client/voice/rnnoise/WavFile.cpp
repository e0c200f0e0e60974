/*
 * Reads and writes 16-bit PCM WAV files with little-endian integers throughout. readPcmWav walks
 * the RIFF chunks in order. It needs a "fmt " chunk describing uncompressed 16-bit PCM before the
 * first "data" chunk, skips every other chunk, and returns as soon as it has read the data.
 * writePcmWav builds the canonical 44-byte header and the samples in memory, then writes the file
 * in one go.
 */
#include "WavFile.h"

#include <array>
#include <cstring>
#include <fstream>

namespace velmora::voice {

namespace {

constexpr std::uint16_t kFormatPcm = 1;
constexpr std::uint16_t kFormatExtensible = 0xFFFE;

std::uint32_t le32(const unsigned char* bytes)
{
    // Example: the bytes 44 AC 00 00 give 0xAC44 = 44100.
    return std::uint32_t(bytes[0]) | std::uint32_t(bytes[1]) << 8 | std::uint32_t(bytes[2]) << 16
           | std::uint32_t(bytes[3]) << 24;
}
std::uint16_t le16(const unsigned char* bytes) { return std::uint16_t(bytes[0] | bytes[1] << 8); }

void put32(std::string& out, std::uint32_t value)
{
    // Least significant byte first: 16 is written as 10 00 00 00.
    for (int shift = 0; shift < 32; shift += 8)
        out.push_back(char((value >> shift) & 0xFF));
}
void put16(std::string& out, std::uint16_t value)
{
    out.push_back(char(value & 0xFF));
    out.push_back(char(value >> 8));
}

} // namespace

PcmAudio readPcmWav(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    if (!file)
        throw WavError(path + ": cannot open the file");
    std::array<unsigned char, 12> riff{};
    // The RIFF size field at bytes 4..7 is read but not checked.
    if (!file.read(reinterpret_cast<char*>(riff.data()), riff.size()) || std::memcmp(riff.data(), "RIFF", 4) != 0
        || std::memcmp(riff.data() + 8, "WAVE", 4) != 0)
        throw WavError(path + ": not a WAV file");

    PcmAudio audio;
    bool haveFormat = false;
    std::array<unsigned char, 8> header{};
    // Each chunk header is a 4-byte id followed by a little-endian 32-bit body size; the loop ends
    // when no full header can be read.
    while (file.read(reinterpret_cast<char*>(header.data()), header.size())) {
        const std::uint32_t size = le32(header.data() + 4);
        if (std::memcmp(header.data(), "fmt ", 4) == 0) {
            // At least 16 bytes are needed because the sample size is read at offset 14.
            if (size < 16)
                throw WavError(path + ": malformed format chunk");
            std::vector<unsigned char> format(size);
            if (!file.read(reinterpret_cast<char*>(format.data()), size))
                throw WavError(path + ": truncated format chunk");
            // Tag at offset 0, channels at 2, rate at 4 and bits per sample at 14; the byte rate
            // and block size at 8 and 12 are not read.
            std::uint16_t tag = le16(format.data());
            audio.channels = le16(format.data() + 2);
            audio.sampleRateHz = int(le32(format.data() + 4));
            audio.bitsPerSample = le16(format.data() + 14);
            // WAVE_FORMAT_EXTENSIBLE: the real format is the first two bytes of the sub-format GUID.
            if (tag == kFormatExtensible && size >= 26)
                tag = le16(format.data() + 24);
            if (tag != kFormatPcm)
                throw WavError(path + ": format " + std::to_string(tag) + " is not uncompressed PCM");
            if (audio.bitsPerSample != 16)
                throw WavError(path + ": " + std::to_string(audio.bitsPerSample)
                               + "-bit samples; 16-bit PCM is expected");
            if (audio.channels < 1)
                throw WavError(path + ": no channels");
            haveFormat = true;
        } else if (std::memcmp(header.data(), "data", 4) == 0) {
            if (!haveFormat)
                throw WavError(path + ": data before the format chunk");
            // An odd final byte is ignored: a size of 961 gives 480 samples read from 960 bytes.
            // Only the first data chunk is read, and its samples stay interleaved.
            audio.samples.resize(size / 2);
            std::vector<unsigned char> bytes(audio.samples.size() * 2);
            if (!file.read(reinterpret_cast<char*>(bytes.data()), std::streamsize(bytes.size())))
                throw WavError(path + ": truncated data chunk");
            for (std::size_t i = 0; i < audio.samples.size(); ++i)
                audio.samples[i] = std::int16_t(le16(bytes.data() + 2 * i));
            return audio;
        } else {
            file.seekg(size + (size & 1), std::ios::cur); // chunks are padded to an even size
        }
        // The fmt body was read without its pad byte, so an odd size such as 17 skips one more
        // byte here; other chunks already skipped their pad above.
        if (size & 1 && std::memcmp(header.data(), "fmt ", 4) == 0)
            file.seekg(1, std::ios::cur);
    }
    // Reached at end of file; the message names whichever required chunk never appeared.
    throw WavError(path + (haveFormat ? ": no data chunk" : ": no format chunk"));
}

void writePcmWav(const std::string& path, int sampleRateHz, int channels, std::span<const std::int16_t> samples)
{
    // Two bytes per sample: 480 samples give 960 bytes.
    const auto dataBytes = std::uint32_t(samples.size() * 2);
    std::string out;
    out.reserve(44 + dataBytes);
    out += "RIFF";
    // The RIFF size is the file length minus 8: 4 bytes for WAVE, 24 for the fmt chunk and 8 for
    // the data header make 36.
    put32(out, 36 + dataBytes);
    out += "WAVEfmt ";
    put32(out, 16);
    put16(out, kFormatPcm);
    put16(out, std::uint16_t(channels));
    put32(out, std::uint32_t(sampleRateHz));
    // Example: 48000 Hz mono gives 96000; stereo doubles it.
    put32(out, std::uint32_t(sampleRateHz * channels * 2)); // bytes per second
    // Two bytes per channel, so stereo gives 4.
    put16(out, std::uint16_t(channels * 2));                // bytes per sample frame
    put16(out, 16);
    out += "data";
    put32(out, dataBytes);
    for (const std::int16_t sample : samples)
        put16(out, std::uint16_t(sample));
    // The file is opened and truncated only after the whole image is built, and both the write and
    // the flush are checked.
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    if (!file || !file.write(out.data(), std::streamsize(out.size())) || !file.flush())
        throw WavError(path + ": cannot write the file");
}

} // namespace velmora::voice
