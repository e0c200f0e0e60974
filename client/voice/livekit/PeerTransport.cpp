#include "livekit/PeerTransport.h"

#include <gst/sdp/sdp.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QPointer>
#include <QUrl>

#include <algorithm>

namespace velmora::voice {

Q_LOGGING_CATEGORY(lcPeer, "velmora.voice.peer")

namespace {

struct SdpMessageFree {
    void operator()(GstSDPMessage* message) const { gst_sdp_message_free(message); }
};
using SdpPtr = std::unique_ptr<GstSDPMessage, SdpMessageFree>;

SdpPtr parseSdp(const QString& text)
{
    GstSDPMessage* message = nullptr;
    gst_sdp_message_new(&message);
    const QByteArray utf8 = text.toUtf8();
    if (gst_sdp_message_parse_buffer(reinterpret_cast<const guint8*>(utf8.constData()), guint(utf8.size()), message) != GST_SDP_OK) {
        gst_sdp_message_free(message);
        return nullptr;
    }
    return SdpPtr(message);
}

QString mediaAttribute(const GstSDPMedia* media, const char* key)
{
    const char* value = gst_sdp_media_get_attribute_val(media, key);
    return value ? QString::fromUtf8(value) : QString();
}

// "stun:host:port" → "stun://host:port"; "turn:host:port?transport=udp" with credentials →
// "turn://user:pass@host:port?transport=udp" (the forms webrtcbin takes).
QString webrtcbinServerUri(const QString& url, const QString& username, const QString& credential)
{
    const qsizetype colon = url.indexOf(QLatin1Char(':'));
    if (colon <= 0)
        return {};
    const QString scheme = url.left(colon).toLower();
    QString rest = url.mid(colon + 1);
    if (rest.startsWith(QLatin1String("//")))
        rest = rest.mid(2);
    if (scheme == QLatin1String("stun"))
        return QStringLiteral("stun://") + rest;
    if (scheme == QLatin1String("turn") || scheme == QLatin1String("turns")) {
        const QString user = QString::fromLatin1(QUrl::toPercentEncoding(username));
        const QString pass = QString::fromLatin1(QUrl::toPercentEncoding(credential));
        return scheme + QStringLiteral("://") + user + QLatin1Char(':') + pass + QLatin1Char('@') + rest;
    }
    return {};
}

PeerTransport::State fromConnectionState(GstWebRTCPeerConnectionState state)
{
    switch (state) {
    case GST_WEBRTC_PEER_CONNECTION_STATE_NEW:
        return PeerTransport::State::New;
    case GST_WEBRTC_PEER_CONNECTION_STATE_CONNECTING:
        return PeerTransport::State::Connecting;
    case GST_WEBRTC_PEER_CONNECTION_STATE_CONNECTED:
        return PeerTransport::State::Connected;
    case GST_WEBRTC_PEER_CONNECTION_STATE_DISCONNECTED:
        return PeerTransport::State::Disconnected;
    case GST_WEBRTC_PEER_CONNECTION_STATE_FAILED:
        return PeerTransport::State::Failed;
    case GST_WEBRTC_PEER_CONNECTION_STATE_CLOSED:
        return PeerTransport::State::Closed;
    }
    return PeerTransport::State::New;
}

// Runs `then` on the GUI thread with the promise's reply (nullptr on failure or when the promise
// was interrupted). The reply structure is copied because the promise dies with the callback.
GstPromise* promiseToGui(const gst::GuiBridgePtr& bridge, std::function<void(GstStructure*)> then)
{
    struct Context {
        gst::GuiBridgePtr bridge;
        std::function<void(GstStructure*)> then;
    };
    return gst_promise_new_with_change_func(
        [](GstPromise* promise, gpointer data) {
            auto* context = static_cast<Context*>(data);
            GstStructure* copy = nullptr;
            if (gst_promise_wait(promise) == GST_PROMISE_RESULT_REPLIED) {
                const GstStructure* reply = gst_promise_get_reply(promise);
                if (reply)
                    copy = gst_structure_copy(reply);
            }
            auto shared = std::shared_ptr<GstStructure>(copy, [](GstStructure* s) {
                if (s)
                    gst_structure_free(s);
            });
            auto then = context->then;
            context->bridge->post([then, shared] { then(shared.get()); });
        },
        new Context{bridge, std::move(then)}, [](gpointer data) { delete static_cast<Context*>(data); });
}

QString replyError(GstStructure* reply)
{
    if (!reply)
        return QStringLiteral("no reply");
    GError* error = nullptr;
    if (gst_structure_has_field(reply, "error")) {
        gst_structure_get(reply, "error", G_TYPE_ERROR, &error, nullptr);
        const QString text = error ? QString::fromUtf8(error->message) : QStringLiteral("error");
        if (error)
            g_error_free(error);
        return text;
    }
    return {};
}

QString descriptionText(GstWebRTCSessionDescription* description)
{
    gst::GCharPtr text(gst_sdp_message_as_text(description->sdp));
    return QString::fromUtf8(text.get());
}

} // namespace

PeerTransport::PeerTransport(Target target, GstBin* pipeline, const QList<IceServer>& iceServers, bool relayOnly,
                             bool loopbackOnly, QObject* parent)
    : QObject(parent)
    , m_target(target)
    , m_pipeline(pipeline)
    , m_bridge(std::make_shared<gst::GuiBridge>(this))
    , m_padHandler(std::make_shared<PadHandler>())
{
    m_capsPoll.setInterval(20);
    connect(&m_capsPoll, &QTimer::timeout, this, [this] {
        for (SendPad& send : m_sendPads) {
            if (send.capsReady)
                continue;
            gst::CapsPtr caps(gst_pad_get_current_caps(send.pad.get()));
            if (!caps || gst_caps_is_empty(caps.get()) || !gst_structure_has_field(gst_caps_get_structure(caps.get(), 0), "clock-rate"))
                return; // an offer made before the clock rate is known fails
            send.capsReady = true;
        }
        m_capsPoll.stop();
        Q_EMIT sendCapsArrived();
    });
    gst::ensureInitialized();
    m_webrtc = gst_element_factory_make("webrtcbin", nullptr);
    if (!m_webrtc)
        throw std::runtime_error("webrtcbin is not available (gstreamer1.0-plugins-bad, gstreamer1.0-nice)");
    gst_object_ref_sink(m_webrtc);
    g_object_set(m_webrtc, "bundle-policy", GST_WEBRTC_BUNDLE_POLICY_MAX_BUNDLE, "latency", 60, nullptr);
    if (relayOnly)
        g_object_set(m_webrtc, "ice-transport-policy", GST_WEBRTC_ICE_TRANSPORT_POLICY_RELAY, nullptr);
    if (loopbackOnly) {
        // A media server on this machine: gather loopback candidates only (the ICE agent
        // otherwise leaves the loopback interface out).
        GstWebRTCICE* ice = nullptr;
        g_object_get(m_webrtc, "ice-agent", &ice, nullptr);
        if (ice) {
            gboolean added = FALSE;
            g_signal_emit_by_name(ice, "add-local-ip-address", "127.0.0.1", &added);
            gst_object_unref(ice);
        }
    }
    bool stunSet = false;
    for (const IceServer& server : iceServers) {
        for (const QString& url : server.urls) {
            const QString uri = webrtcbinServerUri(url, server.username, server.credential);
            if (uri.startsWith(QLatin1String("stun")) && !stunSet) {
                g_object_set(m_webrtc, "stun-server", uri.toUtf8().constData(), nullptr);
                stunSet = true;
            } else if (uri.startsWith(QLatin1String("turn"))) {
                gboolean added = FALSE;
                g_signal_emit_by_name(m_webrtc, "add-turn-server", uri.toUtf8().constData(), &added);
                if (!added)
                    qCWarning(lcPeer) << "TURN server refused by webrtcbin:" << url;
            }
        }
    }

    using H = gst::Hook<PeerTransport>;
    gst::connectHook(m_webrtc, "on-ice-candidate", G_CALLBACK(+[](GstElement*, guint mline, gchar* candidate, gpointer data) {
        auto* hook = static_cast<H*>(data);
        const QString text = QString::fromUtf8(candidate);
        PeerTransport* self = hook->self;
        hook->bridge->post([self, mline, text] { self->handleLocalCandidate(mline, text); });
    }), m_bridge, this);
    gst::connectHook(m_webrtc, "notify::connection-state", G_CALLBACK(+[](GstElement* webrtc, GParamSpec*, gpointer data) {
        auto* hook = static_cast<H*>(data);
        GstWebRTCPeerConnectionState state = GST_WEBRTC_PEER_CONNECTION_STATE_NEW;
        g_object_get(webrtc, "connection-state", &state, nullptr);
        PeerTransport* self = hook->self;
        hook->bridge->post([self, state] { self->setState(fromConnectionState(state)); });
    }), m_bridge, this);

    // New receiving pads: linked right here on the streaming thread (an unlinked pad would stop
    // the stream), then reported to the GUI thread with the transceiver's mid.
    struct PadHook {
        gst::GuiBridgePtr bridge;
        PeerTransport* self;
        std::shared_ptr<PadHandler> handler;
    };
    g_signal_connect_data(m_webrtc, "pad-added", G_CALLBACK(+[](GstElement*, GstPad* pad, gpointer data) {
        if (GST_PAD_DIRECTION(pad) != GST_PAD_SRC)
            return;
        auto* hook = static_cast<PadHook*>(data);
        QString mid;
        GstWebRTCRTPTransceiver* transceiver = nullptr;
        g_object_get(pad, "transceiver", &transceiver, nullptr);
        if (transceiver) {
            gchar* value = nullptr;
            g_object_get(transceiver, "mid", &value, nullptr);
            mid = QString::fromUtf8(value);
            g_free(value);
            gst_object_unref(transceiver);
        }
        // Answering an offer with a new section, webrtcbin (1.22) asks the branches behind its
        // existing receiving pads which caps they take, filtered by the new section's caps, and
        // rejects the new section when one of them takes none: a video share offered next to a
        // playing microphone was refused because the microphone's branch takes no video. Our
        // branches take whatever their own pad carries, so the question is answered "anything",
        // which webrtcbin reads as "no preference" and goes on to the section's own transceiver.
        gst_pad_add_probe(
            pad, GST_PAD_PROBE_TYPE_QUERY_BOTH,
            [](GstPad*, GstPadProbeInfo* info, gpointer) -> GstPadProbeReturn {
                GstQuery* query = GST_PAD_PROBE_INFO_QUERY(info);
                if (GST_QUERY_TYPE(query) != GST_QUERY_CAPS)
                    return GST_PAD_PROBE_OK;
                gst::CapsPtr any(gst_caps_new_any());
                gst_query_set_caps_result(query, any.get());
                return GST_PAD_PROBE_HANDLED;
            },
            nullptr, nullptr);
        const quint64 branch = *hook->handler ? (*hook->handler)(pad) : 0;
        PeerTransport* self = hook->self;
        std::shared_ptr<GstPad> ref(GST_PAD(gst_object_ref(pad)), [](GstPad* p) { gst_object_unref(p); });
        hook->bridge->post([self, mid, branch, ref] {
            self->m_receivingPads[mid].reset(GST_PAD(gst_object_ref(ref.get())));
            Q_EMIT self->remoteTrack(mid, branch);
        });
    }), new PadHook{m_bridge, this, m_padHandler}, [](gpointer data, GClosure*) { delete static_cast<PadHook*>(data); },
        GConnectFlags(0));

    gst_bin_add(m_pipeline, m_webrtc);
    gst_element_sync_state_with_parent(m_webrtc);
}

PeerTransport::~PeerTransport()
{
    m_bridge->detach();
    if (m_webrtc) {
        g_signal_handlers_disconnect_matched(m_webrtc, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, nullptr);
        gst_element_set_state(m_webrtc, GST_STATE_NULL);
        if (GST_OBJECT_PARENT(m_webrtc) == GST_OBJECT(m_pipeline))
            gst_bin_remove(m_pipeline, m_webrtc);
        gst_object_unref(m_webrtc);
    }
}

void PeerTransport::setPadHandler(PadHandler handler)
{
    *m_padHandler = std::move(handler);
}

GstPad* PeerTransport::requestSendPad(const QString& streamId)
{
    GstPad* pad = gst_element_request_pad_simple(m_webrtc, "sink_%u");
    if (!pad)
        return nullptr;
    if (!streamId.isEmpty())
        g_object_set(pad, "msid", streamId.toUtf8().constData(), nullptr);
    m_sendPads.push_back(SendPad{streamId, gst::PadPtr(GST_PAD(gst_object_ref(pad))), false});
    // Polled rather than notified: the caps notification of the ghost pad can be missed when the
    // caps arrive while the pad is being linked.
    m_capsPoll.start();
    return pad;
}

bool PeerTransport::sendCapsReady() const
{
    return std::all_of(m_sendPads.cbegin(), m_sendPads.cend(), [](const SendPad& send) { return send.capsReady; });
}

void PeerTransport::releaseSendPad(const QString& streamId)
{
    const auto found = std::find_if(m_sendPads.begin(), m_sendPads.end(), [&](const SendPad& send) { return send.streamId == streamId; });
    if (found == m_sendPads.end())
        return;
    gst::PadPtr pad = std::move(found->pad);
    m_sendPads.erase(found);
    if (sendCapsReady())
        m_capsPoll.stop();
    if (!pad)
        return;
    GstWebRTCRTPTransceiver* transceiver = nullptr;
    g_object_get(pad.get(), "transceiver", &transceiver, nullptr);
    if (transceiver) {
        g_object_set(transceiver, "direction", GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_INACTIVE, nullptr);
        gst_object_unref(transceiver);
    }
    // A buffer held at the pad keeps the feeding branch's thread there, with the pad's stream
    // lock, even after the unlink and the release, and stopping that branch then waits forever:
    // deactivating (flushing) the pad first sends it back.
    gst_pad_set_active(pad.get(), FALSE);
    if (gst::PadPtr feeder{gst_pad_get_peer(pad.get())})
        gst_pad_unlink(feeder.get(), pad.get());
    if (GST_OBJECT_PARENT(pad.get()) == GST_OBJECT(m_webrtc))
        gst_element_release_request_pad(m_webrtc, pad.get());
}

void PeerTransport::createOffer()
{
    GstPromise* promise = promiseToGui(m_bridge, [this](GstStructure* reply) {
        const QString error = replyError(reply);
        GstWebRTCSessionDescription* offer = nullptr;
        if (error.isEmpty() && reply)
            gst_structure_get(reply, "offer", GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &offer, nullptr);
        if (!offer) {
            Q_EMIT negotiationFailed(QStringLiteral("offer failed: ") + (error.isEmpty() ? QStringLiteral("no offer") : error));
            return;
        }
        setLocal(offer, [this] { Q_EMIT offerCreated(m_localSdp); });
    });
    g_signal_emit_by_name(m_webrtc, "create-offer", nullptr, promise);
}

void PeerTransport::applyAnswer(const QString& sdp)
{
    setRemote(QStringLiteral("answer"), sdp, [] {});
}

void PeerTransport::answerOffer(const QString& offerSdp)
{
    const QString sdp = holdingReusableSections(offerSdp);
    prepareReceivers(sdp);
    setRemote(QStringLiteral("offer"), sdp, [this] {
        GstPromise* promise = promiseToGui(m_bridge, [this](GstStructure* reply) {
            const QString error = replyError(reply);
            GstWebRTCSessionDescription* answer = nullptr;
            if (error.isEmpty() && reply)
                gst_structure_get(reply, "answer", GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &answer, nullptr);
            if (!answer) {
                Q_EMIT negotiationFailed(QStringLiteral("answer failed: ") + (error.isEmpty() ? QStringLiteral("no answer") : error));
                return;
            }
            setLocal(answer, [this] { Q_EMIT answerCreated(withHeldSectionsInactive(m_localSdp)); });
        });
        g_signal_emit_by_name(m_webrtc, "create-answer", nullptr, promise);
    });
}

void PeerTransport::setRemote(const QString& type, const QString& sdp, std::function<void()> then)
{
    SdpPtr message = parseSdp(sdp);
    if (!message) {
        qCWarning(lcPeer) << "remote" << type << "is not valid SDP; dropped";
        Q_EMIT negotiationFailed(QStringLiteral("remote %1 is not valid SDP").arg(type));
        return;
    }
    const GstWebRTCSDPType sdpType = type == QLatin1String("offer") ? GST_WEBRTC_SDP_TYPE_OFFER : GST_WEBRTC_SDP_TYPE_ANSWER;
    GstWebRTCSessionDescription* description = gst_webrtc_session_description_new(sdpType, message.release());
    m_remoteSdp = sdp;
    GstPromise* promise = promiseToGui(m_bridge, [this, type, then = std::move(then)](GstStructure* reply) {
        const QString error = replyError(reply);
        if (!error.isEmpty() && reply) {
            Q_EMIT negotiationFailed(QStringLiteral("remote %1 refused: %2").arg(type, error));
            return;
        }
        flushCandidates();
        then();
    });
    g_signal_emit_by_name(m_webrtc, "set-remote-description", description, promise);
    gst_webrtc_session_description_free(description);
}

void PeerTransport::setLocal(GstWebRTCSessionDescription* description, std::function<void()> then)
{
    m_localSdp = descriptionText(description);
    GstPromise* promise = promiseToGui(m_bridge, [this, then = std::move(then)](GstStructure* reply) {
        const QString error = replyError(reply);
        if (!error.isEmpty() && reply) {
            Q_EMIT negotiationFailed(QStringLiteral("local description refused: ") + error);
            return;
        }
        then();
    });
    g_signal_emit_by_name(m_webrtc, "set-local-description", description, promise);
    gst_webrtc_session_description_free(description);
}

namespace {

const char* const kDirections[] = {"sendonly", "recvonly", "sendrecv", "inactive"};

QString sectionDirection(const GstSDPMedia* media)
{
    for (const char* direction : kDirections)
        if (gst_sdp_media_get_attribute_val(media, direction))
            return QString::fromLatin1(direction);
    return QStringLiteral("sendrecv");
}

// Replaces the section's direction attribute (or adds one).
void setSectionDirection(GstSDPMedia* media, const QString& direction)
{
    for (guint a = gst_sdp_media_attributes_len(media); a-- > 0;) {
        const GstSDPAttribute* attribute = gst_sdp_media_get_attribute(media, a);
        for (const char* known : kDirections)
            if (qstrcmp(attribute->key, known) == 0) {
                gst_sdp_media_remove_attribute(media, a);
                break;
            }
    }
    gst_sdp_media_add_attribute(media, direction.toLatin1().constData(), nullptr);
}

QString sdpString(const GstSDPMessage* message)
{
    gchar* text = gst_sdp_message_as_text(message);
    QString result = QString::fromUtf8(text);
    g_free(text);
    return result;
}

} // namespace

QString PeerTransport::holdingReusableSections(const QString& offerSdp)
{
    SdpPtr message = parseSdp(offerSdp);
    if (!message)
        return offerSdp; // setRemote reports it
    bool changed = false;
    QHash<QString, QString> offered;
    for (guint i = 0; i < gst_sdp_message_medias_len(message.get()); ++i) {
        GstSDPMedia* media = const_cast<GstSDPMedia*>(gst_sdp_message_get_media(message.get(), i));
        const QString mid = mediaAttribute(media, "mid");
        if (mid.isEmpty() || QLatin1String(gst_sdp_media_get_media(media)) == QLatin1String("application"))
            continue;
        const QString direction = sectionDirection(media);
        if (direction != QLatin1String("inactive")) {
            m_heldSections.remove(mid);
            offered.insert(mid, direction);
            continue;
        }
        // Inactive now: held with the direction it had when it last carried media.
        const QString before = m_heldSections.value(mid, m_offeredDirections.value(mid));
        if (before.isEmpty() || before == QLatin1String("inactive")) {
            offered.insert(mid, direction);
            continue;
        }
        m_heldSections.insert(mid, before);
        offered.insert(mid, before);
        setSectionDirection(media, before);
        changed = true;
    }
    m_offeredDirections = offered;
    return changed ? sdpString(message.get()) : offerSdp;
}

QString PeerTransport::withHeldSectionsInactive(const QString& answerSdp) const
{
    if (m_heldSections.isEmpty())
        return answerSdp;
    SdpPtr message = parseSdp(answerSdp);
    if (!message)
        return answerSdp;
    for (guint i = 0; i < gst_sdp_message_medias_len(message.get()); ++i) {
        GstSDPMedia* media = const_cast<GstSDPMedia*>(gst_sdp_message_get_media(message.get(), i));
        if (m_heldSections.contains(mediaAttribute(media, "mid")))
            setSectionDirection(media, QStringLiteral("inactive"));
    }
    return sdpString(message.get());
}

// The answering side needs one receiving transceiver per offered media section before it
// answers, else webrtcbin answers those sections inactive.
void PeerTransport::prepareReceivers(const QString& offerSdp)
{
    SdpPtr message = parseSdp(offerSdp);
    if (!message)
        return;
    const guint count = gst_sdp_message_medias_len(message.get());
    for (guint i = guint(m_receiversAdded); i < count; ++i) {
        const GstSDPMedia* media = gst_sdp_message_get_media(message.get(), i);
        const QString kind = QString::fromUtf8(gst_sdp_media_get_media(media));
        if (kind != QLatin1String("audio") && kind != QLatin1String("video")) {
            ++m_receiversAdded;
            continue;
        }
        if (gst_sdp_media_formats_len(media) == 0) {
            ++m_receiversAdded;
            continue;
        }
        const int pt = QString::fromUtf8(gst_sdp_media_get_format(media, 0)).toInt();
        gst::CapsPtr caps(gst_sdp_media_get_caps_from_media(media, pt));
        if (!caps) {
            ++m_receiversAdded;
            continue;
        }
        caps.reset(gst_caps_make_writable(caps.release()));
        gst_structure_set_name(gst_caps_get_structure(caps.get(), 0), "application/x-rtp");
        gst_caps_set_simple(caps.get(), "media", G_TYPE_STRING, kind.toUtf8().constData(), nullptr);
        GstWebRTCRTPTransceiver* transceiver = nullptr;
        g_signal_emit_by_name(m_webrtc, "add-transceiver", GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_RECVONLY, caps.get(), &transceiver);
        if (transceiver)
            gst_object_unref(transceiver);
        ++m_receiversAdded;
    }
}

void PeerTransport::addRemoteCandidate(const QString& candidateInit)
{
    if (m_remoteSdp.isEmpty()) {
        m_pendingCandidates.append(candidateInit);
        return;
    }
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(candidateInit.toUtf8(), &parseError);
    const QJsonObject init = document.object();
    const QString candidate = init.value(QStringLiteral("candidate")).toString();
    if (parseError.error != QJsonParseError::NoError || !document.isObject()) {
        qCWarning(lcPeer) << "remote candidate is not JSON; dropped:" << parseError.errorString();
        return;
    }
    int index = -1;
    if (init.value(QStringLiteral("sdpMLineIndex")).isDouble())
        index = init.value(QStringLiteral("sdpMLineIndex")).toInt();
    else if (init.contains(QStringLiteral("sdpMid"))) {
        const QString mid = init.value(QStringLiteral("sdpMid")).toString();
        if (SdpPtr message = parseSdp(m_remoteSdp)) {
            for (guint i = 0; i < gst_sdp_message_medias_len(message.get()); ++i)
                if (mediaAttribute(gst_sdp_message_get_media(message.get(), i), "mid") == mid)
                    index = int(i);
        }
    }
    addCandidateNow(index < 0 ? 0 : index, candidate);
}

void PeerTransport::addCandidateNow(int mlineIndex, const QString& candidate)
{
    qCDebug(lcPeer) << (m_target == Target::Publisher ? "publisher" : "subscriber") << "remote candidate" << mlineIndex << candidate;
    // An empty candidate marks the end of candidates.
    g_signal_emit_by_name(m_webrtc, "add-ice-candidate", guint(mlineIndex), candidate.isEmpty() ? nullptr : candidate.toUtf8().constData());
}

void PeerTransport::flushCandidates()
{
    const QStringList pending = std::exchange(m_pendingCandidates, {});
    for (const QString& candidate : pending)
        addRemoteCandidate(candidate);
}

void PeerTransport::handleLocalCandidate(guint mlineIndex, const QString& candidate)
{
    QString mid;
    if (SdpPtr message = parseSdp(m_localSdp)) {
        if (mlineIndex < gst_sdp_message_medias_len(message.get()))
            mid = mediaAttribute(gst_sdp_message_get_media(message.get(), mlineIndex), "mid");
    }
    QJsonObject init{{QStringLiteral("candidate"), candidate}, {QStringLiteral("sdpMLineIndex"), int(mlineIndex)}};
    if (!mid.isEmpty())
        init.insert(QStringLiteral("sdpMid"), mid);
    qCDebug(lcPeer) << (m_target == Target::Publisher ? "publisher" : "subscriber") << "local candidate" << mlineIndex << candidate;
    Q_EMIT localCandidate(QString::fromUtf8(QJsonDocument(init).toJson(QJsonDocument::Compact)));
}

QStringList PeerTransport::receivingMids() const
{
    QStringList mids;
    for (const auto& [mid, pad] : m_receivingPads)
        mids << mid;
    return mids;
}

bool PeerTransport::remoteSends(const QString& mid) const
{
    if (m_heldSections.contains(mid))
        return false;
    const QString direction = m_offeredDirections.value(mid);
    return direction == QLatin1String("sendonly") || direction == QLatin1String("sendrecv");
}

quint64 PeerTransport::relinkReceiver(const QString& mid)
{
    const auto it = m_receivingPads.find(mid);
    if (it == m_receivingPads.end() || !*m_padHandler)
        return 0;
    const quint64 branch = (*m_padHandler)(it->second.get());
    Q_EMIT remoteTrack(mid, branch);
    return branch;
}

QString PeerTransport::remoteMsid(const QString& mid) const
{
    SdpPtr message = parseSdp(m_remoteSdp);
    if (!message)
        return {};
    for (guint i = 0; i < gst_sdp_message_medias_len(message.get()); ++i) {
        const GstSDPMedia* media = gst_sdp_message_get_media(message.get(), i);
        if (mediaAttribute(media, "mid") != mid)
            continue;
        QString msid = mediaAttribute(media, "msid");
        if (msid.isEmpty()) {
            // Older form: "a=ssrc:<ssrc> msid:<stream> <track>".
            for (guint a = 0; a < gst_sdp_media_attributes_len(media); ++a) {
                const GstSDPAttribute* attribute = gst_sdp_media_get_attribute(media, a);
                const QString value = QString::fromUtf8(attribute->value ? attribute->value : "");
                const qsizetype at = value.indexOf(QLatin1String("msid:"));
                if (qstrcmp(attribute->key, "ssrc") == 0 && at >= 0)
                    return value.mid(at + 5).trimmed();
            }
        }
        return msid.trimmed();
    }
    return {};
}

void PeerTransport::setState(State state)
{
    if (m_state == state)
        return;
    qCDebug(lcPeer) << (m_target == Target::Publisher ? "publisher" : "subscriber") << "ICE" << state;
    m_state = state;
    Q_EMIT stateChanged(state);
}

} // namespace velmora::voice
