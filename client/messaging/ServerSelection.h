#pragma once

#include "Records.h"

#include <QFuture>
#include <QJsonArray>
#include <QObject>

#include <functional>

namespace velmora::core {
class ClientContext;
}

namespace velmora::messaging {

class ServersStore;

// Which server and channel are open, and the one way a server's structure is (re)loaded: nine
// requests in parallel that succeed or fail together. Also applies the server events of the hub.
class ServerSelection : public QObject {
    Q_OBJECT

public:
    // What other parts of the client do around a selection; each is optional.
    struct Hooks {
        std::function<void()> stopScreenShare;
        std::function<void(const QString& serverId)> joinServerGroup;
        std::function<void(const QString& serverId)> leaveServerGroup;
        // The server's text channels and their read states (a channel without one reads as read).
        std::function<void(const QStringList& textChannelIds, const QJsonArray& readStates)> applyReadStates;
        std::function<void(const QString& channelId)> clearUnread;
        std::function<void(const QString& channelId)> joinVoice;
        // The voice channel the user is connected to, or empty; leaveVoice disconnects.
        std::function<QString()> connectedVoiceChannel;
        std::function<void()> leaveVoice;
        // The owner of voice participants: takes a loaded server's voice state (entries of
        // channelId + participants) for all its voice channels, and the hub's VoiceStateChanged.
        // Without one, the servers store keeps the snapshots itself.
        std::function<void(const QStringList& voiceChannelIds, const QJsonArray& voiceState)> applyVoiceState;
        std::function<void(const QJsonObject& payload)> applyVoiceStateChanged;
    };

    ServerSelection(core::ClientContext& client, ServersStore& store, QObject* parent = nullptr);
    Hooks& hooks() { return m_hooks; }

    // Opens a server: the server workspace, the active ids, the hub group, then the structure with
    // the active ids repaired against it. Finishes when the structure is in (or failed to load).
    QFuture<void> selectServer(const QString& serverId);
    Q_INVOKABLE void openServer(const QString& serverId) { selectServer(serverId); }
    Q_INVOKABLE void selectChannel(const QString& channelId);

    // The server record, categories, channels, members, the first directory page, read states,
    // roles, bot commands and voice state; applied only when all nine arrived. Answers the channels.
    QFuture<QList<Channel>> loadServerSnapshot(const QString& serverId);
    // loadServerSnapshot, then, for the active server only, the active ids repaired (an empty
    // active channel stays empty).
    QFuture<void> resyncServer(const QString& serverId);

    // Server events of the hub (a removed server goes straight to the store).
    void onStructureChanged(const QString& serverId); // ChannelLayoutChanged, ServerRolesChanged, ServerMembersChanged, ServerUpdated
    void onPresenceChanged(const QJsonObject& payload);
    void onUserProfileUpdated(const QJsonObject& payload);
    void onServerMuteStateChanged(const QJsonObject& payload);
    void onServerTextMuteStateChanged(const QJsonObject& payload);
    void onServerTimeoutStateChanged(const QJsonObject& payload);
    void onVoiceStateChanged(const QJsonObject& payload);

private:
    // Points the active ids at channels of the list: selection (an empty active channel is set
    // too) or resync (an empty active channel stays empty).
    void repairActiveIds(const QList<Channel>& channels, bool fillEmptyActiveChannel);
    QString currentUserId() const;

    core::ClientContext& m_client;
    ServersStore& m_store;
    Hooks m_hooks;
};

} // namespace velmora::messaging
