#include "media/AudioCapture.h"

#include "rnnoise/NoiseSuppressor.h"

#include <gst/audio/audio.h>

#include <QAtomicInteger>
#include <QLoggingCategory>

#include <stdexcept>

namespace velmora::voice {

Q_LOGGING_CATEGORY(lcCapture, "velmora.voice.capture")

AudioCapture::AudioCapture(GstBin* pipeline, const Options& options, Tap tap)
    : m_pipeline(pipeline)
    , m_name(QStringLiteral("velmora-mic-%1").arg([] {
        static QAtomicInteger<int> counter;
        return counter.fetchAndAddRelaxed(1);
    }()))
    , m_tap(std::move(tap))
    , m_scratch(4800)
    , m_muted(options.muted)
{
    gst::ensureInitialized();
    QList<GstElement*> chain;
    GstElement* split = nullptr;
    try {
        chain.append(gst::requireAudioSource(options.sourceOverride, options.deviceId, "capture source"));
        chain.append(gst::requireElement("audioconvert"));
        chain.append(gst::requireElement("audioresample"));
        chain.append(gst::requireCapsFilter("audio/x-raw,format=S16LE,layout=interleaved,rate=48000,channels=1"));
        if (options.echoCancellation && !options.echoProbeName.isEmpty() && gst::hasElement("webrtcdsp")) {
            GstElement* dsp = gst::requireElement("webrtcdsp");
            // Echo cancellation only: gain control, the platform's noise suppression and voice
            // detection stay off (RNNoise follows).
            g_object_set(dsp, "probe", options.echoProbeName.toUtf8().constData(), "echo-cancel", TRUE, "gain-control", FALSE,
                         "noise-suppression", FALSE, "voice-detection", FALSE, nullptr);
            chain.append(dsp);
            m_echoCancellation = true;
        }
        chain.append(gst::requireElement("audioconvert"));
        chain.append(gst::requireCapsFilter("audio/x-raw,format=F32LE,layout=interleaved,rate=48000,channels=1"));
        split = gst::requireElement("audiobuffersplit");
        g_object_set(split, "output-buffer-duration", 1, 100, nullptr);
        chain.append(split);
        m_mute = gst::requireElement("volume");
        g_object_set(m_mute, "mute", gboolean(m_muted), nullptr);
        chain.append(m_mute);
        // The connection holds packets back until it is secured; without a leaky queue the
        // source would block meanwhile and everything said later would lag by that wait. Audio is
        // dropped here, before encoding, so the packets sent stay numbered without gaps.
        GstElement* leaky = gst::requireElement("queue");
        g_object_set(leaky, "max-size-buffers", 0u, "max-size-bytes", 0u, "max-size-time", guint64(60 * GST_MSECOND), nullptr);
        gst_util_set_object_arg(G_OBJECT(leaky), "leaky", "downstream");
        chain.append(leaky);
        chain.append(gst::requireElement("audioconvert"));
        GstElement* encoder = gst::requireElement("opusenc");
        g_object_set(encoder, "dtx", gboolean(options.dtx), "bitrate", 48000, "frame-size", 20, nullptr);
        gst_util_set_object_arg(G_OBJECT(encoder), "audio-type", "voice");
        chain.append(encoder);
        GstElement* payloader = gst::requireElement("rtpopuspay");
        g_object_set(payloader, "pt", 111, nullptr);
        chain.append(payloader);
        chain.append(gst::requireCapsFilter("application/x-rtp,media=audio,encoding-name=OPUS,payload=111,clock-rate=48000"));
        m_output = chain.last();

        m_suppressor = std::make_unique<NoiseSuppressor>();
        if (options.noiseSuppression)
            m_suppressor->start(); // bypasses with a logged warning when RNNoise cannot start

        gst::addChain(m_pipeline, m_name, chain);
        m_elements = chain;
        chain.clear();
    } catch (...) {
        gst::releaseElements(m_pipeline, chain);
        throw;
    }

    // Noise suppression and the raw tap: on the 10 ms chunks, before mute and encoding.
    m_probePad = gst_element_get_static_pad(split, "src");
    m_probe = gst_pad_add_probe(m_probePad, GST_PAD_PROBE_TYPE_BUFFER, &AudioCapture::onBuffer, this, nullptr);
}

AudioCapture::~AudioCapture()
{
    if (m_probePad) {
        gst_pad_remove_probe(m_probePad, m_probe);
        gst_object_unref(m_probePad);
    }
    // Stopping an element waits for its streaming thread. Whatever the output still feeds may hold
    // that thread (a connection blocks a pad until it is negotiated), so the output is let go
    // first, and the elements stop downstream first: each thread then meets an unlinked or
    // flushing pad and returns instead of waiting.
    gst::unlinkOutput(m_output);
    gst::releaseElements(m_pipeline, m_elements, true);
    m_suppressor.reset();
}

bool AudioCapture::linkTo(GstPad* sinkPad)
{
    return gst::linkOutput(m_output, m_elements, sinkPad);
}

bool AudioCapture::ownsPath(const QString& elementPath) const
{
    return gst::pathIsOwnedBy(elementPath, m_name);
}

void AudioCapture::setMuted(bool muted)
{
    m_muted = muted;
    g_object_set(m_mute, "mute", gboolean(muted), nullptr);
}

void AudioCapture::setNoiseSuppressionEnabled(bool enabled)
{
    if (enabled == isNoiseSuppressionActive())
        return;
    if (enabled)
        m_suppressor->start();
    else
        m_suppressor->stop();
}

bool AudioCapture::isNoiseSuppressionActive() const
{
    return !m_suppressor->isBypassed();
}

GstPadProbeReturn AudioCapture::onBuffer(GstPad* pad, GstPadProbeInfo* info, gpointer data)
{
    auto* self = static_cast<AudioCapture*>(data);
    GstBuffer* buffer = gst_buffer_make_writable(GST_PAD_PROBE_INFO_BUFFER(info));
    GST_PAD_PROBE_INFO_DATA(info) = buffer;
    GstMapInfo map;
    if (!gst_buffer_map(buffer, &map, GST_MAP_READWRITE))
        return GST_PAD_PROBE_OK;
    auto* samples = reinterpret_cast<float*>(map.data);
    const std::size_t count = map.size / sizeof(float);
    if (self->m_tap && count > 0) {
        qint64 clockTime = -1;
        if (GST_BUFFER_PTS_IS_VALID(buffer)) {
            gst::ObjectPtr<GstElement> parent(gst_pad_get_parent_element(pad));
            const GstClockTime base = parent ? gst_element_get_base_time(parent.get()) : 0;
            // The 10 ms chunks carry running time (the segment starts at 0 in a live pipeline).
            clockTime = qint64(GST_BUFFER_PTS(buffer) + base);
        }
        self->m_tap(samples, int(count), clockTime);
    }
    for (std::size_t offset = 0; offset < count; offset += self->m_scratch.size()) {
        const std::size_t n = std::min(self->m_scratch.size(), count - offset);
        std::copy_n(samples + offset, n, self->m_scratch.data());
        self->m_suppressor->render(std::span<const float>(self->m_scratch.data(), n), std::span<float>(samples + offset, n));
    }
    gst_buffer_unmap(buffer, &map);
    return GST_PAD_PROBE_OK;
}

} // namespace velmora::voice
