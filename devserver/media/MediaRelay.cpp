/*
 * Runs a local LiveKit-compatible signalling and media relay. A loopback TCP server reads each
 * HTTP request head, answers token validation requests itself and hands authorised /rtc upgrades
 * to a WebSocket server. Each WebSocket becomes a Participant in a Room keyed by the grant's room
 * name, and owns two WebrtcPeer objects in one shared GStreamer pipeline: a publisher that answers
 * the client's offers and a subscriber that the relay offers to. Binary protobuf frames are
 * dispatched by handleFrame. Tracks announced by AddTrack stay pending until onIncoming matches
 * media to them; it then marks them live and attaches a branch for each auto-subscribing
 * participant, whose subscriber is renegotiated with at most one offer in flight. Audio levels
 * from the pipeline bus are queued back to this thread and turned into speaker updates by a 250 ms
 * timer, and a liveness timer ends sessions that send no frames within the ping timeout.
 */
#include "MediaRelay.h"

#include <livekit_signal.pb.h>

#define GST_USE_UNSTABLE_API
#include <gst/webrtc/webrtc.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QRandomGenerator>
#include <QSet>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrlQuery>
#include <QWebSocket>
#include <QWebSocketServer>

#include <cmath>

// Info and above are on by default for this category; debug output such as the SDP dumps appears
// only when logging rules enable it.
Q_LOGGING_CATEGORY(lcRelay, "velmora.devserver.relay", QtInfoMsg)

