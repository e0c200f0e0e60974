/*
 * Joins a room through a signalling client and runs its media in one GStreamer pipeline, which
 * holds audio playback, video receiving, capture branches and two peer connections: a publisher
 * for our tracks and a subscriber for everyone else's. connect() calls start(), which builds the
 * pipeline and opens signalling. The join response makes both connections in onJoin(), and the
 * room counts as connected when the primary connection reports Connected. Later signalling
 * messages go through onResponse() to per-kind handlers. A microphone or share is published in
 * three steps: an add-track request, a TrackPublished reply matched by client id, then a send pad
 * linked and a renegotiation. Losing a live session drops it but keeps participants, volumes and
 * microphone options, and a rejoin with back-off builds on them until teardown() gives up.
 */
#include "livekit/Room.h"

#include "livekit/PeerTransport.h"
#include "livekit/SignalClient.h"
#include "media/AudioCapture.h"
#include "media/AudioPlayback.h"
#include "media/Gst.h"
#include "media/ScreenShareCapture.h"
#include "media/SystemAudioCapture.h"
#include "media/VideoFrames.h"
#include "media/VideoReceiver.h"

#include <livekit_signal.pb.h>

#include <QAtomicInteger>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QLoggingCategory>
#include <QPromise>
#include <QRandomGenerator>
#include <QSet>
#include <QTimer>
#include <QUuid>

#include <algorithm>
#include <cmath>

namespace velmora::voice {

Q_LOGGING_CATEGORY(lcRoom, "velmora.voice.room")

bool RoomParticipant::isMicrophoneEnabled() const
{
    // An unpublished microphone counts as disabled, just like a muted one.
    const std::optional<TrackPublication> microphone = track(TrackSource::Microphone);
    return microphone && !microphone->muted;
}

// Returns a copy of the first publication with that source, or nullopt when there is none. Any
// later publications with the same source are never seen here.
std::optional<TrackPublication> RoomParticipant::track(TrackSource source) const
{
    for (const TrackPublication& publication : tracks)
        if (publication.source == source)
            return publication;
    return std::nullopt;
}

// Reads the part of the track name after the first slash, as publishScreenShare() builds it. For
// example, "screen/window" gives "window". "screen" with no slash, "screen/window/x", or any word
// outside the three accepted ones gives an empty string.
QString screenShareSurface(const TrackPublication& publication)
{
    const QString surface = publication.name.section(QLatin1Char('/'), 1).trimmed();
    if (surface == QLatin1String("window") || surface == QLatin1String("monitor") || surface == QLatin1String("browser"))
        return surface;
    return {};
}

namespace {

// Covers one connect or rejoin attempt, from opening signalling until the primary connection
// reports Connected. start() starts it and markConnected() stops it; if it fires first,
// failConnect("timed out") runs.
constexpr int kConnectTimeoutMs = 15000;
// How long the service may take to acknowledge an add-track request, for the microphone and for
// the share video, before the publish is failed.
constexpr int kPublishTimeoutMs = 10000;
// The own speaking flag: on from the first 10 ms chunk at or above this level (RMS of full
// scale, about -40 dBFS), off after this long below it.
constexpr float kSpeakingLevel = 0.01f;
constexpr int kSpeakingHangoverMs = 400;
// Waits before each rejoin attempt after the session was lost; from the third attempt a random
// share of up to a second is added so that clients dropped together do not return together.
constexpr int kReconnectDelaysMs[] = {0, 300, 1200, 2700, 4800, 7000, 7000, 7000, 7000, 7000};
// Ten delays mean at most ten rejoin attempts. When scheduleReconnect() runs with reconnectAttempt
// equal to this count, it tears the room down. For example, after the third attempt fails, the
// wait is kDelays[3] = 2700 ms plus 0 to 999 ms.
constexpr int kReconnectAttempts = int(std::size(kReconnectDelaysMs));

// Protobuf strings are read as UTF-8.
QString qs(const std::string& text) { return QString::fromStdString(text); }

// kind and source are cast by number from the protobuf enums, so TrackKind and TrackSource are
// read with the protobuf's numbering. subscribed keeps its default; callers that know better copy
// it in.
TrackPublication publicationFrom(const livekit::TrackInfo& info)
{
    TrackPublication publication;
    publication.sid = qs(info.sid());
    publication.name = qs(info.name());
    publication.kind = TrackKind(info.type());
    publication.source = TrackSource(info.source());
    publication.muted = info.muted();
    publication.mimeType = QString::fromStdString(info.mime_type());
    return publication;
}

// Key for the per-source maps (volumes, detached, watchedVideo): the identity, a bar, and the
// source's number. Identity "ana" with a source of value 2 gives "ana|2". The key is by identity
// rather than sid, so it survives a participant rejoining under a new sid.
QString volumeKey(const QString& identity, TrackSource source)
{
    return identity + QLatin1Char('|') + QString::number(int(source));
}

// Numbers 0 to 10, 14 and 15 pass through unchanged, so DisconnectReason must share those values
// with the protobuf enum. Any other value, such as 12 or a number added later, becomes Unknown.
DisconnectReason reasonFrom(livekit::DisconnectReason reason)
{
    const int value = int(reason);
    switch (value) {
    case 0: case 1: case 2: case 3: case 4: case 5: case 6: case 7: case 8: case 9: case 10: case 14: case 15:
        return DisconnectReason(value);
    default:
        return DisconnectReason::Unknown;
    }
}

// The protobuf enum's name, used only in log lines and error messages.
QString reasonText(livekit::DisconnectReason reason)
{
    return qs(livekit::DisconnectReason_Name(reason));
}

} // namespace

// A remote video track being received: its decoding branch and where its pictures go.
struct RemoteVideo {
    QString identity;
    TrackSource source = TrackSource::ScreenShare;
    // The VideoReceiver branch whose pictures go to frames. attachVideo() moves it when the track
    // shows up on another receiving mid.
    quint64 branch = 0;
    VideoFrameSource* frames = nullptr; // owned by the room
};

// A known remote participant. version is the ParticipantInfo version last applied; strictly older
// updates are dropped. branches holds the audio playback branch attached for each of its track
// sids.
struct RemoteState {
    RoomParticipant participant;
    quint32 version = 0;
    QHash<QString, quint64> branches; // track sid → playback branch
};

// All of the room's state and logic. Data from streaming threads (samples, share end) only arrives
// here as closures posted through bridge, so these methods run on the thread that owns the Room.
class Room::Private {
public:
    explicit Private(Room* room, RoomOptions options) : q(room), options(std::move(options)) {}

    Room* q;
    RoomOptions options;
    State state = State::Disconnected;

    // The session's element tree. playback, video, capture, share and both connections put their
    // elements into its bin, so dropSession() stops it before resetting them and resets it last.
    std::unique_ptr<gst::Pipeline> pipeline;
    // Made anew by every start() and detached first thing in dropSession(). Streaming-thread
    // callbacks copy this pointer and post through it.
    gst::GuiBridgePtr bridge;
    std::unique_ptr<AudioPlayback> playback;
    std::unique_ptr<AudioCapture> capture;
    std::unique_ptr<VideoReceiver> video;
    std::unique_ptr<ScreenShareCapture> share;
    // The sharer's own preview of the share; empty while not sharing.
    VideoFrameSource* sharePreview = nullptr;
    // The three objects below exist only between onJoin()/start() and dropSession(), so every
    // handler that can run outside a session checks them for null.
    std::unique_ptr<SignalClient> signal;
    std::unique_ptr<PeerTransport> publisher;
    std::unique_ptr<PeerTransport> subscriber;
    // Empty when the webrtcechoprobe element is not installed. Otherwise it is unique per Room
    // through the process-wide counter and handed to both playback and capture, so both refer to
    // the same probe.
    QString echoProbeName;

    // Set only by connect(). A rejoin has no promise and reports through reconnected() or
    // disconnected() instead.
    std::optional<QPromise<void>> connectPromise;
    QTimer connectTimer;
    // Where and with what the room joined (the token is replaced by the service's refreshes):
    // every rejoin uses them.
    QString serverUrl;
    QString accessToken;
    // Single-shot, set up in the constructor; each timeout runs one attemptReconnect().
    QTimer reconnectTimer;
    // Rejoin attempts made since the loss. It indexes kReconnectDelaysMs, is reset by
    // markConnected() on success, and is reset by teardown().
    int reconnectAttempt = 0;
    // Reported with disconnected() when scheduleReconnect() gives up. It is set just before each
    // beginReconnect() from the cause of the loss.
    DisconnectReason lossReason = DisconnectReason::SignalClose;
    // The options of the live microphone publication, published again after a rejoin; muted
    // is its mute state while it is not published (between a loss and the republish).
    std::optional<MicrophoneOptions> microphoneOptions;
    // Options of the microphone publish in flight. They become microphoneOptions only once the
    // track is linked, so a failed publish is never republished after a rejoin.
    MicrophoneOptions pendingMicrophoneOptions;
    bool republishMuted = false;
    // False until the join response. Until then onResponse() accepts only a join or a leave;
    // anything else fails the attempt.
    bool joined = false;
    // From the join response. It picks the connection whose Connected state marks the room
    // connected, and whose failure fails a connect.
    bool subscriberPrimary = true;
    // True for a server at a loopback address or named localhost; passed to both connections so
    // they gather loopback candidates only.
    bool loopbackServer = false;

    RoomParticipant local;
    QList<RemoteState> remotes;
    // Audio branches whose participant was unknown when media arrived. They stay muted until
    // adoptOrphans() finds the participant, or are removed with removeRemote() or dropSession().
    QHash<QString, QPair<QString, quint64>> orphanBranches; // track sid → (participant sid, branch)
    // What each receiving mid was last linked to play: its branch and the stream id it carried
    // then. A server that reuses transceivers sends someone else's track on a known mid; the
    // changed stream id in its next offer is how that shows.
    QHash<QString, QPair<QString, quint64>> playingByMid; // mid → (msid, branch)
    // Filled from each subscriber offer's mid-to-track map and only overwritten, never pruned,
    // until dropSession(). It is the last fallback when a mid's msid names no track.
    QHash<QString, QString> midToTrackSid;
    // Gains clamped to 0..2 by volumeKey. Neither dropSession() nor teardown() clears these or
    // detached, so the user's settings outlast rejoins and reconnects.
    QHash<QString, double> volumes;
    // volumeKeys whose audio branches are muted locally by setAudioAttached(false); applyGain()
    // reads it.
    QSet<QString> detached;
    // The local sid is in here too while setLocalSpeaking() says we speak, so the local
    // participant sorts in with the others.
    QHash<QString, float> speakerLevels; // participant sid → level of active speakers
    // Identities ordered loudest first, as last emitted by activeSpeakersChanged().
    QStringList activeSpeakers;

    // Microphone publication.
    QString microphoneCid;
    // The service's sid for the published microphone. Track-unpublished and mute messages from the
    // service are matched by it.
    QString microphoneSid;
    std::optional<QPromise<TrackPublication>> publishPromise;
    QTimer publishTimer;
    bool micLinked = false;
    // Stream id of the microphone's send pad, "participant sid|cid". releaseSendPad() needs it,
    // and the exchange in dropMicrophone() empties it.
    QString micSendKey;

