/*
 * Wraps one webrtcbin element inside a pipeline shared with other peers, and carries media both
 * ways through it. Incoming streams arrive through onPadAdded, which links each new pad to a
 * depayloader feeding a tee and reports the tee through the incoming signal. attach() later hangs
 * a queue and payloader off such a tee into a webrtcbin sink pad, and detach() undoes this,
 * optionally keeping the negotiated transceiver for a later track with the same payload. Every
 * GStreamer callback runs on a streaming thread and reaches the peer only through post(), which
 * queues the call onto the application thread and drops it if the peer is gone. Every element this
 * peer adds is named with its "<name>/" prefix, which the destructor relies on to find and remove
 * them.
 */
#include "WebrtcPeer.h"

#define GST_USE_UNSTABLE_API
#include <gst/sdp/sdp.h>
#include <gst/webrtc/webrtc.h>

#include <QCoreApplication>

#include <optional>
#include <QHostAddress>
#include <QLoggingCategory>
#include <QRandomGenerator>

// Info level by default, so debug messages of this category stay hidden unless logging rules
// enable them.
Q_LOGGING_CATEGORY(lcRelayRtc, "velmora.devserver.relay.rtc", QtInfoMsg)

namespace velmora::devserver {

namespace {

// Maps an RTP encoding name to its media kind, the clock rate used when the caps give none, and
// the element factories that unwrap incoming packets and wrap outgoing ones.
struct Codec
{
    const char *encodingName;
    const char *media;
    int clockRate;
    const char *depayloader;
    const char *payloader;
};

// What the relay forwards, in order of preference within one media kind.
constexpr Codec kCodecs[] = {
    {"OPUS", "audio", 48000, "rtpopusdepay", "rtpopuspay"},
    {"VP8", "video", 90000, "rtpvp8depay", "rtpvp8pay"},
    {"H264", "video", 90000, "rtph264depay", "rtph264pay"},
};

// Case-insensitive linear search of kCodecs; null means the encoding cannot be forwarded, which
// makes onPadAdded drop the stream into a fakesink and makes attach() return an empty branch.
const Codec *codecNamed(const QString &encodingName)
{
    for (const Codec &codec : kCodecs)
        if (encodingName.compare(QLatin1String(codec.encodingName), Qt::CaseInsensitive) == 0)
            return &codec;
    return nullptr;
}

// "candidate:<foundation> <component> <transport> <priority> <address> <port> typ <type> ..."
bool isLoopbackCandidate(const QString &candidate)
{
    const QStringList fields = candidate.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (fields.size() < 8)
        return false;
    const QHostAddress address(fields.at(4));
    return !address.isNull() && address.isLoopback();
}

using Target = QPointer<WebrtcPeer>;

// Destroy notify of a signal connection: each connection gets its own heap-allocated QPointer, and
// this frees exactly that one when the handler is disconnected.
void deleteTarget(gpointer data, GClosure *)
{
    delete static_cast<Target *>(data);
}

// Runs call on the thread of the peer's owner (the application thread), if the peer still exists then.
void post(const Target &target, std::function<void(WebrtcPeer &)> call)
{
    // The lambda runs on the thread of the application object, in the order the posts were made;
    // the QPointer is checked only at that point, so work posted for a peer deleted in between is
    // dropped.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [target, call = std::move(call)] {
            if (WebrtcPeer *peer = target.data())
                call(*peer);
        },
        Qt::QueuedConnection);
}

// Empty when there is no description or it carries no SDP message.
QString sdpText(const GstWebRTCSessionDescription *description)
{
    if (!description || !description->sdp)
        return {};
    gchar *text = gst_sdp_message_as_text(description->sdp);
    const QString result = QString::fromUtf8(text);
    g_free(text);
    return result;
}

// Returns a floating reference, or null with a warning when the factory is not installed; callers
// must check before use.
GstElement *makeElement(const char *factory, const QString &name)
{
    GstElement *element = gst_element_factory_make(factory, name.toUtf8().constData());
    if (!element)
        qCWarning(lcRelayRtc) << "GStreamer element" << factory << "is missing";
    return element;
}

// Random 32-bit number in hex, appended to element names so that a stream arriving again on the
// same mid, or a second branch of the same track, does not collide with a name already in the bin.
QString uniqueSuffix()
{
    return QString::number(QRandomGenerator::global()->generate(), 16);
}

} // namespace

// When webrtcbin cannot be made, m_webrtc stays empty; answer, offer, applyAnswer,
// createDataChannel, attach, redPacketsSent and the destructor all check for that and do nothing.
WebrtcPeer::WebrtcPeer(GstElement *pipeline, const QString &name, QObject *parent)
    : QObject(parent), m_pipeline(pipeline), m_name(name)
{
    GstElement *webrtc = makeElement("webrtcbin", m_name + QStringLiteral("/webrtc"));
    if (!webrtc)
        return;
    // Sinking the floating reference makes m_webrtc own one reference of its own; the pipeline
    // takes another when the element is added below.
    m_webrtc.reset(static_cast<GstElement *>(gst_object_ref_sink(webrtc)));
    // Max-bundle puts every media section on one shared transport.
    g_object_set(webrtc, "bundle-policy", GST_WEBRTC_BUNDLE_POLICY_MAX_BUNDLE, nullptr);

    GstWebRTCICE *ice = nullptr;
    g_object_get(webrtc, "ice-agent", &ice, nullptr);
    if (ice) {
        gboolean added = FALSE;
        g_signal_emit_by_name(ice, "add-local-ip-address", "127.0.0.1", &added);
        if (!added)
            qCWarning(lcRelayRtc) << "could not limit ICE to the loopback address";
        gst_object_unref(ice);
    }

    // Each handler is a static member called on a GStreamer thread with its own Target as user
    // data.
    g_signal_connect_data(webrtc, "on-ice-candidate", G_CALLBACK(&WebrtcPeer::onIceCandidate), new Target(this),
                          &deleteTarget, GConnectFlags(0));
    g_signal_connect_data(webrtc, "pad-added", G_CALLBACK(&WebrtcPeer::onPadAdded), new Target(this), &deleteTarget,
                          GConnectFlags(0));
    g_signal_connect_data(webrtc, "notify::connection-state", G_CALLBACK(&WebrtcPeer::onConnectionState),
                          new Target(this), &deleteTarget, GConnectFlags(0));
    g_signal_connect_data(webrtc, "on-data-channel", G_CALLBACK(&WebrtcPeer::onDataChannel), new Target(this),
                          &deleteTarget, GConnectFlags(0));
    // webrtcbin wraps redundant audio without a redundant block; once a section negotiates RED
    // (its encoder gets a payload type), each packet carries a copy of the one before, as a
    // browser sends it, so that one lost packet costs nothing. Sections without RED pass as they are.
    g_signal_connect(webrtc, "deep-element-added", G_CALLBACK(+[](GstBin *, GstBin *, GstElement *element, gpointer) {
                         // Only RED encoders created inside webrtcbin are hooked; every other
                         // added element is ignored.
                         GstElementFactory *factory = gst_element_get_factory(element);
                         if (!factory || qstrcmp(GST_OBJECT_NAME(factory), "rtpredenc") != 0)
                             return;
                         // The pt property changes when negotiation settles: a positive pt gives
                         // distance 1 (one earlier packet copied into each), pt 0 gives distance 0
                         // so packets stay unwrapped.
                         g_signal_connect(element, "notify::pt", G_CALLBACK(+[](GObject *encoder, GParamSpec *, gpointer) {
                                              int pt = 0;
                                              g_object_get(encoder, "pt", &pt, nullptr);
                                              g_object_set(encoder, "distance", pt > 0 ? 1u : 0u, nullptr);
                                          }),
                                          nullptr);
                     }),
                     nullptr);

    // Added last, after the signal handlers are in place, then brought to the pipeline's current
    // state.
    gst_bin_add(GST_BIN(m_pipeline), webrtc);
    gst_element_sync_state_with_parent(webrtc);
}