namespace velmora::devserver {

namespace {

// Reported to clients as the server protocol in the server info of each join response.
constexpr int kProtocolVersion = 15;
// How much of a request inspectRequest peeks at; a head with no blank line within this many bytes
// is refused with 431 instead of waiting for more data.
constexpr qsizetype kMaxRequestHeadBytes = 16 * 1024;
// Largest incoming WebSocket message accepted from a signalling client; acceptWebSocket sets it on
// each socket.
constexpr int kMaxFrameBytes = 1024 * 1024;
// A speaker counts as active above this level of the decoded audio (dBFS RMS), and stays active
// this long after the last such level (the pauses between words, short sounds).
constexpr double kSpeakingThresholdDb = -50.0;
// For example, with a last loud level at 1000 ms, a speaker tick at 1500 ms still finds the
// speaker active (500 < 600) and a tick at 1750 ms finds it silent (750 ms).
constexpr qint64 kSpeakingHoldMs = 600;

// Builds an id from the prefix and 12 characters drawn from the letters and digits, so "PA_" gives
// a 15-character participant sid.
QString randomSid(const char *prefix)
{
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    QString sid = QString::fromLatin1(prefix);
    for (int i = 0; i < 12; ++i)
        sid.append(QLatin1Char(alphabet[QRandomGenerator::global()->bounded(int(sizeof alphabet - 1))]));
    return sid;
}

qint64 nowMs()
{
    return QDateTime::currentMSecsSinceEpoch();
}

// Maps a track source to the names used in grants' canPublishSources; any other source becomes
// "unknown", which passes mayPublishSource only when the grant's list is empty or names it.
const char *sourceName(livekit::TrackSource source)
{
    switch (source) {
    case livekit::CAMERA: return "camera";
    case livekit::MICROPHONE: return "microphone";
    case livekit::SCREEN_SHARE: return "screen_share";
    case livekit::SCREEN_SHARE_AUDIO: return "screen_share_audio";
    default: return "unknown";
    }
}

// Inverse of sourceName for the four known names; any other string, "unknown" included, yields
// UNKNOWN, which matches tracks whose source is UNKNOWN in the mute and unpublish lookups.
livekit::TrackSource sourceFromName(const QString &name)
{
    if (name == QLatin1String("camera"))
        return livekit::CAMERA;
    if (name == QLatin1String("microphone"))
        return livekit::MICROPHONE;
    if (name == QLatin1String("screen_share"))
        return livekit::SCREEN_SHARE;
    if (name == QLatin1String("screen_share_audio"))
        return livekit::SCREEN_SHARE_AUDIO;
    return livekit::UNKNOWN;
}

// What a publisher's offer says about each media section: its msid track id (the cid of the
// AddTrackRequest it carries) and whether it still sends.
struct OfferedSection
{
    // Value of the section's a=mid line; empty when the section has none.
    QString mid;
    // Second token of a=msid, the track id after the stream id, or of the per-SSRC msid when no
    // a=msid line set it first.
    QString trackId;
    bool sending = false;
};

// Each m= line opens a section and later attribute lines fill in the last one; session-level lines
// before the first m= are skipped. For example "m=audio 9 UDP/TLS/RTP/SAVPF 111", "a=mid:0",
// "a=msid:s1 c1" and "a=sendonly" give mid "0", trackId "c1" and sending true.
QList<OfferedSection> offeredSections(const std::string &sdp)
{
    QList<OfferedSection> sections;
    // Splitting on newlines and trimming each line accepts both CRLF and bare LF line endings.
    for (const QString &rawLine : QString::fromStdString(sdp).split(QLatin1Char('\n'))) {
        const QString line = rawLine.trimmed();
        if (line.startsWith(QLatin1String("m="))) {
            sections.append(OfferedSection{});
            // A port of 0 rejects the section; otherwise the direction attribute decides.
            sections.last().sending = line.section(QLatin1Char(' '), 1, 1) != QLatin1String("0");
        } else if (sections.isEmpty()) {
            continue;
        } else if (line.startsWith(QLatin1String("a=mid:"))) {
            sections.last().mid = line.mid(6);
        } else if (line.startsWith(QLatin1String("a=msid:"))) {
            // The text after the space in "a=msid:<stream> <track>"; a msid with no track part
            // leaves trackId empty, so a later per-SSRC msid can still fill it.
            sections.last().trackId = line.mid(7).section(QLatin1Char(' '), 1, 1);
        } else if (line.startsWith(QLatin1String("a=ssrc:")) && line.contains(QLatin1String(" msid:"))
                   && sections.last().trackId.isEmpty()) {
            // Some stacks (GStreamer among them) state the stream only per SSRC.
            sections.last().trackId = line.section(QLatin1String(" msid:"), 1).section(QLatin1Char(' '), 1, 1);
        } else if (line == QLatin1String("a=recvonly") || line == QLatin1String("a=inactive")) {
            // Only these two directions clear sending; sendonly, sendrecv or no direction line
            // leave the verdict taken from the port.
            sections.last().sending = false;
        }
    }
    return sections;
}

// Writes a complete plain-text response with its length and Connection: close, then closes once
// the pending bytes are written; the socket is deleted later through the disconnected connection
// made in acceptTcp, which callers' disconnect(this) leaves in place.
void writeHttp(QTcpSocket *socket, int status, const QByteArray &reason, const QByteArray &body)
{
    socket->write("HTTP/1.1 " + QByteArray::number(status) + ' ' + reason + "\r\n"
                  "Content-Type: text/plain; charset=utf-8\r\n"
                  "Access-Control-Allow-Origin: *\r\n"
                  "Connection: close\r\n"
                  "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body);
    socket->disconnectFromHost();
}

// The access token of a signalling request: an "Authorization: Bearer" header wins over the
// access_token query parameter (native SDKs send the header, browsers the parameter).
QString accessTokenOf(const QUrl &url, const QByteArray &authorization)
{
    // More than the seven characters of "Bearer " are needed, so a header holding only the scheme
    // falls back to the query parameter; the scheme matches in any case.
    const QByteArray value = authorization.trimmed();
    if (value.size() > 7 && value.left(7).compare("bearer ", Qt::CaseInsensitive) == 0)
        return QString::fromLatin1(value.mid(7).trimmed());
    // FullyDecoded turns percent escapes back into the token's characters; an absent parameter
    // gives an empty string.
    return QUrlQuery(url).queryItemValue(QStringLiteral("access_token"), QUrl::FullyDecoded);
}

} // namespace

// A published track: cid is the client's id from AddTrackRequest, info what the room is told, and
// branches the per-subscriber outputs of its incoming media. It is pending (live false) from
// onAddTrack until onIncoming matches media to it, and only live tracks are listed by fillInfo or
// subscribed to.
struct MediaRelay::Track
{
    QString cid;
    livekit::TrackInfo info;
    WebrtcPeer::Incoming incoming; // set once media arrives
    bool live = false;
    QHash<QString, std::shared_ptr<WebrtcPeer::Branch>> branches; // by subscriber participant sid
};

// One signalling session, owned through a shared_ptr in m_participants keyed by sid; rooms and
// handlers hold only sids, so every lookup goes through participant() and finds nothing once leave
// has run.
struct MediaRelay::Participant
{
    QString sid;
    QString roomName;
    LivekitGrant grant;
    QPointer<QWebSocket> socket;
    // From the auto_subscribe query parameter; when set, live tracks of the room are subscribed on
    // join and whenever another track goes live.
    bool autoSubscribe = true;
    // Raised on each change the room is told about (mute, a track going live or being
    // unpublished); join starts it at 1.
    quint32 version = 0;
    qint64 joinedAtMs = 0;
    // The publisher peer receives this client's media and the subscriber peer sends it other
    // participants' media; leave resets both before the departure is broadcast.
    std::unique_ptr<WebrtcPeer> publisher;
    std::unique_ptr<WebrtcPeer> subscriber;
    QList<std::shared_ptr<Track>> tracks;
    // Filled from each publisher offer with the msid track id per mid; onIncoming looks up the
    // arriving mid here to find the pending track with that cid.
    QHash<QString, QString> publisherMidToCid;
    // Id of the latest publisher offer, echoed in the answer built from answerCreated.
    quint32 publisherOfferId = 0;
    // Subscriber negotiation: one offer in flight; changes meanwhile trigger one more afterwards.
    quint32 subscriberOfferId = 0;
    bool offerInFlight = false;
    bool renegotiate = false;
    // Speaker state: the last level above the threshold and when it came, and what the room was
    // last told.
    double loudDb = -127.0;
    qint64 loudAtMs = 0;
    qint64 lastSeenMs = 0; // last frame from the client
    bool sentActive = false;
    float sentLevel = 0;
    // -1 until a quality is first sent, so sendQuality's equality check lets the first real value
    // through.
    int quality = -1;
};

// A room exists while it has participants: join creates it with a random RM_ sid and leave removes
// it when its last sid goes.
struct MediaRelay::Room
{
    QString name;
    QString sid;
    qint64 createdMs = 0;
    QStringList participantSids; // join order
};

// Registers WebrtcPeer::Incoming so its values can be carried by queued signal connections, and
// starts the liveness timer through setPingSettings with the current ping values; the speaker
// timer starts only once a track goes live.
MediaRelay::MediaRelay(QString apiKey, QByteArray apiSecret, QObject *parent)
    : QObject(parent), m_apiKey(std::move(apiKey)), m_apiSecret(std::move(apiSecret))
{
    qRegisterMetaType<WebrtcPeer::Incoming>();
    m_speakerTimer.setInterval(250);
    connect(&m_speakerTimer, &QTimer::timeout, this, &MediaRelay::sendSpeakerChanges);
    connect(&m_livenessTimer, &QTimer::timeout, this, &MediaRelay::dropSilentSessions);
    setPingSettings(m_pingIntervalSeconds, m_pingTimeoutSeconds);
}

// Ends every session first, so each client is told SERVER_SHUTDOWN and each peer is released, then
// stops the pipeline and removes the bus handler so no queued level or latency work reaches the
// relay.
MediaRelay::~MediaRelay()
{
    // Keys are copied because each leave removes an entry from m_participants.
    const QStringList sids = m_participants.keys();
    for (const QString &sid : sids)
        leave(sid, livekit::SERVER_SHUTDOWN, true);
    if (m_pipeline) {
        gst_element_set_state(m_pipeline.get(), GST_STATE_NULL);
        GstBus *bus = gst_element_get_bus(m_pipeline.get());
        // Clearing the sync handler also frees the heap QPointer it was given, through the destroy
        // callback passed in pipeline().
        gst_bus_set_sync_handler(bus, nullptr, nullptr, nullptr);
        gst_object_unref(bus);
    }
}

// Must run before any client connects; the WebSocket server never listens itself and only receives
// sockets that inspectRequest hands over. error is written on failure and must point to a string.
bool MediaRelay::listen(quint16 port, QString *error)
{
    m_tcp = new QTcpServer(this);
    m_webSockets = new QWebSocketServer(QStringLiteral("velmora-relay"), QWebSocketServer::NonSecureMode, this);
    // Caps the queue of handed-over connections that acceptWebSocket has not yet taken.
    m_webSockets->setMaxPendingConnections(64);
    connect(m_tcp, &QTcpServer::newConnection, this, &MediaRelay::acceptTcp);
    connect(m_webSockets, &QWebSocketServer::newConnection, this, &MediaRelay::acceptWebSocket);
    // Loopback only, like the rest of the local service.
    if (!m_tcp->listen(QHostAddress::LocalHost, port)) {
        *error = QStringLiteral("media relay cannot listen on 127.0.0.1:%1: %2").arg(port).arg(m_tcp->errorString());
        return false;
    }
    qCInfo(lcRelay) << "media relay listening on" << url();
    return true;
}

// 0 before listen succeeds; after listening on port 0 it reports the port the system chose.
quint16 MediaRelay::port() const
{
    return m_tcp ? m_tcp->serverPort() : 0;
}

QString MediaRelay::url() const
{
    return QStringLiteral("ws://127.0.0.1:%1").arg(port());
}

// Creates the shared pipeline on first use, initialising GStreamer if that has not happened, and
// sets it playing at once so peers added later join a running pipeline; later calls return the
// same element.
GstElement *MediaRelay::pipeline()
{
    if (m_pipeline)
        return m_pipeline.get();
    if (!gst_is_initialized())
        gst_init(nullptr, nullptr);
    GstElement *pipeline = gst_pipeline_new("velmora-relay");
    // gst_pipeline_new returns a floating reference; ref_sink turns it into the single reference
    // m_pipeline owns and releases.
    m_pipeline.reset(static_cast<GstElement *>(gst_object_ref_sink(pipeline)));
    GstBus *bus = gst_element_get_bus(pipeline);
    // Bus messages arrive on streaming threads; only copies of their content cross to this object.
    gst_bus_set_sync_handler(
        bus,
        [](GstBus *, GstMessage *message, gpointer data) -> GstBusSyncReply {
            // The handler runs on streaming threads; the QPointer copy travels into the queued
            // lambdas, which run on the application thread and check it there.
            const QPointer<MediaRelay> relay = *static_cast<QPointer<MediaRelay> *>(data);
            const GstStructure *structure = gst_message_get_structure(message);
            // Level elements post element messages named "level"; the loudest channel's rms, in
            // dB, becomes the participant's level for that mid.
            if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ELEMENT && structure && gst_structure_has_name(structure, "level")) {
                // Source name: "<participant sid>-pub/level:<mid>".
                const QString source = QString::fromUtf8(GST_OBJECT_NAME(GST_MESSAGE_SRC(message)));
                // For a source named "PA_abc-pub/level:1", slash is 6, giving sid "PA_abc" and mid
                // "1"; a name without the marker (-1) or starting with it (0) is ignored.
                const qsizetype slash = source.indexOf(QLatin1String("-pub/level:"));
                // Stays at -127 when no rms array is present, which never passes the speaking
                // threshold in onLevel.
                double loudest = -127.0;
                // The rms field is a GValueArray, a deprecated GLib type, so deprecation warnings
                // are silenced around its use.
                G_GNUC_BEGIN_IGNORE_DEPRECATIONS
                const GValue *rms = gst_structure_get_value(structure, "rms");
                if (rms && G_VALUE_HOLDS_BOXED(rms)) {
                    const auto *channels = static_cast<const GValueArray *>(g_value_get_boxed(rms));
                    for (guint i = 0; channels && i < channels->n_values; ++i)
                        loudest = std::max(loudest, g_value_get_double(&channels->values[i]));
                }
                G_GNUC_END_IGNORE_DEPRECATIONS
                if (slash > 0) {
                    const QString sid = source.left(slash);
                    const QString mid = source.mid(slash + qsizetype(qstrlen("-pub/level:")));
                    // Queued to the application object so onLevel runs on its thread, after
                    // checking that the relay still exists.
                    QMetaObject::invokeMethod(
                        QCoreApplication::instance(),
                        [relay, sid, mid, loudest] {
                            if (relay)
                                relay->onLevel(sid, mid, loudest);
                        },
                        Qt::QueuedConnection);
                }
            } else if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_LATENCY) {
                // Branches come and go while playing; the pipeline's latency has to follow.
                QMetaObject::invokeMethod(
                    QCoreApplication::instance(),
                    [relay] {
                        // Runs later on the application thread, where the relay or its pipeline
                        // may already be gone.
                        if (relay && relay->m_pipeline)
                            gst_bin_recalculate_latency(GST_BIN(relay->m_pipeline.get()));
                    },
                    Qt::QueuedConnection);
            } else if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR || GST_MESSAGE_TYPE(message) == GST_MESSAGE_WARNING) {
                GError *error = nullptr;
                gchar *debug = nullptr;
                if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR)
                    gst_message_parse_error(message, &error, &debug);
                else
                    gst_message_parse_warning(message, &error, &debug);
                // Errors and warnings are only logged; nothing in the relay reacts to them.
                qCWarning(lcRelay).noquote() << "GStreamer" << GST_OBJECT_NAME(GST_MESSAGE_SRC(message))
                                             << (error ? error->message : "") << (debug ? debug : "");
                if (error)
                    g_error_free(error);
                g_free(debug);
            }
            // Every message is handled here and dropped, so nothing accumulates on the bus and no
            // asynchronous watch is needed.
            return GST_BUS_DROP;
        },
        new QPointer<MediaRelay>(this), [](gpointer data) { delete static_cast<QPointer<MediaRelay> *>(data); });
    gst_object_unref(bus);
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    return pipeline;
}