    // Screen-share publication.
    QString shareCid;
    // shareSid matches the service's unpublish of the share; shareSendKey names its send pad the
    // same way micSendKey does.
    QString shareSid;
    QString shareSendKey;
    std::optional<QPromise<TrackPublication>> sharePromise;
    QTimer shareTimer;
    // The share's system audio, published beside it when asked for and available.
    std::unique_ptr<SystemAudioCapture> shareAudio;
    // Same roles as the share's cid, sid and send key, for the separate audio track.
    QString shareAudioCid;
    QString shareAudioSid;
    QString shareAudioSendKey;

    // Remote video: what the user watches (volumeKey), the decoding branch of each receiving mid,
    // and the tracks being shown (track sid → state).
    QSet<QString> watchedVideo;
    // Every receiving mid whose pad went to a video branch. It stays even while idle, so a track
    // watched later can be attached to the branch that already decodes its mid.
    QHash<QString, quint64> videoBranchByMid;
    QHash<QString, RemoteVideo> remoteVideos;

    // Publisher negotiation.
    quint32 latestOfferId = 0;
    // offerInFlight lasts from createOffer() to the matching answer. renegotiate records that
    // another change came in meanwhile, so exactly one more offer follows the answer.
    bool offerInFlight = false;
    bool renegotiate = false;

    // Emits only on a real change, so repeated calls with the same state stay silent.
    void setState(State next)
    {
        if (state == next)
            return;
        state = next;
        Q_EMIT q->stateChanged(next);
    }

    // Linear scans: a room's participant list is short, and pointers into remotes stay valid only
    // until it is changed.
    RemoteState* remoteBySid(const QString& sid)
    {
        for (RemoteState& remote : remotes)
            if (remote.participant.sid == sid)
                return &remote;
        return nullptr;
    }
    RemoteState* remoteByIdentity(const QString& identity)
    {
        for (RemoteState& remote : remotes)
            if (remote.participant.identity == identity)
                return &remote;
        return nullptr;
    }
    // Also finds the local participant, which speaker and quality updates may name.
    RoomParticipant* participantBySid(const QString& sid)
    {
        if (sid == local.sid)
            return &local;
        RemoteState* remote = remoteBySid(sid);
        return remote ? &remote->participant : nullptr;
    }

    // --- session lifecycle ---

    void start(const QString& url, const QString& token)
    {
        // Kept for rejoins: attemptReconnect() calls start() again with these, and a token refresh
        // replaces accessToken.
        serverUrl = url;
        accessToken = token;
        bridge = std::make_shared<gst::GuiBridge>(q);
        pipeline = std::make_unique<gst::Pipeline>("velmora-room");
        pipeline->onError(q, [this](const QString& message, const QString& path) { onMediaError(message, path); });
        // Shared by every Room in the process so two rooms never name their probes alike.
        static QAtomicInteger<int> probeCounter;
        echoProbeName = gst::hasElement("webrtcechoprobe") ? QStringLiteral("velmora-echo-%1").arg(probeCounter.fetchAndAddRelaxed(1))
                                                          : QString();
        // The tap runs on a streaming thread. It copies the samples, whose pointer is only valid
        // during the call, and posts the emit through its own copy of the bridge pointer. It is
        // only installed when playback ends in an appsink.
        gst::GuiBridgePtr tapBridge = bridge;
        playback = std::make_unique<AudioPlayback>(
            pipeline->bin(), AudioPlayback::Options{options.playbackSink, echoProbeName},
            options.playbackSink == QLatin1String("appsink")
                ? AudioPlayback::MixedTap([tapBridge, room = q](const float* samples, int count, qint64 clockTime) {
                      QList<float> copy(samples, samples + count);
                      tapBridge->post([room, copy = std::move(copy), clockTime] { Q_EMIT room->mixedAudio(copy, clockTime); });
                  })
                : AudioPlayback::MixedTap());
        video = std::make_unique<VideoReceiver>(pipeline->bin());
        // The throw reaches connect() or attemptReconnect(), which turn it into failConnect().
        if (!pipeline->play())
            throw RoomError("the media pipeline did not start");

        signal = std::make_unique<SignalClient>();
        // A previous session's client was disconnected from the Room in dropSession(), so only the
        // current one's responses and losses arrive here.
        QObject::connect(signal.get(), &SignalClient::response, q, [this](const livekit::SignalResponse& response) { onResponse(response); });
        // Loss of a live session starts a rejoin. Loss while connecting or rejoining counts as a
        // failed attempt, and failConnect() decides between retrying and giving up.
        QObject::connect(signal.get(), &SignalClient::lost, q, [this](const QString& reason) {
            qCWarning(lcRoom) << "signalling lost:" << reason;
            if (state == State::Connected) {
                lossReason = DisconnectReason::SignalClose;
                beginReconnect(false);
            } else {
                failConnect(QStringLiteral("signalling connection failed: ") + reason);
            }
        });
        // Started for every attempt, rejoins included; connectTimer's timeout goes to
        // failConnect().
        connectTimer.setSingleShot(true);
        connectTimer.start(kConnectTimeoutMs);
        // A rejoin stays Reconnecting, which is what sends failConnect() and markConnected() down
        // their rejoin paths.
        if (state != State::Reconnecting)
            setState(State::Connecting);
        const QHostAddress host(QUrl(url, QUrl::TolerantMode).host());
        loopbackServer = host.isLoopback() || QUrl(url, QUrl::TolerantMode).host() == QLatin1String("localhost");
        signal->open(url, token, options.autoSubscribe, options.clientVersion);
    }

    // During a rejoin a failure only costs that attempt: the session is dropped and the next
    // attempt is scheduled, or the room gives up. On a first connect the room is torn down and the
    // caller's future fails.
    void failConnect(const QString& message)
    {
        if (state == State::Reconnecting) {
            qCWarning(lcRoom) << "rejoin attempt" << reconnectAttempt << "failed:" << message;
            dropSession();
            scheduleReconnect(false);
            return;
        }
        qCWarning(lcRoom) << "connect failed:" << message;
        // Taken out before teardown() and settled after it, so whoever reacts to the failure finds
        // the room already Disconnected.
        std::optional<QPromise<void>> promise = std::exchange(connectPromise, std::nullopt);
        teardown(std::nullopt);
        if (promise) {
            promise->setException(std::make_exception_ptr(RoomError(message.toStdString())));
            promise->finish();
        }
    }

    // Ends the media session (signalling, both connections, capture and playback) but keeps what a
    // rejoin of the same room builds on: the participants as last known, volumes, the microphone's
    // options and mute state.
    void dropSession()
    {
        // Clears the own speaking flag while local.sid is still set, so listeners see it go off.
        setLocalSpeaking(false, 0.f);
        connectTimer.stop();
        publishTimer.stop();
        // Detached before the pipeline stops, so nothing posted by the old session's threads is
        // delivered to the next one.
        if (bridge)
            bridge->detach();
        if (signal) {
            // Removes every connection from the client to the Room, so a late lost() or response()
            // from the closing socket cannot act on the next session.
            signal->disconnect(q);
            signal->close();
            signal.release()->deleteLater(); // may be inside its own signal handler
        }
        if (pipeline)
            pipeline->stop(); // joins the streaming threads: no callback runs after this
        // Capture, share and both connections go only after the pipeline has stopped, so none of
        // them is removed under a running streaming thread.
        capture.reset();
        share.reset();
        shareAudio.reset();
        if (sharePreview)
            sharePreview->clear();
        // The subscriber's pad handler holds raw pointers to playback and video. These are reset
        // only here, after the pipeline stopped, so that handler never sees them freed.
        publisher.reset();
        subscriber.reset();
        playback.reset();
        // Must run before video.reset(): detachVideo() calls video->setTarget() on each shown
        // branch.
        dropRemoteVideos();
        video.reset();
        pipeline.reset();
        // A share or microphone publish still waiting for the service fails, because its
        // acknowledgement can no longer arrive.
        if (sharePromise) {
            sharePromise->setException(std::make_exception_ptr(RoomError("the room disconnected")));
            sharePromise->finish();
            sharePromise.reset();
        }
        shareTimer.stop();
        shareCid.clear();
        shareSid.clear();
        shareSendKey.clear();
        shareAudioCid.clear();
        shareAudioSid.clear();
        shareAudioSendKey.clear();
        micSendKey.clear();
        if (publishPromise) {
            publishPromise->setException(std::make_exception_ptr(RoomError("the room disconnected")));
            publishPromise->finish();
            publishPromise.reset();
        }
        // Participants stay for the rejoin, but their branches died with playback. Clearing
        // subscribed keeps trackSubscribed accurate once the new session delivers media again.
        for (RemoteState& remote : remotes) {
            remote.branches.clear();
            for (TrackPublication& publication : remote.participant.tracks)
                publication.subscribed = false;
        }
        orphanBranches.clear();
        playingByMid.clear();
        midToTrackSid.clear();
        microphoneCid.clear();
        microphoneSid.clear();
        micLinked = false;
        // Offer numbering and the pending answer id restart, because the next session negotiates
        // with new connections.
        latestOfferId = 0;
        pendingAnswerId = 0;
        offerInFlight = renegotiate = false;
        joined = false;
    }

    // Ends everything and forgets the room. The early return makes a second call, such as from the
    // destructor after disconnect(), a no-op.
    void teardown(std::optional<DisconnectReason> reason)
    {
        if (state == State::Disconnected && !pipeline)
            return;
        reconnectTimer.stop();
        dropSession();
        // Participants are dropped without participantDisconnected; only disconnected(), when a
        // reason is given, tells observers.
        remotes.clear();
        speakerLevels.clear();
        activeSpeakers.clear();
        local = {};
        microphoneOptions.reset();
        reconnectAttempt = 0;
        setState(State::Disconnected);
        // failConnect() and the destructor pass no reason, so a failed connect surfaces through
        // the future and not through disconnected().
        if (reason)
            Q_EMIT q->disconnected(*reason);
    }

    // Each failing element is routed by its path to the part of the room that owns it. The share's
    // audio is checked before the share, so a failure of the audio alone leaves the picture
    // running.
    void onMediaError(const QString& message, const QString& path)
    {
        if (shareAudio && shareAudio->ownsPath(path)) {
            // The picture goes on without its sound.
            qCWarning(lcRoom) << "the share's system audio stopped:" << message;
            dropShareAudio(true);
            // The audio's send pad was released, so the publisher offers again without it.
            negotiatePublisher();
            return;
        }
        if (share && share->ownsPath(path)) {
            onShareEnded(message);
            return;
        }
        if (capture && capture->ownsPath(path)) {
            onMicrophoneFailure(message);
            return;
        }
        // Video drawn in the scene goes back to pictures converted here; the call goes on.
        if ((video && video->dropFailedScene(path)) || (share && share->dropFailedScene(path)))
            return;
        // Any other media error only fails a connect in progress. A live call logs it and goes on,
        // and during a rejoin it is ignored.
        if (state == State::Connecting)
            failConnect(QStringLiteral("media error: ") + message);
        else if (state == State::Connected)
            qCWarning(lcRoom) << "media error:" << message;
    }

    // --- reconnecting ---