// Nothing was added to the pipeline when webrtcbin could not be made, so there is nothing to tear
// down.
WebrtcPeer::~WebrtcPeer()
{
    if (!m_webrtc)
        return;
    // Stop webrtcbin first (this joins its threads), then everything else this peer put into the
    // pipeline: receive chains and send branches carry the "<name>/" prefix.
    gst_element_set_state(m_webrtc.get(), GST_STATE_NULL);
    // For a peer named "alice/sub" the prefix "alice/sub/" matches "alice/sub/webrtc" itself, its
    // receive chains "alice/sub/in-…", its level elements "alice/sub/level:…" and its send
    // branches "alice/sub/out-…".
    const QByteArray prefix = (m_name + QLatin1Char('/')).toUtf8();
    QList<GstElement *> mine;
    // Matching elements are only collected (with an extra reference) during the iteration and
    // removed afterwards, since removing from the bin while iterating would disturb the iterator.
    GstIterator *it = gst_bin_iterate_elements(GST_BIN(m_pipeline));
    GValue item = G_VALUE_INIT;
    bool done = false;
    while (!done) {
        switch (gst_iterator_next(it, &item)) {
        case GST_ITERATOR_OK: {
            auto *element = GST_ELEMENT(g_value_get_object(&item));
            gchar *elementName = gst_element_get_name(element);
            if (QByteArray(elementName).startsWith(prefix))
                mine.append(static_cast<GstElement *>(gst_object_ref(element)));
            g_free(elementName);
            g_value_reset(&item);
            break;
        }
        // The bin changed while iterating: everything collected so far is released and the walk
        // starts over.
        case GST_ITERATOR_RESYNC:
            for (GstElement *element : std::as_const(mine))
                gst_object_unref(element);
            mine.clear();
            gst_iterator_resync(it);
            break;
        // Done or error both end the walk with whatever was collected.
        default:
            done = true;
        }
    }
    g_value_unset(&item);
    gst_iterator_free(it);
    // Each element is stopped before it leaves the bin; the reference taken during collection
    // keeps it valid until both calls are done.
    for (GstElement *element : std::as_const(mine)) {
        gst_element_set_state(element, GST_STATE_NULL);
        gst_bin_remove(GST_BIN(m_pipeline), element);
        gst_object_unref(element);
    }
}

// Runs on a webrtcbin thread. Only loopback candidates are reported, and an "a=" prefix is
// stripped before both the check and the signal.
void WebrtcPeer::onIceCandidate(GstElement *, guint mline, gchar *candidate, gpointer data)
{
    const QString text = QString::fromUtf8(candidate);
    if (text.isEmpty() || !isLoopbackCandidate(text.startsWith(QLatin1String("a=")) ? text.mid(2) : text))
        return;
    post(*static_cast<Target *>(data), [mline, text](WebrtcPeer &peer) {
        Q_EMIT peer.localCandidate(int(mline), text.startsWith(QLatin1String("a=")) ? text.mid(2) : text);
    });
}

// The state is read here on the streaming thread and delivered as a plain int of webrtcbin's
// connection-state enumeration.
void WebrtcPeer::onConnectionState(GObject *object, GParamSpec *, gpointer data)
{
    int state = 0;
    g_object_get(object, "connection-state", &state, nullptr);
    post(*static_cast<Target *>(data), [state](WebrtcPeer &peer) { Q_EMIT peer.connectionStateChanged(state); });
}

// Raised when the remote side opens a channel; only its label is passed on, and the channel object
// is not kept by this class.
void WebrtcPeer::onDataChannel(GstElement *, GObject *channel, gpointer data)
{
    gchar *label = nullptr;
    g_object_get(channel, "label", &label, nullptr);
    const QString text = QString::fromUtf8(label);
    g_free(label);
    post(*static_cast<Target *>(data), [text](WebrtcPeer &peer) { Q_EMIT peer.dataChannelOpened(text); });
}

