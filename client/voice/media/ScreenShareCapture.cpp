#include "media/ScreenShareCapture.h"

#include "media/SceneVideo.h"
#include "media/VideoFrameSink.h"

#include <QAtomicInteger>
#include <QHash>
#include <QLoggingCategory>

#include <X11/Xlib.h>
// Xlib's macros that meet names of ours.
#undef None
#undef Bool
#undef Status

#include <fcntl.h>
#include <mutex>
#include <stdexcept>
#include <unistd.h>

namespace velmora::voice {

Q_LOGGING_CATEGORY(lcShareCapture, "velmora.voice.screenshare")

namespace {

int even(int value) { return std::max(2, value - value % 2); }

// Encoder → RTP payloader → its caps, for a codec. Real time everywhere: one pass, no look-ahead,
// a bit rate held under the preset's cap, key frames when a receiver asks (a lost picture) or at
// most every ten seconds. "motion" never skips frames and lets detail give way under pressure;
// "text" and "detail" keep every frame sent sharp and skip frames rather than blur them.
QList<GstElement*> makeEncoder(VideoCodec codec, const ScreenSharePreset& preset, const QString& hint, int fps)
{
    QList<GstElement*> made;
    try {
        if (codec == VideoCodec::H264) {
            GstElement* encoder = gst::requireElement("openh264enc");
            made << encoder;
            // Screen-content coding; one thread, for the reason given for VP8 below.
            g_object_set(encoder, "bitrate", guint(preset.maxBitrate()), "max-bitrate", guint(preset.maxBitrate()), "gop-size",
                         guint(fps * 10), "multi-thread", 1u, "scene-change-detection", TRUE, "background-detection", TRUE,
                         nullptr);
            gst_util_set_object_arg(G_OBJECT(encoder), "usage-type", "screen");
            gst_util_set_object_arg(G_OBJECT(encoder), "rate-control", "bitrate");
            gst_util_set_object_arg(G_OBJECT(encoder), "complexity", "low");
            if (hint == QLatin1String("motion"))
                g_object_set(encoder, "enable-frame-skip", FALSE, "qp-max", 44u, nullptr);
            else
                g_object_set(encoder, "enable-frame-skip", TRUE, "qp-max", hint == QLatin1String("text") ? 34u : 38u, nullptr);
            // Constrained baseline: the profile every WebRTC peer decodes.
            made << gst::requireCapsFilter("video/x-h264,profile=constrained-baseline,stream-format=byte-stream,alignment=au");
            GstElement* payloader = gst::requireElement("rtph264pay");
            made << payloader;
            // Parameter sets before every key frame: a receiver that joins late decodes from the next one.
            g_object_set(payloader, "pt", 102, "mtu", 1200u, "config-interval", -1, nullptr);
            gst_util_set_object_arg(G_OBJECT(payloader), "aggregate-mode", "zero-latency");
            made << gst::requireCapsFilter("application/x-rtp,media=video,encoding-name=H264,payload=102,clock-rate=90000");
            return made;
        }
        GstElement* encoder = gst::requireElement("vp8enc");
        made << encoder;
        // One thread: libvpx's helper threads spin while they wait for each other, which on a
        // small machine costs more than it saves (a 1080p30 share kept up only single-threaded).
        g_object_set(encoder, "deadline", gint64(1), "lag-in-frames", 0, "threads", 1, "target-bitrate", preset.maxBitrate(),
                     "undershoot", 95, "buffer-size", 1000, "buffer-initial-size", 500, "buffer-optimal-size", 600,
                     "keyframe-max-dist", fps * 10, "token-partitions", 2, nullptr);
        gst_util_set_object_arg(G_OBJECT(encoder), "end-usage", "cbr");
        gst_util_set_object_arg(G_OBJECT(encoder), "error-resilient", "default");
        if (hint == QLatin1String("motion")) {
            g_object_set(encoder, "cpu-used", 8, "dropframe-threshold", 0, "max-quantizer", 56, nullptr);
        } else {
            // Unchanged blocks are not coded again (most of a desktop stands still).
            g_object_set(encoder, "cpu-used", 6, "dropframe-threshold", 30, "static-threshold", 100, "max-quantizer",
                         hint == QLatin1String("text") ? 48 : 52, "min-quantizer", 2, "resize-allowed", FALSE, nullptr);
        }
        GstElement* payloader = gst::requireElement("rtpvp8pay");
        made << payloader;
        g_object_set(payloader, "pt", 96, "mtu", 1200u, nullptr);
        gst_util_set_object_arg(G_OBJECT(payloader), "picture-id-mode", "15-bit");
        made << gst::requireCapsFilter("application/x-rtp,media=video,encoding-name=VP8,payload=96,clock-rate=90000");
        return made;
    } catch (...) {
        for (GstElement* element : std::as_const(made))
            gst_object_unref(element);
        throw;
    }
}

} // namespace

struct ScreenShareCapture::EndedHook {
    EndedCallback callback;
    QAtomicInteger<int> fired;

