/*
 * Opens servers and channels and keeps the servers store in step with the service and the hub. A
 * server's structure is loaded by nine parallel requests whose answers are written to the store
 * together, after which the active text channel and active channel are pointed back at channels
 * that still exist. Hub events are turned into store updates. Hooks let other parts of the client
 * take over screen sharing, hub groups, unread state and voice; each hook is checked before use,
 * and without the voice hooks the store keeps voice participants itself.
 */
#include "ServerSelection.h"

#include "ServersStore.h"

#include "ClientContext.h"
#include "session/AuthStore.h"

#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcSelection, "velmora.servers")

namespace velmora::messaging {

ServerSelection::ServerSelection(core::ClientContext& client, ServersStore& store, QObject* parent)
    : QObject(parent)
    , m_client(client)
    , m_store(store)
{
}

QString ServerSelection::currentUserId() const
{
    // Without a signed-in user the id is empty.
    const auto& user = m_client.auth()->user();
    return user ? user->id : QString();
}

QFuture<QList<Channel>> ServerSelection::loadServerSnapshot(const QString& serverId)
{
    core::ServerApi& api = m_client.api().servers;
    struct Answers {
        QJsonValue server, categories, channels, members, directory, readStates, roles, commands, voice;
    };
    // Each request writes into its own slot of one shared Answers; the final continuation captures
    // the shared pointer, so the slots outlive every request.
    auto answers = std::make_shared<Answers>();
    auto into = [](QFuture<QJsonValue> request, QJsonValue* slot) {
        return request.then([slot](const QJsonValue& value) { *slot = value; });
    };
    QList<QFuture<void>> requests{
        into(api.getServer(serverId), &answers->server),
        into(api.getChannelCategories(serverId), &answers->categories),
        into(api.getChannels(serverId), &answers->channels),
        into(api.getMembers(serverId), &answers->members),
        into(api.getMemberDirectoryPage(serverId), &answers->directory),
        into(api.getChannelReadStates(serverId), &answers->readStates),
        into(api.getRoles(serverId), &answers->roles),
        into(api.getCommands(serverId), &answers->commands),
        into(api.getVoiceState(serverId), &answers->voice),
    };
    // The store is written only in this continuation, after every slot has its answer; if the
    // combined future fails, none of the nine answers is applied.
    return core::allOf(requests).then(this, [this, serverId, answers] {
        // Parsed once and reused for the store, the read states, the voice state and the returned
        // value.
        const QList<Channel> channels = listFromJson<Channel>(answers->channels.toArray());
        m_store.updateServer(Server::fromJson(answers->server.toObject()));
        m_store.setCategories(serverId, listFromJson<ChannelCategory>(answers->categories.toArray()));
        m_store.setChannels(serverId, channels);
        m_store.setMembers(serverId, listFromJson<ServerMember>(answers->members.toArray()));
        m_store.setMemberDirectoryPage(serverId, MemberDirectoryPage::fromJson(answers->directory.toObject()));
        m_store.setRoles(serverId, listFromJson<Role>(answers->roles.toArray()));
        m_store.setCommands(serverId, listFromJson<BotCommand>(answers->commands.toArray()));
        // Read states are applied only through the hook; without one they are dropped.
        if (m_hooks.applyReadStates) {
            QStringList textChannelIds;
            for (const Channel& channel : channels)
                if (channel.isText())
                    textChannelIds.append(channel.id);
            m_hooks.applyReadStates(textChannelIds, answers->readStates.toArray());
        }
        // With a voice hook, the hook owns the snapshot and the store's voice lists are not
        // touched here.
        if (m_hooks.applyVoiceState) {
            QStringList voiceChannelIds;
            for (const Channel& channel : channels)
                if (channel.isVoice())
                    voiceChannelIds.append(channel.id);
            m_hooks.applyVoiceState(voiceChannelIds, answers->voice.toArray());
            return channels;
        }
        // The voice snapshot: who sits in each voice channel, nobody muted, speaking or sharing yet.
        QHash<QString, QList<VoiceParticipant>> voice;
        for (const QJsonValue& entry : answers->voice.toArray()) {
            QList<VoiceParticipant> participants;
            for (const QJsonValue& p : entry.toObject().value(QLatin1String("participants")).toArray()) {
                VoiceParticipant participant = VoiceParticipant::fromJson(p.toObject());
                // A snapshot says only who is in a channel, so the live flags start false.
                participant.isMuted = participant.isSpeaking = participant.isSharing = false;
                participants.append(participant);
            }
            // Keyed by channel id; a later entry for the same channel replaces an earlier one.
            voice.insert(entry.toObject().value(QLatin1String("channelId")).toString(), participants);
        }
        // Every voice channel of the list is set, and one without an entry gets an empty list,
        // clearing participants left from before.
        for (const Channel& channel : channels)
            if (channel.isVoice())
                m_store.setVoiceParticipants(channel.id, voice.value(channel.id));
        return channels;
    });
}

void ServerSelection::repairActiveIds(const QList<Channel>& channels, bool fillEmptyActiveChannel)
{
    // Empty when the server has no text channel, which also empties the repaired ids below.
    QString firstText;
    for (const Channel& c : channels)
        if (c.isText()) {
            firstText = c.id;
            break;
        }
    auto isText = [&](const QString& id) {
        return std::any_of(channels.begin(), channels.end(), [&](const Channel& c) { return c.id == id && c.isText(); });
    };
    auto isChannel = [&](const QString& id) {
        return std::any_of(channels.begin(), channels.end(), [&](const Channel& c) { return c.id == id; });
    };
    // The active text channel must be a text channel of this list.
    if (m_store.activeTextChannelId().isEmpty() || !isText(m_store.activeTextChannelId()))
        m_store.setActiveTextChannel(firstText);
    const QString active = m_store.activeChannelId();
    // The active channel may be a voice channel and is kept while it exists. Example: on resync an
    // empty active channel stays empty, while on selection it becomes the first text channel.
    if ((active.isEmpty() && fillEmptyActiveChannel) || (!active.isEmpty() && !isChannel(active)))
        m_store.setActiveChannel(firstText);
}

QFuture<void> ServerSelection::selectServer(const QString& serverId)
{
    // The active server is set before loading, so the store switches right away and the structure
    // follows when the snapshot arrives.
    if (m_hooks.stopScreenShare)
        m_hooks.stopScreenShare();
    m_client.workspace()->setActiveWorkspace(QStringLiteral("server"));
    m_store.setActiveServer(serverId);
    if (m_hooks.joinServerGroup)
        m_hooks.joinServerGroup(serverId);
    return loadServerSnapshot(serverId)
        .then(this, [this, serverId](const QList<Channel>& channels) {
            // A later selection of another server owns the active ids by now.
            if (m_store.activeServerId() == serverId)
                repairActiveIds(channels, true);
        })
        .onFailed(this, [serverId] {
            // The previous data stays in the store.
            qCWarning(lcSelection) << "[app] server snapshot failed" << serverId;
        });
}

QFuture<void> ServerSelection::resyncServer(const QString& serverId)
{
    // No failure handler here: callers decide, as onStructureChanged does.
    return loadServerSnapshot(serverId).then(this, [this, serverId](const QList<Channel>& channels) {
        if (m_store.activeServerId() == serverId)
            repairActiveIds(channels, false);
    });
}

void ServerSelection::selectChannel(const QString& channelId)
{
    // An unknown channel is ignored, without stopping a screen share.
    const Channel* channel = m_store.channel(channelId);
    if (!channel)
        return;
    if (m_hooks.stopScreenShare)
        m_hooks.stopScreenShare();
    // Opening a voice channel changes only the active channel; the active text channel and unread
    // state stay as they were.
    if (channel->isVoice()) {
        m_store.setActiveChannel(channelId);
        if (m_hooks.joinVoice)
            m_hooks.joinVoice(channelId);
        return;
    }
    if (m_hooks.clearUnread)
        m_hooks.clearUnread(channelId);
    // A failed mark-as-read is ignored; the local selection goes ahead regardless.
    m_client.api().notifications.markChannelAsRead(channelId).onFailed(this, [] {});
    m_store.setActiveTextChannel(channelId);
    m_store.setActiveChannel(channelId);
}

void ServerSelection::onStructureChanged(const QString& serverId)
{
    // Events for servers the store does not hold are ignored.
    if (!m_store.server(serverId))
        return;
    // A background refresh: failures leave the store as it was.
    resyncServer(serverId).onFailed(this, [] {});
}

void ServerSelection::onPresenceChanged(const QJsonObject& payload)
{
    const QString status = payload.value(QLatin1String("status")).toString();
    // Any other status, or none, is stored as offline.
    const bool known = status == QLatin1String("online") || status == QLatin1String("idle") || status == QLatin1String("dnd");
    m_store.updateMemberStatus(payload.value(QLatin1String("userId")).toString(), known ? status : QStringLiteral("offline"));
}

void ServerSelection::onUserProfileUpdated(const QJsonObject& payload)
{
    QJsonObject patch{{"displayName", payload.value(QLatin1String("displayName"))},
                      {"avatarUrl", payload.value(QLatin1String("avatarUrl"))}};
    // username enters the patch only when the payload carries it as a string.
    if (payload.value(QLatin1String("username")).isString())
        patch.insert("username", payload.value(QLatin1String("username")));
    m_store.updateMemberProfile(payload.value(QLatin1String("userId")).toString(), patch);
}

void ServerSelection::onServerMuteStateChanged(const QJsonObject& payload)
{
    // These events concern the signed-in user only, so the current user's id is used rather than
    // one from the payload.
    m_store.updateMemberMute(payload.value(QLatin1String("serverId")).toString(), currentUserId(),
                             payload.value(QLatin1String("isMuted")).toBool());
}

void ServerSelection::onServerTextMuteStateChanged(const QJsonObject& payload)
{
    m_store.updateMemberTextMute(payload.value(QLatin1String("serverId")).toString(), currentUserId(),
                                 payload.value(QLatin1String("isTextMuted")).toBool());
}

void ServerSelection::onServerTimeoutStateChanged(const QJsonObject& payload)
{
    const QJsonValue until = payload.value(QLatin1String("timedOutUntil"));
    // A missing or null timedOutUntil becomes an empty string.
    m_store.updateMemberTimeout(payload.value(QLatin1String("serverId")).toString(),
                                payload.value(QLatin1String("userId")).toString(),
                                until.isString() ? until.toString() : QString());
}

void ServerSelection::onVoiceStateChanged(const QJsonObject& payload)
{
    // With this hook the store's voice lists are left to it entirely.
    if (m_hooks.applyVoiceStateChanged) {
        m_hooks.applyVoiceStateChanged(payload);
        return;
    }
    const QString channelId = payload.value(QLatin1String("channelId")).toString();
    const QString userId = payload.value(QLatin1String("userId")).toString();
    QList<VoiceParticipant> participants = m_store.voiceParticipants(channelId);
    const auto existing = std::find_if(participants.begin(), participants.end(),
                                       [&](const VoiceParticipant& p) { return p.userId == userId; });
    // A join replaces an existing entry with fresh flags or appends one; any other action removes
    // the user if present. The list is written back in every case.
    if (payload.value(QLatin1String("action")).toString() == QLatin1String("joined")) {
        VoiceParticipant joined;
        joined.userId = userId;
        const QString name = payload.value(QLatin1String("displayName")).toString();
        // Falls back to the user id when no display name is given.
        joined.displayName = name.isEmpty() ? userId : name;
        joined.avatarUrl = payload.value(QLatin1String("avatarUrl")).isString()
                               ? payload.value(QLatin1String("avatarUrl")).toString()
                               : QString();
        if (existing != participants.end())
            *existing = joined;
        else
            participants.append(joined);
    } else if (existing != participants.end()) {
        participants.erase(existing);
    }
    m_store.setVoiceParticipants(channelId, participants);
}

} // namespace velmora::messaging