// ---- HTTP front: validation endpoints and the WebSocket upgrade --------------------------------

void MediaRelay::acceptTcp()
{
    // Only readyRead is watched: inspectRequest judges the request once its head has fully
    // arrived, possibly over several reads. Each socket deletes itself when disconnected,
    // whichever side closed it.
    while (QTcpSocket *socket = m_tcp->nextPendingConnection()) {
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { inspectRequest(socket); });
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    }
}

// Reads the request head without consuming it, so an accepted upgrade can be handed to the
// WebSocket server intact.
void MediaRelay::inspectRequest(QTcpSocket *socket)
{
    const QByteArray head = socket->peek(kMaxRequestHeadBytes);
    const qsizetype end = head.indexOf("\r\n\r\n");
    // No blank line yet, so the head is incomplete: wait for more data unless the limit is already
    // reached.
    if (end < 0) {
        if (head.size() >= kMaxRequestHeadBytes) {
            // Stops further readyRead signals from reaching inspectRequest for a socket that is
            // being answered and closed.
            socket->disconnect(this);
            writeHttp(socket, 431, "Request Header Fields Too Large", "request head too large");
        }
        return;
    }
    const QList<QByteArray> lines = head.left(end).split('\n');
    // A request line is method, target and version, e.g. "GET /rtc?access_token=... HTTP/1.1"; any
    // other number of space-separated parts is malformed.
    const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
    if (requestLine.size() != 3) {
        socket->disconnect(this);
        writeHttp(socket, 400, "Bad Request", "malformed request line");
        return;
    }
    bool upgrade = false;
    QByteArray authorization;
    // Header lines from the second on; lines with no name before a colon are skipped, and a
    // repeated Authorization header keeps the last value.
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines.at(i).trimmed();
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0)
            continue;
        const QByteArray name = line.left(colon).trimmed();
        if (name.compare("upgrade", Qt::CaseInsensitive) == 0 && line.mid(colon + 1).trimmed().compare("websocket", Qt::CaseInsensitive) == 0)
            upgrade = true;
        else if (name.compare("authorization", Qt::CaseInsensitive) == 0)
            authorization = line.mid(colon + 1);
    }
    // The target is parsed tolerantly, and trailing slashes are cut so "/rtc/" and "/rtc" match
    // alike while "/" stays as it is.
    const QUrl url(QString::fromLatin1(requestLine.at(1)), QUrl::TolerantMode);
    QString path = url.path();
    while (path.size() > 1 && path.endsWith(QLatin1Char('/')))
        path.chop(1);
    const QString token = accessTokenOf(url, authorization);

    // From here each path gets exactly one answer, so inspectRequest is no longer needed for this
    // socket.
    socket->disconnect(this);
    QString why;
    // The token is checked here as well as in acceptWebSocket, so a refused client gets a readable
    // 401 body before any upgrade happens.
    if (path == QLatin1String("/rtc") && upgrade) {
        if (!AccessToken::verify(token, m_apiKey, m_apiSecret, QDateTime::currentSecsSinceEpoch(), &why)) {
            qCInfo(lcRelay) << "refused a signalling connection:" << why;
            writeHttp(socket, 401, "Unauthorized", why.toUtf8());
            return;
        }
        // From here the WebSocket server owns the connection.
        socket->disconnect();
        m_webSockets->handleConnection(socket);
        // The head was only peeked, so its bytes are still buffered; re-emitting readyRead makes
        // the WebSocket server read them without waiting for new data.
        Q_EMIT socket->readyRead();
        return;
    }
    // Only GET validates; the reply is 200 "success" or 401 with verify's reason.
    if (path == QLatin1String("/rtc/validate") && requestLine.at(0) == "GET") {
        if (AccessToken::verify(token, m_apiKey, m_apiSecret, QDateTime::currentSecsSinceEpoch(), &why))
            writeHttp(socket, 200, "OK", "success");
        else
            writeHttp(socket, 401, "Unauthorized", why.toUtf8());
        return;
    }
    // Everything else, including the single-connection signalling path (/rtc/v1) and its
    // validation: 404 tells clients to use /rtc.
    writeHttp(socket, 404, "Not Found", "not found");
}

// Verifies the token again from the handshake request, since the grant used for joining comes from
// there; a failed check closes with a policy-violation code carrying the reason. Accepted sockets
// are reparented to the relay and limited to kMaxFrameBytes per message.
void MediaRelay::acceptWebSocket()
{
    while (QWebSocket *socket = m_webSockets->nextPendingConnection()) {
        socket->setParent(this);
        socket->setMaxAllowedIncomingMessageSize(kMaxFrameBytes);
        const QUrlQuery query(socket->requestUrl());
        QString why;
        const std::optional<LivekitGrant> grant =
            AccessToken::verify(accessTokenOf(socket->requestUrl(), socket->request().rawHeader("Authorization")), m_apiKey,
                                m_apiSecret, QDateTime::currentSecsSinceEpoch(), &why);
        if (!grant) {
            socket->close(QWebSocketProtocol::CloseCodePolicyViolated, why);
            socket->deleteLater();
            continue;
        }
        // auto_subscribe is on unless the parameter is exactly "0" or "false"; an absent parameter
        // means on.
        const QString autoSubscribe = query.queryItemValue(QStringLiteral("auto_subscribe"));
        // An absent or non-numeric protocol parameter gives 0, which turns transceiver reuse off
        // in join.
        join(socket, *grant, autoSubscribe != QLatin1String("0") && autoSubscribe != QLatin1String("false"),
             query.queryItemValue(QStringLiteral("protocol")).toInt());
    }
}

// ---- Rooms and participants --------------------------------------------------------------------

MediaRelay::Participant *MediaRelay::participant(const QString &sid) const
{
    // nullptr for an unknown sid; handlers rely on this to notice a participant that has left
    // since they were connected.
    const auto it = m_participants.constFind(sid);
    return it == m_participants.constEnd() ? nullptr : it->get();
}

// Identities in join order; empty for an unknown room.
QStringList MediaRelay::participantIdentities(const QString &roomName) const
{
    QStringList identities;
    if (const auto room = m_rooms.value(roomName))
        for (const QString &sid : std::as_const(room->participantSids))
            if (const Participant *p = participant(sid))
                identities.append(p->grant.identity);
    return identities;
}

// Ends the first session in the room with this identity, telling its client the reason and action,
// and reports whether one was found; join uses it to replace an earlier session of the same
// identity.
bool MediaRelay::removeParticipant(const QString &roomName, const QString &identity, int disconnectReason, int action)
{
    const auto room = m_rooms.value(roomName);
    if (!room)
        return false;
    for (const QString &sid : std::as_const(room->participantSids))
        if (const Participant *p = participant(sid); p && p->grant.identity == identity) {
            // Returns straight after leave, which removes this sid from participantSids while the
            // loop walks it.
            leave(sid, disconnectReason, true, action);
            return true;
        }
    return false;
}

