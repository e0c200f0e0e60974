#pragma once

#include "AccessToken.h"
#include "GstHandles.h"
#include "WebrtcPeer.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QTimer>

#include <memory>

class QTcpServer;
class QTcpSocket;
class QWebSocket;
class QWebSocketServer;

namespace livekit {
class SignalRequest;
class SignalResponse;
class ParticipantInfo;
class TrackInfo;
} // namespace livekit

namespace velmora::devserver {

// A small LiveKit-compatible selective forwarding unit for this machine: the LiveKit signalling
// protocol (protobuf over a WebSocket at /rtc, two PeerConnections per participant: the client
// offers on its publisher connection, the relay offers on the subscriber connection) and media
// forwarding through one GStreamer pipeline. Every published track is depayloaded once and
// repayloaded towards each other participant of the room, so no media is decoded except Opus for
// the speaker levels.
//
// It listens on its own loopback port because the WebSocket upgrade itself must be refusable:
// clients probe a newer signalling path first and fall back only when its upgrade fails with 404.
class MediaRelay : public QObject
{
    Q_OBJECT

public:
    MediaRelay(QString apiKey, QByteArray apiSecret, QObject *parent = nullptr);
    ~MediaRelay() override;

    bool listen(quint16 port, QString *error);
    quint16 port() const;
    QString url() const; // ws://127.0.0.1:<port>

    // Identities present in a room right now.
    QStringList participantIdentities(const QString &room) const;
    // Ends someone's session from the service side (they get a leave with this reason, 4 =
    // PARTICIPANT_REMOVED, and action: 0 disconnect, 1 resume, 2 reconnect, which ask the client
    // to come back). False when that identity is not in the room.
    bool removeParticipant(const QString &room, const QString &identity, int disconnectReason = 4, int action = 0);

    // Cuts someone's signalling connection without a close handshake, as a network failure does
    // (their session ends as when the socket goes away). False when that identity is not there.
    bool dropSignalling(const QString &room, const QString &identity);

    // From now on, joins of that identity to that room are refused (a leave with JOIN_FAILURE as
    // the first message), as a server does for someone it will not take back; false lifts it.
    void setJoinRefused(const QString &room, const QString &identity, bool refused);

    // Moderation from the service side, as the media server's room API does it: mute (or unmute)
    // a participant's published track of that source ("microphone", "screen_share", ...) and tell
    // its client, or unpublish it (the client is told with a TrackUnpublished). False when there
    // is no such participant or track.
    bool mutePublishedTrack(const QString &room, const QString &identity, const QString &source, bool muted);
    bool unpublishTrack(const QString &room, const QString &identity, const QString &source);

    // The keep-alive clients are told to use (seconds). A session that sends nothing for the
    // timeout is ended (leave with CONNECTION_TIMEOUT): its client is gone without closing.
    void setPingSettings(int intervalSeconds, int timeoutSeconds);

    // Subscriber transceiver reuse for clients that speak signalling protocol 4 or later, as the
    // large media servers do: a track that goes away frees its transceiver, and the next track of
    // the same kind sent to that subscriber goes out on it. Off by default; applies to joins
    // after the call. reusedTransceivers() says how many times it happened for someone.
    void setTransceiverReuse(bool reuse) { m_transceiverReuse = reuse; }
    int reusedTransceivers(const QString &room, const QString &identity) const;
    // Redundant audio: whether someone's published audio arrives as RED, and how many RED
    // packets went out to someone as a subscriber.
    bool receivesRedFrom(const QString &room, const QString &identity) const;
    quint64 redPacketsSentTo(const QString &room, const QString &identity) const;

Q_SIGNALS:
    void participantJoined(const QString &room, const QString &identity);
    void participantLeft(const QString &room, const QString &identity);

private:
    struct Track;
    struct Participant;
    struct Room;

    void acceptTcp();
    void inspectRequest(QTcpSocket *socket);
    void acceptWebSocket();
    void join(QWebSocket *socket, const LivekitGrant &grant, bool autoSubscribe, int protocol);
    void handleFrame(Participant &participant, const QByteArray &frame);
    void send(Participant &participant, const livekit::SignalResponse &response);
    void broadcast(Room &room, const livekit::SignalResponse &response, const Participant *except = nullptr);
    void leave(const QString &participantSid, int reason, bool notifyClient, int action = 0);

    void onAddTrack(Participant &participant, const livekit::SignalRequest &request);
    void onPublisherOffer(Participant &participant, const livekit::SignalRequest &request);
    void onSubscriberAnswer(Participant &participant, const livekit::SignalRequest &request);
    void onTrickle(Participant &participant, const livekit::SignalRequest &request);
    void onMute(Participant &participant, const livekit::SignalRequest &request);
    void onSubscription(Participant &participant, const livekit::SignalRequest &request);
    void onIncoming(const QString &participantSid, const WebrtcPeer::Incoming &incoming);

    void subscribe(Participant &subscriber, Participant &publisher, Track &track);
    void unsubscribe(Participant &subscriber, Track &track);
    void unpublish(Participant &publisher, std::shared_ptr<Track> track);
    void renegotiateSubscriber(Participant &participant);
    void announce(Room &room, Participant &changed);
    void fillInfo(const Participant &participant, livekit::ParticipantInfo *info) const;
    void sendSpeakerChanges();
    void sendQuality(Room &room, Participant &participant, int quality);
    void onLevel(const QString &participantSid, const QString &mid, double rmsDb);
    void dropSilentSessions();

    Participant *participant(const QString &sid) const;
    Participant *participantByIdentity(const QString &room, const QString &identity) const;
    GstElement *pipeline();

    QString m_apiKey;
    QByteArray m_apiSecret;
    QTcpServer *m_tcp = nullptr;
    QWebSocketServer *m_webSockets = nullptr;
    ElementRef m_pipeline;
    QHash<QString, std::shared_ptr<Room>> m_rooms;             // by name
    QHash<QString, std::shared_ptr<Participant>> m_participants; // by participant sid
    QTimer m_speakerTimer;
    QTimer m_livenessTimer;
    QSet<QString> m_refusedJoins; // "room\nidentity"
    int m_pingIntervalSeconds = 5;
    int m_pingTimeoutSeconds = 15;
    bool m_transceiverReuse = false;
};

} // namespace velmora::devserver
