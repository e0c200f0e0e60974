#include "media/SystemAudioCapture.h"

#include "media/AudioDevices.h"

#include <QAtomicInteger>
#include <QLoggingCategory>

#include <stdexcept>

namespace velmora::voice {

Q_LOGGING_CATEGORY(lcSystemAudio, "velmora.voice.systemaudio")

QString SystemAudioCapture::monitorOf(const QList<AudioDevice>& devices)
{
    const AudioDevice* output = nullptr;
    for (const AudioDevice& device : devices)
        if (!device.isInput && (!output || (device.isDefault && !output->isDefault)))
            output = &device;
    const AudioDevice* firstMonitor = nullptr;
    for (const AudioDevice& device : devices) {
        if (!device.isInput || !device.isMonitor)
            continue;
        if (output && (device.monitorOf == output->id || device.id == output->id + QLatin1String(".monitor")))
            return device.id;
        if (!firstMonitor)
            firstMonitor = &device;
    }
    if (firstMonitor)
        return firstMonitor->id;
    return output && !output->id.isEmpty() ? output->id + QLatin1String(".monitor") : QString();
}

QString SystemAudioCapture::defaultOutputMonitor()
{
    AudioDevices devices;
    devices.start();
    return monitorOf(devices.inputs() + devices.outputs());
}

SystemAudioCapture::SystemAudioCapture(GstBin* pipeline, const Options& options)
    : m_pipeline(pipeline)
    , m_tap(options.sourceOverride.isEmpty() ? options.tap : nullptr)
{
    gst::ensureInitialized();
    static QAtomicInteger<int> counter;
    m_name = QStringLiteral("velmora-sysaudio-%1").arg(counter.fetchAndAddRelaxed(1));
    QList<GstElement*> chain;
    try {
        if (options.sourceOverride.isEmpty() && !m_tap && options.device.isEmpty())
            throw std::runtime_error("no output to read the system audio from");
        chain.append(m_tap ? m_tap->makeSource() : gst::requireAudioSource(options.sourceOverride, options.device, "system audio source"));
        chain.append(gst::requireElement("audioconvert"));
        chain.append(gst::requireElement("audioresample"));
        chain.append(gst::requireCapsFilter("audio/x-raw,format=S16LE,layout=interleaved,rate=48000,channels=2"));
        // As for the microphone: nothing waits while the connection is being secured, and what is
        // dropped goes before the encoder, so the packets stay numbered without gaps.
        GstElement* leaky = gst::requireElement("queue");
        g_object_set(leaky, "max-size-buffers", 0u, "max-size-bytes", 0u, "max-size-time", guint64(60 * GST_MSECOND), nullptr);
        gst_util_set_object_arg(G_OBJECT(leaky), "leaky", "downstream");
        chain.append(leaky);
        // Music and film sound rather than speech: a full-band stereo stream without DTX (quiet
        // passages are not silence to be skipped).
        GstElement* encoder = gst::requireElement("opusenc");
        g_object_set(encoder, "dtx", FALSE, "bitrate", 96000, "frame-size", 20, nullptr);
        gst_util_set_object_arg(G_OBJECT(encoder), "audio-type", "generic");
        chain.append(encoder);
        GstElement* payloader = gst::requireElement("rtpopuspay");
        g_object_set(payloader, "pt", 111, nullptr);
        chain.append(payloader);
        chain.append(gst::requireCapsFilter("application/x-rtp,media=audio,encoding-name=OPUS,payload=111,clock-rate=48000"));
        m_output = chain.last();

        gst::addChain(m_pipeline, m_name, chain);
        m_elements = chain;
        chain.clear();
        // A source that ends (an output gone) must not end the connection's stream: its end is
        // dropped at the first element after it.
        gst::PadPtr first(gst_element_get_static_pad(m_elements.at(1), "sink"));
        gst_pad_add_probe(
            first.get(), GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM,
            [](GstPad*, GstPadProbeInfo* info, gpointer) {
                return GST_EVENT_TYPE(GST_PAD_PROBE_INFO_EVENT(info)) == GST_EVENT_EOS ? GST_PAD_PROBE_DROP : GST_PAD_PROBE_OK;
            },
            nullptr, nullptr);
    } catch (...) {
        gst::releaseElements(m_pipeline, chain);
        throw;
    }
    if (m_tap)
        qCInfo(lcSystemAudio) << "capturing what other programs play through" << m_tap->name() << "(our own playback left out)";
    else
        qCInfo(lcSystemAudio) << "capturing system audio from"
                              << (options.sourceOverride.isEmpty() ? options.device : options.sourceOverride.section(QLatin1Char(' '), 0, 0));
}

SystemAudioCapture::~SystemAudioCapture()
{
    // The output is let go first (the connection may hold its thread), then the elements stop
    // downstream first.
    gst::unlinkOutput(m_output);
    gst::releaseElements(m_pipeline, m_elements, true);
}

bool SystemAudioCapture::linkTo(GstPad* sinkPad)
{
    return gst::linkOutput(m_output, m_elements, sinkPad);
}

bool SystemAudioCapture::ownsPath(const QString& elementPath) const
{
    return gst::pathIsOwnedBy(elementPath, m_name);
}

} // namespace velmora::voice