// The key is room and identity joined by a newline, the same form join checks before admitting
// anyone; marking a pair refused does not end a session already in the room.
void MediaRelay::setJoinRefused(const QString &room, const QString &identity, bool refused)
{
    const QString key = room + QLatin1Char('\n') + identity;
    if (refused)
        m_refusedJoins.insert(key);
    else
        m_refusedJoins.remove(key);
}

// Like the other inspection helpers below, reports 0 or false for an unknown room or identity
// instead of failing.
int MediaRelay::reusedTransceivers(const QString &roomName, const QString &identity) const
{
    const Participant *p = participantByIdentity(roomName, identity);
    return p && p->subscriber ? p->subscriber->reusedTransceivers() : 0;
}

// True when any of the participant's tracks has incoming media marked red.
bool MediaRelay::receivesRedFrom(const QString &roomName, const QString &identity) const
{
    const Participant *p = participantByIdentity(roomName, identity);
    if (!p)
        return false;
    for (const auto &track : p->tracks)
        if (track->incoming.red)
            return true;
    return false;
}

quint64 MediaRelay::redPacketsSentTo(const QString &roomName, const QString &identity) const
{
    const Participant *p = participantByIdentity(roomName, identity);
    return p && p->subscriber ? p->subscriber->redPacketsSent() : 0;
}

// Aborting drops the connection without a close handshake; returns false when the participant is
// unknown or its socket is gone.
bool MediaRelay::dropSignalling(const QString &roomName, const QString &identity)
{
    Participant *p = participantByIdentity(roomName, identity);
    if (!p || !p->socket)
        return false;
    qCInfo(lcRelay) << "dropping the signalling connection of" << identity << "in" << roomName;
    p->socket->abort();
    return true;
}

// Linear search over the room's sids; the first match wins, and join keeps identities unique per
// room by replacing an earlier session.
MediaRelay::Participant *MediaRelay::participantByIdentity(const QString &roomName, const QString &identity) const
{
    const auto room = m_rooms.value(roomName);
    if (!room)
        return nullptr;
    for (const QString &sid : std::as_const(room->participantSids))
        if (Participant *p = participant(sid); p && p->grant.identity == identity)
            return p;
    return nullptr;
}

// Acts on the first track of the named source: that client is told in every case, while the room
// hears of it only when the state changes and the track is live. A name sourceFromName does not
// know maps to UNKNOWN.
bool MediaRelay::mutePublishedTrack(const QString &roomName, const QString &identity, const QString &source, bool muted)
{
    Participant *p = participantByIdentity(roomName, identity);
    if (!p)
        return false;
    for (const auto &track : std::as_const(p->tracks)) {
        if (track->info.source() != sourceFromName(source))
            continue;
        livekit::SignalResponse response;
        response.mutable_mute()->set_sid(track->info.sid());
        response.mutable_mute()->set_muted(muted);
        send(*p, response);
        if (track->info.muted() != muted) {
            track->info.set_muted(muted);
            // The raised version marks the coming update as newer than the last one the room saw.
            ++p->version;
            if (const auto room = m_rooms.value(p->roomName); room && track->live)
                announce(*room, *p);
        }
        return true;
    }
    return false;
}

// Tells the client first, then unpublish detaches every subscriber branch and renegotiates those
// subscribers; only the first track of that source is removed.
bool MediaRelay::unpublishTrack(const QString &roomName, const QString &identity, const QString &source)
{
    Participant *p = participantByIdentity(roomName, identity);
    if (!p)
        return false;
    for (const auto &track : std::as_const(p->tracks)) {
        if (track->info.source() != sourceFromName(source))
            continue;
        livekit::SignalResponse response;
        response.mutable_track_unpublished()->set_track_sid(track->info.sid());
        send(*p, response);
        unpublish(*p, track);
        return true;
    }
    return false;
}

// Describes a participant as the room sees it: only live tracks are listed, is_publisher is true
// only with at least one of them, and the permission mirrors the grant. joined_at is whole seconds
// of the same value, e.g. 12345 ms gives 12 s.
void MediaRelay::fillInfo(const Participant &p, livekit::ParticipantInfo *info) const
{
    info->set_sid(p.sid.toStdString());
    info->set_identity(p.grant.identity.toStdString());
    info->set_name(p.grant.name.toStdString());
    info->set_state(livekit::ParticipantInfo_State_ACTIVE);
    info->set_joined_at(p.joinedAtMs / 1000);
    info->set_joined_at_ms(p.joinedAtMs);
    info->set_version(p.version);
    bool publishing = false;
    for (const auto &track : p.tracks)
        if (track->live) {
            *info->add_tracks() = track->info;
            publishing = true;
        }
    info->set_is_publisher(publishing);
    auto *permission = info->mutable_permission();
    permission->set_can_subscribe(p.grant.canSubscribe);
    permission->set_can_publish(p.grant.canPublish);
    permission->set_can_publish_data(p.grant.canPublishData);
    for (const QString &source : p.grant.canPublishSources)
        permission->add_can_publish_sources(sourceFromName(source));
}

