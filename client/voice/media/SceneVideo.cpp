/*
 * Builds a GStreamer branch that draws decoded video straight into a Qt Quick item through OpenGL,
 * hung off a tee of an existing pipeline, and swaps it as the wanted renderer changes.
 * SceneVideoBranch owns one chain of elements plus the tee's request pad it feeds from, and
 * removes both when destroyed. SceneVideoOutput follows one VideoFrameSource, rebuilding the
 * branch on each rendererChanged and falling back, by marking the renderer unsupported, when
 * building fails or an element of the branch reports an error. A shared flag, true only while a
 * branch exists, lets probes added through guard drop buffers on other pads while the scene draws.
 */
#include "media/SceneVideo.h"

#include "media/VideoFrames.h"

#include <gst/video/video.h>

#include <QAtomicInteger>
#include <QLoggingCategory>

#include <stdexcept>

namespace velmora::voice {

Q_LOGGING_CATEGORY(lcSceneVideo, "velmora.voice.scenevideo")

bool SceneVideoBranch::available()
{
    // Probed once, on the first call, and cached for the life of the process.
    static const bool found = gst::hasElement("qml6glsink") && gst::hasElement("glupload") && gst::hasElement("glcolorconvert");
    return found;
}

SceneVideoBranch::SceneVideoBranch(GstBin* pipeline, GstElement* tee, QObject* item, VideoFrameSource* frames, int maxRate)
    : m_pipeline(pipeline)
    , m_tee(tee)
    , m_item(item)
{
    static QAtomicInteger<int> counter;
    // A process-wide counter gives each branch its own name prefix, velmora-scene-0,
    // velmora-scene-1 and so on, which is what ownsPath matches element paths against.
    m_name = QStringLiteral("velmora-scene-%1").arg(counter.fetchAndAddRelaxed(1));
    QList<GstElement*> chain;
    try {
        // The sink takes the item as a bare pointer: anything else would be drawn into as if it were one.
        if (!item || !item->inherits("Qt6GLVideoItem"))
            throw std::runtime_error("the renderer is not GStreamer's video item");
        // Only the latest picture waits: a scene that draws late skips pictures instead of
        // holding up the decoder.
        GstElement* queue = gst::requireElement("queue");
        g_object_set(queue, "max-size-buffers", 1u, "max-size-bytes", 0u, "max-size-time", guint64(0), nullptr);
        gst_util_set_object_arg(G_OBJECT(queue), "leaky", "downstream");
        chain << queue;
        // Zero or a negative rate leaves the rate unlimited; with drop-only the element only drops
        // pictures, never repeats them.
        if (maxRate > 0) {
            GstElement* rate = gst::requireElement("videorate");
            g_object_set(rate, "drop-only", TRUE, "max-rate", maxRate, nullptr);
            chain << rate;
        }
        chain << gst::requireElement("glupload") << gst::requireElement("glcolorconvert");
        chain << gst::requireCapsFilter("video/x-raw(memory:GLMemory),format=RGBA");
        GstElement* sink = gst::requireElement("qml6glsink");
        // The sink shows pictures as they come (the decoder already paces them) and never holds
        // up the pipeline's state changes.
        g_object_set(sink, "widget", item, "sync", FALSE, "async", FALSE, nullptr);
        chain << sink;
        gst::addChain(m_pipeline, m_name, chain);

        gst::PadPtr sinkPad(gst_element_get_static_pad(sink, "sink"));
        // Reports each picture's size, read from the sink pad's current caps, to frames; the
        // pointer is passed with no destroy notify, so frames has to stay valid while the branch
        // exists.
        gst_pad_add_probe(
            sinkPad.get(), GST_PAD_PROBE_TYPE_BUFFER,
            [](GstPad* pad, GstPadProbeInfo*, gpointer data) {
                GstVideoInfo info;
                gst::CapsPtr caps(gst_pad_get_current_caps(pad));
                if (caps && gst_video_info_from_caps(&info, caps.get()))
                    static_cast<VideoFrameSource*>(data)->noteFrame(QSize(GST_VIDEO_INFO_WIDTH(&info), GST_VIDEO_INFO_HEIGHT(&info)));
                return GST_PAD_PROBE_OK;
            },
            frames, nullptr);

        // Started from the sink up, so nothing pushes into a pad that is not ready; the sink's
        // start takes the item's OpenGL context and fails without one.
        for (auto it = chain.crbegin(); it != chain.crend(); ++it)
            if (gst_element_sync_state_with_parent(*it) == FALSE)
                throw std::runtime_error("the scene's video sink did not start");
        // The tee is linked last, once every element has started, so pictures only ever reach a
        // running chain.
        m_teePad = gst_element_request_pad_simple(m_tee, "src_%u");
        gst::PadPtr entry(gst_element_get_static_pad(queue, "sink"));
        if (!m_teePad || gst_pad_link(m_teePad, entry.get()) != GST_PAD_LINK_OK)
            throw std::runtime_error("cannot link the scene's video branch");
    } catch (...) {
        // The tee pad is set only if the request got that far, and chain holds only the elements
        // made before the failure.
        if (m_teePad) {
            gst_element_release_request_pad(m_tee, m_teePad);
            gst_object_unref(m_teePad);
        }
        gst::releaseElements(m_pipeline, chain);
        throw;
    }
    m_elements = chain;
    qCInfo(lcSceneVideo) << "drawing video in the scene through OpenGL";
}

SceneVideoBranch::~SceneVideoBranch()
{
    // The pad is released and the elements removed even when detaching did not finish.
    if (!gst::detachWhenIdle(m_teePad))
        qCWarning(lcSceneVideo) << "the decoder kept its pad busy; the scene's video branch is removed under it";
    gst_element_release_request_pad(m_tee, m_teePad);
    gst_object_unref(m_teePad);
    gst::releaseElements(m_pipeline, m_elements);
}

bool SceneVideoBranch::ownsPath(const QString& elementPath) const
{
    return gst::pathIsOwnedBy(elementPath, m_name);
}

SceneVideoOutput::SceneVideoOutput(GstBin* pipeline, GstElement* tee, int maxRate)
    : m_pipeline(pipeline)
    , m_tee(tee)
    , m_maxRate(maxRate)
{
}

SceneVideoOutput::~SceneVideoOutput()
{
    // Disconnected first so no rendererChanged can rebuild a branch while the object is being
    // destroyed.
    QObject::disconnect(m_hook);
    endScene();
}

void SceneVideoOutput::guard(GstPad* pad)
{
    using Flag = std::shared_ptr<std::atomic<bool>>;
    gst_pad_add_probe(
        pad, GST_PAD_PROBE_TYPE_BUFFER,
        [](GstPad*, GstPadProbeInfo*, gpointer data) { return static_cast<Flag*>(data)->get()->load() ? GST_PAD_PROBE_DROP : GST_PAD_PROBE_OK; },
        new Flag(m_sceneDraws), [](gpointer data) { delete static_cast<Flag*>(data); });
}

void SceneVideoOutput::follow(VideoFrameSource* frames)
{
    // Before a new source is taken, the old hook and branch go, so the previous source can no
    // longer drive apply.
    if (frames == m_frames)
        return;
    QObject::disconnect(m_hook);
    endScene();
    m_frames = frames;
    if (!frames)
        return;
    frames->setRendererSupported(SceneVideoBranch::available());
    // Using frames as the context also ends the connection when frames is destroyed.
    m_hook = QObject::connect(frames, &VideoFrameSource::rendererChanged, frames, [this] { apply(); });
    apply();
}

void SceneVideoOutput::apply()
{
    // A renderer counts only while supported; if it is the item already drawn into, the current
    // branch stays.
    QObject* wanted = m_frames && m_frames->rendererSupported() ? m_frames->renderer() : nullptr;
    if (m_scene && m_scene->item() == wanted)
        return;
    endScene();
    if (!wanted)
        return;
    try {
        m_scene = std::make_unique<SceneVideoBranch>(m_pipeline, m_tee, wanted, m_frames, m_maxRate);
        // The flag is raised only after the branch was fully built, so a failed attempt leaves
        // other pads passing pictures.
        m_sceneDraws->store(true);
    } catch (const std::exception& error) {
        qCWarning(lcSceneVideo) << "cannot draw video in the scene:" << error.what() << "; pictures are converted on the processor";
        m_frames->setRendererSupported(false); // comes back here with nothing wanted
    }
}

bool SceneVideoOutput::dropFailedScene(const QString& elementPath)
{
    // Errors from elements outside our branch return false and are left to the caller.
    if (!m_scene || !m_scene->ownsPath(elementPath))
        return false;
    qCWarning(lcSceneVideo) << "the scene's video failed; pictures are converted on the processor";
    endScene();
    if (m_frames)
        m_frames->setRendererSupported(false);
    return true;
}

void SceneVideoOutput::endScene()
{
    // The other side takes pictures again before the scene's stop.
    m_sceneDraws->store(false);
    m_scene.reset();
}

} // namespace velmora::voice