// Streaming thread. The new pad must be linked right away (an unlinked pad stops the transport's
// streaming thread), so the receive chain is built here with GStreamer calls only; the owner
// learns about it through a queued call.
void WebrtcPeer::onPadAdded(GstElement *webrtc, GstPad *pad, gpointer data)
{
    // Only source pads carry received media; webrtcbin's sink pads are the send side.
    if (GST_PAD_DIRECTION(pad) != GST_PAD_SRC)
        return;
    // A freshly added pad may not have negotiated caps yet, so the pad's queried caps stand in.
    CapsRef caps(gst_pad_get_current_caps(pad));
    if (!caps)
        caps.reset(gst_pad_query_caps(pad, nullptr));
    const GstStructure *structure = caps && !gst_caps_is_empty(caps.get()) ? gst_caps_get_structure(caps.get(), 0) : nullptr;
    const QString encoding = structure ? QString::fromUtf8(gst_structure_get_string(structure, "encoding-name")) : QString();
    // Fields missing from the caps stay 0; a zero clock rate is replaced with the codec's default
    // further down, a zero payload type is passed on as is.
    int payloadType = 0;
    int clockRate = 0;
    if (structure) {
        gst_structure_get_int(structure, "payload", &payloadType);
        gst_structure_get_int(structure, "clock-rate", &clockRate);
    }
    const QString mid = midOfTransceiverPad(pad);

    // The parent is the pipeline; this takes a reference that every return path below releases.
    GstElement *pipeline = GST_ELEMENT(gst_element_get_parent(webrtc));
    if (!pipeline)
        return;
    gchar *webrtcName = gst_element_get_name(webrtc);
    QString owner = QString::fromUtf8(webrtcName);
    g_free(webrtcName);
    // webrtcbin is named "<owner>/webrtc", so chopping gives the owner, and base becomes for
    // example "alice/pub/in-0-3f2a9c1b".
    owner.chop(int(qstrlen("/webrtc")));
    const QString base = owner + QStringLiteral("/in-") + mid + QLatin1Char('-') + uniqueSuffix();

    const Codec *codec = codecNamed(encoding);
    QList<GstElement *> chain;
    // A stream that cannot be forwarded still gets a fakesink, because leaving its pad unlinked
    // would stall the transport's streaming thread.
    if (codec) {
        chain = {makeElement(codec->depayloader, base + QStringLiteral("-depay")),
                 makeElement("tee", base + QStringLiteral("-tee"))};
    } else {
        qCWarning(lcRelayRtc) << "dropping an incoming stream of unsupported encoding" << encoding;
        chain = {makeElement("fakesink", base + QStringLiteral("-drop"))};
    }
    // If any element could not be made, nothing has been added to the pipeline yet and the pad
    // stays unlinked.
    for (GstElement *element : std::as_const(chain)) {
        if (!element) {
            gst_object_unref(pipeline);
            return;
        }
    }
    GstElement *tee = codec ? chain.at(1) : nullptr;
    // Without this a tee with no branches returns not-linked and would stop the incoming stream
    // before any subscriber has attached.
    if (tee)
        g_object_set(tee, "allow-not-linked", TRUE, nullptr);
    for (GstElement *element : std::as_const(chain))
        gst_bin_add(GST_BIN(pipeline), element);
    // Only the forwarding chain has two elements; the fakesink chain has nothing to link.
    if (chain.size() == 2)
        gst_element_link(chain.at(0), chain.at(1));

    // Opus is also decoded and metered: the level messages drive active-speaker detection.
    if (codec && qstrcmp(codec->encodingName, "OPUS") == 0) {
        // The level element's name carries the owner and mid without a random suffix, unlike the
        // rest of the chain, so its messages can be tied back to the peer and section.
        GstElement *queue = makeElement("queue", base + QStringLiteral("-meterq"));
        GstElement *decoder = makeElement("opusdec", base + QStringLiteral("-dec"));
        GstElement *level = makeElement("level", owner + QStringLiteral("/level:") + mid);
        GstElement *sink = makeElement("fakesink", base + QStringLiteral("-meter"));
        if (queue && decoder && level && sink) {
            // Leaky mode 2 drops the oldest buffers once 200 ms pile up, so slow decoding never
            // blocks the tee that feeds forwarding; levels are posted every 100 ms, and the sink
            // neither waits for the clock nor holds back state changes.
            g_object_set(queue, "leaky", 2, "max-size-time", guint64(200 * GST_MSECOND), nullptr);
            g_object_set(level, "interval", guint64(100 * GST_MSECOND), "post-messages", TRUE, nullptr);
            g_object_set(sink, "sync", FALSE, "async", FALSE, nullptr);
            gst_bin_add_many(GST_BIN(pipeline), queue, decoder, level, sink, nullptr);
            gst_element_link_many(tee, queue, decoder, level, sink, nullptr);
            // States are synced sink first so that each element is ready before the one upstream
            // of it pushes data in.
            for (GstElement *element : {sink, level, decoder, queue})
                gst_element_sync_state_with_parent(element);
        }
    }
    // Same downstream-first order for the main chain, from the tee back to the depayloader.
    for (auto it = chain.crbegin(); it != chain.crend(); ++it)
        gst_element_sync_state_with_parent(*it);

    // The incoming pad is linked last, once the whole chain is running.
    GstPad *sinkPad = gst_element_get_static_pad(chain.at(0), "sink");
    const GstPadLinkReturn linked = gst_pad_link(pad, sinkPad);
    gst_object_unref(sinkPad);
    gst_object_unref(pipeline);
    if (linked != GST_PAD_LINK_OK) {
        qCWarning(lcRelayRtc) << "could not link an incoming stream:" << linked;
        return;
    }
    // A dropped stream is not reported to the owner.
    if (!tee)
        return;

    Incoming track;
    track.mid = mid;
    track.encodingName = QString::fromLatin1(codec->encodingName);
    track.payloadType = payloadType;
    track.clockRate = clockRate ? clockRate : codec->clockRate;
    // The tee is shared by the Incoming value and every branch attached to it; the last holder
    // releases the reference.
    track.tee = std::shared_ptr<GstElement>(static_cast<GstElement *>(gst_object_ref(tee)), GstObjectUnref());
    // The red flag is filled on the application thread because m_redMids is written there by
    // setRemote; reading it on this streaming thread would race with that.
    post(*static_cast<Target *>(data), [track](WebrtcPeer &peer) {
        Incoming arrived = track;
        arrived.red = peer.m_redMids.contains(arrived.mid);
        Q_EMIT peer.incoming(arrived);
    });
}

// Empty when the pad has no transceiver or its transceiver has no mid yet.
QString WebrtcPeer::midOfTransceiverPad(GstPad *pad)
{
    GstWebRTCRTPTransceiver *transceiver = nullptr;
    g_object_get(pad, "transceiver", &transceiver, nullptr);
    if (!transceiver)
        return {};
    gchar *mid = nullptr;
    g_object_get(transceiver, "mid", &mid, nullptr);
    const QString result = QString::fromUtf8(mid);
    g_free(mid);
    gst_object_unref(transceiver);
    return result;
}

