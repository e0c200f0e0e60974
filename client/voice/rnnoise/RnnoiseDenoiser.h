#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>

struct velmora_rnnoise_module;

namespace velmora::voice {

// Why a denoiser call failed. Errors are exceptions of type RnnoiseError: they happen when the
// denoiser is built or misused, never in normal per-frame operation, and the caller (the denoise
// worker or a command-line tool) handles them at one place.
class RnnoiseError : public std::runtime_error {
public:
    enum class Kind {
        ModuleUnavailable, // the RNNoise module could not be instantiated
        AllocationFailed,  // "Failed to allocate DenoiseState or PCM buffers."
        Destroyed,         // "This denoise state has already been destroyed."
        WrongFrameSize,    // "Expected frame size {expected}, but got {actual}"
        ModuleFault,       // the module trapped; the denoiser is destroyed
    };
    RnnoiseError(Kind kind, const std::string& message) : std::runtime_error(message), m_kind(kind) {}
    Kind kind() const { return m_kind; }

private:
    Kind m_kind;
};

// One RNNoise instance: its own module (with the wasm2c build, its own linear memory), one denoise
// state with the built-in model and the two PCM buffers of one frame in the module's memory.
// RNNoise works on 48 kHz mono audio in frames of 480 samples (10 ms), in 16-bit sample scale.
//
// Move-only. Not thread-safe: use one denoiser from one thread at a time (it may move between
// threads). destroy() frees everything once; the destructor calls it.
class RnnoiseDenoiser {
public:
    static constexpr std::size_t kFrameSize = 480;
    static constexpr int kSampleRateHz = 48000;

    // Throws RnnoiseError (ModuleUnavailable, AllocationFailed).
    RnnoiseDenoiser();
    ~RnnoiseDenoiser();
    RnnoiseDenoiser(RnnoiseDenoiser&& other) noexcept;
    RnnoiseDenoiser& operator=(RnnoiseDenoiser&& other) noexcept;
    RnnoiseDenoiser(const RnnoiseDenoiser&) = delete;
    RnnoiseDenoiser& operator=(const RnnoiseDenoiser&) = delete;

    std::size_t frameSize() const { return kFrameSize; }
    bool isDestroyed() const { return m_module == nullptr; }

    // Denoises one frame in place. Samples are in 16-bit scale (-32768..32767) as RNNoise expects.
    // Returns RNNoise's voice probability for the frame (0..1).
    // Throws RnnoiseError (Destroyed, WrongFrameSize, ModuleFault).
    float processFrame(std::span<float> samples);

    // Denoises one frame of samples in -1..1 in place: each sample is scaled by 32768 and clamped
    // to -32768..32767 for RNNoise, and the result scaled back by 1/32768 and clamped to -1..1.
    float processNormalizedFrame(std::span<float> samples);

    // Destroys the state and frees both buffers and the module; later calls fail with Destroyed.
    // Errors on the way are ignored. Safe to call more than once.
    void destroy() noexcept;

    // "wasm2c" or "system": where this build's RNNoise comes from.
    static const char* backendName();

private:
    void checkFrame(std::size_t size) const;

    velmora_rnnoise_module* m_module = nullptr;
    std::uint64_t m_state = 0;
    std::uint64_t m_input = 0;
    std::uint64_t m_output = 0;
};

} // namespace velmora::voice