    void fire()
    {
        if (fired.fetchAndStoreRelaxed(1) == 0 && callback)
            callback();
    }
};

namespace {

// ximagesrc grabs a window through Xlib, whose default error handler ends the process on the
// first error, and errors come as soon as the shared window is closed (the window, and what the
// grabber attached to it, no longer exist). A process-wide handler takes an error about a window
// being shared as the end of that share, and logs any other error instead of ending the process
// (nothing else in the client speaks Xlib: the window system integration uses xcb).
std::mutex xWindowsMutex;
QHash<unsigned long, ScreenShareCapture::EndedHook*>& xWindows()
{
    static QHash<unsigned long, ScreenShareCapture::EndedHook*> windows;
    return windows;
}

int onXError(Display*, XErrorEvent* error)
{
    std::lock_guard lock(xWindowsMutex);
    if (ScreenShareCapture::EndedHook* hook = xWindows().value(error->resourceid)) {
        hook->fire();
        return 0;
    }
    qCDebug(lcShareCapture) << "X error" << int(error->error_code) << "of request" << int(error->request_code) << "on"
                            << error->resourceid << "ignored";
    return 0;
}

// Xlib takes its locks only when XInitThreads ran before any other Xlib call in the process: the
// scene graph's OpenGL on X11, Mesa, ximagesrc and the error handler below all use Xlib, from
// different threads. Called late (when the first window is shared) it corrupts the displays that
// are already open, so it runs while the program loads.
[[maybe_unused]] const int xlibThreadsReady = XInitThreads();

void watchXWindow(unsigned long window, ScreenShareCapture::EndedHook* hook)
{
    static std::once_flag installed;
    std::call_once(installed, [] { XSetErrorHandler(onXError); });
    std::lock_guard lock(xWindowsMutex);
    xWindows().insert(window, hook);
}

void unwatchXWindow(ScreenShareCapture::EndedHook* hook)
{
    std::lock_guard lock(xWindowsMutex);
    xWindows().removeIf([hook](const auto& entry) { return entry.value() == hook; });
}

} // namespace

QString ScreenShareCapture::codecName(VideoCodec codec)
{
    return codec == VideoCodec::H264 ? QStringLiteral("h264") : QStringLiteral("vp8");
}

QSize ScreenShareCapture::fitInto(const QSize& source, const QSize& box)
{
    if (!source.isValid() || source.isEmpty())
        return {even(box.width()), even(box.height())};
    if (source.width() <= box.width() && source.height() <= box.height())
        return {even(source.width()), even(source.height())};
    const QSize scaled = source.scaled(box, Qt::KeepAspectRatio);
    return {even(scaled.width()), even(scaled.height())};
}

QString ScreenShareCapture::sourceDescription(const CaptureTarget& target, QString* error)
{
    const QString pointer = target.showCursor ? QStringLiteral("true") : QStringLiteral("false");
    switch (target.kind) {
    case CaptureTarget::Kind::X11Window:
        if (!target.windowId) {
            *error = QStringLiteral("no window to capture");
            return {};
        }
        // Damage tracking is off: it costs more than a full grab for anything that moves.
        return QStringLiteral("ximagesrc xid=%1 use-damage=false show-pointer=%2").arg(target.windowId).arg(pointer);
    case CaptureTarget::Kind::X11Screen: {
        if (!target.area.isValid()) {
            *error = QStringLiteral("no screen area to capture");
            return {};
        }
        const QRect a = target.area;
        return QStringLiteral("ximagesrc use-damage=false show-pointer=%1 startx=%2 starty=%3 endx=%4 endy=%5")
            .arg(pointer)
            .arg(a.left())
            .arg(a.top())
            .arg(a.right())
            .arg(a.bottom());
    }
    case CaptureTarget::Kind::PipeWire: {
        if (!target.pipewireFd.isValid()) {
            *error = QStringLiteral("no PipeWire remote");
            return {};
        }
        const int fd = ::fcntl(target.pipewireFd.get(), F_DUPFD_CLOEXEC, 3);
        if (fd < 0) {
            *error = QStringLiteral("the PipeWire remote could not be duplicated");
            return {};
        }
        return QStringLiteral("pipewiresrc fd=%1 path=%2 do-timestamp=true keepalive-time=1000 always-copy=true")
            .arg(fd)
            .arg(target.nodeId);
    }
    case CaptureTarget::Kind::None:
        break;
    }
    *error = QStringLiteral("nothing chosen to capture");
    return {};
}

ScreenShareCapture::ScreenShareCapture(GstBin* pipeline, const Options& options, EndedCallback ended)
    : m_pipeline(pipeline)
{
    gst::ensureInitialized();
    static QAtomicInteger<int> counter;
    m_name = QStringLiteral("velmora-share-%1").arg(counter.fetchAndAddRelaxed(1));
    m_endedHook = new EndedHook{std::move(ended), {}};

    QString error;
    const QString sourceText = options.sourceOverride.isEmpty() ? sourceDescription(options.target, &error) : options.sourceOverride;
    if (sourceText.isEmpty()) {
        delete m_endedHook;
        throw std::runtime_error(error.toStdString());
    }
    const ScreenSharePreset& preset = options.preset;
    const QString hint = options.contentHint.isEmpty() ? preset.contentHint() : options.contentHint;
    m_sentSize = fitInto(options.target.size, preset.size());
    const int fps = preset.isHighFrameRate() ? 60 : 30;

    QList<GstElement*> chain;
    try {
        gst::ElementPtr source = gst::parseBin(sourceText, &error);
        if (!source)
            throw std::runtime_error("invalid capture source: " + error.toStdString());
        chain.append(GST_ELEMENT(gst_object_ref(source.get())));
        // Grabs wait here only as long as one frame takes: a slow encoder drops frames rather than
        // delaying every later one.
        GstElement* grabbed = gst::requireElement("queue");
        g_object_set(grabbed, "max-size-buffers", 2u, "max-size-bytes", 0u, "max-size-time", guint64(0), nullptr);
        gst_util_set_object_arg(G_OBJECT(grabbed), "leaky", "downstream");
        chain.append(grabbed);
        GstElement* rate = gst::requireElement("videorate");
        g_object_set(rate, "drop-only", TRUE, "max-rate", fps, nullptr);
        chain.append(rate);
        GstElement* scale = gst::requireElement("videoscale");
        g_object_set(scale, "add-borders", TRUE, nullptr);
        chain.append(scale);
        GstElement* convert = gst::requireElement("videoconvert");
        chain.append(convert);
        const QByteArray sentCaps = QStringLiteral("video/x-raw,format=I420,width=%1,height=%2,pixel-aspect-ratio=1/1")
                                        .arg(m_sentSize.width())
                                        .arg(m_sentSize.height())
                                        .toUtf8();
        chain.append(gst::requireCapsFilter(sentCaps.constData()));
        GstElement* split = nullptr;
        if (options.preview) {
            split = gst::requireElement("tee");
            chain.append(split);
        }
        // The connection holds packets until it is secured; frames are dropped meanwhile (before
        // encoding, so the packets sent stay numbered without gaps).
        GstElement* leaky = gst::requireElement("queue");
        g_object_set(leaky, "max-size-buffers", 2u, "max-size-bytes", 0u, "max-size-time", guint64(0), nullptr);
        gst_util_set_object_arg(G_OBJECT(leaky), "leaky", "downstream");
        chain.append(leaky);

        chain.append(makeEncoder(options.codec, preset, hint, fps));
        m_output = chain.last();

        gst::addChain(m_pipeline, m_name, chain);
        if (split)
            addPreview(chain, split, options.preview);
        m_elements = chain;
        chain.clear();
        if (m_previewScene)
            m_previewScene->follow(options.preview);
    } catch (...) {
        m_previewScene.reset();
        gst::releaseElements(m_pipeline, chain);
        delete m_endedHook;
        m_endedHook = nullptr;
        throw;
    }

    // The end of the captured stream (a closed window, a stream the desktop ended) never reaches
    // the connection, whose pad would take it as the end of the whole session: it is reported and
    // dropped at the first queue.
    m_probePad = gst_element_get_static_pad(m_elements.at(1), "sink");
    m_probe = gst_pad_add_probe(
        m_probePad, GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM,
        [](GstPad*, GstPadProbeInfo* info, gpointer data) -> GstPadProbeReturn {
            GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info);
            if (GST_EVENT_TYPE(event) != GST_EVENT_EOS)
                return GST_PAD_PROBE_OK;
            static_cast<EndedHook*>(data)->fire();
            return GST_PAD_PROBE_DROP;
        },
        m_endedHook, nullptr);
    if (options.sourceOverride.isEmpty() && options.target.kind == CaptureTarget::Kind::X11Window)
        watchXWindow(static_cast<unsigned long>(options.target.windowId), m_endedHook);
    qCInfo(lcShareCapture) << "capturing" << sourceText.section(QLatin1Char(' '), 0, 0) << "at" << m_sentSize << fps << "fps"
                           << preset.maxBitrate() << "bit/s, hint" << hint;
}

