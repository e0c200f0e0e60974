/*
 * Builds one decoding branch per received video pad inside the shared pipeline and keeps the
 * branches in a mutex-guarded table keyed by id. Each branch runs queue, depayloader, decoder
 * (with h264parse for H.264), tee, leaky queue, videoconvert, a BGRx capsfilter and an appsink.
 * The streaming thread calls linkPad and onSample; the GUI thread sets targets, asks for key
 * frames, drops failed scenes and removes branches. onSample finds its branch by id under the
 * lock, so a picture only ever goes to the target set at that moment. Branches are taken out of
 * the table before their elements are released outside the lock.
 */
#include "media/VideoReceiver.h"

#include "media/SceneVideo.h"

#include "media/VideoFrameSink.h"
#include "media/VideoFrames.h"

#include <gst/app/gstappsink.h>
#include <gst/video/video.h>

#include <QLoggingCategory>


namespace velmora::voice {

Q_LOGGING_CATEGORY(lcVideo, "velmora.voice.video")

namespace {

// Heap-allocated per appsink and freed by the callbacks' destroy notify; it holds an id rather
// than a Branch pointer, so a removed branch is simply not found.
struct SinkContext {
    VideoReceiver* receiver;
    quint64 id;
};

} // namespace

bool VideoReceiver::isVideoPad(GstPad* pad)
{
    // Negotiated caps come first; before negotiation the pad is queried for the caps it could
    // take, and its first structure's "media" field decides.
    gst::CapsPtr caps(gst_pad_get_current_caps(pad));
    if (!caps)
        caps.reset(gst_pad_query_caps(pad, nullptr));
    if (caps && !gst_caps_is_empty(caps.get()) && !gst_caps_is_any(caps.get())) {
        const char* media = gst_structure_get_string(gst_caps_get_structure(caps.get(), 0), "media");
        if (media)
            return g_ascii_strcasecmp(media, "video") == 0;
    }
    // This is the fallback when the caps say nothing. The transceiver is read only if the pad
    // class has that property, and the reference g_object_get returns is dropped below.
    GObject* transceiver = nullptr;
    if (g_object_class_find_property(G_OBJECT_GET_CLASS(pad), "transceiver"))
        g_object_get(pad, "transceiver", &transceiver, nullptr);
    int kind = 0;
    if (transceiver) {
        if (g_object_class_find_property(G_OBJECT_GET_CLASS(transceiver), "kind"))
            g_object_get(transceiver, "kind", &kind, nullptr);
        g_object_unref(transceiver);
    }
    return kind == 2; // GST_WEBRTC_KIND_VIDEO
}

VideoReceiver::VideoReceiver(GstBin* pipeline) : m_pipeline(pipeline) {}

VideoReceiver::~VideoReceiver()
{
    // Branches are moved out under the lock, and each branch's scene is reset before its elements
    // are released outside it.
    QList<GstElement*> all;
    QList<Branch> branches;
    {
        std::lock_guard lock(m_mutex);
        branches = m_branches.values();
        m_branches.clear();
    }
    for (Branch& branch : branches) {
        branch.scene.reset();
        all += branch.elements;
    }
    gst::releaseElements(m_pipeline, all);
}

quint64 VideoReceiver::linkPad(GstPad* pad)
{
    gst::CapsPtr caps(gst_pad_get_current_caps(pad));
    const GstStructure* s = caps && !gst_caps_is_empty(caps.get()) ? gst_caps_get_structure(caps.get(), 0) : nullptr;
    const char* encoding = s ? gst_structure_get_string(s, "encoding-name") : nullptr;
    // Any encoding other than H264, including a missing one, is decoded as VP8.
    const bool h264 = encoding && g_ascii_strcasecmp(encoding, "H264") == 0;
    // H.264 goes through a parser, which states the profile that OpenH264's decoder requires;
    // FFmpeg's decoder is used where GStreamer's libav plugin is installed.
    const QList<const char*> decoding = h264
        ? QList<const char*>{"queue", "rtph264depay", "h264parse", gst::hasElement("avdec_h264") ? "avdec_h264" : "openh264dec"}
        : QList<const char*>{"queue", "rtpvp8depay", "vp8dec"};
    // After the decoder a tee: the appsink's side converts on the processor; a scene branch may
    // be linked beside it later.
    const QList<const char*> factories = decoding + QList<const char*>{"tee", "queue", "videoconvert", "capsfilter", "appsink"};

    QList<GstElement*> chain;
    for (const char* factory : factories) {
        gst::ElementPtr made = gst::makeElement(factory);
        if (!made) {
            qCWarning(lcVideo) << "cannot decode received video: GStreamer element missing:" << factory;
            for (GstElement* e : std::as_const(chain))
                gst_object_unref(e);
            return 0;
        }
        // The chain keeps its own reference to each element, since the ElementPtr drops its
        // reference at the end of the iteration; on a missing factory those references are
        // dropped.
        chain << GST_ELEMENT(gst_object_ref(made.get()));
    }
    GstElement* queue = chain[0];
    GstElement* depay = chain[1];
    // Indices follow the decoding length: for H.264 (four elements) the decoder is chain[3], the
    // tee chain[4] and the convert queue chain[5]; for VP8 (three) they are chain[2], chain[3] and
    // chain[4].
    GstElement* decoder = chain[decoding.size() - 1];
    GstElement* tee = chain[decoding.size()];
    GstElement* convertQueue = chain[decoding.size() + 1];
    // Zero turns off the buffer and byte limits, so only 500 ms of queued time bounds this queue.
    g_object_set(queue, "max-size-buffers", 0u, "max-size-bytes", 0u, "max-size-time", guint64(500 * GST_MSECOND), nullptr);
    // One decoding thread: libvpx's threads spin while they wait for each other (a 1080p share
    // took twenty-five times the processor time with one thread per core).
    if (g_object_class_find_property(G_OBJECT_GET_CLASS(decoder), "threads"))
        g_object_set(decoder, "threads", 1, nullptr);
    // Pictures from a stream whose start was missed are dropped until a key frame arrives.
    if (g_object_class_find_property(G_OBJECT_GET_CLASS(depay), "request-keyframe"))
        g_object_set(depay, "request-keyframe", TRUE, "wait-for-keyframe", TRUE, nullptr);
    // With this set, a tee source pad without a peer does not make the tee return not-linked.
    g_object_set(tee, "allow-not-linked", TRUE, nullptr);
    // The conversion takes the latest picture only: a slow conversion skips pictures instead of
    // holding up the decoder (and the scene's side).
    g_object_set(convertQueue, "max-size-buffers", 1u, "max-size-bytes", 0u, "max-size-time", guint64(0), nullptr);
    // Leaky downstream drops the older queued buffer, so with one slot the newest picture is the
    // one kept.
    gst_util_set_object_arg(G_OBJECT(convertQueue), "leaky", "downstream");
    gst::CapsPtr raw(gst_caps_from_string("video/x-raw,format=BGRx"));
    // The second-to-last element is the capsfilter, which forces BGRx, the only format
    // imageFromSample accepts.
    g_object_set(chain[chain.size() - 2], "caps", raw.get(), nullptr);
    GstElement* sink = chain.last();
    g_object_set(sink, "sync", FALSE, "async", FALSE, "max-buffers", 1u, "drop", TRUE, "emit-signals", FALSE, nullptr);

    auto scene = std::make_shared<SceneVideoOutput>(m_pipeline, tee);
    gst::PadPtr convertEntry(gst_element_get_static_pad(convertQueue, "sink"));
    scene->guard(convertEntry.get());

    quint64 id = 0;
    {
        std::lock_guard lock(m_mutex);
        // The counter starts at 1 and carries the high bit, so the first id is 2^62 + 1 and no id
        // is ever 0, the failure value.
        id = kVideoBranchBit | m_next++;
        // The branch is registered before callbacks and links exist so onSample can find it. Its
        // target starts null, so pictures are dropped until setTarget.
        m_branches.insert(id, Branch{chain, nullptr, scene});
    }
    GstAppSinkCallbacks callbacks{};
    callbacks.new_sample = [](GstAppSink* appsink, gpointer data) { return onSample(GST_ELEMENT(appsink), data); };
    gst_app_sink_set_callbacks(GST_APP_SINK(sink), &callbacks, new SinkContext{this, id},
                               [](gpointer data) { delete static_cast<SinkContext*>(data); });

    for (GstElement* e : std::as_const(chain))
        gst_bin_add(m_pipeline, e);
    bool linked = true;
    for (qsizetype i = 0; i + 1 < chain.size(); ++i)
        linked = linked && gst_element_link(chain[i], chain[i + 1]);
    // States are synced from the sink back to the first queue so downstream elements are running
    // before upstream ones push into them.
    for (auto it = chain.crbegin(); it != chain.crend(); ++it)
        gst_element_sync_state_with_parent(*it);
    gst::PadPtr entry(gst_element_get_static_pad(queue, "sink"));
    // The incoming pad is linked last, once the whole branch is in the bin and running.
    linked = linked && gst_pad_link(pad, entry.get()) == GST_PAD_LINK_OK;
    if (!linked) {
        qCWarning(lcVideo) << "cannot link a received video pad";
        return 0; // the branch stays in the table and goes with the receiver
    }
    return id;
}

// Conversion happens outside the lock. The push happens under the same lock setTarget takes, so
// once setTarget(nullptr) returns no push can reach the old source.
GstFlowReturn VideoReceiver::onSample(GstElement* appsink, gpointer data)
{
    auto* context = static_cast<SinkContext*>(data);
    GstSample* sample = gst_app_sink_pull_sample(GST_APP_SINK(appsink));
    if (!sample)
        return GST_FLOW_OK;
    QImage picture = imageFromSample(sample);
    if (!picture.isNull()) {
        std::lock_guard lock(context->receiver->m_mutex);
        const auto found = context->receiver->m_branches.constFind(context->id);
        if (found != context->receiver->m_branches.cend() && found->target)
            found->target->push(std::move(picture));
    }
    gst_sample_unref(sample);
    return GST_FLOW_OK;
}

// Unknown ids are ignored. The scene is told about the target outside the lock.
void VideoReceiver::setTarget(quint64 branch, VideoFrameSource* target)
{
    std::shared_ptr<SceneVideoOutput> scene;
    {
        std::lock_guard lock(m_mutex);
        const auto found = m_branches.find(branch);
        if (found == m_branches.end())
            return;
        found->target = target;
        scene = found->scene;
    }
    scene->follow(target);
}

// Scenes are collected under the lock and asked outside it; the first scene that claims the path
// ends the search.
bool VideoReceiver::dropFailedScene(const QString& elementPath)
{
    QList<std::shared_ptr<SceneVideoOutput>> scenes;
    {
        std::lock_guard lock(m_mutex);
        for (const Branch& branch : std::as_const(m_branches))
            scenes.append(branch.scene);
    }
    for (const std::shared_ptr<SceneVideoOutput>& scene : std::as_const(scenes))
        if (scene->dropFailedScene(elementPath))
            return true;
    return false;
}

int VideoReceiver::branchCount() const
{
    std::lock_guard lock(m_mutex);
    return int(m_branches.size());
}

void VideoReceiver::requestKeyFrame(quint64 id)
{
    gst::PadPtr entry;
    {
        std::lock_guard lock(m_mutex);
        const auto found = m_branches.constFind(id);
        if (found == m_branches.cend() || found->elements.isEmpty())
            return;
        // The branch's first element is its queue; the event is pushed upstream from its sink pad
        // toward the connection.
        entry.reset(gst_element_get_static_pad(found->elements.first(), "sink"));
    }
    // Travels upstream into the connection, whose RTP session sends it as a picture loss
    // indication to the sender.
    if (entry)
        gst_pad_push_event(entry.get(), gst_video_event_new_upstream_force_key_unit(GST_CLOCK_TIME_NONE, TRUE, 0));
}

// take() yields a default Branch with no elements for an unknown id, which returns early below.
void VideoReceiver::removeBranch(quint64 id)
{
    Branch branch;
    {
        std::lock_guard lock(m_mutex);
        branch = m_branches.take(id);
    }
    if (branch.elements.isEmpty())
        return;
    gst::PadPtr entry(gst_element_get_static_pad(branch.elements.first(), "sink"));
    // The upstream peer is detached while idle before the elements go. The scene is reset before
    // its tee is released.
    if (gst::PadPtr upstream{entry ? gst_pad_get_peer(entry.get()) : nullptr})
        if (!gst::detachWhenIdle(upstream.get(), m_pipeline))
            qCWarning(lcVideo) << "a receiving video pad stayed busy; its branch is removed under it";
    branch.scene.reset();
    gst::releaseElements(m_pipeline, branch.elements);
}

} // namespace velmora::voice
