/*
 * Builds a room's playback. A live silent source keeps an audiomixer running at 48 kHz mono float,
 * and the mix flows through an optional echo probe into pulsesink, an appsink that feeds the mixed
 * tap, or a parsed sink description. linkPad() gives each incoming connection pad its own branch:
 * Opus pads are depayloaded, decoded and converted into a volume element on a mixer request pad,
 * while other pads end in a fakesink. Branches are kept by id under m_mutex for setGain(),
 * setMuted() and removeBranch(). removeBranch() parks the connection's pad on a discarding sink
 * through relinkWhenIdle() so the pad can be reused later.
 */
#include "media/AudioPlayback.h"

#include <gst/app/gstappsink.h>
#include <gst/base/gstbasesink.h>

#include <QLoggingCategory>

#include <algorithm>
#include <chrono>
#include <future>
#include <stdexcept>

namespace velmora::voice {

Q_LOGGING_CATEGORY(lcPlayback, "velmora.voice.playback")

namespace {

// Every branch and the mixer output are converted to this one format, so the mixer never has to
// renegotiate.
constexpr const char* kMixCaps = "audio/x-raw,format=F32LE,layout=interleaved,rate=48000,channels=1";

// Links each element to the next and stops at the first failure, leaving earlier links in place;
// chains with zero or one element succeed.
bool linkChain(const QList<GstElement*>& chain)
{
    for (qsizetype i = 0; i + 1 < chain.size(); ++i)
        if (!gst_element_link(chain[i], chain[i + 1]))
            return false;
    return true;
}

// Moves `pad` from whatever it is linked to onto `target` (onto a new discarding sink when
// null), from an idle probe: at once when nothing is being pushed, else on the streaming thread
// as soon as the current buffer is through. The wait is bounded so that a stalled connection
// cannot freeze the caller. A discarding sink the pad leaves goes out of the pipeline.
bool relinkWhenIdle(GstBin* pipeline, GstPad* pad, GstPad* target)
{
    // The discarded element still holds the reference from gst_pad_get_parent_element(), and the
    // caller drops it.
    struct Outcome {
        bool linked = false;
        GstElement* discarded = nullptr; // a reference
    };
    // Lives on the heap and is freed by the probe's destroy notify, so it stays valid even when
    // the caller stopped waiting.
    struct Swap {
        GstBin* pipeline;
        GstPad* target; // a reference, or null
        std::promise<Outcome> done;
    };
    // Holds its own reference to the target so the pad stays valid while the probe is pending.
    auto* swap = new Swap{pipeline, target ? GST_PAD(gst_object_ref(target)) : nullptr, {}};
    std::future<Outcome> swapped = swap->done.get_future();
    gst_pad_add_probe(
        pad, GST_PAD_PROBE_TYPE_IDLE,
        [](GstPad* pad, GstPadProbeInfo*, gpointer data) -> GstPadProbeReturn {
            auto* swap = static_cast<Swap*>(data);
            Outcome outcome;
            if (gst::PadPtr peer{gst_pad_get_peer(pad)}) {
                gst_pad_unlink(pad, peer.get());
                GstElement* owner = gst_pad_get_parent_element(peer.get());
                // Only sinks created below carry this tag, so a real branch entry that the pad
                // leaves is never removed here.
                if (owner && g_object_get_data(G_OBJECT(owner), "velmora-discard"))
                    outcome.discarded = owner;
                else if (owner)
                    gst_object_unref(owner);
            }
            gst::PadPtr sinkPad;
            if (swap->target) {
                sinkPad.reset(GST_PAD(gst_object_ref(swap->target)));
            } else if (GstElement* sink = gst_element_factory_make("fakesink", nullptr)) {
                g_object_set(sink, "sync", FALSE, "async", FALSE, nullptr);
                g_object_set_data(G_OBJECT(sink), "velmora-discard", GINT_TO_POINTER(1));
                gst_bin_add(swap->pipeline, sink);
                gst_element_sync_state_with_parent(sink);
                sinkPad.reset(gst_element_get_static_pad(sink, "sink"));
            }
            // Stays false when no sink could be made or the link is refused; the pad is then left
            // unlinked.
            outcome.linked = sinkPad && gst_pad_link(pad, sinkPad.get()) == GST_PAD_LINK_OK;
            swap->done.set_value(outcome);
            // The probe runs only once; removing it triggers the destroy notify that frees Swap.
            return GST_PAD_PROBE_REMOVE;
        },
        swap, [](gpointer data) {
            auto* swap = static_cast<Swap*>(data);
            if (swap->target)
                gst_object_unref(swap->target);
            delete swap;
        });
    // After 2 s the function gives up and returns false; the probe stays on the pad and may still
    // do the swap later.
    if (swapped.wait_for(std::chrono::seconds(2)) != std::future_status::ready)
        return false;
    const Outcome outcome = swapped.get();
    if (outcome.discarded) {
        // The sink is stopped here on the calling thread, not inside the probe, and removed only
        // if it is still in this pipeline.
        gst_element_set_state(outcome.discarded, GST_STATE_NULL);
        if (GST_OBJECT_PARENT(outcome.discarded) == GST_OBJECT(pipeline))
            gst_bin_remove(pipeline, outcome.discarded);
        gst_object_unref(outcome.discarded);
    }
    return outcome.linked;
}

} // namespace

AudioPlayback::AudioPlayback(GstBin* pipeline, const Options& options, MixedTap mixed)
    : m_pipeline(pipeline)
    , m_mixedTap(std::move(mixed))
{
    gst::ensureInitialized();
    QList<GstElement*> chain;
    try {
        // Keeps the mixer producing in real time when no remote audio is linked.
        GstElement* silence = gst::requireElement("audiotestsrc");
        // 480 samples at 48 kHz makes each silent buffer 10 ms long.
        g_object_set(silence, "is-live", TRUE, "samplesperbuffer", 480, nullptr);
        gst_util_set_object_arg(G_OBJECT(silence), "wave", "silence");
        chain << silence << gst::requireCapsFilter(kMixCaps);
        m_mixer = gst::requireElement("audiomixer");
        // Extra time the live mixer waits for late inputs, here matching the 10 ms buffers.
        g_object_set(m_mixer, "latency", guint64(10 * GST_MSECOND), nullptr);
        chain << m_mixer << gst::requireCapsFilter(kMixCaps);
        // Named with echoProbeName so the capture's webrtcdsp can find it through its "probe"
        // property. The audio is converted to S16 around the probe and back to float after it.
        if (!options.echoProbeName.isEmpty() && gst::hasElement("webrtcechoprobe")) {
            GstElement* probe = gst::makeElement("webrtcechoprobe", options.echoProbeName.toUtf8().constData()).release();
            chain << gst::requireElement("audioconvert")
                  << gst::requireCapsFilter("audio/x-raw,format=S16LE,layout=interleaved,rate=48000,channels=1") << probe
                  << gst::requireElement("audioconvert") << gst::requireCapsFilter(kMixCaps);
        }
        // An empty sink setting means pulsesink, "appsink" means the tapped sink, and anything
        // else is parsed as a launch description.
        const QString sinkDescription = options.sink.isEmpty() ? QStringLiteral("pulsesink") : options.sink;
        GstElement* sink = nullptr;
        if (sinkDescription == QLatin1String("appsink")) {
            sink = gst::requireElement("appsink");
            // Renders against the clock and keeps at most 50 buffers, dropping old ones instead of
            // blocking the mixer when the callback lags.
            g_object_set(sink, "sync", TRUE, "emit-signals", FALSE, "max-buffers", 50, "drop", TRUE, nullptr);
            GstAppSinkCallbacks callbacks{};
            // Runs on the streaming thread; the pulled sample belongs to this callback and is
            // released at the end.
            callbacks.new_sample = [](GstAppSink* appsink, gpointer data) -> GstFlowReturn {
                auto* self = static_cast<AudioPlayback*>(data);
                GstSample* sample = gst_app_sink_pull_sample(appsink);
                if (!sample)
                    return GST_FLOW_OK;
                GstBuffer* buffer = gst_sample_get_buffer(sample);
                const GstSegment* segment = gst_sample_get_segment(sample);
                GstMapInfo map;
                if (buffer && gst_buffer_map(buffer, &map, GST_MAP_READ)) {
                    qint64 clockTime = -1;
                    if (GST_BUFFER_PTS_IS_VALID(buffer) && segment) {
                        // For example, a running time of 2 s with base time B and a 20 ms sink
                        // latency gives B + 2.02 s.
                        const guint64 running = gst_segment_to_running_time(segment, GST_FORMAT_TIME, GST_BUFFER_PTS(buffer));
                        // Rendered at running time + base time + the latency the sink was given.
                        clockTime = qint64(running + gst_element_get_base_time(GST_ELEMENT(appsink))
                                           + gst_base_sink_get_latency(GST_BASE_SINK(appsink)));
                    }
                    // The count is in float samples: a 1920-byte buffer gives 480.
                    if (self->m_mixedTap)
                        self->m_mixedTap(reinterpret_cast<const float*>(map.data), int(map.size / sizeof(float)), clockTime);
                    gst_buffer_unmap(buffer, &map);
                }
                gst_sample_unref(sample);
                return GST_FLOW_OK;
            };
            gst_app_sink_set_callbacks(GST_APP_SINK(sink), &callbacks, this, nullptr);
        } else {
            QString error;
            gst::ElementPtr parsed = gst::parseBin(sinkDescription, &error);
            if (!parsed)
                throw std::runtime_error("invalid playback sink: " + error.toStdString());
            // Takes a reference for the chain, as the other elements have, which the error path
            // and release later drop.
            sink = GST_ELEMENT(gst_object_ref(parsed.get()));
        }
        chain << sink;
        // Elements are added first, then linked, then started, so linking happens before any data
        // flows.
        for (GstElement* e : std::as_const(chain))
            gst_bin_add(m_pipeline, e);
        if (!linkChain(chain))
            throw std::runtime_error("cannot link the playback mixer");
        for (GstElement* e : std::as_const(chain))
            gst_element_sync_state_with_parent(e);
    } catch (...) {
        // Removes whatever already joined the pipeline and drops the chain's references before
        // rethrowing to the caller.
        for (GstElement* e : std::as_const(chain)) {
            if (GST_OBJECT_PARENT(e) == GST_OBJECT(m_pipeline))
                gst_bin_remove(m_pipeline, e);
            gst_object_unref(e);
        }
        throw;
    }
    m_elements = chain;
}

// The lists are collected and the mixer pad references dropped under the lock; the elements
// themselves are released after it.
AudioPlayback::~AudioPlayback()
{
    QList<GstElement*> all;
    {
        std::lock_guard lock(m_mutex);
        all = m_branchElements + m_elements;
        for (const Branch& branch : std::as_const(m_branches))
            if (branch.mixerPad)
                gst_object_unref(branch.mixerPad);
        m_branches.clear();
        m_branchElements.clear();
    }
    gst::releaseElements(m_pipeline, all);
}

// Returns the new branch's id, or 0 when the branch could not be built or linked. The caps are
// read from the current caps first, then from a caps query.
quint64 AudioPlayback::linkPad(GstPad* pad)
{
    gst::CapsPtr caps(gst_pad_get_current_caps(pad));
    if (!caps)
        caps.reset(gst_pad_query_caps(pad, nullptr));
    const GstStructure* s = caps && !gst_caps_is_empty(caps.get()) ? gst_caps_get_structure(caps.get(), 0) : nullptr;
    const char* encoding = s ? gst_structure_get_string(s, "encoding-name") : nullptr;
    // The encoding name is compared without regard to case, so "opus" also matches.
    bool opus = encoding && g_ascii_strcasecmp(encoding, "OPUS") == 0;
    if (!encoding) {
        // The pad can appear before its caps are fixed: audio is Opus on these connections, so the
        // transceiver's kind decides.
        GObject* transceiver = nullptr;
        // Checked first because not every pad class has a transceiver property, and reading a
        // missing property makes GLib warn.
        if (g_object_class_find_property(G_OBJECT_GET_CLASS(pad), "transceiver"))
            g_object_get(pad, "transceiver", &transceiver, nullptr);
        if (transceiver) {
            int kind = 0;
            if (g_object_class_find_property(G_OBJECT_GET_CLASS(transceiver), "kind"))
                g_object_get(transceiver, "kind", &kind, nullptr);
            opus = kind == 1; // GST_WEBRTC_KIND_AUDIO
            g_object_unref(transceiver);
        }
    }

    // Pads that are not Opus still get a fakesink, so their data is consumed rather than left
    // unlinked.
    QList<GstElement*> chain;
    Branch branch;
    try {
        if (opus) {
            GstElement* queue = gst::requireElement("queue");
            GstElement* depay = gst::requireElement("rtpopusdepay");
            GstElement* decoder = gst::requireElement("opusdec");
            // Enables packet-loss concealment, so gaps from missing packets are filled in instead
            // of played as silence.
            g_object_set(decoder, "plc", TRUE, nullptr);
            branch.volume = gst::requireElement("volume");
            chain << queue << depay << decoder << gst::requireElement("audioconvert") << gst::requireElement("audioresample")
                  << gst::requireCapsFilter(kMixCaps)
                  << branch.volume;
            branch.audio = true;
        } else {
            GstElement* sink = gst::requireElement("fakesink");
            g_object_set(sink, "async", FALSE, "sync", FALSE, nullptr);
            chain << sink;
        }
    } catch (const std::exception& error) {
        // Nothing was added to the pipeline yet, so dropping the references is enough.
        qCWarning(lcPlayback) << "cannot build a receiving branch:" << error.what();
        for (GstElement* e : std::as_const(chain))
            gst_object_unref(e);
        return 0;
    }
    for (GstElement* e : std::as_const(chain))
        gst_bin_add(m_pipeline, e);
    bool linked = linkChain(chain);
    if (linked && branch.audio) {
        // The request pad's reference is kept in the branch and dropped in removeBranch(), in the
        // destructor, or below on failure.
        GstPad* mixerPad = gst_element_request_pad_simple(m_mixer, "sink_%u");
        gst::PadPtr volumeSrc(gst_element_get_static_pad(branch.volume, "src"));
        linked = mixerPad && gst_pad_link(volumeSrc.get(), mixerPad) == GST_PAD_LINK_OK;
        branch.mixerPad = mixerPad; // keeps the request's reference
    }
    branch.elements = chain;
    // States are synced from the last element to the first, so each element is running before the
    // one upstream pushes into it.
    for (auto it = chain.crbegin(); it != chain.crend(); ++it)
        gst_element_sync_state_with_parent(*it);
    gst::PadPtr entry(gst_element_get_static_pad(chain.first(), "sink"));
    // A pad that played someone before sits on a discarding sink (see removeBranch) and is moved
    // over; a new one is linked right away.
    if (linked && gst_pad_is_linked(pad))
        linked = relinkWhenIdle(m_pipeline, pad, entry.get());
    else
        linked = linked && gst_pad_link(pad, entry.get()) == GST_PAD_LINK_OK;
    if (!linked)
        qCWarning(lcPlayback) << "cannot link a receiving pad";
    // The elements are recorded even on failure so the destructor releases them; a failed link
    // uses up no id.
    std::lock_guard lock(m_mutex);
    m_branchElements += chain;
    if (!linked) {
        if (branch.mixerPad)
            gst_object_unref(branch.mixerPad);
        return 0;
    }
    // Ids only grow, so an id that was removed is never handed out again.
    const quint64 id = m_nextBranch++;
    m_branches.insert(id, branch);
    return id;
}

// The branch is taken out under the lock, so setGain() and setMuted() stop seeing it at once. The
// teardown runs after the lock because relinkWhenIdle() may wait up to 2 s. An unknown id yields
// an empty branch and returns here.
void AudioPlayback::removeBranch(quint64 id)
{
    Branch branch;
    {
        std::lock_guard lock(m_mutex);
        branch = m_branches.take(id);
        for (GstElement* e : std::as_const(branch.elements))
            m_branchElements.removeOne(e);
    }
    if (branch.elements.isEmpty())
        return;

    // 1. The connection's pad: onto a discarding sink (the connection keeps the pad, and may
    //    send someone else on it later).
    gst::PadPtr entry(gst_element_get_static_pad(branch.elements.first(), "sink"));
    if (gst::PadPtr upstream{entry ? gst_pad_get_peer(entry.get()) : nullptr}) {
        // A buffer stuck in the branch's queue is released by the mixer (step 2) at the latest.
        if (!relinkWhenIdle(m_pipeline, upstream.get(), nullptr))
            qCWarning(lcPlayback) << "a receiving pad stayed busy; its branch is removed under it";
    }

    // 2. The mixer's input: releasing it wakes a branch thread waiting on the mixer.
    if (branch.mixerPad) {
        if (gst::PadPtr feeder{gst_pad_get_peer(branch.mixerPad)})
            gst_pad_unlink(feeder.get(), branch.mixerPad);
        // The request pad is released from the mixer, and then the branch's own reference is
        // dropped.
        gst_element_release_request_pad(m_mixer, branch.mixerPad);
        gst_object_unref(branch.mixerPad);
    }

    // 3. The branch itself, unlinked at both ends now.
    gst::releaseElements(m_pipeline, branch.elements);
}

int AudioPlayback::branchCount() const
{
    std::lock_guard lock(m_mutex);
    return int(m_branches.size());
}

bool AudioPlayback::isAudioBranch(quint64 branch) const
{
    std::lock_guard lock(m_mutex);
    // An unknown id gives a default Branch, which reports false.
    return m_branches.value(branch).audio;
}

void AudioPlayback::setGain(quint64 branch, double gain)
{
    std::lock_guard lock(m_mutex);
    // Holding the lock across the set keeps removeBranch() from taking and releasing this volume
    // element meanwhile.
    const Branch found = m_branches.value(branch);
    // The gain is clamped to 0–2, so 3.5 becomes 2.0 and -1 becomes 0. Non-audio branches have no
    // volume element and are skipped.
    if (found.volume)
        g_object_set(found.volume, "volume", std::clamp(gain, 0.0, 2.0), nullptr);
}

void AudioPlayback::setMuted(quint64 branch, bool muted)
{
    std::lock_guard lock(m_mutex);
    const Branch found = m_branches.value(branch);
    if (found.volume)
        g_object_set(found.volume, "mute", gboolean(muted), nullptr);
}

} // namespace velmora::voice