// Replaces m_mids with the mids of the given SDP in section order; splitting on LF and trimming
// also handles CRLF line endings.
void WebrtcPeer::rememberMids(const QString &sdp)
{
    m_mids.clear();
    for (const QStringView line : QStringView(sdp).split(QLatin1Char('\n'))) {
        const QStringView trimmed = line.trimmed();
        if (trimmed.startsWith(QLatin1String("a=mid:")))
            m_mids.append(trimmed.mid(6).toString());
    }
}

// Parses the SDP, and for an offer first adds receive transceivers for the new sections; then
// applies it as remote description and, only on success, marks the remote side present, flushes
// queued candidates and runs then on the application thread.
void WebrtcPeer::setRemote(const QString &sdp, bool isOffer, std::function<void()> then)
{
    GstSDPMessage *message = nullptr;
    if (gst_sdp_message_new_from_text(sdp.toUtf8().constData(), &message) != GST_SDP_OK || !message) {
        Q_EMIT negotiationFailed(QStringLiteral("unreadable SDP"));
        return;
    }
    if (isOffer) {
        // One receive transceiver per new audio/video section, offering only what can be forwarded,
        // with the payload number the remote chose for it.
        const guint sections = gst_sdp_message_medias_len(message);
        // Sections before m_answeredSections already have transceivers from earlier offers: with a
        // first offer of 2 sections, a renegotiation offering 3 looks only at index 2.
        for (guint i = guint(m_answeredSections); i < sections; ++i) {
            const GstSDPMedia *media = gst_sdp_message_get_media(message, i);
            const QString kind = QString::fromUtf8(gst_sdp_media_get_media(media));
            if (kind != QLatin1String("audio") && kind != QLatin1String("video"))
                continue;
            CapsRef preferences(gst_caps_new_empty());
            bool offersRed = false;
            // RED is detected from any rtpmap of the section whose codec name is "red", regardless
            // of which codec gets chosen.
            for (guint f = 0; f < gst_sdp_media_formats_len(media); ++f)
                if (const gchar *rtpmap = gst_sdp_media_get_attribute_val_n(media, "rtpmap", f))
                    offersRed = offersRed || QByteArray(rtpmap).toLower().contains(" red/");
            // Codecs are tried in kCodecs order and the first one the remote lists wins, so a
            // video section offering both VP8 and H264 gets VP8.
            for (const Codec &codec : kCodecs) {
                if (kind != QLatin1String(codec.media))
                    continue;
                for (guint f = 0; f < gst_sdp_media_formats_len(media); ++f) {
                    // Each format number is looked up with its rtpmap and fmtp to get full caps;
                    // formats without usable caps are skipped.
                    const int pt = QString::fromUtf8(gst_sdp_media_get_format(media, f)).toInt();
                    CapsRef formatCaps(gst_sdp_media_get_caps_from_media(media, pt));
                    if (!formatCaps || gst_caps_is_empty(formatCaps.get()))
                        continue;
                    const GstStructure *s = gst_caps_get_structure(formatCaps.get(), 0);
                    const char *name = gst_structure_get_string(s, "encoding-name");
                    if (!name || g_ascii_strcasecmp(name, codec.encodingName) != 0)
                        continue;
                    const char *packetization = gst_structure_get_string(s, "packetization-mode");
                    // H264 is taken only with packetization-mode 1; a format without that
                    // parameter compares as not equal and is skipped.
                    if (qstrcmp(codec.encodingName, "H264") == 0 && qstrcmp(packetization, "1") != 0)
                        continue;
                    // The remote's own payload number goes into the preference, so the answer
                    // keeps the number the publisher chose.
                    GstStructure *preference =
                        gst_structure_new("application/x-rtp", "media", G_TYPE_STRING, codec.media, "encoding-name",
                                          G_TYPE_STRING, codec.encodingName, "clock-rate", G_TYPE_INT, codec.clockRate,
                                          "payload", G_TYPE_INT, pt, nullptr);
                    // Video subscribers joining mid-stream need a key frame: their requests travel
                    // upstream to this connection, which asks the publisher with PLI.
                    if (qstrcmp(codec.media, "video") == 0)
                        gst_structure_set(preference, "rtcp-fb-nack-pli", G_TYPE_BOOLEAN, TRUE, "rtcp-fb-nack", G_TYPE_BOOLEAN,
                                          TRUE, "rtcp-fb-ccm-fir", G_TYPE_BOOLEAN, TRUE, nullptr);
                    gst_caps_append_structure(preferences.get(), preference);
                    break;
                }
                if (!gst_caps_is_empty(preferences.get()))
                    break;
            }
            // A section with nothing forwardable gets no transceiver from here.
            if (gst_caps_is_empty(preferences.get())) {
                qCInfo(lcRelayRtc) << m_name << "offers no forwardable codec in section" << i;
                continue;
            }
            GstWebRTCRTPTransceiver *transceiver = nullptr;
            g_signal_emit_by_name(m_webrtc.get(), "add-transceiver", GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_RECVONLY,
                                  preferences.get(), &transceiver);
            // A publisher's redundant audio is accepted and unwrapped here; what is forwarded is
            // wrapped again for each subscriber that takes it.
            if (transceiver && offersRed && kind == QLatin1String("audio")) {
                g_object_set(transceiver, "fec-type", GST_WEBRTC_FEC_TYPE_ULP_RED, nullptr);
                // The mid recorded here is what onPadAdded's posted call looks up to mark the
                // stream as RED.
                m_redMids.insert(QString::fromUtf8(gst_sdp_media_get_attribute_val(media, "mid")));
            }
            if (transceiver)
                gst_object_unref(transceiver);
        }
        // Every section, including skipped and non-media ones, counts as answered from now on.
        m_answeredSections = int(sections);
    }
    // The description takes the parsed message with it and is freed after the signal call.
    GstWebRTCSessionDescription *description =
        gst_webrtc_session_description_new(isOffer ? GST_WEBRTC_SDP_TYPE_OFFER : GST_WEBRTC_SDP_TYPE_ANSWER, message);
    struct Context
    {
        Target target;
        std::function<void()> then;
    };
    // Heap context for the promise callback, freed by the promise's destroy notify; it carries a
    // QPointer so a peer deleted before completion is never touched.
    auto *context = new Context{Target(this), std::move(then)};
    GstPromise *promise = gst_promise_new_with_change_func(
        [](GstPromise *promise, gpointer data) {
            auto *context = static_cast<Context *>(data);
            const GstStructure *reply = gst_promise_get_reply(promise);
            GError *error = nullptr;
            // webrtcbin reports failure as an "error" field in the reply; no reply or no such
            // field counts as success.
            if (reply && gst_structure_has_field(reply, "error"))
                gst_structure_get(reply, "error", G_TYPE_ERROR, &error, nullptr);
            const QString failure = error ? QString::fromUtf8(error->message) : QString();
            if (error)
                g_error_free(error);
            post(context->target, [failure, then = context->then](WebrtcPeer &peer) {
                if (!failure.isEmpty()) {
                    Q_EMIT peer.negotiationFailed(failure);
                    return;
                }
                peer.m_hasRemote = true;
                // Candidates that arrived before the remote description are applied only now,
                // after it is in place.
                peer.flushPendingCandidates();
                Q_EMIT peer.remoteDescriptionApplied();
                if (then)
                    then();
            });
        },
        context, [](gpointer data) { delete static_cast<Context *>(data); });
    g_signal_emit_by_name(m_webrtc.get(), "set-remote-description", description, promise);
    gst_webrtc_session_description_free(description);
}