    // The session is gone while it was up: rejoin the same room with back-off (at once when the
    // service asked for it). The relay this client talks to ends a participant's session with its
    // signalling socket, so a rejoin is always a fresh join: a new participant sid, both
    // connections and the microphone publication made again.
    void beginReconnect(bool immediate)
    {
        // A disconnect may have happened meanwhile; a Disconnected room does not start rejoining.
        if (state == State::Disconnected)
            return;
        // Only the first loss of a series resets the attempt count and records the microphone's
        // mute state for the republish. A loss during a rejoin skips this.
        if (state != State::Reconnecting) {
            qCInfo(lcRoom) << "the session was lost; rejoining";
            reconnectAttempt = 0;
            if (const std::optional<TrackPublication> microphone = local.track(TrackSource::Microphone))
                republishMuted = microphone->muted;
            setState(State::Reconnecting);
            Q_EMIT q->reconnecting();
        }
        // A share is not carried over a rejoin: it ends, and the user starts it again.
        const std::optional<TrackPublication> sharing = local.track(TrackSource::ScreenShare);
        const std::optional<TrackPublication> sharingAudio = local.track(TrackSource::ScreenShareAudio);
        local.tracks.removeIf([](const TrackPublication& t) {
            return t.source == TrackSource::ScreenShare || t.source == TrackSource::ScreenShareAudio;
        });
        dropSession();
        if (sharingAudio)
            Q_EMIT q->localTrackUnpublished(*sharingAudio);
        if (sharing) {
            Q_EMIT q->localTrackUnpublished(*sharing);
            Q_EMIT q->screenShareEnded(QStringLiteral("the session was lost"));
        }
        scheduleReconnect(immediate);
    }

    void scheduleReconnect(bool immediate)
    {
        if (reconnectAttempt >= kReconnectAttempts) {
            qCWarning(lcRoom) << "gave up rejoining after" << reconnectAttempt << "attempts";
            teardown(lossReason);
            return;
        }
        // immediate skips the table and the random share. For example, the service's own leave
        // request with a rejoin action waits 0 ms.
        int delay = immediate ? 0 : kReconnectDelaysMs[reconnectAttempt];
        if (!immediate && reconnectAttempt >= 2)
            delay += int(QRandomGenerator::global()->bounded(1000));
        reconnectTimer.start(delay);
    }

    // Runs on each timeout of reconnectTimer. The state check skips a timeout that outlived a
    // disconnect.
    void attemptReconnect()
    {
        if (state != State::Reconnecting)
            return;
        // Counted before start() so both the log and a failure in start() report this attempt's
        // number.
        ++reconnectAttempt;
        qCInfo(lcRoom) << "rejoin attempt" << reconnectAttempt;
        try {
            start(serverUrl, accessToken);
        } catch (const std::exception& error) {
            failConnect(QString::fromUtf8(error.what()));
        }
    }

    // Called once a rejoin has connected. It publishes the microphone again with the options it
    // last had and with the mute state the user last set, including a change made while rejoining.
    void republishMicrophone()
    {
        if (!microphoneOptions)
            return;
        // A publication left over from before the loss holds the newest mute state, and that takes
        // precedence over republishMuted.
        if (const std::optional<TrackPublication> stale = local.track(TrackSource::Microphone))
            republishMuted = stale->muted;
        // Replaced without an unpublish event: for everyone listening the microphone never left.
        local.tracks.removeIf([](const TrackPublication& t) { return t.source == TrackSource::Microphone; });
        MicrophoneOptions options = *microphoneOptions;
        options.startMuted = republishMuted;
        // The handler returns a publication only because onFailed needs one of the future's type.
        // After a failed republish while still connected, the microphone is given up and announced
        // as unpublished.
        q->publishMicrophone(options).onFailed(q, [this](const RoomError& error) {
            if (state != State::Connected)
                return TrackPublication(); // lost again meanwhile: the next rejoin publishes it
            microphoneOptions.reset();
            TrackPublication gone;
            gone.name = QStringLiteral("microphone");
            gone.source = TrackSource::Microphone;
            gone.muted = true;
            Q_EMIT q->localTrackUnpublished(gone);
            Q_EMIT q->microphoneFailed(QString::fromUtf8(error.what()));
            return gone;
        });
    }

    // Called when the primary connection reports Connected. A rejoin has no promise to finish; it
    // instead resets the attempt count and republishes the microphone.
    void markConnected()
    {
        if (state == State::Reconnecting) {
            connectTimer.stop();
            reconnectAttempt = 0;
            setState(State::Connected);
            republishMicrophone();
            qCInfo(lcRoom) << "rejoined the room";
            Q_EMIT q->reconnected();
            return;
        }
        // A Connected report in any other state, such as a second one during the call, changes
        // nothing.
        if (state != State::Connecting)
            return;
        connectTimer.stop();
        setState(State::Connected);
        // The promise is taken out first, so connectPromise is empty before the caller's
        // continuation runs.
        if (std::optional<QPromise<void>> promise = std::exchange(connectPromise, std::nullopt))
            promise->finish();
        Q_EMIT q->connected();
    }

    // --- signalling ---

    void onResponse(const livekit::SignalResponse& response)
    {
        using R = livekit::SignalResponse;
        // Until the join response only a join or a leave means anything, and any other first
        // message fails the attempt.
        if (!joined) {
            if (response.message_case() == R::kJoin) {
                onJoin(response.join());
                return;
            }
            // A refusal while rejoining ends the room for good, with the service's reason. A
            // refusal on a first connect fails the caller's future instead.
            if (response.message_case() == R::kLeave && state == State::Reconnecting) {
                // Refused on the way back (removed, room closed, identity taken): that is final.
                qCWarning(lcRoom) << "the rejoin was refused:" << reasonText(response.leave().reason());
                teardown(reasonFrom(response.leave().reason()));
                return;
            }
            if (response.message_case() == R::kLeave) {
                failConnect(QStringLiteral("the join was refused (%1)").arg(reasonText(response.leave().reason())));
                return;
            }
            failConnect(QStringLiteral("unexpected first signalling message"));
            return;
        }
        switch (response.message_case()) {
        case R::kOffer:
            onSubscriberOffer(response.offer());
            break;
        case R::kAnswer:
            onPublisherAnswer(response.answer());
            break;
        case R::kTrickle: {
            // Candidates follow the target in the message. One that arrives before the join made
            // the connections, or after they are gone, is dropped.
            PeerTransport* transport = response.trickle().target() == livekit::SUBSCRIBER ? subscriber.get() : publisher.get();
            if (transport)
                transport->addRemoteCandidate(qs(response.trickle().candidateinit()));
            break;
        }
        case R::kUpdate:
            for (const livekit::ParticipantInfo& info : response.update().participants())
                applyParticipant(info, true);
            break;
        case R::kTrackPublished:
            onTrackPublished(response.track_published());
            break;
        case R::kTrackUnpublished:
            // The service may end one of our own tracks. The microphone goes through the normal
            // unpublish, the share ends as if stopped, and the share's audio alone is dropped and
            // renegotiated.
            if (qs(response.track_unpublished().track_sid()) == microphoneSid)
                q->unpublishMicrophone();
            else if (!shareSid.isEmpty() && qs(response.track_unpublished().track_sid()) == shareSid)
                onShareEnded(QStringLiteral("the service ended the share"));
            else if (!shareAudioSid.isEmpty() && qs(response.track_unpublished().track_sid()) == shareAudioSid) {
                dropShareAudio(true);
                negotiatePublisher();
            }
            break;
        case R::kLeave:
            onServerLeave(response.leave());
            break;
        case R::kRefreshToken:
            // An empty refresh keeps the current token for later rejoins.
            if (!response.refresh_token().empty())
                accessToken = qs(response.refresh_token());
            break;
        case R::kMute:
            // changed is computed before setMicrophoneEnabled() changes the publication, so
            // microphoneMutedByService fires only when the service really flipped our state. A
            // mute for a state we already have is applied silently.
            if (qs(response.mute().sid()) == microphoneSid) {
                const bool muted = response.mute().muted();
                const bool changed = local.track(TrackSource::Microphone) && local.track(TrackSource::Microphone)->muted != muted;
                q->setMicrophoneEnabled(!muted);
                if (changed)
                    Q_EMIT q->microphoneMutedByService(muted);
            }
            break;
        case R::kSpeakersChanged:
            onSpeakers(response.speakers_changed());
            break;
        case R::kConnectionQuality:
            for (const livekit::ConnectionQualityInfo& info : response.connection_quality().updates()) {
                RoomParticipant* participant = participantBySid(qs(info.participant_sid()));
                if (!participant)
                    continue;
                // Values 0 to 3 keep their number and anything above becomes Unknown; for example,
                // 5 reads as Unknown. A participant is only notified when its quality actually
                // changes.
                const auto quality = ConnectionQuality(int(info.quality()) <= 3 ? int(info.quality()) : int(ConnectionQuality::Unknown));
                if (participant->connectionQuality == quality)
                    continue;
                participant->connectionQuality = quality;
                Q_EMIT q->connectionQualityChanged(quality, *participant);
            }
            break;
        case R::kRequestResponse:
            // A refused add-track is matched by client id to the share, its audio or the
            // microphone. The share and the microphone fail their pending futures; the audio only
            // drops, and the share goes on without it.
            if (response.request_response().has_add_track() && response.request_response().reason() != livekit::RequestResponse::OK
                && !shareCid.isEmpty() && qs(response.request_response().add_track().cid()) == shareCid)
                failShare(QStringLiteral("the screen share was not accepted: %1").arg(qs(response.request_response().message())));
            if (response.request_response().has_add_track() && response.request_response().reason() != livekit::RequestResponse::OK
                && !shareAudioCid.isEmpty() && qs(response.request_response().add_track().cid()) == shareAudioCid) {
                qCWarning(lcRoom) << "the share's system audio was not accepted:" << qs(response.request_response().message());
                dropShareAudio(false);
            }
            if (response.request_response().has_add_track() && response.request_response().reason() != livekit::RequestResponse::OK
                && qs(response.request_response().add_track().cid()) == microphoneCid)
                failPublish(QStringLiteral("the microphone was not accepted: %1").arg(qs(response.request_response().message())));
            break;
        default:
            break; // not used by this client
        }
    }

