#pragma once

#include "Records.h"

#include <QHash>
#include <QObject>

namespace velmora::messaging {

// Where the member directory of one server stands.
struct DirectoryState {
    QString nextCursor; // null: no further page
    bool loading = false;
    bool operator==(const DirectoryState&) const = default;
};

// The user's servers, the structure of each server that was opened (categories, channels,
// members, the member directory, roles, bot commands), the last voice snapshot of each voice
// channel, and which server and channel are active. Every action replaces what it changes as a
// whole and never calls the service; an action that changes nothing emits nothing.
class ServersStore : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString activeServerId READ activeServerId NOTIFY activeServerChanged)
    Q_PROPERTY(QString activeChannelId READ activeChannelId NOTIFY activeChannelChanged)
    Q_PROPERTY(QString activeTextChannelId READ activeTextChannelId NOTIFY activeChannelChanged)
    Q_PROPERTY(int serverCount READ serverCount NOTIFY serversChanged)

public:
    using QObject::QObject;

    const QList<Server>& servers() const { return m_servers; }
    int serverCount() const { return int(m_servers.size()); }
    const Server* server(const QString& serverId) const;
    QString activeServerId() const { return m_activeServerId; }
    QString activeChannelId() const { return m_activeChannelId; }
    QString activeTextChannelId() const { return m_activeTextChannelId; }
    QList<ChannelCategory> categories(const QString& serverId) const { return m_categories.value(serverId); }
    QList<Channel> channels(const QString& serverId) const { return m_channels.value(serverId); }
    bool hasStructure(const QString& serverId) const { return m_channels.contains(serverId); }
    const Channel* channel(const QString& channelId) const;
    QList<ServerMember> members(const QString& serverId) const { return m_members.value(serverId); }
    bool hasMembers(const QString& serverId) const { return m_members.contains(serverId); }
    QList<ServerMember> memberDirectory(const QString& serverId) const { return m_directory.value(serverId); }
    DirectoryState memberDirectoryState(const QString& serverId) const { return m_directoryState.value(serverId); }
    QList<Role> roles(const QString& serverId) const { return m_roles.value(serverId); }
    QList<BotCommand> commands(const QString& serverId) const { return m_commands.value(serverId); }
    // The last known participants of a voice channel.
    QList<VoiceParticipant> voiceParticipants(const QString& channelId) const { return m_voice.value(channelId); }

    void setServers(const QList<Server>& servers);
    void addServer(const Server& server);
    void updateServer(const Server& server);
    void removeServer(const QString& serverId);
    // Also points both active channel ids at the first text channel of the cached list, or none.
    void setActiveServer(const QString& serverId);
    void setCategories(const QString& serverId, const QList<ChannelCategory>& categories);
    void setChannels(const QString& serverId, const QList<Channel>& channels);
    void setMembers(const QString& serverId, const QList<ServerMember>& members);
    void setRoles(const QString& serverId, const QList<Role>& roles);
    void setCommands(const QString& serverId, const QList<BotCommand>& commands);
    void setMemberDirectoryPage(const QString& serverId, const MemberDirectoryPage& page);
    // Members already listed are replaced in place, new ones appended; an empty page changes nothing.
    void appendMemberDirectoryPage(const QString& serverId, const MemberDirectoryPage& page);
    void setMemberDirectoryLoading(const QString& serverId, bool loading);
    void updateMemberRoles(const QString& serverId, const QString& userId, const QStringList& roleIds);
    void updateMemberMute(const QString& serverId, const QString& userId, bool isMuted);
    void updateMemberTextMute(const QString& serverId, const QString& userId, bool isTextMuted);
    void updateMemberTimeout(const QString& serverId, const QString& userId, const QString& timedOutUntil);
    void updateMemberMentionsEnabled(const QString& serverId, const QString& userId, bool enabled);
    // In every server.
    void updateMemberStatus(const QString& userId, const QString& status);
    // displayName, avatarUrl and, when given, username.
    void updateMemberProfile(const QString& userId, const QJsonObject& patch);
    void setActiveChannel(const QString& channelId);
    void setActiveTextChannel(const QString& channelId);
    // Replaces the participant snapshot of one voice channel.
    void setVoiceParticipants(const QString& channelId, const QList<VoiceParticipant>& participants);
    void reset();

    // The first text channel of a server in the service's order, or null.
    QString firstTextChannelId(const QString& serverId) const;

Q_SIGNALS:
    void serversChanged();
    void activeServerChanged();
    void activeChannelChanged();
    void structureChanged(const QString& serverId); // categories or channels
    void membersChanged(const QString& serverId);
    void directoryChanged(const QString& serverId);
    void rolesChanged(const QString& serverId);
    void commandsChanged(const QString& serverId);
    void voiceChanged(const QString& channelId);

private:
    template<typename Apply>
    void updateMember(const QString& serverId, const QString& userId, Apply apply);

    QList<Server> m_servers;
    QString m_activeServerId;
    QString m_activeChannelId;
    QString m_activeTextChannelId;
    QHash<QString, QList<ChannelCategory>> m_categories;
    QHash<QString, QList<Channel>> m_channels;
    QHash<QString, QList<ServerMember>> m_members;
    QHash<QString, QList<ServerMember>> m_directory;
    QHash<QString, DirectoryState> m_directoryState;
    QHash<QString, QList<Role>> m_roles;
    QHash<QString, QList<BotCommand>> m_commands;
    QHash<QString, QList<VoiceParticipant>> m_voice;
};

} // namespace velmora::messaging
