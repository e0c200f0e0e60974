#pragma once

#include "VoiceRecords.h"
#include "livekit/Room.h"

#include <QFuture>
#include <QHash>
#include <QJsonValue>
#include <QObject>
#include <QPointer>
#include <QPromise>

#include <functional>
#include <memory>
#include <vector>

namespace velmora::core {
class ClientContext;
}

namespace velmora::voice {

class VoiceStore;

// The user's one voice session: joins a voice channel or a conversation call with a grant from the
// service, connects the media room, publishes the microphone, keeps the live participant list from
// room events, plays the others with their per-member volumes, and applies mute, deafen,
// push-to-talk and server mute. Runs on the GUI thread; the room hands everything over as signals.
class VoiceEngine : public QObject {
    Q_OBJECT

public:
    // What the engine asks the servers side: the server a channel belongs to (empty: unknown) and
    // whether the signed-in user is server-muted in a server.
    struct ServerLookup {
        std::function<QString(const QString& channelId)> serverOfChannel;
        std::function<bool(const QString& serverId)> isSelfServerMuted;
    };

    VoiceEngine(core::ClientContext& client, VoiceStore& store, ServerLookup servers, QObject* parent = nullptr);
    ~VoiceEngine() override;

    // Media options of every room this engine creates: where remote audio plays and what the
    // microphone captures (the settings' device and noise suppression are filled in at join).
    void setMediaOptions(RoomOptions room, MicrophoneOptions microphone);
    const MicrophoneOptions& microphoneOptions() const { return m_microphoneOptions; }

    // Both finish when the join ended, joined or not; failures are handled (toast, cleanup).
    Q_INVOKABLE QFuture<void> joinVoiceChannel(const QString& channelId);
    QFuture<void> joinConversationVoice(const QString& conversationId);
    // Leaving a channel, a call or whatever is active is one operation.
    Q_INVOKABLE void leaveActiveVoiceSession();
    void leaveVoiceChannel() { leaveActiveVoiceSession(); }
    void leaveConversationVoice() { leaveActiveVoiceSession(); }

    Q_INVOKABLE QFuture<void> toggleMute();
    Q_INVOKABLE QFuture<void> toggleDeafen();
    QFuture<void> applyPushToTalkState(bool pressed);
    // After the hub stored the user's new server mute of serverId.
    QFuture<void> syncServerVoiceMuteState(const QString& serverId, bool isMuted);

    // Hub events about voice.
    void onVoiceStateChanged(const QJsonObject& payload);
    void onConversationVoiceStateChanged(const QJsonObject& payload);
    void onVoiceChannelMoveRequested(const QJsonObject& payload);

    // Derived values.
    QString serverOfChannel(const QString& channelId) const;
    bool isServerMutedHere() const;
    bool desiredMicrophoneEnabled() const;
    // Playback gain of a remote participant: 0 when locally muted, else the member volume / 100
    // (100 when unset); always 1.0 outside a server channel.
    double participantVolume(const QString& userId) const;

    Room* currentRoom() const { return m_room; }
    // Rebuilds the share list (local first, then the remote participants in the room's order) and
    // the participants' sharing flags from the room.
    void syncScreenShares();
    // true / false once applied to the room, empty while unknown.
    std::optional<bool> appliedMicrophoneEnabled() const { return m_appliedMicrophoneEnabled; }

private:
    using GrantRequest = std::function<QFuture<QJsonValue>()>;
    QFuture<void> joinVoiceRoom(const QString& scope, const QString& roomId, GrantRequest requestGrant,
                                const QString& failureKey);
    void onGrant(int generation, const QString& scope, const QString& roomId, const QJsonValue& answer,
                 const QString& failureKey);
    void onConnected(int generation, const QString& scope, const QString& roomId, const QString& failureKey);
    void publishMicrophone(int generation, const QString& failureKey);
    void addRemoteParticipants(int generation);
    void failJoin(int generation, const QString& scope, const QString& roomId, const QString& failureKey);
    void finishJoin(int generation);
    bool isCurrent(int generation) const { return generation == m_generation && m_room; }

    void subscribeRoomEvents(Room* room);
    // The microphone is gone from the room without the engine asking (failure, the service
    // unpublished it): the user shows muted, and the applied state follows.
    void onMicrophoneLost();
    void onRoomDisconnected();
    void teardownRoom();
    void resetInputState();
    void sendLeave(const QString& scope, const QString& roomId);

    VoiceParticipant mapParticipant(const RoomParticipant& participant) const;
    void addRoomParticipant(const RoomParticipant& participant);
    void refreshFlags(const RoomParticipant& participant);
    void setSelfMutedNotSpeaking();
    void setRemoteAudio(const QString& identity, bool attached);
    void applyVolume(const QString& identity);
    void applyAllVolumes();
    QString currentUserId() const;

    QFuture<void> syncMicrophoneEnabled();
    void runMicrophoneSync();
    QFuture<void> applyMicrophoneEnabled(bool enabled);

    core::ClientContext& m_client;
    VoiceStore& m_store;
    ServerLookup m_servers;
    RoomOptions m_roomOptions;
    MicrophoneOptions m_microphoneOptions;

    QPointer<Room> m_room;
    int m_generation = 0;
    std::vector<std::pair<int, std::shared_ptr<QPromise<void>>>> m_joinWaiters;
    bool m_manualMutePreference = false;
    bool m_pushToTalkPressed = false;
    std::optional<bool> m_appliedMicrophoneEnabled;
    // Server mutes reported by the hub during this session (server id → muted): they hold even
    // when the member list that normally carries the flag is not loaded.
    QHash<QString, bool> m_reportedServerMutes;
    bool m_pendingMicrophoneSync = false;
    bool m_microphoneSyncRunning = false;
    std::vector<std::shared_ptr<QPromise<void>>> m_microphoneSyncWaiters;
};

} // namespace velmora::voice