// Admits an authorised socket in this order: refuse when webrtcbin is missing or the join is
// marked refused, replace any earlier session of the same identity, create the room on demand,
// build the participant with its two peers and wire their signals, then send the join response,
// announce the newcomer, tell it who speaks and offer the subscriber with data channels and the
// room's live tracks.
void MediaRelay::join(QWebSocket *socket, const LivekitGrant &grant, bool autoSubscribe, int protocol)
{
    // Creating the pipeline first also initialises GStreamer, which the factory lookup below
    // needs.
    GstElement *media = pipeline();
    GstElementFactory *webrtcFactory = gst_element_factory_find("webrtcbin");
    const bool haveWebrtc = webrtcFactory != nullptr;
    if (webrtcFactory)
        gst_object_unref(webrtcFactory);
    if (!haveWebrtc) {
        // Without GStreamer's WebRTC elements there is no media to relay: refuse clearly.
        qCWarning(lcRelay) << "refused a join: the GStreamer webrtcbin element is not installed";
        livekit::SignalResponse refusal;
        refusal.mutable_leave()->set_reason(livekit::JOIN_FAILURE);
        const std::string bytes = refusal.SerializeAsString();
        socket->sendBinaryMessage(QByteArray(bytes.data(), qsizetype(bytes.size())));
        socket->close(QWebSocketProtocol::CloseCodeNormal);
        socket->deleteLater();
        return;
    }
    // Same key form that setJoinRefused stores.
    if (m_refusedJoins.contains(grant.room + QLatin1Char('\n') + grant.identity)) {
        qCInfo(lcRelay) << "refused a join of" << grant.identity << "to" << grant.room;
        livekit::SignalResponse refusal;
        refusal.mutable_leave()->set_reason(livekit::JOIN_FAILURE);
        const std::string bytes = refusal.SerializeAsString();
        socket->sendBinaryMessage(QByteArray(bytes.data(), qsizetype(bytes.size())));
        socket->close(QWebSocketProtocol::CloseCodeNormal);
        socket->deleteLater();
        return;
    }
    // The same identity joining again replaces the earlier session (which may empty the room).
    removeParticipant(grant.room, grant.identity, livekit::DUPLICATE_IDENTITY);
    // Looked up only after the removal, since leave deletes a room it empties and a fresh one is
    // then created here.
    std::shared_ptr<Room> room = m_rooms.value(grant.room);
    if (!room) {
        room = std::make_shared<Room>();
        room->name = grant.room;
        room->sid = randomSid("RM_");
        room->createdMs = nowMs();
        m_rooms.insert(room->name, room);
    }

    auto owned = std::make_shared<Participant>();
    Participant &p = *owned;
    p.sid = randomSid("PA_");
    p.roomName = grant.room;
    p.grant = grant;
    p.socket = socket;
    p.autoSubscribe = autoSubscribe;
    p.joinedAtMs = nowMs();
    p.lastSeenMs = p.joinedAtMs;
    p.version = 1;
    // The "-pub" suffix matches the "<sid>-pub/level:" prefix the bus handler parses to route
    // audio levels back to this participant.
    p.publisher = std::make_unique<WebrtcPeer>(media, p.sid + QStringLiteral("-pub"));
    p.subscriber = std::make_unique<WebrtcPeer>(media, p.sid + QStringLiteral("-sub"));
    // Transceiver reuse needs both the relay setting and a client protocol of at least 4.
    p.subscriber->setReuseTransceivers(m_transceiverReuse && protocol >= 4);
    m_participants.insert(p.sid, owned);
    // The handlers below capture only the sid and look the participant up on each call, so a
    // signal arriving after leave finds nothing and does nothing.
    const QString sid = p.sid;

    connect(socket, &QWebSocket::binaryMessageReceived, this, [this, sid](const QByteArray &frame) {
        if (Participant *self = participant(sid))
            handleFrame(*self, frame);
    });
    connect(socket, &QWebSocket::textMessageReceived, this, [sid](const QString &) {
        qCInfo(lcRelay) << "dropped a text frame from" << sid << "(only binary protobuf is spoken)";
    });
    connect(socket, &QWebSocket::disconnected, this, [this, sid] {
        if (participant(sid))
            leave(sid, livekit::CLIENT_INITIATED, false);
    });

    const auto sendTrickle = [this, sid](int target) {
        return [this, sid, target](int mline, const QString &candidate) {
            Participant *self = participant(sid);
            if (!self)
                return;
            WebrtcPeer *peer = target == livekit::PUBLISHER ? self->publisher.get() : self->subscriber.get();
            livekit::SignalResponse response;
            auto *trickle = response.mutable_trickle();
            trickle->set_target(livekit::SignalTarget(target));
            const QJsonObject init{{QStringLiteral("candidate"), candidate},
                                   {QStringLiteral("sdpMid"), peer->midOfMline(mline).isEmpty() ? QString::number(mline) : peer->midOfMline(mline)},
                                   {QStringLiteral("sdpMLineIndex"), mline}};
            trickle->set_candidateinit(QJsonDocument(init).toJson(QJsonDocument::Compact).toStdString());
            send(*self, response);
        };
    };
    connect(p.publisher.get(), &WebrtcPeer::localCandidate, this, sendTrickle(livekit::PUBLISHER));
    connect(p.subscriber.get(), &WebrtcPeer::localCandidate, this, sendTrickle(livekit::SUBSCRIBER));
    connect(p.publisher.get(), &WebrtcPeer::answerCreated, this, [this, sid](const QString &sdp) {
        if (Participant *self = participant(sid)) {
            livekit::SignalResponse response;
            auto *answer = response.mutable_answer();
            answer->set_type("answer");
            answer->set_sdp(sdp.toStdString());
            // Echoes the id of the offer being answered, recorded by onPublisherOffer.
            answer->set_id(self->publisherOfferId);
            qCDebug(lcRelay).noquote() << sid << "publisher answer" << sdp;
            send(*self, response);
        }
    });
    connect(p.publisher.get(), &WebrtcPeer::incoming, this,
            [this, sid](const WebrtcPeer::Incoming &incoming) { onIncoming(sid, incoming); });
    // Each offer gets the next id, which onSubscriberAnswer compares against. The SDP is rewritten
    // with the stream ids of every branch this participant receives, and mid_to_track_id tells the
    // client which track each mid carries.
    connect(p.subscriber.get(), &WebrtcPeer::offerCreated, this, [this, sid](const QString &sdp) {
        Participant *self = participant(sid);
        if (!self)
            return;
        livekit::SignalResponse response;
        auto *offer = response.mutable_offer();
        offer->set_type("offer");
        // Pre-increment makes the first offer id 1.
        offer->set_id(++self->subscriberOfferId);
        QList<const WebrtcPeer::Branch *> branches;
        // Branches are gathered from every participant's tracks by this sid, so all media this
        // peer receives is covered.
        for (const auto &other : std::as_const(m_participants))
            for (const auto &track : other->tracks)
                if (const auto branch = track->branches.value(sid))
                    branches.append(branch.get());
        QHash<QString, QString> trackIdsByMid;
        offer->set_sdp(WebrtcPeer::withStreamIds(sdp, branches, &trackIdsByMid).toStdString());
        for (const auto &[mid, trackId] : trackIdsByMid.asKeyValueRange())
            (*offer->mutable_mid_to_track_id())[mid.toStdString()] = trackId.toStdString();
        qCDebug(lcRelay).noquote() << sid << "subscriber offer" << offer->id() << QString::fromStdString(offer->sdp());
        send(*self, response);
    });
    for (WebrtcPeer *peer : {p.publisher.get(), p.subscriber.get()})
        connect(peer, &WebrtcPeer::negotiationFailed, this, [sid, name = peer->name()](const QString &why) {
            qCWarning(lcRelay) << "negotiation failed for" << name << ":" << why;
        });
    connect(p.subscriber.get(), &WebrtcPeer::connectionStateChanged, this, [this, sid](int state) {
        Participant *self = participant(sid);
        if (!self)
            return;
        // Connection quality follows the media connection: connected is excellent, a dropped
        // connection poor, a failed one lost.
        const int quality = state == GST_WEBRTC_PEER_CONNECTION_STATE_CONNECTED ? livekit::EXCELLENT
                            : state == GST_WEBRTC_PEER_CONNECTION_STATE_DISCONNECTED ? livekit::POOR
                            : state == GST_WEBRTC_PEER_CONNECTION_STATE_FAILED ? livekit::LOST
                                                                                : -1;
        // Other states, such as new, connecting or closed, leave the reported quality unchanged.
        if (quality >= 0)
            if (const auto roomOf = m_rooms.value(self->roomName))
                sendQuality(*roomOf, *self, quality);
    });

    // Appended before the join response, so num_participants counts the newcomer while the loop
    // below leaves it out of other_participants.
    room->participantSids.append(p.sid);

    livekit::SignalResponse response;
    auto *joined = response.mutable_join();
    auto *roomInfo = joined->mutable_room();
    roomInfo->set_sid(room->sid.toStdString());
    roomInfo->set_name(room->name.toStdString());
    roomInfo->set_creation_time(room->createdMs / 1000);
    roomInfo->set_creation_time_ms(room->createdMs);
    roomInfo->set_num_participants(quint32(room->participantSids.size()));
    roomInfo->set_empty_timeout(300);
    fillInfo(p, joined->mutable_participant());
    for (const QString &otherSid : std::as_const(room->participantSids))
        if (otherSid != p.sid)
            if (const Participant *other = participant(otherSid))
                fillInfo(*other, joined->add_other_participants());
    // The subscriber connection is marked primary; it is the one that carries the data channels
    // created below.
    joined->set_subscriber_primary(true);
    joined->set_ping_interval(m_pingIntervalSeconds);
    joined->set_ping_timeout(m_pingTimeoutSeconds);
    // Sessions are not resumable here: clients rejoin from scratch after a signal loss.
    joined->mutable_client_configuration()->set_resume_connection(livekit::DISABLED);
    auto *server = joined->mutable_server_info();
    server->set_edition(livekit::ServerInfo_Edition_Standard);
    server->set_version("1.9.0");
    server->set_protocol(kProtocolVersion);
    server->set_node_id("velmora-relay");
    // Only these codecs are offered for publishing; onAddTrack assumes VP8 for video that names no
    // codec.
    for (const char *mime : {"audio/opus", "video/VP8", "video/H264"})
        joined->add_enabled_publish_codecs()->set_mime(mime);
    send(p, response);
    qCInfo(lcRelay) << p.grant.identity << "joined room" << room->name << "as" << p.sid;

    // The update reaches everyone, the newcomer included; it lists no tracks yet, since a new
    // participant has published nothing.
    announce(*room, p);
    // Speaker changes are only sent as they happen; a newcomer learns who is speaking now.
    livekit::SignalResponse speaking;
    for (const QString &otherSid : std::as_const(room->participantSids))
        if (const Participant *other = participant(otherSid); other && other->sentActive) {
            auto *speaker = speaking.mutable_speakers_changed()->add_speakers();
            speaker->set_sid(other->sid.toStdString());
            speaker->set_level(other->sentLevel);
            speaker->set_active(true);
        }
    // Sent only when someone is speaking at the moment.
    if (speaking.has_speakers_changed())
        send(p, speaking);
    // The subscriber connection is offered right away, with the data channels and whatever the
    // room already publishes.
    p.subscriber->createDataChannel(QStringLiteral("_reliable"), true);
    p.subscriber->createDataChannel(QStringLiteral("_lossy"), false);
    // Every live track of the others is attached before the single offer below, so all of them
    // arrive in one negotiation.
    if (p.autoSubscribe && p.grant.canSubscribe)
        for (const QString &otherSid : std::as_const(room->participantSids))
            if (Participant *other = participant(otherSid); other && other != &p)
                for (const auto &track : other->tracks)
                    if (track->live)
                        subscribe(p, *other, *track);
    // offerInFlight is still false for a new participant, so this offers at once.
    renegotiateSubscriber(p);
    Q_EMIT participantJoined(room->name, p.grant.identity);
}