namespace {

// Applies `change` to the lines of every media section whose mid is in `mids`; a line it answers
// empty for is left out. Sections are kept in order, line endings are CRLF as SDP wants.
QString rewriteSections(const QString &sdp, const QSet<QString> &mids, const std::function<QString(const QString &)> &change)
{
    // Splits on CRLF and treats each "m=" line as the start of a section; the lines before the
    // first one form a section too, which matches only if it carries an a=mid line. The "m=" line
    // itself is never passed to change.
    const QStringList lines = sdp.split(QStringLiteral("\r\n"));
    QStringList out;
    QStringList section;
    auto flush = [&] {
        bool matches = false;
        for (const QString &line : std::as_const(section))
            if (line.startsWith(QLatin1String("a=mid:")) && mids.contains(line.mid(6).trimmed()))
                matches = true;
        for (const QString &line : std::as_const(section)) {
            const QString changed = matches && !line.startsWith(QLatin1String("m=")) ? change(line) : line;
            if (!changed.isEmpty())
                out << changed;
        }
        section.clear();
    };
    for (const QString &line : lines) {
        if (line.startsWith(QLatin1String("m=")))
            flush();
        section << line;
    }
    flush();
    return out.join(QStringLiteral("\r\n"));
}

// The four SDP direction attributes.
bool isDirection(const QString &line)
{
    return line == QLatin1String("a=sendonly") || line == QLatin1String("a=recvonly") || line == QLatin1String("a=sendrecv")
        || line == QLatin1String("a=inactive");
}

} // namespace

// Used on offers for the mids of kept free transceivers: such a section appears inactive and
// without msid or ssrc lines, so the subscriber sees no track there while webrtcbin's transceiver
// still exists.
QString WebrtcPeer::withFreeSectionsInactive(const QString &sdp, const QSet<QString> &mids)
{
    return rewriteSections(sdp, mids, [](const QString &line) {
        if (isDirection(line))
            return QStringLiteral("a=inactive");
        // Nothing is sent there: no stream, no source.
        if (line.startsWith(QLatin1String("a=msid")) || line.startsWith(QLatin1String("a=ssrc")))
            return QString();
        return line;
    });
}

// Used on the subscriber's answer: for the free sections an inactive answer becomes recvonly,
// matching the sendonly offer webrtcbin actually made for that still-sendonly transceiver.
QString WebrtcPeer::withFreeSectionsReceiving(const QString &sdp, const QSet<QString> &mids)
{
    return rewriteSections(sdp, mids, [](const QString &line) {
        return line == QLatin1String("a=inactive") ? QStringLiteral("a=recvonly") : line;
    });
}

QString WebrtcPeer::withRedFirst(const QString &sdp)
{
    // Only audio sections are looked at: mline holds the index of the current "m=audio " line and
    // resets to -1 at any other m= line.
    QStringList lines = sdp.split(QStringLiteral("\r\n"));
    qsizetype mline = -1;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QString &line = lines.at(i);
        if (line.startsWith(QLatin1String("m=")))
            mline = line.startsWith(QLatin1String("m=audio ")) ? i : -1;
        if (mline < 0 || !line.startsWith(QLatin1String("a=rtpmap:")) || !line.contains(QLatin1String(" red/"), Qt::CaseInsensitive))
            continue;
        // The payload number is what follows "a=rtpmap:" up to the first space.
        const QString pt = line.mid(9).section(QLatin1Char(' '), 0, 0);
        // "m=audio <port> <proto> <formats...>": the RED format moves to the front of the formats.
        QStringList fields = lines.at(mline).split(QLatin1Char(' '));
        // For "m=audio 9 UDP/TLS/RTP/SAVPF 111 63" with "a=rtpmap:63 red/48000/2" the line becomes
        // "m=audio 9 UDP/TLS/RTP/SAVPF 63 111"; with a single format, or when the number is not in
        // the list, the line is kept.
        if (fields.size() > 4 && fields.removeOne(pt)) {
            fields.insert(3, pt);
            lines[mline] = fields.join(QLatin1Char(' '));
        }
    }
    return lines.join(QStringLiteral("\r\n"));
}