    // The join response carries our sid and the ICE servers, so both connections are made here,
    // wired to the room and fed the participants already present.
    void onJoin(const livekit::JoinResponse& join)
    {
        joined = true;
        local.sid = qs(join.participant().sid());
        local.identity = qs(join.participant().identity());
        local.name = qs(join.participant().name());
        local.isLocal = true;
        // Decides which connection's state counts for the whole room; see onTransportState().
        subscriberPrimary = join.subscriber_primary();

        QList<IceServer> servers;
        for (const livekit::ICEServer& server : join.ice_servers()) {
            IceServer converted;
            for (const std::string& url : server.urls())
                converted.urls << qs(url);
            converted.username = qs(server.username());
            converted.credential = qs(server.credential());
            servers << converted;
        }
        // The service may force relay; both connections then use TURN candidates only.
        const bool relayOnly = join.has_client_configuration() && join.client_configuration().force_relay() == livekit::ENABLED;
        try {
            publisher = std::make_unique<PeerTransport>(PeerTransport::Target::Publisher, pipeline->bin(), servers, relayOnly, loopbackServer);
            subscriber = std::make_unique<PeerTransport>(PeerTransport::Target::Subscriber, pipeline->bin(), servers, relayOnly, loopbackServer);
        } catch (const std::exception& error) {
            failConnect(QString::fromUtf8(error.what()));
            return;
        }
        AudioPlayback* mixer = playback.get();
        VideoReceiver* videoReceiver = video.get();
        // Runs on a streaming thread for each new receiving pad, so it captures the two raw
        // pointers and not the room. They stay valid because dropSession() stops the pipeline
        // before resetting them.
        subscriber->setPadHandler([mixer, videoReceiver](GstPad* pad) {
            return VideoReceiver::isVideoPad(pad) ? videoReceiver->linkPad(pad) : mixer->linkPad(pad);
        });
        for (PeerTransport* transport : {publisher.get(), subscriber.get()}) {
            const int target = int(transport->target());
            // Candidates can be produced while the session is being dropped, so the client is
            // checked first.
            QObject::connect(transport, &PeerTransport::localCandidate, q, [this, target](const QString& candidate) {
                if (signal)
                    signal->sendTrickle(candidate, target);
            });
            QObject::connect(transport, &PeerTransport::negotiationFailed, q, [this](const QString& message) {
                qCWarning(lcRoom) << "negotiation failed:" << message;
                // A failed negotiation only ends a first connect in progress. Later failures are
                // logged, and a failing connection reports through stateChanged instead.
                if (state == State::Connecting)
                    failConnect(message);
            });
            QObject::connect(transport, &PeerTransport::stateChanged, q, [this, transport](PeerTransport::State transportState) {
                onTransportState(transport, transportState);
            });
        }
        QObject::connect(subscriber.get(), &PeerTransport::answerCreated, q, [this](const QString& sdp) { sendAnswer(sdp); });
        QObject::connect(subscriber.get(), &PeerTransport::remoteTrack, q,
                         [this](const QString& mid, quint64 branch) { onRemoteTrack(mid, branch); });
        QObject::connect(publisher.get(), &PeerTransport::offerCreated, q, [this](const QString& sdp) { sendOffer(sdp); });
        // negotiatePublisher() returns early until every send pad has caps, and this signal is its
        // second chance.
        QObject::connect(publisher.get(), &PeerTransport::sendCapsArrived, q, [this] { negotiatePublisher(); });

        // A rejoin keeps the participants it knew: those still there are updated in place, new
        // ones are announced, and those gone meanwhile leave.
        const bool rejoining = state == State::Reconnecting;
        QSet<QString> present;
        for (const livekit::ParticipantInfo& info : join.other_participants()) {
            present.insert(qs(info.sid()));
            applyParticipant(info, rejoining);
        }
        // Participants not in the rejoin's list left while we were away; removeRemote() announces
        // their departure.
        if (rejoining) {
            QStringList gone;
            for (const RemoteState& remote : std::as_const(remotes))
                if (!present.contains(remote.participant.sid))
                    gone << remote.participant.sid;
            for (const QString& sid : std::as_const(gone))
                removeRemote(sid);
        }
        signal->startKeepAlive(join.ping_interval(), join.ping_timeout());
        // The service subscribes us to every track, including video nobody here watches.
        unsubscribeUnwatchedVideo();

        // When the publisher is primary, or the service asks for fast publishing, the publisher
        // must connect before any track exists. A data channel gives its first offer a section to
        // negotiate.
        if (!subscriberPrimary || join.fast_publish()) {
            // The publisher needs something to negotiate before any track exists.
            GstWebRTCDataChannel* channel = nullptr;
            g_signal_emit_by_name(publisher->webrtcbin(), "create-data-channel", "_reliable", nullptr, &channel);
            // The signal hands back a reference to the new channel, which is only needed inside
            // webrtcbin.
            if (channel)
                g_object_unref(channel);
            negotiatePublisher();
        }
    }

    // A leave from the service either ends the room or asks for a rejoin. RESUME and RECONNECT ask
    // for a rejoin, and so does DISCONNECT when it allows reconnecting.
    void onServerLeave(const livekit::LeaveRequest& leave)
    {
        const bool comeBack = leave.action() == livekit::LeaveRequest::RESUME || leave.action() == livekit::LeaveRequest::RECONNECT
                              || (leave.action() == livekit::LeaveRequest::DISCONNECT && leave.can_reconnect());
        qCInfo(lcRoom) << "the service ended the session:" << reasonText(leave.reason()) << "action" << int(leave.action())
                       << (comeBack ? "(rejoining)" : "");
        // Only a live session rejoins. In any other state, such as a leave during a rejoin that
        // already joined but is not connected yet, the room is torn down with the service's
        // reason.
        if (comeBack && state == State::Connected) {
            // The service cannot resume a session here (it ended it): both actions mean a fresh
            // join of the same room, without waiting.
            lossReason = reasonFrom(leave.reason());
            beginReconnect(true);
            return;
        }
        teardown(reasonFrom(leave.reason()));
    }

    void onTransportState(PeerTransport* transport, PeerTransport::State transportState)
    {
        // Primary when it is the subscriber and the subscriber is primary, or the publisher and it
        // is not. With subscriberPrimary true, the subscriber gives true == true, and the
        // publisher false == true, which is false.
        const bool primary = (transport == subscriber.get()) == subscriberPrimary;
        if (transportState == PeerTransport::State::Connected && primary)
            markConnected();
        // A failing secondary connection is ignored while connecting, but any connection failing
        // in a live call starts a rejoin.
        if (transportState == PeerTransport::State::Failed) {
            if ((state == State::Connecting || state == State::Reconnecting) && primary) {
                failConnect(QStringLiteral("the media connection failed"));
            } else if (state == State::Connected) {
                lossReason = DisconnectReason::MediaFailure;
                beginReconnect(false);
            }
        }
    }

    // The mid map is stored before the offer is applied, so onRemoteTrack() can already name
    // tracks for pads created by this offer. refreshVideoMids() then moves video branches to the
    // tracks their mids carry now.
    void onSubscriberOffer(const livekit::SessionDescription& offer)
    {
        for (const auto& [mid, trackSid] : offer.mid_to_track_id())
            midToTrackSid.insert(qs(mid), qs(trackSid));
        pendingAnswerId = offer.id();
        subscriber->answerOffer(qs(offer.sdp()));
        refreshVideoMids();
    }
    // The id of the subscriber offer being answered; sendAnswer() echoes it.
    quint32 pendingAnswerId = 0;

    // Sends the subscriber's answer with the offer's id, then moves audio to new branches wherever
    // the applied offer changed what a mid carries.
    void sendAnswer(const QString& sdp)
    {
        livekit::SignalRequest request;
        request.mutable_answer()->set_type("answer");
        request.mutable_answer()->set_sdp(sdp.toStdString());
        request.mutable_answer()->set_id(pendingAnswerId);
        signal->send(request);
        rebindReusedReceivers();
    }

    // After an offer is applied: a mid that now carries another stream than the one its branch
    // was made for plays through a new branch, mapped to the new stream's participant. The old
    // branch, if its participant has not left yet, goes first.
    void rebindReusedReceivers()
    {
        if (!subscriber || !playback)
            return;
        for (const QString& mid : subscriber->receivingMids()) {
            const QString msid = subscriber->remoteMsid(mid);
            const auto playing = playingByMid.constFind(mid);
            if (msid.isEmpty() || !subscriber->remoteSends(mid) || playing == playingByMid.constEnd() || playing->first == msid)
                continue;
            const quint64 old = playing->second;
            playingByMid.remove(mid);
            // Only audio branches are entered in playingByMid by onRemoteTrack(). The old branch
            // leaves every map that could still point at it before playback removes it.
            if (playback->isAudioBranch(old)) {
                for (RemoteState& remote : remotes)
                    for (auto it = remote.branches.begin(); it != remote.branches.end();)
                        it = it.value() == old ? remote.branches.erase(it) : std::next(it);
                for (auto it = orphanBranches.begin(); it != orphanBranches.end();)
                    it = it.value().second == old ? orphanBranches.erase(it) : std::next(it);
                playback->removeBranch(old);
            }
            qCDebug(lcRoom) << "mid" << mid << "carries" << msid << "now; playing it through a new branch";
            // onRemoteTrack() then enters the new branch in playingByMid under the new msid.
            subscriber->relinkReceiver(mid); // reported through remoteTrack → onRemoteTrack
        }
    }

    // Only one publisher offer is out at a time. Changes made while it is out set renegotiate, so
    // three tracks added during one offer cause one more offer, not three.
    void negotiatePublisher()
    {
        if (!publisher)
            return;
        // An offer made before every send pad has caps fails, so the publisher waits; its
        // sendCapsArrived signal calls this again.
        if (!publisher->sendCapsReady())
            return; // sendCapsArrived() calls again
        if (offerInFlight) {
            renegotiate = true;
            return;
        }
        qCDebug(lcRoom) << "publisher offer";
        offerInFlight = true;
        publisher->createOffer();
    }

    // Each offer gets the next id, and only the answer to that id, or an unnumbered one, is
    // applied.
    void sendOffer(const QString& sdp)
    {
        livekit::SignalRequest request;
        request.mutable_offer()->set_type("offer");
        request.mutable_offer()->set_sdp(sdp.toStdString());
        request.mutable_offer()->set_id(++latestOfferId);
        signal->send(request);
    }

    void onPublisherAnswer(const livekit::SessionDescription& answer)
    {
        // Id 0 is taken as an unnumbered answer and applied. With latestOfferId 3, an answer with
        // id 2 is ignored and offerInFlight stays set until answer 3 arrives.
        if (answer.id() > 0 && answer.id() != latestOfferId) {
            qCInfo(lcRoom) << "stale publisher answer" << answer.id() << "ignored";
            return;
        }
        publisher->applyAnswer(qs(answer.sdp()));
        offerInFlight = false;
        // Changes that came in during the exchange are offered now, at most once.
        if (std::exchange(renegotiate, false))
            negotiatePublisher();
    }

    // --- participants ---

