/*
 * Wraps the C backend for one RNNoise instance. The constructor creates a module, a denoise state,
 * and an input and an output buffer of one frame each. processFrame copies a frame into the input
 * buffer, runs the backend and copies the result back; processNormalizedFrame scales -1..1 samples
 * into and out of that call. A fault deletes the whole module and zeroes the handles, so later
 * calls throw Destroyed and destroy() does nothing.
 */
#include "RnnoiseDenoiser.h"

#include "RnnoiseBackend.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace velmora::voice {

namespace {

// Bytes of one frame of 32-bit float samples in the module's memory.
constexpr std::uint32_t kFrameBytes = RnnoiseDenoiser::kFrameSize * sizeof(float);
// Maps -1..1 samples onto the 16-bit scale RNNoise works in.
constexpr float kSampleScale = 32768.0f;

// Keeps kFrameBytes at 480 * 4 = 1920 bytes, the frame the backend processes.
static_assert(RnnoiseDenoiser::kFrameSize == VELMORA_RNNOISE_FRAME_SIZE);

[[noreturn]] void throwFault(int fault)
{
    throw RnnoiseError(RnnoiseError::Kind::ModuleFault,
                       std::string("RNNoise failed: ") + velmora_rnnoise_fault_text(fault));
}

} // namespace

RnnoiseDenoiser::RnnoiseDenoiser()
{
    m_module = velmora_rnnoise_module_new();
    if (m_module == nullptr)
        throw RnnoiseError(RnnoiseError::Kind::ModuleUnavailable, "The RNNoise module could not be loaded.");
    // Any of the three allocations may fail (or the module may trap while allocating): free what was
    // made and report the allocation failure.
    const bool allocated = velmora_rnnoise_state_create(m_module, &m_state) == 0 && m_state != 0
                           && velmora_rnnoise_buffer_alloc(m_module, kFrameBytes, &m_input) == 0 && m_input != 0
                           && velmora_rnnoise_buffer_alloc(m_module, kFrameBytes, &m_output) == 0
                           && m_output != 0;
    // The && chain stops at the first failure; handles not yet made stay 0, so destroy() frees
    // only what exists.
    if (!allocated) {
        destroy();
        throw RnnoiseError(RnnoiseError::Kind::AllocationFailed, "Failed to allocate DenoiseState or PCM buffers.");
    }
}

RnnoiseDenoiser::~RnnoiseDenoiser() { destroy(); }

// The moved-from object keeps a null module, so it counts as destroyed and its destructor frees
// nothing.
RnnoiseDenoiser::RnnoiseDenoiser(RnnoiseDenoiser&& other) noexcept
    : m_module(std::exchange(other.m_module, nullptr))
    , m_state(std::exchange(other.m_state, 0))
    , m_input(std::exchange(other.m_input, 0))
    , m_output(std::exchange(other.m_output, 0))
{
}

RnnoiseDenoiser& RnnoiseDenoiser::operator=(RnnoiseDenoiser&& other) noexcept
{
    if (this != &other) {
        // Frees this object's own module and buffers before taking over the other's.
        destroy();
        m_module = std::exchange(other.m_module, nullptr);
        m_state = std::exchange(other.m_state, 0);
        m_input = std::exchange(other.m_input, 0);
        m_output = std::exchange(other.m_output, 0);
    }
    return *this;
}

void RnnoiseDenoiser::checkFrame(std::size_t size) const
{
    // A destroyed denoiser is reported ahead of a wrong frame size.
    if (isDestroyed())
        throw RnnoiseError(RnnoiseError::Kind::Destroyed, "This denoise state has already been destroyed.");
    if (size != kFrameSize)
        throw RnnoiseError(RnnoiseError::Kind::WrongFrameSize,
                           "Expected frame size " + std::to_string(kFrameSize) + ", but got " + std::to_string(size));
}

float RnnoiseDenoiser::processFrame(std::span<float> samples)
{
    checkFrame(samples.size());
    // Host addresses of module memory are only valid until the next call into the module (it may grow).
    float* input = velmora_rnnoise_buffer_data(m_module, m_input, kFrameBytes);
    std::memcpy(input, samples.data(), kFrameBytes);
    float voiceProbability = 0;
    if (const int fault = velmora_rnnoise_process_frame(m_module, m_state, m_output, m_input, &voiceProbability)) {
        // The module's state is unknown after a trap: drop it rather than free into it.
        velmora_rnnoise_module_delete(m_module);
        // Zeroing the handles makes isDestroyed() true, so later calls throw Destroyed and
        // destroy() returns early.
        m_module = nullptr;
        m_state = m_input = m_output = 0;
        throwFault(fault);
    }
    // The output address is fetched after the process call, not taken before it.
    std::memcpy(samples.data(), velmora_rnnoise_buffer_data(m_module, m_output, kFrameBytes), kFrameBytes);
    return voiceProbability;
}

float RnnoiseDenoiser::processNormalizedFrame(std::span<float> samples)
{
    // Checked before scaling, so a wrong-sized span is left untouched; processFrame checks again.
    checkFrame(samples.size());
    // Example: 0.5 becomes 16384; 1.0 becomes 32768 and is clamped to 32767, which comes back as
    // 32767/32768, just under 1.0; -1.0 becomes -32768 and returns exactly.
    for (float& sample : samples)
        sample = std::clamp(sample * kSampleScale, -32768.0f, 32767.0f);
    const float voiceProbability = processFrame(samples);
    for (float& sample : samples)
        sample = std::clamp(sample / kSampleScale, -1.0f, 1.0f);
    return voiceProbability;
}

void RnnoiseDenoiser::destroy() noexcept
{
    if (m_module == nullptr)
        return;
    // Each handle is freed only if it was made; the return codes are not checked.
    if (m_state != 0)
        velmora_rnnoise_state_destroy(m_module, m_state);
    if (m_input != 0)
        velmora_rnnoise_buffer_free(m_module, m_input);
    if (m_output != 0)
        velmora_rnnoise_buffer_free(m_module, m_output);
    velmora_rnnoise_module_delete(m_module);
    m_module = nullptr;
    m_state = m_input = m_output = 0;
}

// Static, so it answers for the linked backend without creating a module.
const char* RnnoiseDenoiser::backendName() { return velmora_rnnoise_backend_name(); }

} // namespace velmora::voice
