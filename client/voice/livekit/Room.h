#pragma once

#include <QFuture>
#include <QHash>
#include <QList>
#include <QMetaType>
#include <QObject>
#include <QString>
#include <QStringList>

#include "screen/ScreenCapture.h"
#include "screen/ScreenSharePresets.h"

#include <memory>
#include <optional>
#include <stdexcept>

namespace velmora::voice {

// Why connecting, publishing or another room call failed (the future's exception).
class RoomError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Where a track comes from (the media service's own numbering).
enum class TrackSource { Unknown = 0, Camera = 1, Microphone = 2, ScreenShare = 3, ScreenShareAudio = 4 };
enum class TrackKind { Audio = 0, Video = 1, Data = 2 };
// A participant's connection rating; Unknown until the service reports one.
enum class ConnectionQuality { Poor = 0, Good = 1, Excellent = 2, Lost = 3, Unknown = 4 };
// Why the room ended (the media service's numbering; ClientInitiated after leave()).
enum class DisconnectReason {
    Unknown = 0,
    ClientInitiated = 1,
    DuplicateIdentity = 2,
    ServerShutdown = 3,
    ParticipantRemoved = 4,
    RoomDeleted = 5,
    StateMismatch = 6,
    JoinFailure = 7,
    Migration = 8,
    SignalClose = 9,
    RoomClosed = 10,
    ConnectionTimeout = 14,
    MediaFailure = 15,
};

// One published track as the room knows it.
struct TrackPublication {
    QString sid;      // "TR_…"; empty for a local track the service has not acknowledged yet
    QString name;
    TrackKind kind = TrackKind::Audio;
    TrackSource source = TrackSource::Unknown;
    bool muted = false;
    bool subscribed = false; // remote tracks: media is arriving and attached to the mixer
    QString mimeType;        // "audio/opus", "video/VP8", "video/H264"; as the service states it
};

// A participant (local or remote), a value snapshot.
struct RoomParticipant {
    QString sid;      // "PA_…", new on every join
    QString identity; // stable: the user id
    QString name;     // display name; may be empty
    bool isLocal = false;
    bool speaking = false;
    float audioLevel = 0.f;
    ConnectionQuality connectionQuality = ConnectionQuality::Unknown;
    QList<TrackPublication> tracks;

    // A microphone publication that is not muted.
    bool isMicrophoneEnabled() const;
    std::optional<TrackPublication> track(TrackSource source) const;
};

// How the microphone is captured and published.
struct MicrophoneOptions {
    QString deviceId;               // capture device; empty = the system default
    bool noiseSuppression = true;   // RNNoise on the outgoing audio (bypassed when it cannot start)
    bool echoCancellation = true;   // used when the platform's processing element exists
    bool dtx = true;                // discontinuous transmission
    QString trackName = QStringLiteral("microphone");
    bool startMuted = false;
    // Replaces only the capture source element (a GStreamer launch description producing raw
    // audio, e.g. "audiotestsrc is-live=true freq=440" or "filesrc location=x.wav ! wavparse").
    QString sourceOverride;
};

// How a screen share is captured and published.
struct ScreenShareOptions {
    CaptureTarget target;
    ScreenSharePreset preset;
    QString contentHint; // "text", "detail" or "motion"; empty = the preset's rule
    // VP8 unless asked otherwise: with OpenH264, the H.264 encoder Debian ships, a 1080p30 share
    // costs more processor time than with VP8 (it needs a quarter of the bits).
    VideoCodec codec = VideoCodec::Vp8;
    // What is shared: "window", "monitor" or "browser"; sent in the track's name so that everyone
    // can label the share.
    QString surface;
    // Replaces only the capture source (a launch description producing raw video, e.g.
    // "videotestsrc is-live=true pattern=ball").
    QString sourceOverride;
    // Publish what the computer plays beside the picture, as a second (Opus, stereo) track. It is
    // read from the default output's monitor; without one the share goes on as video only.
    bool includeAudio = false;
    // Replaces that audio source (a launch description producing raw audio, e.g.
    // "audiotestsrc is-live=true freq=880").
    QString audioSourceOverride;
};

// The surface a screen-share publication's name states ("screen/window" → "window"); empty when
// it states none.
QString screenShareSurface(const TrackPublication& publication);

class VideoFrameSource;

// Room-wide settings, fixed at construction.
struct RoomOptions {
    // Pause video layers nobody watches. Always sent; kept for callers that state it.
    bool dynacast = true;
    bool autoSubscribe = true;
    // Where the mixed remote audio goes: a GStreamer launch description of one sink element.
    // Empty = "pulsesink". "appsink" delivers the mixed audio through Room::mixedAudio instead.
    QString playbackSink;
    QString clientVersion = QStringLiteral(VELMORA_VERSION);
};

// A room of the media service: signalling over one WebSocket, one peer connection to publish and
// one to receive, remote audio mixed through one graph with a gain per participant.
// Lives on the GUI thread; every signal is emitted there.
class Room : public QObject {
    Q_OBJECT
public:
    // Reconnecting: the session was lost while connected (signalling socket dropped, a peer
    // connection failed, or the service asked for it) and the room is joining the same room again
    // with back-off. It ends in Connected (reconnected()) or, when it gives up, Disconnected
    // (disconnected() with the reason of the last failure).
    enum class State { Disconnected, Connecting, Connected, Reconnecting };
    Q_ENUM(State)

    explicit Room(RoomOptions options = {}, QObject* parent = nullptr);
    ~Room() override;

    State state() const;

    // Joins with a server URL (ws/wss/http/https) and an access token. Resolves once the join is
    // answered and the receiving connection is up; fails with RoomError (refused token, server gone,
    // time-out). A failed connect leaves the room Disconnected without emitting disconnected().
    QFuture<void> connect(const QString& url, const QString& token);
    // Leaves: tells the service, closes both connections; emits disconnected(ClientInitiated).
    // Nothing when already disconnected.
    void disconnect();

    RoomParticipant localParticipant() const;
    QList<RoomParticipant> remoteParticipants() const;
    std::optional<RoomParticipant> remoteParticipant(const QString& identity) const;
    // Identities of the active speakers, loudest first (may include the local participant).
    QStringList activeSpeakers() const;

    // --- local participant ---
    // Captures and publishes the microphone as Opus (AddTrack → acknowledgement → offer/answer).
    // Resolves with the publication once the service acknowledged it. One microphone at a time:
    // publishing again replaces the capture (same publication).
    QFuture<TrackPublication> publishMicrophone(const MicrophoneOptions& options = {});
    // Unpublishes and stops the capture. Nothing when not published.
    void unpublishMicrophone();
    // Mute/unmute the published microphone: tells the service and stops/starts sending audio.
    // Resolves at once when there is no microphone publication (nothing to do).
    QFuture<void> setMicrophoneEnabled(bool enabled);
    bool hasMicrophonePublication() const;
    // RNNoise on or off on the running capture without republishing.
    void setNoiseSuppressionEnabled(bool enabled);

    // Captures the target and publishes it as a VP8 screen-share track (AddTrack → acknowledgement
    // → offer/answer), capped to the preset's size, frame rate and bit rate. Resolves with the
    // publication once the service acknowledged it. One share at a time: publishing again replaces
    // it (a new publication). Fails with RoomError when the target cannot be captured.
    QFuture<TrackPublication> publishScreenShare(const ScreenShareOptions& options);
    // With ScreenShareOptions::includeAudio the system audio is published as well, once the
    // service acknowledges it (localTrackPublished() with the screen-share-audio source); a share
    // whose audio cannot be captured or is refused goes on without it.
    // Unpublishes the share and its audio and stops the capture. Nothing when not sharing.
    void unpublishScreenShare();
    bool hasScreenSharePublication() const;
    bool hasScreenShareAudioPublication() const;

    // --- remote video ---
    // Remote screen shares are received only while watched: watching subscribes to the
    // participant's share (the service starts forwarding it), not watching unsubscribes.
    void setVideoWatched(const QString& identity, bool watched, TrackSource source = TrackSource::ScreenShare);
    bool isVideoWatched(const QString& identity, TrackSource source = TrackSource::ScreenShare) const;
    // The pictures of a participant's video of that source while it is received; nullptr
    // otherwise. Owned by the room; valid until trackUnsubscribed() for it. For the local
    // participant: the preview of the own screen share while it is captured.
    VideoFrameSource* videoFrames(const QString& identity, TrackSource source = TrackSource::ScreenShare) const;
    int receivingVideoCount() const;

    // --- remote audio ---
    // Gain 0..2.0 (clamped) of a remote participant's audio of that source in the mix.
    void setParticipantVolume(const QString& identity, double gain, TrackSource source = TrackSource::Microphone);
    double participantVolume(const QString& identity, TrackSource source = TrackSource::Microphone) const;
    // Attach (play) or detach (silence, keep receiving) a remote participant's audio of that source.
    void setAudioAttached(const QString& identity, TrackSource source, bool attached);
    bool isAudioAttached(const QString& identity, TrackSource source) const;
    // Receiving branches in the mix (one per remote track that arrived, until it goes away).
    int receivingBranchCount() const;

Q_SIGNALS:
    void stateChanged(velmora::voice::Room::State state);
    void connected();
    void disconnected(velmora::voice::DisconnectReason reason);
    // The session was lost and the room started rejoining it; remote participants stay listed.
    void reconnecting();
    // Back in the room after reconnecting(); the microphone is being published again (with the mute
    // state it had) and remote audio is re-attached as it arrives.
    void reconnected();

    void participantConnected(const velmora::voice::RoomParticipant& participant);
    void participantDisconnected(const velmora::voice::RoomParticipant& participant);
    // Identities of the active speakers, loudest first.
    void activeSpeakersChanged(const QStringList& identities);
    // A participant's speaking flag changed (local or remote). The local flag is measured from the
    // published microphone here; remote flags come from the service's speaker list.
    void speakingChanged(const velmora::voice::RoomParticipant& participant, bool speaking);

    void trackMuted(const velmora::voice::TrackPublication& publication, const velmora::voice::RoomParticipant& participant);
    void trackUnmuted(const velmora::voice::TrackPublication& publication, const velmora::voice::RoomParticipant& participant);
    void localTrackPublished(const velmora::voice::TrackPublication& publication);
    void localTrackUnpublished(const velmora::voice::TrackPublication& publication);
    void trackPublished(const velmora::voice::TrackPublication& publication, const velmora::voice::RoomParticipant& participant);
    void trackUnpublished(const velmora::voice::TrackPublication& publication, const velmora::voice::RoomParticipant& participant);
    void trackSubscribed(const velmora::voice::TrackPublication& publication, const velmora::voice::RoomParticipant& participant);
    void trackUnsubscribed(const velmora::voice::TrackPublication& publication, const velmora::voice::RoomParticipant& participant);
    void connectionQualityChanged(velmora::voice::ConnectionQuality quality, const velmora::voice::RoomParticipant& participant);

    // Only with RoomOptions::playbackSink = "appsink": the mixed remote audio (48 kHz mono float),
    // with the clock time (system monotonic clock) at which its first sample is rendered, in ns.
    void mixedAudio(const QList<float>& samples, qint64 clockTimeNs);
    // The raw captured microphone (48 kHz mono float, 10 ms chunks, before noise suppression and
    // mute), with the clock time of its first sample in nanoseconds (for level meters).
    void microphoneAudio(const QList<float>& samples, qint64 clockTimeNs);
    // The published microphone stopped on its own (device gone, source error): the room has
    // unpublished it already; localTrackUnpublished() came first.
    void microphoneFailed(const QString& reason);
    // The own screen share stopped on its own (the shared window closed, the desktop ended the
    // stream, a capture error): the room has unpublished it already; localTrackUnpublished() came
    // first.
    void screenShareEnded(const QString& reason);
    // The media service muted or unmuted our microphone (applied already; trackMuted() or
    // trackUnmuted() came first).
    void microphoneMutedByService(bool muted);

private:
    class Private;
    friend class Private;
    std::unique_ptr<Private> d;
};

} // namespace velmora::voice

Q_DECLARE_METATYPE(velmora::voice::TrackPublication)
Q_DECLARE_METATYPE(velmora::voice::RoomParticipant)