ScreenShareCapture::~ScreenShareCapture()
{
    if (m_probePad) {
        gst_pad_remove_probe(m_probePad, m_probe);
        gst_object_unref(m_probePad);
    }
    m_previewScene.reset();
    // As for the microphone: the output is let go first (the connection may hold its thread),
    // then the elements stop downstream first.
    gst::unlinkOutput(m_output);
    gst::releaseElements(m_pipeline, m_elements, true);
    unwatchXWindow(m_endedHook);
    delete m_endedHook;
}

void ScreenShareCapture::addPreview(QList<GstElement*>& chain, GstElement* split, VideoFrameSource* target)
{
    // The preview never holds up what is sent: it takes a picture only when the last one is gone,
    // at most 15 a second.
    GstElement* queue = gst::requireElement("queue");
    g_object_set(queue, "max-size-buffers", 1u, "max-size-bytes", 0u, "max-size-time", guint64(0), nullptr);
    gst_util_set_object_arg(G_OBJECT(queue), "leaky", "downstream");
    GstElement* rate = gst::requireElement("videorate");
    g_object_set(rate, "drop-only", TRUE, "max-rate", 15, nullptr);
    GstElement* scale = gst::requireElement("videoscale");
    GstElement* convert = gst::requireElement("videoconvert");
    const QSize size = fitInto(m_sentSize, QSize(960, 540));
    const QByteArray previewCaps =
        QStringLiteral("video/x-raw,format=BGRx,width=%1,height=%2,pixel-aspect-ratio=1/1").arg(size.width()).arg(size.height()).toUtf8();
    GstElement* caps = gst::requireCapsFilter(previewCaps.constData());
    GstElement* sink = makeFrameSink(target);
    if (!sink)
        throw std::runtime_error("GStreamer element missing: appsink");
    // Drawn in the scene instead, when its view hands the preview a renderer: the same picture
    // rate, scaled by the GPU.
    m_previewScene = std::make_unique<SceneVideoOutput>(m_pipeline, split, 15);
    gst::PadPtr entry(gst_element_get_static_pad(queue, "sink"));
    m_previewScene->guard(entry.get());
    const QList<GstElement*> preview{queue, rate, scale, convert, caps, GST_ELEMENT(gst_object_ref_sink(sink))};
    for (qsizetype i = 0; i < preview.size(); ++i) {
        gst_element_set_name(preview[i], QStringLiteral("%1-preview-%2").arg(m_name).arg(i).toUtf8().constData());
        gst_bin_add(m_pipeline, preview[i]);
    }
    chain += preview;
    if (!gst_element_link(split, queue))
        throw std::runtime_error("cannot link the preview");
    for (qsizetype i = 0; i + 1 < preview.size(); ++i)
        if (!gst_element_link(preview[i], preview[i + 1]))
            throw std::runtime_error("cannot link the preview");
}

bool ScreenShareCapture::linkTo(GstPad* sinkPad)
{
    return gst::linkOutput(m_output, m_elements, sinkPad);
}

bool ScreenShareCapture::dropFailedScene(const QString& elementPath)
{
    return m_previewScene && m_previewScene->dropFailedScene(elementPath);
}

bool ScreenShareCapture::ownsPath(const QString& elementPath) const
{
    return gst::pathIsOwnedBy(elementPath, m_name);
}

} // namespace velmora::voice
