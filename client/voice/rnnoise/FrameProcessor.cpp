#include "FrameProcessor.h"

namespace velmora::voice {

static_assert(FrameProcessor::FRAME_SIZE == std::tuple_size_v<AudioFrameSamples>);

FrameProcessor::FrameProcessor(FrameProcessorPort& port) : m_port(port) {}

void FrameProcessor::process(std::span<const float> input, std::span<float> output)
{
    if (input.empty() || output.empty())
        return;
    for (std::size_t i = 0; i < input.size() && i < output.size(); ++i) {
        if (!m_hasCurrentOutputFrame || m_currentOutputIdx >= FRAME_SIZE)
            loadNextOutputFrame();
        output[i] = m_hasCurrentOutputFrame ? m_currentOutputFrame[m_currentOutputIdx++] : 0.0f;

        m_inputBuf[m_inputIdx++] = input[i];
        if (m_inputIdx == FRAME_SIZE) {
            queueFrame();
            m_inputIdx = 0;
        }
    }
}

// The next frame to play: its denoised version, else, once it is more than TARGET_DELAY_FRAMES
// behind the input, its unprocessed copy; else nothing yet (silence, retried on the next sample).
void FrameProcessor::loadNextOutputFrame()
{
    const AudioFrameId id = m_nextOutputFrameId;
    const AudioFrameId ahead = m_nextFrameId - id;
    Slot& slot = slotFor(id);
    const bool live = slot.id == id;
    if (live && slot.hasReady) {
        m_currentOutputFrame = slot.ready;
    } else if (live && slot.hasFallback && ahead > TARGET_DELAY_FRAMES) {
        m_currentOutputFrame = slot.fallback;
    } else {
        m_hasCurrentOutputFrame = false;
        return;
    }
    slot.hasReady = slot.hasFallback = false;
    m_hasCurrentOutputFrame = true;
    m_currentOutputIdx = 0;
    ++m_nextOutputFrameId;
}

void FrameProcessor::queueFrame()
{
    const AudioFrameId id = m_nextFrameId++;
    Slot& slot = slotFor(id);
    slot.id = id;
    slot.hasReady = slot.hasFallback = false;
    if (m_enabled && m_pending < MAX_PENDING_FRAMES && m_port.sendProcess(id, m_inputBuf)) {
        slot.fallback = m_inputBuf;
        slot.hasFallback = true;
        ++m_pending;
    } else {
        // Denoising off, or too many frames out already: play this one as it is.
        slot.ready = m_inputBuf;
        slot.hasReady = true;
    }
}

void FrameProcessor::processed(std::optional<AudioFrameId> id, const AudioFrameSamples& samples)
{
    if (m_pending > 0)
        --m_pending;
    if (!id || *id < m_nextOutputFrameId || *id >= m_nextFrameId)
        return;
    Slot& slot = slotFor(*id);
    if (slot.id != *id)
        return;
    slot.ready = samples;
    slot.hasReady = true;
    slot.hasFallback = false;
}

} // namespace velmora::voice