// Ends a session in this order: the sid leaves the room so broadcasts skip it, branches in both
// directions are detached, the entry leaves m_participants (owned keeps it alive until this call
// ends), the client is told and the socket closed, the peers are released, and only then does the
// room hear of it and each subscriber that lost tracks get a new offer. An unknown sid does
// nothing.
void MediaRelay::leave(const QString &sid, int reason, bool notifyClient, int action)
{
    const std::shared_ptr<Participant> owned = m_participants.value(sid);
    if (!owned)
        return;
    Participant &p = *owned;
    const std::shared_ptr<Room> room = m_rooms.value(p.roomName);
    if (room)
        room->participantSids.removeAll(sid);

    // Tracks it published stop flowing to everyone else; tracks it received are let go.
    QSet<QString> touched;
    // Branches of this participant's tracks live in the subscribers' peers; each affected
    // subscriber is collected once and renegotiated after the departure is broadcast.
    for (const auto &track : p.tracks)
        for (const auto &[subscriberSid, branch] : track->branches.asKeyValueRange())
            if (Participant *subscriber = participant(subscriberSid)) {
                subscriber->subscriber->detach(branch);
                touched.insert(subscriberSid);
            }
    // Branches feeding this participant are taken out of the other tracks' maps, so no later
    // unpublish or unsubscribe reaches this peer.
    for (const auto &other : std::as_const(m_participants))
        for (const auto &track : other->tracks)
            if (const auto branch = track->branches.take(sid))
                p.subscriber->detach(branch);
    m_participants.remove(sid);

    // send checks that the socket is still valid, so a socket that has already dropped gets
    // nothing.
    if (notifyClient && p.socket) {
        livekit::SignalResponse response;
        response.mutable_leave()->set_reason(livekit::DisconnectReason(reason));
        response.mutable_leave()->set_action(livekit::LeaveRequest_Action(action));
        send(p, response);
    }
    if (p.socket) {
        // Disconnecting first keeps the disconnected handler from calling leave again for this
        // sid.
        p.socket->disconnect(this);
        p.socket->close(QWebSocketProtocol::CloseCodeNormal);
        p.socket->deleteLater();
    }
    p.publisher.reset();
    p.subscriber.reset();

    if (room) {
        livekit::SignalResponse update;
        auto *info = update.mutable_update()->add_participants();
        fillInfo(p, info);
        // The departure lists no tracks and carries a version one above the participant's last
        // announced one.
        info->clear_tracks();
        info->set_version(p.version + 1);
        info->set_state(livekit::ParticipantInfo_State_DISCONNECTED);
        info->set_disconnect_reason(livekit::DisconnectReason(reason));
        broadcast(*room, update);
        for (const QString &subscriberSid : std::as_const(touched))
            if (Participant *subscriber = participant(subscriberSid))
                renegotiateSubscriber(*subscriber);
        // An empty room is forgotten, so the next join creates a fresh room with a new sid.
        if (room->participantSids.isEmpty())
            m_rooms.remove(room->name);
        // The speaker timer runs only while some room exists; onIncoming starts it again with the
        // next live track.
        if (m_rooms.isEmpty())
            m_speakerTimer.stop();
        qCInfo(lcRelay) << p.grant.identity << "left room" << room->name << "reason" << reason;
        Q_EMIT participantLeft(room->name, p.grant.identity);
    }
}

// Sends the participant's current info to the whole room, the participant included.
void MediaRelay::announce(Room &room, Participant &changed)
{
    livekit::SignalResponse update;
    fillInfo(changed, update.mutable_update()->add_participants());
    broadcast(room, update);
}

// Frames go out as binary serialised SignalResponse; a missing or closed socket drops them
// silently.
void MediaRelay::send(Participant &p, const livekit::SignalResponse &response)
{
    if (!p.socket || !p.socket->isValid())
        return;
    const std::string bytes = response.SerializeAsString();
    p.socket->sendBinaryMessage(QByteArray(bytes.data(), qsizetype(bytes.size())));
}

// Sends to each participant still found for the room's sids, skipping except.
void MediaRelay::broadcast(Room &room, const livekit::SignalResponse &response, const Participant *except)
{
    for (const QString &sid : std::as_const(room.participantSids))
        if (Participant *p = participant(sid); p && p != except)
            send(*p, response);
}

// ---- Signalling requests -----------------------------------------------------------------------

void MediaRelay::handleFrame(Participant &p, const QByteArray &frame)
{
    // Any frame, parsed or not, counts as a sign of life for dropSilentSessions.
    p.lastSeenMs = nowMs();
    livekit::SignalRequest request;
    // A frame that fails to parse is logged and ignored; the session goes on.
    if (!request.ParseFromArray(frame.constData(), int(frame.size()))) {
        qCWarning(lcRelay) << "dropped a malformed signalling frame from" << p.sid << "of" << frame.size() << "bytes";
        return;
    }
    switch (request.message_case()) {
    case livekit::SignalRequest::kOffer: onPublisherOffer(p, request); break;
    case livekit::SignalRequest::kAnswer: onSubscriberAnswer(p, request); break;
    case livekit::SignalRequest::kTrickle: onTrickle(p, request); break;
    case livekit::SignalRequest::kAddTrack: onAddTrack(p, request); break;
    case livekit::SignalRequest::kMute: onMute(p, request); break;
    case livekit::SignalRequest::kSubscription: onSubscription(p, request); break;
    case livekit::SignalRequest::kLeave:
        // Returns at once: once leave has returned, the participant p refers to has been
        // destroyed.
        leave(p.sid, livekit::CLIENT_INITIATED, false);
        return;
    case livekit::SignalRequest::kPing: {
        livekit::SignalResponse response;
        response.set_pong(nowMs());
        send(p, response);
        break;
    }
    case livekit::SignalRequest::kPingReq: {
        livekit::SignalResponse response;
        // Echoes the client's timestamp next to the relay's own time in milliseconds.
        response.mutable_pong_resp()->set_last_ping_timestamp(request.ping_req().timestamp());
        response.mutable_pong_resp()->set_timestamp(nowMs());
        send(p, response);
        break;
    }
    default:
        // Requests this relay has no use for (track settings, metadata, ...) are accepted silently.
        break;
    }
}

// Registers a pending track for a cid after checking the grant; the client gets track_published
// with the new TR_ sid at once, while the room hears of it only when media arrives. A refusal
// echoes the request with INVALID_REQUEST for a missing cid or NOT_ALLOWED for a source the grant
// excludes.
void MediaRelay::onAddTrack(Participant &p, const livekit::SignalRequest &request)
{
    const livekit::AddTrackRequest &add = request.add_track();
    const QString cid = QString::fromStdString(add.cid());
    // The protobuf source is turned into its grant name, e.g. SCREEN_SHARE into "screen_share", so
    // the grant's list can be checked.
    const QString source = QString::fromLatin1(sourceName(add.source()));
    if (cid.isEmpty() || !p.grant.mayPublishSource(source)) {
        livekit::SignalResponse response;
        auto *refused = response.mutable_request_response();
        refused->set_reason(cid.isEmpty() ? livekit::RequestResponse_Reason_INVALID_REQUEST
                                          : livekit::RequestResponse_Reason_NOT_ALLOWED);
        refused->set_message(cid.isEmpty() ? "a track needs a cid" : "not allowed to publish this source");
        *refused->mutable_add_track() = add;
        send(p, response);
        return;
    }
    for (const auto &track : std::as_const(p.tracks))
        if (track->cid == cid)
            return; // repeated request for a pending track: the first answer stands
    auto track = std::make_shared<Track>();
    track->cid = cid;
    auto &info = track->info;
    info.set_sid(randomSid("TR_").toStdString());
    info.set_type(add.type());
    info.set_name(add.name());
    info.set_muted(add.muted());
    info.set_width(add.width());
    info.set_height(add.height());
    info.set_source(add.source());
    info.set_stereo(add.stereo());
    info.set_disable_dtx(add.disable_dtx());
    info.set_disable_red(true); // only plain Opus is accepted
    info.set_stream(add.stream());
    *info.mutable_audio_features() = add.audio_features();
    *info.mutable_layers() = add.layers();
    // Until the media arrives (which states it for sure), video is taken to come in the codec
    // the request names, VP8 when it names none.
    if (add.type() == livekit::AUDIO)
        info.set_mime_type("audio/opus");
    else if (add.simulcast_codecs_size() > 0 && QString::fromStdString(add.simulcast_codecs(0).codec()).compare(QLatin1String("h264"), Qt::CaseInsensitive) == 0)
        info.set_mime_type("video/H264");
    else
        info.set_mime_type("video/VP8");
    // Pending until onIncoming matches media to it, so fillInfo does not list it yet.
    p.tracks.append(track);

    livekit::SignalResponse response;
    response.mutable_track_published()->set_cid(add.cid());
    *response.mutable_track_published()->mutable_track() = info;
    send(p, response);
}