// reply may be null when webrtcbin gave none; then, as when it holds no description,
// negotiationFailed is emitted with the reply's error or a generic message.
void WebrtcPeer::setLocalAndReport(GstStructure *reply, bool isOffer)
{
    GstWebRTCSessionDescription *description = nullptr;
    if (reply)
        gst_structure_get(reply, isOffer ? "offer" : "answer", GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &description, nullptr);
    if (!description) {
        GError *error = nullptr;
        if (reply)
            gst_structure_get(reply, "error", G_TYPE_ERROR, &error, nullptr);
        Q_EMIT negotiationFailed(error ? QString::fromUtf8(error->message) : QStringLiteral("no session description"));
        if (error)
            g_error_free(error);
        return;
    }
    const QString sdp = sdpText(description);
    // webrtcbin gets its own unmodified SDP, without waiting for completion; mids are remembered
    // from that same text, while only the emitted offer is rewritten for free sections and RED
    // order. Answers are emitted unchanged.
    g_signal_emit_by_name(m_webrtc.get(), "set-local-description", description, nullptr);
    gst_webrtc_session_description_free(description);
    rememberMids(sdp);
    if (isOffer)
        Q_EMIT offerCreated(withRedFirst(m_freeMids.isEmpty() ? sdp : withFreeSectionsInactive(sdp, m_freeMids)));
    else
        Q_EMIT answerCreated(sdp);
}

namespace {
// Asks webrtcbin for an offer or answer; the reply structure comes back on the owner's thread.
void requestDescription(GstElement *webrtc, const Target &target, bool isOffer,
                        std::function<void(WebrtcPeer &, GstStructure *)> done)
{
    // The reply belongs to the promise, so a copy is taken on the webrtcbin thread and handed over
    // in a shared_ptr that frees it after the owner's callback; a null reply stays null.
    struct Context
    {
        Target target;
        std::function<void(WebrtcPeer &, GstStructure *)> done;
    };
    auto *context = new Context{target, std::move(done)};
    GstPromise *promise = gst_promise_new_with_change_func(
        [](GstPromise *promise, gpointer data) {
            auto *context = static_cast<Context *>(data);
            const GstStructure *reply = gst_promise_get_reply(promise);
            // The copy travels to the owner's thread and is freed there.
            std::shared_ptr<GstStructure> copy(reply ? gst_structure_copy(reply) : nullptr, [](GstStructure *s) {
                if (s)
                    gst_structure_free(s);
            });
            post(context->target, [copy, done = context->done](WebrtcPeer &peer) { done(peer, copy.get()); });
        },
        context, [](gpointer data) { delete static_cast<Context *>(data); });
    g_signal_emit_by_name(webrtc, isOffer ? "create-offer" : "create-answer", nullptr, promise);
}
} // namespace

// The answer is requested only inside setRemote's success path, so a rejected offer emits
// negotiationFailed and no answer.
void WebrtcPeer::answer(const QString &offerSdp)
{
    if (!m_webrtc)
        return;
    setRemote(offerSdp, true, [this] {
        requestDescription(m_webrtc.get(), Target(this), false,
                           [](WebrtcPeer &peer, GstStructure *reply) { peer.setLocalAndReport(reply, false); });
    });
}

// Local offers carry the transceivers added by attach().
void WebrtcPeer::offer()
{
    if (!m_webrtc)
        return;
    requestDescription(m_webrtc.get(), Target(this), true,
                       [](WebrtcPeer &peer, GstStructure *reply) { peer.setLocalAndReport(reply, true); });
}

// The free sections are turned back to recvonly before the answer is applied; no follow-up step
// runs.
void WebrtcPeer::applyAnswer(const QString &answerSdp)
{
    if (m_webrtc)
        setRemote(m_freeMids.isEmpty() ? answerSdp : withFreeSectionsReceiving(answerSdp, m_freeMids), false, {});
}

// Candidates other than loopback are dropped silently. Until a remote description has been applied
// they are queued with their m-line index, in arrival order.
void WebrtcPeer::addRemoteCandidate(int mlineIndex, const QString &candidate)
{
    QString text = candidate.startsWith(QLatin1String("a=")) ? candidate.mid(2) : candidate;
    if (!isLoopbackCandidate(text))
        return; // this relay only talks over loopback
    if (!m_hasRemote) {
        m_pendingCandidates.append({mlineIndex, text});
        return;
    }
    g_signal_emit_by_name(m_webrtc.get(), "add-ice-candidate", guint(mlineIndex), text.toUtf8().constData());
}

void WebrtcPeer::flushPendingCandidates()
{
    // The queue is emptied before the candidates are applied, so it is empty afterwards.
    const auto pending = std::exchange(m_pendingCandidates, {});
    for (const auto &[mline, candidate] : pending)
        g_signal_emit_by_name(m_webrtc.get(), "add-ice-candidate", guint(mline), candidate.toUtf8().constData());
}

void WebrtcPeer::createDataChannel(const QString &label, bool ordered)
{
    if (!m_webrtc)
        return;
    // Unordered channels are also given zero retransmissions, so lost messages are not resent.
    GstStructure *options = ordered ? gst_structure_new("options", "ordered", G_TYPE_BOOLEAN, TRUE, nullptr)
                                    : gst_structure_new("options", "ordered", G_TYPE_BOOLEAN, FALSE, "max-retransmits",
                                                        G_TYPE_INT, 0, nullptr);
    GObject *channel = nullptr;
    g_signal_emit_by_name(m_webrtc.get(), "create-data-channel", label.toUtf8().constData(), options, &channel);
    gst_structure_free(options);
    // The reference returned by webrtcbin is dropped; the channel is not kept by this class.
    if (channel)
        g_object_unref(channel);
    else
        qCWarning(lcRelayRtc) << m_name << "could not create the data channel" << label;
}

// Gives each section that sends a branch's ssrc an a=msid line, and records mid to track id in
// trackIdsByMid, which must be non-null once any section matches.
QString WebrtcPeer::withStreamIds(const QString &sdp, const QList<const Branch *> &branches,
                                  QHash<QString, QString> *trackIdsByMid)
{
    const QStringList lines = sdp.split(QStringLiteral("\r\n"));
    QStringList out;
    // One media section at a time: its lines are collected, then written with the msid line.
    QStringList section;
    const auto flushSection = [&] {
        QString mid;
        const Branch *match = nullptr;
        bool hasMsid = false;
        for (const QString &line : std::as_const(section)) {
            if (line.startsWith(QLatin1String("a=mid:")))
                mid = line.mid(6);
            else if (line.startsWith(QLatin1String("a=msid:")))
                hasMsid = true;
            else if (line.startsWith(QLatin1String("a=ssrc:")))
                for (const Branch *branch : branches)
                    if (line.startsWith(QStringLiteral("a=ssrc:%1 ").arg(branch->ssrc)))
                        match = branch;
        }
        out += section;
        if (match && !mid.isEmpty()) {
            // out.size() - section.size() is the index of the section's "m=" line, so the msid
            // goes right after it; an existing msid line is kept and only the track id is
            // recorded.
            if (!hasMsid)
                out.insert(out.size() - section.size() + 1, QStringLiteral("a=msid:%1 %2").arg(match->msid, match->trackId));
            trackIdsByMid->insert(mid, match->trackId);
        }
        section.clear();
    };
    for (const QString &line : lines) {
        if (line.startsWith(QLatin1String("m=")))
            flushSection();
        section.append(line);
    }
    flushSection();
    return out.join(QStringLiteral("\r\n"));
}