    void applyParticipant(const livekit::ParticipantInfo& info, bool announce)
    {
        const QString sid = qs(info.sid());
        if (sid == local.sid) {
            local.name = qs(info.name());
            return;
        }
        RemoteState* remote = remoteBySid(sid);
        // A participant reported as disconnected is removed. Updates for sids never known are
        // ignored.
        if (info.state() == livekit::ParticipantInfo::DISCONNECTED) {
            if (remote)
                removeRemote(sid);
            return;
        }
        // The same identity under a new sid means the old session ended without word, so it leaves
        // before the new one is added.
        if (!remote) {
            // The same identity under a new sid: the old session is gone.
            if (RemoteState* stale = remoteByIdentity(qs(info.identity())))
                removeRemote(stale->participant.sid);
            RemoteState created;
            created.participant.sid = sid;
            created.participant.identity = qs(info.identity());
            created.participant.name = qs(info.name());
            created.version = info.version();
            for (const livekit::TrackInfo& track : info.tracks())
                created.participant.tracks << publicationFrom(track);
            remotes << created;
            const RoomParticipant snapshot = created.participant;
            if (announce) {
                Q_EMIT q->participantConnected(snapshot);
                for (const TrackPublication& publication : snapshot.tracks)
                    Q_EMIT q->trackPublished(publication, snapshot);
            }
            // Audio that arrived before this announcement is attached now, with its volume.
            adoptOrphans(sid);
            return;
        }
        // Only strictly older versions are dropped, so the same version applied twice updates
        // again.
        if (info.version() < remote->version)
            return; // older than what we have
        remote->version = info.version();
        remote->participant.name = qs(info.name());
        QList<TrackPublication> next;
        for (const livekit::TrackInfo& track : info.tracks()) {
            TrackPublication publication = publicationFrom(track);
            // subscribed is state kept by this client, not by the service, so it is carried over
            // by track sid.
            for (const TrackPublication& previous : std::as_const(remote->participant.tracks))
                if (previous.sid == publication.sid)
                    publication.subscribed = previous.subscribed;
            next << publication;
        }
        const QList<TrackPublication> previousTracks = remote->participant.tracks;
        remote->participant.tracks = next;
        // Media that arrived before its announcement plays with the gain of the source now stated
        // (the microphone's and the share's audio have their own volume and detach state).
        reapply(remote->participant.identity);
        const RoomParticipant snapshot = remote->participant;
        // A track missing from the new list is unpublished. Its audio branch goes with it, and a
        // subscribed one is first reported unsubscribed.
        for (const TrackPublication& previous : previousTracks) {
            const auto still = std::find_if(next.cbegin(), next.cend(), [&](const TrackPublication& t) { return t.sid == previous.sid; });
            if (still == next.cend()) {
                if (playback && remote->branches.contains(previous.sid))
                    playback->removeBranch(remote->branches.value(previous.sid));
                remote->branches.remove(previous.sid);
                if (previous.subscribed)
                    Q_EMIT q->trackUnsubscribed(previous, snapshot);
                Q_EMIT q->trackUnpublished(previous, snapshot);
            }
        }
        // A new sid is announced as published. A source change on a subscribed track means the sid
        // was a placeholder from attachBranch() and is now announced for real. Otherwise a mute
        // change is reported.
        for (const TrackPublication& publication : next) {
            const auto before = std::find_if(previousTracks.cbegin(), previousTracks.cend(),
                                             [&](const TrackPublication& t) { return t.sid == publication.sid; });
            if (before == previousTracks.cend())
                Q_EMIT q->trackPublished(publication, snapshot);
            else if (before->source != publication.source && publication.subscribed)
                Q_EMIT q->trackSubscribed(publication, snapshot); // received before it was announced
            else if (before->muted != publication.muted) {
                if (publication.muted)
                    Q_EMIT q->trackMuted(publication, snapshot);
                else
                    Q_EMIT q->trackUnmuted(publication, snapshot);
            }
        }
    }

    // Removes a participant with everything played for it and announces each of its tracks, then
    // its departure.
    void removeRemote(const QString& sid)
    {
        const auto it = std::find_if(remotes.begin(), remotes.end(), [&](const RemoteState& r) { return r.participant.sid == sid; });
        if (it == remotes.end())
            return;
        // A copy, because the signals below carry the participant after it has left the list.
        RemoteState removed = *it;
        remotes.erase(it);
        // The participant's playback branches and mixer inputs go with it (not just silenced: a
        // long call would otherwise gather one dead branch per departure).
        if (playback)
            for (const quint64 branch : std::as_const(removed.branches))
                playback->removeBranch(branch);
        // Orphan branches waiting for this sid would never be adopted, so they go too.
        for (auto orphan = orphanBranches.begin(); orphan != orphanBranches.end();) {
            if (orphan.value().first == sid) {
                if (playback)
                    playback->removeBranch(orphan.value().second);
                orphan = orphanBranches.erase(orphan);
            } else {
                ++orphan;
            }
        }
        for (const TrackPublication& publication : std::as_const(removed.participant.tracks)) {
            if (publication.subscribed)
                Q_EMIT q->trackUnsubscribed(publication, removed.participant);
            Q_EMIT q->trackUnpublished(publication, removed.participant);
        }
        // The speaker list is only rebuilt when this participant was in it.
        if (speakerLevels.remove(sid) > 0) {
            rebuildSpeakers();
        }
        Q_EMIT q->participantDisconnected(removed.participant);
    }

    // --- remote audio ---

    void onRemoteTrack(const QString& mid, quint64 branch)
    {
        if (VideoReceiver::isVideoBranch(branch)) {
            onRemoteVideo(mid, branch);
            return;
        }
        // Branch 0 means the handler linked nothing, and a branch playback does not know is not
        // played either.
        if (!branch || !playback || !playback->isAudioBranch(branch)) {
            qCDebug(lcRoom) << "received media on mid" << mid << "that is not played (branch" << branch << ")";
            return;
        }
        const QString msid = subscriber->remoteMsid(mid);
        // Recorded before the track is named, so rebindReusedReceivers() can still replace this
        // branch even if it stays muted below.
        playingByMid.insert(mid, {msid, branch});
        // msid is "stream track". With msid "PA1|TR9 TR9", streamId is "PA1|TR9", trackId is
        // "TR9", the participant is "PA1", and the suffix "TR9" is the track sid. With a stream id
        // of just "PA1", the suffix is empty and trackId or the offer's mid map names the track.
        const QString streamId = msid.section(QLatin1Char(' '), 0, 0);
        const QString trackId = msid.section(QLatin1Char(' '), 1, 1);
        const QString participantSid = streamId.section(QLatin1Char('|'), 0, 0);
        const QString suffix = streamId.section(QLatin1Char('|'), 1);
        QString trackSid;
        if (suffix.startsWith(QLatin1String("TR")))
            trackSid = suffix;
        else if (trackId.startsWith(QLatin1String("TR")))
            trackSid = trackId;
        else
            trackSid = midToTrackSid.value(mid);
        // Media no source can be named for stays muted for good, because nothing could give it a
        // volume.
        if (trackSid.isEmpty()) {
            qCWarning(lcRoom) << "received media without a track id (mid" << mid << "msid" << msid << "); muted";
            playback->setMuted(branch, true);
            return;
        }
        RemoteState* remote = remoteBySid(participantSid);
        // The branch is held muted under its track sid until applyParticipant() adds the
        // participant and calls adoptOrphans().
        if (!remote) {
            // Media may arrive before the participant update that announces it.
            playback->setMuted(branch, true);
            orphanBranches.insert(trackSid, {participantSid, branch});
            return;
        }
        attachBranch(*remote, trackSid, branch);
    }

    // Each entry is erased before attaching, and attachBranch() never touches orphanBranches, so
    // the iteration stays valid.
    void adoptOrphans(const QString& participantSid)
    {
        for (auto it = orphanBranches.begin(); it != orphanBranches.end();) {
            if (it.value().first == participantSid) {
                const QString trackSid = it.key();
                const quint64 branch = it.value().second;
                it = orphanBranches.erase(it);
                if (RemoteState* remote = remoteBySid(participantSid))
                    attachBranch(*remote, trackSid, branch);
            } else {
                ++it;
            }
        }
    }

    // Ties an audio branch to a track of the participant, applies its volume and mute, and marks
    // the track subscribed.
    void attachBranch(RemoteState& remote, const QString& trackSid, quint64 branch)
    {
        remote.branches.insert(trackSid, branch);
        TrackPublication* publication = nullptr;
        for (TrackPublication& track : remote.participant.tracks)
            if (track.sid == trackSid)
                publication = &track;
        // The placeholder's Microphone source gives it the microphone's volume until
        // applyParticipant() learns the real source and reapplies it.
        if (!publication) {
            // Known participant, track not announced yet: keep it silent until it is.
            TrackPublication placeholder;
            placeholder.sid = trackSid;
            placeholder.source = TrackSource::Microphone;
            remote.participant.tracks << placeholder;
            publication = &remote.participant.tracks.last();
        }
        // The gain is set before trackSubscribed, so listeners never hear the track at a wrong
        // volume first.
        applyGain(remote.participant.identity, *publication, branch);
        publication->subscribed = true;
        Q_EMIT q->trackSubscribed(*publication, remote.participant);
    }

    void applyGain(const QString& identity, const TrackPublication& publication, quint64 branch)
    {
        const QString key = volumeKey(identity, publication.source);
        // A source never given a volume plays at 1.0. Detaching mutes the branch without losing
        // the gain.
        playback->setGain(branch, volumes.value(key, 1.0));
        playback->setMuted(branch, detached.contains(key));
    }

    // Sets every attached branch of one identity to its source's current volume and detach state.
    // It does nothing when the identity is unknown or playback is gone.
    void reapply(const QString& identity)
    {
        RemoteState* remote = remoteByIdentity(identity);
        if (!remote || !playback)
            return;
        for (const TrackPublication& publication : std::as_const(remote->participant.tracks))
            if (remote->branches.contains(publication.sid))
                applyGain(identity, publication, remote->branches.value(publication.sid));
    }

    // --- speakers ---

    void onSpeakers(const livekit::SpeakersChanged& changed)
    {
        for (const livekit::SpeakerInfo& speaker : changed.speakers()) {
            const QString sid = qs(speaker.sid());
            RoomParticipant* participant = participantBySid(sid);
            if (!participant || participant->isLocal)
                continue; // the own flag is measured locally
            // The level is kept even for an inactive speaker. Only active ones are entered in
            // speakerLevels for ordering.
            participant->audioLevel = speaker.level();
            if (speaker.active())
                speakerLevels.insert(sid, speaker.level());
            else
                speakerLevels.remove(sid);
            if (participant->speaking != speaker.active()) {
                participant->speaking = speaker.active();
                Q_EMIT q->speakingChanged(*participant, participant->speaking);
            }
        }
        rebuildSpeakers();
    }

    // The own speaking flag comes from the captured microphone rather than from the service's
    // speaker list, so the own ring lights without a round trip. A muted or unpublished
    // microphone never speaks.
    QElapsedTimer sinceLoud;

    // An empty chunk, a muted microphone or none at all turns the flag off; the empty check also
    // avoids dividing by zero.
    void onLocalAudio(const QList<float>& samples)
    {
        const std::optional<TrackPublication> microphone = local.track(TrackSource::Microphone);
        if (!microphone || microphone->muted || samples.isEmpty()) {
            setLocalSpeaking(false, 0.f);
            return;
        }
        double sum = 0;
        for (const float sample : samples)
            sum += double(sample) * sample;
        // RMS of the chunk. 480 samples of 0.02 give 0.02, which is at or above 0.01, so the flag
        // turns on. A following chunk of 0.005 keeps it on only within 400 ms of the last loud
        // chunk.
        const float level = float(std::sqrt(sum / double(samples.size())));
        if (level >= kSpeakingLevel)
            sinceLoud.start();
        const bool speaking = level >= kSpeakingLevel || (local.speaking && sinceLoud.isValid() && sinceLoud.elapsed() < kSpeakingHangoverMs);
        setLocalSpeaking(speaking, level);
    }

    // Stores the level, and on a change of the flag updates speakerLevels, announces the change
    // and rebuilds the speaker list. Before the join there is no sid to announce under.
    void setLocalSpeaking(bool speaking, float level)
    {
        local.audioLevel = level;
        if (local.speaking == speaking || local.sid.isEmpty())
            return;
        local.speaking = speaking;
        if (speaking)
            speakerLevels.insert(local.sid, std::max(level, kSpeakingLevel));
        else
            speakerLevels.remove(local.sid);
        Q_EMIT q->speakingChanged(local, speaking);
        rebuildSpeakers();
    }