// Records the offer id and each section's mid-to-cid mapping before answering, so onIncoming can
// match media on those mids, and unpublishes a live track whose section stopped sending. The
// answer reaches the client later through answerCreated.
void MediaRelay::onPublisherOffer(Participant &p, const livekit::SignalRequest &request)
{
    p.publisherOfferId = request.offer().id();
    for (const OfferedSection &section : offeredSections(request.offer().sdp())) {
        // Mappings are only added or overwritten, never removed, so a mid keeps the last cid any
        // offer gave it.
        if (!section.trackId.isEmpty())
            p.publisherMidToCid.insert(section.mid, section.trackId);
        // A section that stopped sending unpublishes the track it carried.
        if (!section.sending)
            for (const auto &track : std::as_const(p.tracks))
                if (track->live && track->info.mid() == section.mid.toStdString()) {
                    unpublish(p, track);
                    break;
                }
    }
    qCDebug(lcRelay).noquote() << p.sid << "publisher offer" << request.offer().id() << QString::fromStdString(request.offer().sdp());
    p.publisher->answer(QString::fromStdString(request.offer().sdp()));
}

// Applies the answer to the latest subscriber offer and ends the in-flight state; an id of 0 is
// accepted as unnumbered, any other id must match subscriberOfferId. A change queued while the
// offer was out then gets its own offer.
void MediaRelay::onSubscriberAnswer(Participant &p, const livekit::SignalRequest &request)
{
    // For example, with subscriberOfferId 4, an answer with id 3 is dropped and offerInFlight
    // stays true until the answer to 4 comes.
    if (request.answer().id() != 0 && request.answer().id() != p.subscriberOfferId) {
        qCInfo(lcRelay) << "ignored a stale subscriber answer from" << p.sid;
        return;
    }
    qCDebug(lcRelay).noquote() << p.sid << "subscriber answer" << QString::fromStdString(request.answer().sdp());
    p.subscriber->applyAnswer(QString::fromStdString(request.answer().sdp()));
    p.offerInFlight = false;
    // Video this participant receives can only be shown from a key frame on: ask the publishers
    // now that the answer is in, and once more shortly after in case that one was lost.
    QList<WebrtcPeer::Incoming> videos;
    // Only video tracks that have a branch for this participant count.
    for (const auto &publisher : std::as_const(m_participants))
        for (const auto &track : publisher->tracks)
            if (track->info.type() == livekit::VIDEO && track->branches.contains(p.sid))
                videos.append(track->incoming);
    for (const WebrtcPeer::Incoming &video : std::as_const(videos))
        WebrtcPeer::requestKeyFrame(video);
    // The retry keeps copies of the Incoming values and asks only for those whose tee still
    // belongs to a track some participant holds.
    if (!videos.isEmpty())
        QTimer::singleShot(1000, this, [this, videos] {
            // Only while the relay still holds those tracks.
            for (const auto &publisher : std::as_const(m_participants))
                for (const auto &track : publisher->tracks)
                    for (const WebrtcPeer::Incoming &video : videos)
                        if (track->incoming.tee == video.tee)
                            WebrtcPeer::requestKeyFrame(video);
        });
    // std::exchange clears the flag before renegotiating, which then sets offerInFlight again.
    if (std::exchange(p.renegotiate, false))
        renegotiateSubscriber(p);
}

// A missing or empty candidate ends here. The m-line index comes from sdpMLineIndex, or else from
// the position of sdpMid among the peer's mids.
void MediaRelay::onTrickle(Participant &p, const livekit::SignalRequest &request)
{
    const QJsonObject init = QJsonDocument::fromJson(QByteArray::fromStdString(request.trickle().candidateinit())).object();
    const QString candidate = init.value(QStringLiteral("candidate")).toString();
    if (candidate.isEmpty())
        return; // end of candidates, or nothing usable
    // Any target other than SUBSCRIBER goes to the publisher peer.
    WebrtcPeer *peer = request.trickle().target() == livekit::SUBSCRIBER ? p.subscriber.get() : p.publisher.get();
    int mline = init.value(QStringLiteral("sdpMLineIndex")).toInt(-1);
    if (mline < 0)
        mline = std::max<int>(0, int(peer->mids().indexOf(init.value(QStringLiteral("sdpMid")).toString())));
    peer->addRemoteCandidate(mline, candidate);
}

// Sets the mute flag of the track with the given sid; a repeated state or an unknown sid does
// nothing, and the room is told only for a live track, since pending tracks are not listed.
void MediaRelay::onMute(Participant &p, const livekit::SignalRequest &request)
{
    for (const auto &track : std::as_const(p.tracks))
        if (track->info.sid() == request.mute().sid()) {
            if (track->info.muted() == request.mute().muted())
                return;
            track->info.set_muted(request.mute().muted());
            ++p.version;
            if (const auto room = m_rooms.value(p.roomName); room && track->live)
                announce(*room, p);
            return;
        }
}

// Collects the wanted sids from both lists of the request, then subscribes or unsubscribes this
// participant to each matching live track of other participants in its room; one renegotiation
// covers all changes. Without canSubscribe the request is ignored.
void MediaRelay::onSubscription(Participant &p, const livekit::SignalRequest &request)
{
    if (!p.grant.canSubscribe)
        return;
    const livekit::UpdateSubscription &update = request.subscription();
    QSet<std::string> wanted(update.track_sids().begin(), update.track_sids().end());
    for (const auto &participantTracks : update.participant_tracks())
        for (const auto &trackSid : participantTracks.track_sids())
            wanted.insert(trackSid);
    bool changed = false;
    for (const auto &publisher : std::as_const(m_participants)) {
        if (publisher.get() == &p || publisher->roomName != p.roomName)
            continue;
        for (const auto &track : publisher->tracks) {
            if (!wanted.contains(track->info.sid()) || !track->live)
                continue;
            // Only real changes set changed, so a request that asks for the current state causes
            // no new offer.
            const bool has = track->branches.contains(p.sid);
            if (update.subscribe() && !has) {
                subscribe(p, *publisher, *track);
                changed = true;
            } else if (!update.subscribe() && has) {
                unsubscribe(p, *track);
                changed = true;
            }
        }
    }
    if (changed)
        renegotiateSubscriber(p);
}

// ---- Media -------------------------------------------------------------------------------------