// Builds queue and payloader off the source's tee into a webrtcbin sink pad, reusing a free
// transceiver when possible; empty when webrtcbin, the codec or the tee is missing, or no pad can
// be had.
std::shared_ptr<WebrtcPeer::Branch> WebrtcPeer::attach(const Incoming &source, const QString &msid, const QString &trackId)
{
    const Codec *codec = codecNamed(source.encodingName);
    if (!m_webrtc || !codec || !source.tee)
        return {};
    const QString base = m_name + QStringLiteral("/out-") + uniqueSuffix();
    GstElement *queue = makeElement("queue", base + QStringLiteral("-queue"));
    GstElement *payloader = makeElement(codec->payloader, base + QStringLiteral("-pay"));
    if (!queue || !payloader) {
        if (queue)
            gst_object_unref(gst_object_ref_sink(queue));
        if (payloader)
            gst_object_unref(gst_object_ref_sink(payloader));
        return {};
    }
    auto branch = std::make_shared<Branch>();
    branch->tee = source.tee;
    branch->queue.reset(static_cast<GstElement *>(gst_object_ref_sink(queue)));
    branch->payloader.reset(static_cast<GstElement *>(gst_object_ref_sink(payloader)));
    // A free transceiver that sent the same payload before sends this track now, on the pad it
    // kept and with the ssrc it had: webrtcbin takes neither new caps on that pad nor, at the
    // receiving end, a new ssrc on a transceiver that has its pad already.
    const QString freeKey = QStringLiteral("%1/%2/%3").arg(QLatin1String(codec->encodingName)).arg(source.payloadType).arg(source.clockRate);
    std::optional<FreeTransceiver> reused;
    // operator[] adds an empty list for a new key. The oldest free transceiver is taken first, and
    // its mid leaves m_freeMids so the next offer shows that section active again.
    if (std::vector<FreeTransceiver> &free = m_freeTransceivers[freeKey]; m_reuseTransceivers && !free.empty()) {
        reused = std::move(free.front());
        free.erase(free.begin());
        m_freeMids.remove(reused->mid);
        ++m_reusedTransceivers;
    }
    const guint ssrc = reused ? reused->ssrc : QRandomGenerator::global()->generate();
    branch->ssrc = ssrc;
    branch->freeKey = freeKey;
    branch->msid = msid;
    branch->trackId = trackId;
    // Leaky mode 2 drops the oldest buffers past 500 ms, so a stalled subscriber never blocks the
    // tee and with it the other subscribers.
    g_object_set(queue, "leaky", 2, "max-size-time", guint64(500 * GST_MSECOND), nullptr);
    g_object_set(payloader, "pt", guint(source.payloadType), "ssrc", ssrc, nullptr);
    // SRTP refuses a packet index it has sent before on that ssrc: the numbering goes on where
    // the transceiver's last track stopped.
    if (reused)
        g_object_set(payloader, "seqnum-offset", gint((reused->nextSeqnum) & 0xffff), nullptr);
    if (qstrcmp(codec->encodingName, "H264") == 0)
        g_object_set(payloader, "config-interval", -1, nullptr);

    // The transceiver is created by the pad request; its codec preferences carry full caps so an
    // offer can be made before the first buffer has flowed.
    CapsRef caps(gst_caps_new_simple("application/x-rtp", "media", G_TYPE_STRING, codec->media, "encoding-name",
                                     G_TYPE_STRING, codec->encodingName, "clock-rate", G_TYPE_INT, source.clockRate,
                                     "payload", G_TYPE_INT, source.payloadType, "ssrc", G_TYPE_UINT, ssrc, nullptr));
    if (qstrcmp(codec->encodingName, "OPUS") == 0)
        gst_caps_set_simple(caps.get(), "encoding-params", G_TYPE_STRING, "2", nullptr);
    if (qstrcmp(codec->encodingName, "H264") == 0)
        gst_caps_set_simple(caps.get(), "packetization-mode", G_TYPE_STRING, "1", nullptr);
    if (qstrcmp(codec->media, "video") == 0)
        gst_caps_set_simple(caps.get(), "rtcp-fb-nack-pli", G_TYPE_BOOLEAN, TRUE, "rtcp-fb-ccm-fir", G_TYPE_BOOLEAN, TRUE, nullptr);
    // The template is used only when no reused pad is there.
    GstPadTemplate *sinkTemplate = gst_element_get_pad_template(m_webrtc.get(), "sink_%u");
    if (reused) {
        branch->sinkPad = std::move(reused->pad);
        // detach() deactivated the pad (flushing) before letting the branch go; a deactivated pad
        // refuses every buffer, so the reused transceiver would stay silent.
        gst_pad_set_active(branch->sinkPad.get(), TRUE);
    }
    if (!branch->sinkPad)
        branch->sinkPad.reset(gst_element_request_pad(m_webrtc.get(), sinkTemplate, nullptr, caps.get()));
    if (!branch->sinkPad)
        return {};
    GstWebRTCRTPTransceiver *transceiver = nullptr;
    g_object_get(branch->sinkPad.get(), "transceiver", &transceiver, nullptr);
    if (transceiver) {
        // The transceiver only sends, and its codec preferences pin the exact payload and ssrc set
        // on the payloader.
        g_object_set(transceiver, "direction", GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_SENDONLY, "codec-preferences",
                     caps.get(), nullptr);
        // Redundant audio goes on as the publisher sent it, to every subscriber whose answer takes
        // it (the others get plain Opus); no separate error-correction stream is added.
        if (source.red)
            g_object_set(transceiver, "fec-type", GST_WEBRTC_FEC_TYPE_ULP_RED, "fec-percentage", 0u, nullptr);
        gst_object_unref(transceiver);
    }
    g_object_set(branch->sinkPad.get(), "msid", msid.toUtf8().constData(), nullptr);

    // Data can flow only after the last step: the chain is built from webrtcbin backwards, synced
    // downstream first, and linked to the tee last.
    gst_bin_add_many(GST_BIN(m_pipeline), queue, payloader, nullptr);
    gst_element_link(queue, payloader);
    GstPad *payloaderSrc = gst_element_get_static_pad(payloader, "src");
    gst_pad_link(payloaderSrc, branch->sinkPad.get());
    gst_object_unref(payloaderSrc);
    gst_element_sync_state_with_parent(payloader);
    gst_element_sync_state_with_parent(queue);

    branch->teePad = gst_element_request_pad_simple(source.tee.get(), "src_%u");
    GstPad *queueSink = gst_element_get_static_pad(queue, "sink");
    gst_pad_link(branch->teePad, queueSink);
    gst_object_unref(queueSink);
    return branch;
}