    // Rebuilds activeSpeakers from speakerLevels, loudest first, and emits only when the list
    // changed. Sids no longer known are left out.
    void rebuildSpeakers()
    {
        QList<QPair<float, QString>> ordered;
        for (auto it = speakerLevels.cbegin(); it != speakerLevels.cend(); ++it)
            if (RoomParticipant* participant = participantBySid(it.key()))
                ordered << qMakePair(it.value(), participant->identity);
        // Equal levels keep the hash's iteration order, which is not fixed.
        std::stable_sort(ordered.begin(), ordered.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
        QStringList identities;
        for (const auto& entry : ordered)
            identities << entry.second;
        if (identities == activeSpeakers)
            return;
        activeSpeakers = identities;
        Q_EMIT q->activeSpeakersChanged(identities);
    }

    // --- microphone ---

    // Lets go of the microphone while the pipeline runs: the connection's pad is released before
    // the capture branch stops (see PeerTransport::releaseSendPad), so this cannot hang.
    void dropMicrophone()
    {
        // The exchange empties micSendKey, so a second call does not release the same pad again.
        if (publisher)
            publisher->releaseSendPad(std::exchange(micSendKey, {}));
        capture.reset();
        micLinked = false;
    }

    // A failure before the service acknowledged fails the pending publish. Later it unpublishes,
    // and microphoneFailed fires only if a track had actually been published.
    void onMicrophoneFailure(const QString& message)
    {
        qCWarning(lcRoom) << "the microphone stopped:" << message;
        if (publishPromise) {
            failPublish(QStringLiteral("the microphone failed: ") + message);
            return;
        }
        const bool published = local.track(TrackSource::Microphone).has_value();
        q->unpublishMicrophone();
        dropMicrophone(); // also when unpublishMicrophone() had nothing to unpublish
        if (published)
            Q_EMIT q->microphoneFailed(message);
    }

    // The reply is matched to the share, its audio or the microphone by client id. A microphone
    // reply with no pending promise, such as one after the publish timed out, is ignored.
    void onTrackPublished(const livekit::TrackPublishedResponse& published)
    {
        qCDebug(lcRoom) << "track published" << qs(published.cid()) << qs(published.track().sid());
        if (!shareCid.isEmpty() && qs(published.cid()) == shareCid) {
            onShareTrackPublished(published);
            return;
        }
        if (!shareAudioCid.isEmpty() && qs(published.cid()) == shareAudioCid) {
            onShareAudioPublished(published);
            return;
        }
        if (qs(published.cid()) != microphoneCid || !publishPromise)
            return;
        publishTimer.stop();
        TrackPublication publication = publicationFrom(published.track());
        microphoneSid = publication.sid;
        if (publication.name.isEmpty())
            publication.name = QStringLiteral("microphone");
        publication.source = TrackSource::Microphone;
        // The service's muted flag is replaced by the capture's, which setMicrophoneEnabled()
        // keeps current.
        publication.muted = capture && capture->isMuted();
        // Replaces any microphone publication left over, such as a stale one after a rejoin.
        local.tracks.removeIf([](const TrackPublication& t) { return t.source == TrackSource::Microphone; });
        local.tracks << publication;

        micSendKey = local.sid + QLatin1Char('|') + microphoneCid;
        GstPad* sendPad = publisher->requestSendPad(micSendKey);
        // The reference requestSendPad() returns is dropped once linking is done; the link itself
        // keeps the pad in use.
        const bool linked = sendPad && capture->linkTo(sendPad);
        if (sendPad)
            gst_object_unref(sendPad);
        if (!linked) {
            failPublish(QStringLiteral("the microphone could not be linked to the connection"));
            return;
        }
        micLinked = true;
        // The options are only kept for republishing once the publish fully succeeded.
        microphoneOptions = pendingMicrophoneOptions;
        std::optional<QPromise<TrackPublication>> promise = std::exchange(publishPromise, std::nullopt);
        promise->addResult(publication);
        promise->finish();
        Q_EMIT q->localTrackPublished(publication);
        // The new send pad must be negotiated; the offer itself waits for the pad's caps.
        negotiatePublisher();
    }

    // --- screen share ---

    void dropShare()
    {
        if (publisher)
            publisher->releaseSendPad(std::exchange(shareSendKey, {}));
        share.reset();
        if (sharePreview)
            sharePreview->clear();
    }

    // Ignored when the share was stopped or failed before the reply came.
    void onShareTrackPublished(const livekit::TrackPublishedResponse& published)
    {
        if (!sharePromise || !share)
            return;
        shareTimer.stop();
        TrackPublication publication = publicationFrom(published.track());
        shareSid = publication.sid;
        // Forced locally, whatever the service's track info says.
        publication.kind = TrackKind::Video;
        publication.source = TrackSource::ScreenShare;
        local.tracks.removeIf([](const TrackPublication& t) { return t.source == TrackSource::ScreenShare; });
        local.tracks << publication;

        shareSendKey = local.sid + QLatin1Char('|') + shareCid;
        GstPad* sendPad = publisher->requestSendPad(shareSendKey);
        const bool linked = sendPad && share->linkTo(sendPad);
        if (sendPad)
            gst_object_unref(sendPad);
        if (!linked) {
            // The publication was entered before linking, so it is taken out before failShare().
            local.tracks.removeIf([](const TrackPublication& t) { return t.source == TrackSource::ScreenShare; });
            failShare(QStringLiteral("the screen share could not be linked to the connection"));
            return;
        }
        std::optional<QPromise<TrackPublication>> promise = std::exchange(sharePromise, std::nullopt);
        promise->addResult(publication);
        promise->finish();
        Q_EMIT q->localTrackPublished(publication);
        negotiatePublisher();
    }

    // Starts the share's system audio: a second track announced beside the picture. What the
    // other programs play comes through the system's tap, which leaves out the call we play;
    // without one, the output's monitor carries our playback too, and the others hear themselves
    // back. Without anything to read (no tap and no output monitor, an element missing) the share
    // stays video only.
    void startShareAudio(const ScreenShareOptions& options)
    {
        SystemAudioCapture::Options audioOptions;
        audioOptions.sourceOverride = options.audioSourceOverride;
        if (audioOptions.sourceOverride.isEmpty()) {
            audioOptions.tap = SystemAudioTap::create();
            if (!audioOptions.tap) {
                audioOptions.device = SystemAudioCapture::defaultOutputMonitor();
                if (!audioOptions.device.isEmpty())
                    qCInfo(lcRoom) << "no PipeWire: the share's audio is the output's monitor and includes the call we play";
            }
        }
        if (audioOptions.sourceOverride.isEmpty() && !audioOptions.tap && audioOptions.device.isEmpty()) {
            qCInfo(lcRoom) << "no output to take the system audio from; the share is video only";
            return;
        }
        try {
            shareAudio = std::make_unique<SystemAudioCapture>(pipeline->bin(), audioOptions);
        } catch (const std::exception& error) {
            qCWarning(lcRoom) << "the system audio could not be captured:" << error.what() << "; the share is video only";
            return;
        }
        // A separate add-track; onShareAudioPublished() or a refused request response follows,
        // matched by this cid. The share's own future does not wait for it.
        shareAudioCid = QUuid::createUuid().toString(QUuid::WithoutBraces);
        livekit::SignalRequest request;
        livekit::AddTrackRequest* add = request.mutable_add_track();
        add->set_cid(shareAudioCid.toStdString());
        add->set_name("screen_audio");
        add->set_type(livekit::AUDIO);
        add->set_source(livekit::SCREEN_SHARE_AUDIO);
        // Marked stereo and without DTX, both in the request fields and as audio features.
        add->set_stereo(true);
        add->set_disable_dtx(true);
        add->add_audio_features(livekit::TF_STEREO);
        add->add_audio_features(livekit::TF_NO_DTX);
        signal->send(request);
    }

    // Unlike the microphone and the share, the publication is only entered once linking worked, so
    // a failed link has nothing to remove or announce.
    void onShareAudioPublished(const livekit::TrackPublishedResponse& published)
    {
        if (!shareAudio)
            return;
        TrackPublication publication = publicationFrom(published.track());
        publication.kind = TrackKind::Audio;
        publication.source = TrackSource::ScreenShareAudio;
        shareAudioSendKey = local.sid + QLatin1Char('|') + shareAudioCid;
        GstPad* sendPad = publisher->requestSendPad(shareAudioSendKey);
        const bool linked = sendPad && shareAudio->linkTo(sendPad);
        if (sendPad)
            gst_object_unref(sendPad);
        if (!linked) {
            qCWarning(lcRoom) << "the share's system audio could not be linked to the connection";
            dropShareAudio(false);
            // The released pad was added to the publisher, so another offer removes it.
            negotiatePublisher();
            return;
        }
        shareAudioSid = publication.sid;
        local.tracks.removeIf([](const TrackPublication& t) { return t.source == TrackSource::ScreenShareAudio; });
        local.tracks << publication;
        Q_EMIT q->localTrackPublished(publication);
        negotiatePublisher();
    }

    // Stops the share's system audio and forgets its publication (announced when `announce`).
    // True when it was linked to the connection (a renegotiation then tells the service).
    bool dropShareAudio(bool announce)
    {
        const bool linked = !shareAudioSendKey.isEmpty();
        if (publisher && linked)
            publisher->releaseSendPad(shareAudioSendKey);
        shareAudioSendKey.clear();
        shareAudio.reset();
        shareAudioCid.clear();
        shareAudioSid.clear();
        const std::optional<TrackPublication> publication = local.track(TrackSource::ScreenShareAudio);
        local.tracks.removeIf([](const TrackPublication& t) { return t.source == TrackSource::ScreenShareAudio; });
        if (publication && announce)
            Q_EMIT q->localTrackUnpublished(*publication);
        return linked;
    }

    // Fails a share on its way up or one that is ending. Its audio goes first, with a
    // renegotiation when the audio had been linked, then the video's pad and capture, and the
    // pending future fails.
    void failShare(const QString& message)
    {
        qCWarning(lcRoom) << "screen share failed:" << message;
        shareTimer.stop();
        if (dropShareAudio(true))
            negotiatePublisher();
        dropShare();
        shareCid.clear();
        if (std::optional<QPromise<TrackPublication>> promise = std::exchange(sharePromise, std::nullopt)) {
            promise->setException(std::make_exception_ptr(RoomError(message.toStdString())));
            promise->finish();
        }
    }

    // The capture ended by itself or failed: the share ends at once (no last picture stays up as
    // if it were live).
    void onShareEnded(const QString& reason)
    {
        if (sharePromise) {
            failShare(QStringLiteral("the capture ended: ") + reason);
            return;
        }
        if (!share && !local.track(TrackSource::ScreenShare))
            return;
        qCInfo(lcRoom) << "the screen share ended:" << reason;
        q->unpublishScreenShare();
        Q_EMIT q->screenShareEnded(reason);
    }

    // --- remote video ---

    void sendSubscription(const QString& trackSid, bool subscribe)
    {
        if (!signal || trackSid.isEmpty())
            return;
        livekit::SignalRequest request;
        request.mutable_subscription()->add_track_sids(trackSid.toStdString());
        request.mutable_subscription()->set_subscribe(subscribe);
        signal->send(request);
    }

    // Only video with a sid can be subscribed to or shown.
    static bool isShownVideo(const TrackPublication& publication)
    {
        return publication.kind == TrackKind::Video && !publication.sid.isEmpty();
    }

    // The service subscribes us to everything published; video nobody here watches is declined
    // (it would cost bandwidth and decoding for nothing).
    void unsubscribeUnwatchedVideo()
    {
        for (const RemoteState& remote : std::as_const(remotes))
            for (const TrackPublication& publication : remote.participant.tracks)
                if (isShownVideo(publication) && !watchedVideo.contains(volumeKey(remote.participant.identity, publication.source)))
                    sendSubscription(publication.sid, false);
    }

    // Connected to trackPublished in the constructor, so every announced remote video nobody
    // watches is declined as it appears.
    void onRemotePublished(const TrackPublication& publication, const RoomParticipant& participant)
    {
        if (isShownVideo(publication) && !watchedVideo.contains(volumeKey(participant.identity, publication.source)))
            sendSubscription(publication.sid, false);
    }

    // The track a receiving mid carries now; none once the service stopped sending on it (an
    // unsubscribed track's section stays in the session, idle, and may keep its old mapping).
    QString trackSidForMid(const QString& mid) const
    {
        if (subscriber && !subscriber->remoteSends(mid))
            return {};
        const QString msid = subscriber ? subscriber->remoteMsid(mid) : QString();
        const QString streamId = msid.section(QLatin1Char(' '), 0, 0);
        const QString trackId = msid.section(QLatin1Char(' '), 1, 1);
        const QString suffix = streamId.section(QLatin1Char('|'), 1);
        if (suffix.startsWith(QLatin1String("TR")))
            return suffix;
        if (trackId.startsWith(QLatin1String("TR")))
            return trackId;
        return midToTrackSid.value(mid);
    }

    // The mid is recorded even when its track is not watched yet, so watching later can find the
    // branch.
    void onRemoteVideo(const QString& mid, quint64 branch)
    {
        videoBranchByMid.insert(mid, branch);
        attachVideo(trackSidForMid(mid), branch);
    }

    // A receiving mid may be given to another track by a later offer: the branch follows it.
    void refreshVideoMids()
    {
        for (auto it = videoBranchByMid.cbegin(); it != videoBranchByMid.cend(); ++it) {
            const QString trackSid = trackSidForMid(it.key());
            if (trackSid.isEmpty())
                continue; // an idle mid: its track, if shown again, moves to the mid that carries it
            for (auto shown = remoteVideos.cbegin(); shown != remoteVideos.cend(); ++shown)
                if (shown->branch == it.value() && shown.key() != trackSid) {
                    detachVideo(shown.key(), true);
                    break;
                }
            attachVideo(trackSid, it.value());
        }
    }

    // Shows a track's pictures from a branch when the track is known and watched. A track already
    // shown only moves to the new branch.
    void attachVideo(const QString& trackSid, quint64 branch)
    {
        if (trackSid.isEmpty() || !video)
            return;
        if (const auto shown = remoteVideos.find(trackSid); shown != remoteVideos.end()) {
            // Watched again before the service moved the track to another mid: the pictures
            // come from the branch of the mid that carries it now.
            if (shown->branch != branch) {
                video->setTarget(shown->branch, nullptr);
                shown->branch = branch;
                video->setTarget(branch, shown->frames);
                requestKeyFramesUntilShown(shown->frames, branch);
            }
            return;
        }
        for (RemoteState& remote : remotes) {
            for (TrackPublication& publication : remote.participant.tracks) {
                if (publication.sid != trackSid)
                    continue;
                // Unwatched video is left unshown even when it arrives.
                if (!watchedVideo.contains(volumeKey(remote.participant.identity, publication.source)))
                    return;
                RemoteVideo shown;
                shown.identity = remote.participant.identity;
                shown.source = publication.source;
                shown.branch = branch;
                // Owned by the Room; detachVideo() deletes it.
                shown.frames = new VideoFrameSource(q);
                remoteVideos.insert(trackSid, shown);
                video->setTarget(branch, shown.frames);
                requestKeyFramesUntilShown(shown.frames, branch);
                publication.subscribed = true;
                Q_EMIT q->trackSubscribed(publication, remote.participant);
                return;
            }
        }
    }

    // The service asks the sender for a key frame when a subscription starts, but that one may
    // pass before the branch takes pictures: until the first picture decodes, ask again every
    // second. The timer goes with the pictures' source or with a move to another branch.
    void requestKeyFramesUntilShown(VideoFrameSource* frames, quint64 branch)
    {
        // A move to another branch replaces the old timer, so only the current branch is asked.
        delete frames->findChild<QTimer*>(QStringLiteral("keyFrames"), Qt::FindDirectChildrenOnly);
        auto* keyFrames = new QTimer(frames);
        keyFrames->setObjectName(QStringLiteral("keyFrames"));
        keyFrames->start(1000);
        QObject::connect(keyFrames, &QTimer::timeout, frames, [this, keyFrames, frames, branch] {
            // The timer deletes itself at the first picture, or when video has gone with the
            // session.
            if (frames->hasFrame() || !video)
                keyFrames->deleteLater();
            else
                video->requestKeyFrame(branch);
        });
    }

    // Stops showing a track: its pictures go nowhere and its last one is cleared.
    void detachVideo(const QString& trackSid, bool announce)
    {
        const RemoteVideo shown = remoteVideos.take(trackSid);
        if (!shown.frames)
            return;
        if (video)
            video->setTarget(shown.branch, nullptr);
        shown.frames->clear();
        shown.frames->deleteLater();
        if (!announce)
            return;
        if (RemoteState* remote = remoteByIdentity(shown.identity))
            for (TrackPublication& publication : remote->participant.tracks)
                if (publication.sid == trackSid && publication.subscribed) {
                    publication.subscribed = false;
                    Q_EMIT q->trackUnsubscribed(publication, remote->participant);
                }
    }

    // Used only by dropSession(); the mids are forgotten because the branches they fed go with
    // video.
    void dropRemoteVideos()
    {
        const QStringList sids = remoteVideos.keys();
        for (const QString& sid : sids)
            detachVideo(sid, false);
        videoBranchByMid.clear();
    }

    // Drops the capture and its send pad, forgets the cid so a late reply is not matched, and
    // fails the pending future.
    void failPublish(const QString& message)
    {
        qCWarning(lcRoom) << "publish failed:" << message;
        publishTimer.stop();
        dropMicrophone();
        microphoneCid.clear();
        if (std::optional<QPromise<TrackPublication>> promise = std::exchange(publishPromise, std::nullopt)) {
            promise->setException(std::make_exception_ptr(RoomError(message.toStdString())));
            promise->finish();
        }
    }
};

// Timers and internal signal hookups are wired once here and reused by every session. The
// metatypes let publications and participants travel through queued signals.
Room::Room(RoomOptions options, QObject* parent)
    : QObject(parent)
    , d(std::make_unique<Private>(this, std::move(options)))
{
    qRegisterMetaType<TrackPublication>();
    qRegisterMetaType<RoomParticipant>();
    // The timer's single-shot flag is set in start(), before its first use.
    QObject::connect(&d->connectTimer, &QTimer::timeout, this, [this] { d->failConnect(QStringLiteral("timed out")); });
    // The microphone's samples feed the own speaking flag through the same signal offered to users
    // of the room.
    QObject::connect(this, &Room::microphoneAudio, this, [this](const QList<float>& samples, qint64) { d->onLocalAudio(samples); });
    d->reconnectTimer.setSingleShot(true);
    QObject::connect(&d->reconnectTimer, &QTimer::timeout, this, [this] { d->attemptReconnect(); });
    d->shareTimer.setSingleShot(true);
    QObject::connect(&d->shareTimer, &QTimer::timeout, this,
                     [this] { d->failShare(QStringLiteral("the service did not acknowledge the screen share")); });
    QObject::connect(this, &Room::trackPublished, this,
                     [this](const TrackPublication& publication, const RoomParticipant& participant) { d->onRemotePublished(publication, participant); });
    // An unpublished remote track stops being shown without a second trackUnsubscribed;
    // applyParticipant() and removeRemote() have already sent one for it.
    QObject::connect(this, &Room::trackUnpublished, this, [this](const TrackPublication& publication, const RoomParticipant&) {
        d->detachVideo(publication.sid, false);
    });
    d->publishTimer.setSingleShot(true);
    QObject::connect(&d->publishTimer, &QTimer::timeout, this,
                     [this] { d->failPublish(QStringLiteral("the service did not acknowledge the microphone")); });
}

// A room still in a session tells the service it leaves. Every connection from the Room's signals
// is cut before teardown(), so nothing reacts to the state changes it causes.
Room::~Room()
{
    if (d->state != State::Disconnected && d->signal)
        d->signal->leave();
    QObject::disconnect(this, nullptr, nullptr, nullptr);
    d->teardown(std::nullopt);
}

Room::State Room::state() const { return d->state; }

QStringList Room::activeSpeakers() const { return d->activeSpeakers; }

// Only a Disconnected room connects. The promise exists before start(), so a throw, or a failure
// reported during start(), fails this same future.
QFuture<void> Room::connect(const QString& url, const QString& token)
{
    if (d->state != State::Disconnected)
        return QtFuture::makeExceptionalFuture(std::make_exception_ptr(RoomError("the room is already connected")));
    d->connectPromise.emplace();
    d->connectPromise->start();
    QFuture<void> future = d->connectPromise->future();
    try {
        d->start(url, token);
    } catch (const std::exception& error) {
        d->failConnect(QString::fromUtf8(error.what()));
    }
    return future;
}

// Cancelling a connect in progress fails its future instead of emitting disconnected(). From a
// live or rejoining room the service is told and disconnected(ClientInitiated) follows.
void Room::disconnect()
{
    if (d->state == State::Disconnected)
        return;
    if (d->state == State::Connecting) {
        d->failConnect(QStringLiteral("the connect was cancelled"));
        return;
    }
    if (d->signal)
        d->signal->leave();
    d->teardown(DisconnectReason::ClientInitiated);
}

RoomParticipant Room::localParticipant() const { return d->local; }

QList<RoomParticipant> Room::remoteParticipants() const
{
    QList<RoomParticipant> list;
    for (const RemoteState& remote : std::as_const(d->remotes))
        list << remote.participant;
    return list;
}

std::optional<RoomParticipant> Room::remoteParticipant(const QString& identity) const
{
    for (const RemoteState& remote : std::as_const(d->remotes))
        if (remote.participant.identity == identity)
            return remote.participant;
    return std::nullopt;
}

// Starts the capture and sends the add-track request; the future completes in onTrackPublished(),
// or fails through failPublish() on refusal, failure or timeout.
QFuture<TrackPublication> Room::publishMicrophone(const MicrophoneOptions& options)
{
    if (d->state != State::Connected)
        return QtFuture::makeExceptionalFuture<TrackPublication>(std::make_exception_ptr(RoomError("the room is not connected")));
    if (d->publishPromise)
        return QtFuture::makeExceptionalFuture<TrackPublication>(std::make_exception_ptr(RoomError("a microphone publish is already running")));
    // An existing microphone publication is replaced, not duplicated.
    if (hasMicrophonePublication())
        unpublishMicrophone();

    AudioCapture::Options captureOptions;
    captureOptions.deviceId = options.deviceId;
    captureOptions.sourceOverride = options.sourceOverride;
    captureOptions.echoCancellation = options.echoCancellation;
    captureOptions.echoProbeName = d->echoProbeName;
    captureOptions.noiseSuppression = options.noiseSuppression;
    captureOptions.dtx = options.dtx;
    captureOptions.muted = options.startMuted;
    // The capture callback runs on a streaming thread and keeps its own copy of the bridge
    // pointer; the samples are copied before posting.
    gst::GuiBridgePtr bridge = d->bridge;
    try {
        d->capture = std::make_unique<AudioCapture>(d->pipeline->bin(), captureOptions,
                                                    [bridge, room = this](const float* samples, int count, qint64 clockTime) {
                                                        QList<float> copy(samples, samples + count);
                                                        bridge->post([room, copy = std::move(copy), clockTime] {
                                                            Q_EMIT room->microphoneAudio(copy, clockTime);
                                                        });
                                                    });
    } catch (const std::exception& error) {
        return QtFuture::makeExceptionalFuture<TrackPublication>(
            std::make_exception_ptr(RoomError(std::string("the microphone could not be captured: ") + error.what())));
    }

    // The random client id ties the service's reply to this publish.
    d->microphoneCid = QUuid::createUuid().toString(QUuid::WithoutBraces);
    d->pendingMicrophoneOptions = options;
    d->publishPromise.emplace();
    d->publishPromise->start();
    QFuture<TrackPublication> future = d->publishPromise->future();

    livekit::SignalRequest request;
    livekit::AddTrackRequest* add = request.mutable_add_track();
    add->set_cid(d->microphoneCid.toStdString());
    add->set_name(options.trackName.toStdString());
    add->set_type(livekit::AUDIO);
    add->set_source(livekit::MICROPHONE);
    add->set_muted(options.startMuted);
    // Without DTX the request says so twice: as a field and as an audio feature.
    if (!options.dtx) {
        add->set_disable_dtx(true);
        add->add_audio_features(livekit::TF_NO_DTX);
    }
    // Features are announced from what the capture actually runs, not from what was asked for.
    if (d->capture->hasEchoCancellation())
        add->add_audio_features(livekit::TF_ECHO_CANCELLATION);
    if (d->capture->isNoiseSuppressionActive())
        add->add_audio_features(livekit::TF_NOISE_SUPPRESSION);
    d->signal->send(request);
    d->publishTimer.start(kPublishTimeoutMs);
    return future;
}

// Needs both a publication and a running capture. The microphone's saved options are dropped too,
// so a later rejoin does not bring it back.
void Room::unpublishMicrophone()
{
    const std::optional<TrackPublication> publication = d->local.track(TrackSource::Microphone);
    if (!publication || !d->capture)
        return;
    // The sending transceiver goes inactive with the pad and the renegotiation tells the service,
    // which drops the track with its m-line.
    d->dropMicrophone();
    d->setLocalSpeaking(false, 0.f);
    d->microphoneOptions.reset();
    d->microphoneCid.clear();
    d->microphoneSid.clear();
    d->local.tracks.removeIf([](const TrackPublication& t) { return t.source == TrackSource::Microphone; });
    Q_EMIT localTrackUnpublished(*publication);
    d->negotiatePublisher();
}

// While rejoining there is no publication yet, but the republish follows this choice. With a
// publication, the first microphone whose state differs changes, and the service and listeners are
// told.
QFuture<void> Room::setMicrophoneEnabled(bool enabled)
{
    if (!hasMicrophonePublication() && d->microphoneOptions)
        d->republishMuted = !enabled; // rejoining: the republished microphone starts like this
    for (TrackPublication& publication : d->local.tracks) {
        if (publication.source != TrackSource::Microphone || publication.muted == !enabled)
            continue;
        publication.muted = !enabled;
        if (d->capture)
            d->capture->setMuted(!enabled);
        if (!enabled)
            d->setLocalSpeaking(false, 0.f);
        livekit::SignalRequest request;
        request.mutable_mute()->set_sid(publication.sid.toStdString());
        request.mutable_mute()->set_muted(!enabled);
        if (d->signal)
            d->signal->send(request);
        const TrackPublication copy = publication;
        if (enabled)
            Q_EMIT trackUnmuted(copy, d->local);
        else
            Q_EMIT trackMuted(copy, d->local);
        break;
    }
    // Already done when it returns; the service's acknowledgement is not waited for.
    return QtFuture::makeReadyFuture();
}

bool Room::hasMicrophonePublication() const
{
    return d->local.track(TrackSource::Microphone).has_value();
}

void Room::setNoiseSuppressionEnabled(bool enabled)
{
    if (d->capture)
        d->capture->setNoiseSuppressionEnabled(enabled);
}

// The gain is clamped, so 3.5 is stored as 2.0 and -1 as 0.0. It applies at once to any playing
// branch of that identity and later to new ones.
void Room::setParticipantVolume(const QString& identity, double gain, TrackSource source)
{
    d->volumes.insert(volumeKey(identity, source), std::clamp(gain, 0.0, 2.0));
    d->reapply(identity);
}

double Room::participantVolume(const QString& identity, TrackSource source) const
{
    return d->volumes.value(volumeKey(identity, source), 1.0);
}

// Detaching mutes that source's branches locally without changing its volume or telling the
// service.
void Room::setAudioAttached(const QString& identity, TrackSource source, bool attached)
{
    if (attached)
        d->detached.remove(volumeKey(identity, source));
    else
        d->detached.insert(volumeKey(identity, source));
    d->reapply(identity);
}

bool Room::isAudioAttached(const QString& identity, TrackSource source) const
{
    return !d->detached.contains(volumeKey(identity, source));
}

// Same steps as the microphone, with the capture's sent size and codec in the request. A share
// already up or starting is stopped first, and the future completes in onShareTrackPublished().
QFuture<TrackPublication> Room::publishScreenShare(const ScreenShareOptions& options)
{
    if (d->state != State::Connected)
        return QtFuture::makeExceptionalFuture<TrackPublication>(std::make_exception_ptr(RoomError("the room is not connected")));
    if (d->sharePromise)
        return QtFuture::makeExceptionalFuture<TrackPublication>(std::make_exception_ptr(RoomError("a screen share is already starting")));
    if (hasScreenSharePublication() || d->share)
        unpublishScreenShare();

    ScreenShareCapture::Options captureOptions;
    captureOptions.target = options.target;
    captureOptions.preset = options.preset;
    captureOptions.contentHint = options.contentHint;
    captureOptions.codec = options.codec;
    captureOptions.sourceOverride = options.sourceOverride;
    // One preview source per Room, reused by every share and cleared between them.
    if (!d->sharePreview)
        d->sharePreview = new VideoFrameSource(this);
    captureOptions.preview = d->sharePreview;
    gst::GuiBridgePtr bridge = d->bridge;
    try {
        // Called on a streaming thread when the captured stream ends; the end is posted to the
        // Room's thread.
        d->share = std::make_unique<ScreenShareCapture>(d->pipeline->bin(), captureOptions, [bridge, this] {
            bridge->post([this] { d->onShareEnded(QStringLiteral("the captured stream ended")); });
        });
    } catch (const std::exception& error) {
        return QtFuture::makeExceptionalFuture<TrackPublication>(
            std::make_exception_ptr(RoomError(std::string("the screen could not be captured: ") + error.what())));
    }

    d->shareCid = QUuid::createUuid().toString(QUuid::WithoutBraces);
    d->sharePromise.emplace();
    d->sharePromise->start();
    QFuture<TrackPublication> future = d->sharePromise->future();

    const QSize size = d->share->sentSize();
    livekit::SignalRequest request;
    livekit::AddTrackRequest* add = request.mutable_add_track();
    add->set_cid(d->shareCid.toStdString());
    // A surface named in the options becomes the name's second part, for example "screen/monitor",
    // which screenShareSurface() reads back on the receiving side.
    add->set_name((options.surface.isEmpty() ? QStringLiteral("screen") : QStringLiteral("screen/") + options.surface).toStdString());
    add->set_type(livekit::VIDEO);
    add->set_source(livekit::SCREEN_SHARE);
    add->set_width(quint32(size.width()));
    add->set_height(quint32(size.height()));
    livekit::VideoLayer* layer = add->add_layers();
    layer->set_quality(livekit::HIGH);
    layer->set_width(quint32(size.width()));
    layer->set_height(quint32(size.height()));
    layer->set_bitrate(quint32(options.preset.maxBitrate()));
    // The codec the pictures come in, so that the service announces the track with it.
    livekit::SimulcastCodec* codec = add->add_simulcast_codecs();
    codec->set_codec(ScreenShareCapture::codecName(captureOptions.codec).toStdString());
    codec->set_cid(d->shareCid.toStdString());
    d->signal->send(request);
    d->shareTimer.start(kPublishTimeoutMs);
    // The audio track is requested after the video's request, with its own client id.
    if (options.includeAudio)
        d->startShareAudio(options);
    return future;
}

// A share still starting fails its future. Otherwise the audio, the video pad and capture go, the
// service learns through a renegotiation, and the publication is announced as gone.
void Room::unpublishScreenShare()
{
    const std::optional<TrackPublication> publication = d->local.track(TrackSource::ScreenShare);
    if (d->sharePromise) {
        d->failShare(QStringLiteral("the screen share was stopped"));
        return;
    }
    if (!publication && !d->share)
        return;
    d->dropShareAudio(true);
    d->dropShare();
    d->shareCid.clear();
    d->shareSid.clear();
    d->local.tracks.removeIf([](const TrackPublication& t) { return t.source == TrackSource::ScreenShare; });
    if (publication)
        Q_EMIT localTrackUnpublished(*publication);
    d->negotiatePublisher();
}

bool Room::hasScreenSharePublication() const
{
    return d->local.track(TrackSource::ScreenShare).has_value();
}

bool Room::hasScreenShareAudioPublication() const
{
    return d->local.track(TrackSource::ScreenShareAudio).has_value();
}

// The wish is stored by identity and source even when the participant is unknown, so their later
// video obeys it. A change for a known participant subscribes or unsubscribes at once.
void Room::setVideoWatched(const QString& identity, bool watched, TrackSource source)
{
    const QString key = volumeKey(identity, source);
    if (d->watchedVideo.contains(key) == watched)
        return;
    if (watched)
        d->watchedVideo.insert(key);
    else
        d->watchedVideo.remove(key);
    RemoteState* remote = d->remoteByIdentity(identity);
    if (!remote)
        return;
    for (const TrackPublication& publication : std::as_const(remote->participant.tracks)) {
        if (publication.source != source || !Private::isShownVideo(publication))
            continue;
        if (!watched)
            d->detachVideo(publication.sid, true);
        d->sendSubscription(publication.sid, watched);
        // Watching again can find the track already on a mid, when the service kept sending it;
        // its branch is shown at once.
        if (watched)
            for (auto it = d->videoBranchByMid.cbegin(); it != d->videoBranchByMid.cend(); ++it)
                if (d->trackSidForMid(it.key()) == publication.sid)
                    d->attachVideo(publication.sid, it.value());
    }
}

bool Room::isVideoWatched(const QString& identity, TrackSource source) const
{
    return d->watchedVideo.contains(volumeKey(identity, source));
}

// For ourselves there is only the share's preview, while a share exists. For others it is the
// first shown track of that identity and source.
VideoFrameSource* Room::videoFrames(const QString& identity, TrackSource source) const
{
    if (identity == d->local.identity && !identity.isEmpty())
        return source == TrackSource::ScreenShare && d->share ? d->sharePreview : nullptr;
    for (const RemoteVideo& shown : std::as_const(d->remoteVideos))
        if (shown.identity == identity && shown.source == source)
            return shown.frames;
    return nullptr;
}

int Room::receivingVideoCount() const
{
    return int(d->remoteVideos.size());
}

// Counts playback's branches, orphans and muted ones included; 0 between sessions.
int Room::receivingBranchCount() const
{
    return d->playback ? d->playback->branchCount() : 0;
}

} // namespace velmora::voice