void MediaRelay::onIncoming(const QString &sid, const WebrtcPeer::Incoming &incoming)
{
    // Runs on this thread once the publisher peer reports media for a mid; an unknown sid means
    // the participant has already left.
    Participant *p = participant(sid);
    if (!p)
        return;
    // An unmapped mid gives an empty cid, which matches no pending track because onAddTrack
    // refuses empty cids.
    const QString cid = p->publisherMidToCid.value(incoming.mid);
    std::shared_ptr<Track> found;
    // By the cid the offer carried for this mid; failing that, the oldest pending track of the
    // same kind.
    const livekit::TrackType kind = incoming.encodingName == QLatin1String("OPUS") ? livekit::AUDIO : livekit::VIDEO;
    for (const auto &track : std::as_const(p->tracks))
        if (!track->live && track->cid == cid) {
            found = track;
            break;
        }
    // Fallback: the first pending track of the same kind in publishing order, so with two pending
    // audio tracks, media on an unmapped mid goes to the older one.
    for (const auto &track : std::as_const(p->tracks))
        if (!found && !track->live && track->info.type() == kind)
            found = track;
    if (!found) {
        qCWarning(lcRelay) << "media for mid" << incoming.mid << "of" << sid << "matches no announced track; not forwarded";
        return;
    }
    qCDebug(lcRelay) << sid << "receives" << incoming.encodingName << "on mid" << incoming.mid << "for track" << found->cid;
    found->incoming = incoming;
    found->live = true;
    found->info.set_mid(incoming.mid.toStdString());
    if (incoming.encodingName == QLatin1String("OPUS"))
        found->info.set_mime_type("audio/opus");
    else
        found->info.set_mime_type(("video/" + incoming.encodingName).toStdString());
    ++p->version;
    const auto room = m_rooms.value(p->roomName);
    if (!room)
        return;
    announce(*room, *p);
    // Every other participant that auto-subscribes and may subscribe gets a branch and its own
    // renegotiation; others must ask through a subscription request.
    for (const QString &otherSid : std::as_const(room->participantSids))
        if (Participant *other = participant(otherSid); other && other != p && other->autoSubscribe && other->grant.canSubscribe) {
            subscribe(*other, *p, *found);
            renegotiateSubscriber(*other);
        }
    // The speaker timer starts with the first live track and stops when the last room goes.
    if (!m_speakerTimer.isActive())
        m_speakerTimer.start();
}

void MediaRelay::unpublish(Participant &p, std::shared_ptr<Track> track) // by value: it is removed from p.tracks here
{
    // Removed before announcing so the update no longer lists the track; the parameter keeps the
    // track alive for the log below.
    p.tracks.removeAll(track);
    ++p.version;
    QList<Participant *> touched;
    for (const auto &[subscriberSid, branch] : track->branches.asKeyValueRange())
        if (Participant *subscriber = participant(subscriberSid)) {
            subscriber->subscriber->detach(branch);
            touched.append(subscriber);
        }
    // Subscribers that have left had no peer to detach from; their entries are dropped here too.
    track->branches.clear();
    if (const auto room = m_rooms.value(p.roomName))
        announce(*room, p);
    for (Participant *subscriber : std::as_const(touched))
        renegotiateSubscriber(*subscriber);
    qCInfo(lcRelay) << p.sid << "unpublished" << QString::fromStdString(track->info.sid());
}

// Attaches one branch of the track's incoming media to the subscriber's peer; an existing branch
// is kept. A failed attach is only logged, leaving the track unsubscribed for that participant;
// callers renegotiate afterwards.
void MediaRelay::subscribe(Participant &subscriber, Participant &publisher, Track &track)
{
    if (track.branches.contains(subscriber.sid))
        return;
    // The stream id "<participant sid>|<track sid>" is how clients map a received track back to
    // its publisher and publication.
    const QString trackSid = QString::fromStdString(track.info.sid());
    const auto branch = subscriber.subscriber->attach(track.incoming, publisher.sid + QLatin1Char('|') + trackSid, trackSid);
    if (branch)
        track.branches.insert(subscriber.sid, branch);
    else
        qCWarning(lcRelay) << "could not forward" << QString::fromStdString(track.info.sid()) << "to" << subscriber.sid;
}

// Nothing happens for a track this subscriber never received; callers renegotiate afterwards.
void MediaRelay::unsubscribe(Participant &subscriber, Track &track)
{
    if (const auto branch = track.branches.take(subscriber.sid))
        subscriber.subscriber->detach(branch);
}

// Keeps one subscriber offer outstanding: a call while one is out only sets renegotiate, and
// onSubscriberAnswer then sends a single offer for all such calls, so three tracks going live
// during one offer lead to one more offer.
void MediaRelay::renegotiateSubscriber(Participant &p)
{
    if (p.offerInFlight) {
        p.renegotiate = true;
        return;
    }
    p.offerInFlight = true;
    p.subscriber->offer();
}

// Broadcasts only changes of the participant's quality, scored 5, 3.5, 2 or 0 by quality; the
// first value always goes out, since quality starts at -1.
void MediaRelay::sendQuality(Room &room, Participant &p, int quality)
{
    if (p.quality == quality)
        return;
    p.quality = quality;
    livekit::SignalResponse response;
    auto *info = response.mutable_connection_quality()->add_updates();
    info->set_participant_sid(p.sid.toStdString());
    info->set_quality(livekit::ConnectionQuality(quality));
    info->set_score(quality == livekit::EXCELLENT ? 5.0f : quality == livekit::GOOD ? 3.5f : quality == livekit::POOR ? 2.0f : 0.0f);
    broadcast(room, response);
}

// Only a live microphone track on that mid counts: a muted one clears loudAtMs so the next tick
// reports silence, a level above the threshold records value and time (e.g. -42 dB at now), and
// quieter levels are ignored so the hold decides.
void MediaRelay::onLevel(const QString &sid, const QString &mid, double rmsDb)
{
    Participant *p = participant(sid);
    if (!p)
        return;
    for (const auto &track : std::as_const(p->tracks))
        if (track->live && track->info.mid() == mid.toStdString() && track->info.source() == livekit::MICROPHONE) {
            if (track->info.muted()) {
                p->loudAtMs = 0; // muting ends speaking at once
            } else if (rmsDb > kSpeakingThresholdDb) {
                p->loudDb = rmsDb;
                p->loudAtMs = nowMs();
            }
        }
}

// The values go to clients in each join response; liveness is checked four times per timeout but
// never more often than every 250 ms, e.g. a 15 s timeout gives checks every 3750 ms and 0 s every
// 250 ms.
void MediaRelay::setPingSettings(int intervalSeconds, int timeoutSeconds)
{
    m_pingIntervalSeconds = intervalSeconds;
    m_pingTimeoutSeconds = timeoutSeconds;
    m_livenessTimer.start(std::max(250, timeoutSeconds * 1000 / 4));
}

// Ends each session whose last frame is older than the ping timeout, telling the client
// CONNECTION_TIMEOUT; with 15 s, a participant last heard 16 s ago goes. Sids are collected first
// because leave changes m_participants.
void MediaRelay::dropSilentSessions()
{
    const qint64 limit = nowMs() - qint64(m_pingTimeoutSeconds) * 1000;
    QStringList silent;
    for (const auto &p : std::as_const(m_participants))
        if (p->lastSeenMs < limit)
            silent.append(p->sid);
    for (const QString &sid : std::as_const(silent))
        leave(sid, livekit::CONNECTION_TIMEOUT, true);
}

// Runs every 250 ms while rooms exist and sends each room only the speakers whose active state
// changed, or whose level moved by 0.05 or more while active.
void MediaRelay::sendSpeakerChanges()
{
    for (const auto &room : std::as_const(m_rooms)) {
        livekit::SignalResponse response;
        auto *changed = response.mutable_speakers_changed();
        for (const QString &sid : std::as_const(room->participantSids)) {
            Participant *p = participant(sid);
            if (!p)
                continue;
            // Held from the last loud level, not taken from the latest one: levels are handled
            // on this thread in bursts when it is busy, and a burst that ends on a quiet window
            // would otherwise hide the sound before it. Levels stop coming when the track goes away
            // or its connection drops, and the hold runs out.
            const bool active = p->loudAtMs > 0 && nowMs() - p->loudAtMs < kSpeakingHoldMs;
            // 0 dBFS is 1.0; the display only needs an ordering, so a linear amplitude will do.
            const float level = active ? float(std::pow(10.0, p->loudDb / 20.0)) : 0.0f;
            // For example -20 dB gives a level of 0.1; an active speaker moving from 0.10 to 0.12
            // is not resent, while a move to 0.16 is.
            if (active == p->sentActive && (!active || std::abs(level - p->sentLevel) < 0.05f))
                continue;
            p->sentActive = active;
            p->sentLevel = level;
            auto *speaker = changed->add_speakers();
            speaker->set_sid(p->sid.toStdString());
            speaker->set_level(level);
            speaker->set_active(active);
        }
        // A room with no changes gets no message.
        if (changed->speakers_size() > 0)
            broadcast(*room, response);
    }
}

} // namespace velmora::devserver