// Sums the "sent" counters of the RED encoders inside webrtcbin that have a negotiated payload
// type; 0 without webrtcbin.
quint64 WebrtcPeer::redPacketsSent() const
{
    if (!m_webrtc)
        return 0;
    quint64 sent = 0;
    GstIterator *elements = gst_bin_iterate_recurse(GST_BIN(m_webrtc.get()));
    GValue item = G_VALUE_INIT;
    while (gst_iterator_next(elements, &item) == GST_ITERATOR_OK) {
        auto *element = GST_ELEMENT(g_value_get_object(&item));
        GstElementFactory *factory = gst_element_get_factory(element);
        int pt = 0;
        guint count = 0;
        if (factory && qstrcmp(GST_OBJECT_NAME(factory), "rtpredenc") == 0) {
            g_object_get(element, "pt", &pt, "sent", &count, nullptr);
            if (pt > 0) // 0: RED not negotiated, packets pass unwrapped
                sent += count;
        }
        g_value_reset(&item);
    }
    g_value_unset(&item);
    gst_iterator_free(elements);
    return sent;
}

// Does nothing for a source without a tee; one request serves every subscriber fed by that tee.
void WebrtcPeer::requestKeyFrame(const Incoming &source)
{
    if (!source.tee)
        return;
    // The upstream key-unit request travels through the depayloader into webrtcbin, whose RTP
    // session turns it into a PLI for the sender.
    GstPad *teeSink = gst_element_get_static_pad(source.tee.get(), "sink");
    gst_pad_push_event(teeSink, gst_event_new_custom(GST_EVENT_CUSTOM_UPSTREAM,
                                                     gst_structure_new("GstForceKeyUnit", "all-headers", G_TYPE_BOOLEAN,
                                                                       TRUE, nullptr)));
    gst_object_unref(teeSink);
}

// Takes a branch out in a fixed order: tee pad first so no new data enters, then webrtcbin's pad,
// and only then the queue and payloader.
void WebrtcPeer::detach(const std::shared_ptr<Branch> &branch)
{
    if (!branch)
        return;
    if (branch->teePad) {
        // Releasing the tee's pad stops the flow; the tee copes with this while streaming.
        GstPad *peerPad = gst_pad_get_peer(branch->teePad);
        if (peerPad) {
            gst_pad_unlink(branch->teePad, peerPad);
            gst_object_unref(peerPad);
        }
        gst_element_release_request_pad(branch->tee.get(), branch->teePad);
        gst_object_unref(branch->teePad);
        branch->teePad = nullptr;
    }
    // webrtcbin's pad goes before the branch stops: webrtcbin holds buffers on a pad until its
    // section is negotiated, and stopping the queue waits for its streaming thread, which may be
    // held right there. Releasing the pad lifts that hold; the transceiver stays (inactive) for
    // the renegotiation.
    if (branch->sinkPad && m_webrtc) {
        GstWebRTCRTPTransceiver *transceiver = nullptr;
        g_object_get(branch->sinkPad.get(), "transceiver", &transceiver, nullptr);
        bool keep = false;
        if (transceiver) {
            gchar *mid = nullptr;
            g_object_get(transceiver, "mid", &mid, nullptr);
            // Only a negotiated transceiver (it has a mid) is kept for reuse: nothing holds
            // buffers on its pad any more, so the branch can stop with the pad still there.
            keep = m_reuseTransceivers && mid;
            if (keep) {
                guint seqnum = 0;
                if (branch->payloader)
                    g_object_get(branch->payloader.get(), "seqnum", &seqnum, nullptr);
                // The record holds its own pad reference, the mid, the ssrc and the next sequence
                // number: a payloader that last sent 4711 makes the next track start at 4712.
                m_freeTransceivers[branch->freeKey].push_back(
                    {refObject(branch->sinkPad.get()), QString::fromUtf8(mid), branch->ssrc, seqnum + 1});
                m_freeMids.insert(QString::fromUtf8(mid));
            } else {
                g_object_set(transceiver, "direction", GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_INACTIVE, nullptr);
            }
            g_free(mid);
            gst_object_unref(transceiver);
        }
        // A buffer waiting at the pad's hold keeps the queue's thread there even after the
        // release; flushing the pad first sends it back.
        gst_pad_set_active(branch->sinkPad.get(), FALSE);
        if (GstPad *feeder = gst_pad_get_peer(branch->sinkPad.get())) {
            gst_pad_unlink(feeder, branch->sinkPad.get());
            gst_object_unref(feeder);
        }
        // Only a pad that is not kept and still belongs to webrtcbin is released.
        if (!keep && GST_OBJECT_PARENT(branch->sinkPad.get()) == GST_OBJECT(m_webrtc.get()))
            gst_element_release_request_pad(m_webrtc.get(), branch->sinkPad.get());
    }
    // Elements are stopped and removed from the pipeline; the branch's handles still hold their
    // references until it is dropped.
    for (GstElement *element : {branch->payloader.get(), branch->queue.get()}) {
        if (!element)
            continue;
        gst_element_set_state(element, GST_STATE_NULL);
        if (GST_OBJECT_PARENT(element))
            gst_bin_remove(GST_BIN(m_pipeline), element);
    }
}

} // namespace velmora::devserver
