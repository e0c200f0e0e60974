/*
 * Caches the user's server list, the per-server data (categories, channels, members, member
 * directory, roles, bot commands) keyed by server id, voice participants keyed by channel id, and
 * the active server and channel ids. Every setter first compares the incoming value with the
 * stored one through setServers or replaceEntry, so a signal fires only when the data really
 * differs. removeServer and reset remove dependent entries in several maps and then clear the
 * active selection. setActiveServer picks its channel from the cached channel list, so setChannels
 * must run for that server before it can select anything.
 */
#include "ServersStore.h"

#include <QSet>

namespace velmora::messaging {

namespace {

// Replaces a map entry; true when something changed.
template<typename T>
bool replaceEntry(QHash<QString, T>& map, const QString& key, const T& value)
{
    // A missing key always counts as a change, even when the new value is an empty list, so
    // setting an empty list for an unknown key inserts it and returns true.
    const auto it = map.constFind(key);
    if (it != map.constEnd() && *it == value)
        return false;
    map.insert(key, value);
    return true;
}

} // namespace

const Server* ServersStore::server(const QString& serverId) const
{
    // Linear scan; the pointer refers into m_servers, so it must not be kept across a call that
    // replaces that list.
    for (const Server& s : m_servers)
        if (s.id == serverId)
            return &s;
    return nullptr;
}

const Channel* ServersStore::channel(const QString& channelId) const
{
    // Scans the channel lists of every server in hash order, which is unspecified, so if two
    // servers held the same channel id either could be returned.
    for (const QList<Channel>& list : m_channels)
        for (const Channel& c : list)
            if (c.id == channelId)
                return &c;
    return nullptr;
}

QString ServersStore::firstTextChannelId(const QString& serverId) const
{
    // An unknown or not yet loaded server yields an empty list, and the result is then a null
    // QString.
    for (const Channel& c : m_channels.value(serverId))
        if (c.isText())
            return c.id;
    return {};
}

void ServersStore::setServers(const QList<Server>& servers)
{
    // QList equality compares element by element, so a reordered list counts as a change.
    if (m_servers == servers)
        return;
    m_servers = servers;
    Q_EMIT serversChanged();
}

void ServersStore::addServer(const Server& server)
{
    // A server whose id is already listed is ignored without any signal.
    if (this->server(server.id))
        return;
    QList<Server> next = m_servers;
    next.append(server);
    setServers(next);
}

void ServersStore::updateServer(const Server& server)
{
    // Every entry with the id is replaced; an unknown id leaves the copy equal, so setServers
    // emits nothing.
    QList<Server> next = m_servers;
    for (Server& s : next)
        if (s.id == server.id)
            s = server;
    setServers(next);
}

void ServersStore::removeServer(const QString& serverId)
{
    QList<Server> next = m_servers;
    next.removeIf([&](const Server& s) { return s.id == serverId; });
    // Voice entries are keyed by channel id, so they are found through this server's cached
    // channel list, which is why this runs before that list is removed below. Voice entries for
    // channels missing from the list stay.
    for (const Channel& c : m_channels.value(serverId))
        if (m_voice.remove(c.id))
            Q_EMIT voiceChanged(c.id);
    // QHash::remove returns a count; adding the counts instead of using || makes both removals
    // run.
    const bool hadStructure = m_categories.remove(serverId) + m_channels.remove(serverId) > 0;
    const bool hadMembers = m_members.remove(serverId);
    const bool hadDirectory = m_directory.remove(serverId) + m_directoryState.remove(serverId) > 0;
    const bool hadRoles = m_roles.remove(serverId);
    const bool hadCommands = m_commands.remove(serverId);
    // The server list and all maps are updated before the per-server signals, so slots that read
    // the store already see the server gone.
    setServers(next);
    if (hadStructure)
        Q_EMIT structureChanged(serverId);
    if (hadMembers)
        Q_EMIT membersChanged(serverId);
    if (hadDirectory)
        Q_EMIT directoryChanged(serverId);
    if (hadRoles)
        Q_EMIT rolesChanged(serverId);
    if (hadCommands)
        Q_EMIT commandsChanged(serverId);
    // QString::clear leaves a null id, matching the unset state that reset also uses.
    if (m_activeServerId == serverId) {
        m_activeServerId.clear();
        Q_EMIT activeServerChanged();
        if (!m_activeChannelId.isNull() || !m_activeTextChannelId.isNull()) {
            m_activeChannelId = QString();
            m_activeTextChannelId = QString();
            Q_EMIT activeChannelChanged();
        }
    }
}

void ServersStore::setActiveServer(const QString& serverId)
{
    // Computed from the cached channels before anything changes; with no cached channels it is
    // null, and both channel ids are then cleared.
    const QString first = firstTextChannelId(serverId);
    if (m_activeServerId != serverId) {
        m_activeServerId = serverId;
        Q_EMIT activeServerChanged();
    }
    // Even for the already active server this moves both ids back to the first text channel; one
    // activeChannelChanged covers both.
    if (m_activeChannelId != first || m_activeTextChannelId != first) {
        m_activeChannelId = first;
        m_activeTextChannelId = first;
        Q_EMIT activeChannelChanged();
    }
}

void ServersStore::setCategories(const QString& serverId, const QList<ChannelCategory>& categories)
{
    if (replaceEntry(m_categories, serverId, categories))
        Q_EMIT structureChanged(serverId);
}

void ServersStore::setChannels(const QString& serverId, const QList<Channel>& channels)
{
    if (replaceEntry(m_channels, serverId, channels))
        Q_EMIT structureChanged(serverId);
}

void ServersStore::setMembers(const QString& serverId, const QList<ServerMember>& members)
{
    if (replaceEntry(m_members, serverId, members))
        Q_EMIT membersChanged(serverId);
}

void ServersStore::setRoles(const QString& serverId, const QList<Role>& roles)
{
    if (replaceEntry(m_roles, serverId, roles))
        Q_EMIT rolesChanged(serverId);
}

void ServersStore::setCommands(const QString& serverId, const QList<BotCommand>& commands)
{
    if (replaceEntry(m_commands, serverId, commands))
        Q_EMIT commandsChanged(serverId);
}

void ServersStore::setMemberDirectoryPage(const QString& serverId, const MemberDirectoryPage& page)
{
    // Both replacements run before the test, so the list and the state are always stored; loading
    // is reset to false and a null cursor means no further page.
    const bool list = replaceEntry(m_directory, serverId, page.members);
    const bool state = replaceEntry(m_directoryState, serverId, DirectoryState{page.nextCursor, false});
    if (list || state)
        Q_EMIT directoryChanged(serverId);
}

void ServersStore::appendMemberDirectoryPage(const QString& serverId, const MemberDirectoryPage& page)
{
    // Merges by userId, keeping positions: a directory [A, B] and a page [B', C] give [A, B', C].
    QList<ServerMember> merged = m_directory.value(serverId);
    for (const ServerMember& incoming : page.members) {
        auto existing = std::find_if(merged.begin(), merged.end(),
                                     [&](const ServerMember& m) { return m.userId == incoming.userId; });
        if (existing != merged.end())
            *existing = incoming;
        else
            merged.append(incoming);
    }
    // With an empty page the && skips replaceEntry, so the directory list is not touched (no empty
    // entry is inserted), while the cursor is still stored and loading cleared.
    const bool list = !page.members.isEmpty() && replaceEntry(m_directory, serverId, merged);
    const bool state = replaceEntry(m_directoryState, serverId, DirectoryState{page.nextCursor, false});
    if (list || state)
        Q_EMIT directoryChanged(serverId);
}

void ServersStore::setMemberDirectoryLoading(const QString& serverId, bool loading)
{
    // An unknown server starts from the default state (null cursor, not loading); because its key
    // is missing, even storing loading = false inserts the entry and emits.
    DirectoryState state = m_directoryState.value(serverId);
    state.loading = loading;
    if (replaceEntry(m_directoryState, serverId, state))
        Q_EMIT directoryChanged(serverId);
}

template<typename Apply>
void ServersStore::updateMember(const QString& serverId, const QString& userId, Apply apply)
{
    // Works on a copy and writes back only when some record differs; an unknown server returns
    // false and nothing is inserted. All records carrying the user id are patched.
    auto patch = [&](QHash<QString, QList<ServerMember>>& map, const QString& sid) {
        const auto it = map.constFind(sid);
        if (it == map.constEnd())
            return false;
        QList<ServerMember> next = *it;
        bool changed = false;
        for (ServerMember& m : next) {
            if (m.userId != userId)
                continue;
            const ServerMember before = m;
            apply(m);
            changed = changed || !(before == m);
        }
        if (changed)
            map.insert(sid, next);
        return changed;
    };
    // A null server id means every server that holds the user.
    QSet<QString> serverIds{serverId};
    if (serverId.isNull()) {
        // Keys from both maps, since a user may appear only in the directory; the set keeps a
        // server listed in both maps once.
        const QStringList all = m_members.keys() + m_directory.keys();
        serverIds = QSet<QString>(all.begin(), all.end());
    }
    for (const QString& sid : std::as_const(serverIds)) {
        // Each server emits membersChanged and directoryChanged separately, only for the map that
        // changed.
        if (patch(m_members, sid))
            Q_EMIT membersChanged(sid);
        if (patch(m_directory, sid))
            Q_EMIT directoryChanged(sid);
    }
}

void ServersStore::updateMemberRoles(const QString& serverId, const QString& userId, const QStringList& roleIds)
{
    updateMember(serverId, userId, [&](ServerMember& m) { m.roleIds = roleIds; });
}

void ServersStore::updateMemberMute(const QString& serverId, const QString& userId, bool isMuted)
{
    updateMember(serverId, userId, [&](ServerMember& m) { m.isMuted = isMuted; });
}

void ServersStore::updateMemberTextMute(const QString& serverId, const QString& userId, bool isTextMuted)
{
    updateMember(serverId, userId, [&](ServerMember& m) { m.isTextMuted = isTextMuted; });
}

void ServersStore::updateMemberTimeout(const QString& serverId, const QString& userId, const QString& timedOutUntil)
{
    updateMember(serverId, userId, [&](ServerMember& m) { m.timedOutUntil = timedOutUntil; });
}

void ServersStore::updateMemberMentionsEnabled(const QString& serverId, const QString& userId, bool enabled)
{
    updateMember(serverId, userId, [&](ServerMember& m) { m.mentionsEnabled = enabled; });
}

void ServersStore::updateMemberStatus(const QString& userId, const QString& status)
{
    // A null server id makes updateMember visit every cached server.
    updateMember(QString(), userId, [&](ServerMember& m) { m.status = status; });
}

void ServersStore::updateMemberProfile(const QString& userId, const QJsonObject& patch)
{
    updateMember(QString(), userId, [&](ServerMember& m) {
        // A present key with a non-string value makes toString return a null string, so
        // displayName is then blanked.
        if (patch.contains(QLatin1String("displayName")))
            m.displayName = patch.value(QLatin1String("displayName")).toString();
        if (patch.contains(QLatin1String("avatarUrl"))) {
            const QJsonValue avatar = patch.value(QLatin1String("avatarUrl"));
            // Any non-string avatarUrl, including JSON null, clears the avatar.
            m.avatarUrl = avatar.isString() ? avatar.toString() : QString();
        }
        // username changes only for a string value; absent or null leaves it as it was.
        if (patch.value(QLatin1String("username")).isString())
            m.username = patch.value(QLatin1String("username")).toString();
    });
}

void ServersStore::setActiveChannel(const QString& channelId)
{
    // QString equality treats null and empty as equal; the added isNull comparison makes a switch
    // between the two count as a change.
    if (m_activeChannelId == channelId && m_activeChannelId.isNull() == channelId.isNull())
        return;
    m_activeChannelId = channelId;
    Q_EMIT activeChannelChanged();
}

void ServersStore::setActiveTextChannel(const QString& channelId)
{
    // Same test as setActiveChannel; both ids share activeChannelChanged.
    if (m_activeTextChannelId == channelId && m_activeTextChannelId.isNull() == channelId.isNull())
        return;
    m_activeTextChannelId = channelId;
    Q_EMIT activeChannelChanged();
}

void ServersStore::setVoiceParticipants(const QString& channelId, const QList<VoiceParticipant>& participants)
{
    if (replaceEntry(m_voice, channelId, participants))
        Q_EMIT voiceChanged(channelId);
}

void ServersStore::reset()
{
    // Keys are captured before the maps are cleared so that the signals can name each affected id.
    // Only voice and structure ids are collected; the member, directory, role and command maps are
    // cleared without their per-server signals.
    const QStringList voiceChannels = m_voice.keys();
    const QStringList structured = m_channels.keys() + m_categories.keys();
    m_voice.clear();
    m_categories.clear();
    m_channels.clear();
    m_members.clear();
    m_directory.clear();
    m_directoryState.clear();
    m_roles.clear();
    m_commands.clear();
    setServers({});
    for (const QString& id : voiceChannels)
        Q_EMIT voiceChanged(id);
    // A server usually has both channels and categories, so its id appears twice in the list; the
    // set makes it emit structureChanged once.
    for (const QString& id : QSet<QString>(structured.begin(), structured.end()))
        Q_EMIT structureChanged(id);
    // Checked so that an already unset selection emits nothing.
    if (!m_activeServerId.isNull()) {
        m_activeServerId = QString();
        Q_EMIT activeServerChanged();
    }
    if (!m_activeChannelId.isNull() || !m_activeTextChannelId.isNull()) {
        m_activeChannelId = QString();
        m_activeTextChannelId = QString();
        Q_EMIT activeChannelChanged();
    }
}

} // namespace velmora::messaging
