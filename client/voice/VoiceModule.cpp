/*
 * Builds and wires voice for one client. The constructor creates the store, engine, audio
 * settings, conversation calls, screen-share controller and push-to-talk as children of the
 * module, then routes store, settings and servers-store signals into the module's three change
 * signals. wireServers fills the server selection's voice hooks and mirrors channel lists into the
 * servers store; wireHub registers realtime handlers and keeps their removers for the destructor;
 * wireShell adds sign-out and reset steps, wraps the initial-server hook to resume a recorded
 * voice channel, and registers the QML views. The read methods build fresh QVariant rows on every
 * call, so QML re-reads them when the matching signal fires.
 */
#include "VoiceModule.h"

#include "ClientContext.h"
#include "MessagingModule.h"
#include "session/Session.h"

#include <QLoggingCategory>
#include <QUrl>

namespace velmora::voice {

// Parented to the client context, so the module and every child it creates are destroyed with it;
// the lambdas that capture `client` by reference rely on that.
VoiceModule::VoiceModule(core::ClientContext& client, messaging::MessagingModule& messaging)
    : QObject(&client)
    , m_client(client)
    , m_messaging(messaging)
{
    setObjectName(QStringLiteral("voiceModule"));
    // The store comes first because the engine, calls and screen-share controller all take it by
    // reference.
    m_store = new VoiceStore(this);
    messaging::ServersStore* servers = messaging.store();
    // The engine gets two queries answered from the servers store: the server of a channel (empty
    // when the channel is unknown) and whether the signed-in user is muted in a server.
    VoiceEngine::ServerLookup lookup;
    lookup.serverOfChannel = [servers](const QString& channelId) {
        const messaging::Channel* channel = servers->channel(channelId);
        return channel ? channel->serverId : QString();
    };
    // False when nobody is signed in; otherwise true only if the user's own entry in that server's
    // member list has isMuted set.
    lookup.isSelfServerMuted = [servers, &client](const QString& serverId) {
        const auto& user = client.auth()->user();
        if (!user)
            return false;
        const QList<messaging::ServerMember> members = servers->members(serverId);
        return std::any_of(members.begin(), members.end(),
                           [&](const messaging::ServerMember& m) { return m.userId == user->id && m.isMuted; });
    };
    // The lookup is moved in here, and the engine must exist before audio settings, calls and
    // screen share, which take it by reference.
    m_engine = new VoiceEngine(client, *m_store, std::move(lookup), this);
    m_audioSettings = new AudioSettings(client, *m_engine, this);
    m_calls = new ConversationCalls(client, *m_store, *m_engine, *messaging.friends(), this);
    m_screenShare = new ScreenShareController(client, messaging, *m_store, *m_engine, this);
    // A call is named in the dock as the conversation is titled in the inbox.
    conversationLabel = [friends = messaging.friends()](const QString& conversationId) {
        return friends->conversationTitle(conversationId);
    };
    // An empty id counts as "any conversation changed"; the dock is only refreshed while in a
    // conversation call and when the changed summary could be the active one.
    connect(messaging.friends()->conversationsStore(), &messaging::ConversationsStore::summariesChanged, this,
            [this](const QString& id) {
                if (m_store->activeScope() == VoiceStore::kConversation && (id.isEmpty() || id == m_store->activeConversationId()))
                    Q_EMIT dockChanged();
            });
    // The push-to-talk shortcut is held from sign-in to sign-out.
    m_pushToTalk = new PushToTalk(client, *m_engine, this);
    // Push-to-talk runs only while authenticated, so the shortcut is never held for a signed-out
    // client.
    const auto followSignIn = [this] {
        if (m_client.auth()->isAuthenticated())
            m_pushToTalk->start();
        else
            m_pushToTalk->stop();
    };
    connect(client.auth(), &core::AuthStore::isAuthenticatedChanged, this, followSignIn);
    // Called once by hand because the connection above fires only on later changes; without it a
    // client already signed in at construction would never start push-to-talk.
    followSignIn();

    // The stage's cards follow the live list, the local mutes and the member pictures.
    connect(m_store, &VoiceStore::participantsChanged, this, &VoiceModule::stageParticipantsChanged);
    connect(m_store, &VoiceStore::activeScopeChanged, this, &VoiceModule::stageParticipantsChanged);
    connect(client.settings(), &core::SettingsStore::localMutedUsersChanged, this, &VoiceModule::stageParticipantsChanged);
    connect(servers, &messaging::ServersStore::membersChanged, this, &VoiceModule::stageParticipantsChanged);
    // The sidebar's voice users follow the lists, the flags, the local playback settings and the
    // members (server mutes, bots, pictures).
    const auto bumpSidebar = [this] {
        // sidebarVoiceUsers takes a channel id and has no notify of its own, so QML binds to this
        // counter; each bump changes the value and forces the lists to be rebuilt.
        ++m_sidebarRevision;
        Q_EMIT sidebarVoiceUsersChanged();
    };
    connect(m_store, &VoiceStore::participantsChanged, this, bumpSidebar);
    connect(m_store, &VoiceStore::channelParticipantsChanged, this, bumpSidebar);
    connect(m_store, &VoiceStore::activeScopeChanged, this, bumpSidebar);
    connect(m_store, &VoiceStore::flagsChanged, this, bumpSidebar);
    // Share changes matter here because each sidebar row carries screenSharing and watched.
    connect(m_store, &VoiceStore::screenSharesChanged, this, bumpSidebar);
    connect(client.settings(), &core::SettingsStore::localMutedUsersChanged, this, bumpSidebar);
    connect(client.settings(), &core::SettingsStore::memberVolumesChanged, this, bumpSidebar);
    connect(servers, &messaging::ServersStore::membersChanged, this, bumpSidebar);
    // The dock follows the session, its quality and the names it shows.
    connect(m_store, &VoiceStore::activeScopeChanged, this, &VoiceModule::dockChanged);
    connect(m_store, &VoiceStore::flagsChanged, this, &VoiceModule::dockChanged);
    connect(servers, &messaging::ServersStore::serversChanged, this, &VoiceModule::dockChanged);
    connect(servers, &messaging::ServersStore::structureChanged, this, &VoiceModule::dockChanged);

    // Wiring runs last because the hooks and handlers capture the members created above.
    wireServers();
    wireHub();
    wireShell();
}

VoiceModule::~VoiceModule()
{
    // Unregisters every realtime handler this module added, so the hub no longer calls into the
    // destroyed module.
    for (const auto& remove : m_hubRemovers)
        remove();
}

void VoiceModule::wireServers()
{
    messaging::ServersStore* servers = m_messaging.store();
    messaging::ServerSelection::Hooks& hooks = m_messaging.selection()->hooks();
    // These hooks let the server selection join, query and leave voice without knowing the engine.
    hooks.joinVoice = [this](const QString& channelId) { m_engine->joinVoiceChannel(channelId); };
    hooks.connectedVoiceChannel = [this] { return m_store->activeChannelId(); };
    hooks.leaveVoice = [this] { m_engine->leaveActiveVoiceSession(); };
    // Each array entry carries a channelId and its participants; an entry without channelId lands
    // under the empty key.
    hooks.applyVoiceState = [this](const QStringList& channelIds, const QJsonArray& voiceState) {
        QHash<QString, ParticipantList> snapshot;
        for (const QJsonValue& entry : voiceState) {
            ParticipantList participants;
            for (const QJsonValue& p : entry.toObject().value(QLatin1String("participants")).toArray())
                participants.append(VoiceParticipant::fromSnapshot(p.toObject()));
            snapshot.insert(entry.toObject().value(QLatin1String("channelId")).toString(), participants);
        }
        // The joined channel shows the live list, not the service's view of it.
        if (m_store->room() && snapshot.contains(m_store->activeChannelId()))
            snapshot.insert(m_store->activeChannelId(), m_store->participants());
        // The ids of the channels covered go along with the map built above.
        m_store->setChannelParticipantsSnapshot(channelIds, snapshot);
    };
    hooks.applyVoiceStateChanged = [this](const QJsonObject& payload) { m_engine->onVoiceStateChanged(payload); };

    // The sidebar lists the voice users it finds in the servers store: keep it a mirror of ours.
    connect(m_store, &VoiceStore::channelParticipantsChanged, servers, [this, servers](const QString& channelId) {
        // Only the changed channel is rewritten; the brace list fills the messaging side's
        // participant fields in declaration order, so it must change with that type.
        QList<messaging::VoiceParticipant> mirrored;
        for (const VoiceParticipant& p : m_store->channelParticipants().value(channelId))
            mirrored.append({p.userId, p.displayName, p.avatarUrl, p.isMuted, p.isSpeaking, p.isScreenSharing});
        servers->setVoiceParticipants(channelId, mirrored);
    });
}

void VoiceModule::wireHub()
{
    core::RealtimeHandlers& handlers = m_client.realtimeHandlers();
    handlers.leaveVoiceInServer = [this](const QString& serverId) { leaveIfInServer(serverId); };
    // A registration that returns an empty remover is not stored; the lambda captures locals by
    // reference and is used only inside this method.
    auto on = [&](const QString& event, core::RealtimeHandlers::Handler handler) {
        if (core::Remover remove = handlers.on(event, std::move(handler)))
            m_hubRemovers.push_back(remove);
    };
    on(QStringLiteral("ConversationVoiceStateChanged"),
       [this](const QJsonObject& payload) { m_engine->onConversationVoiceStateChanged(payload); });
    on(QStringLiteral("ConversationVoicePingReceived"), [this](const QJsonObject& payload) { m_calls->onPing(payload); });
    on(QStringLiteral("VoiceChannelMoveRequested"),
       [this](const QJsonObject& payload) { m_engine->onVoiceChannelMoveRequested(payload); });
    // Runs after the servers side stored the new flag in the member list.
    on(QStringLiteral("ServerMuteStateChanged"), [this](const QJsonObject& payload) {
        // Missing keys read as an empty server id and as not muted.
        m_engine->syncServerVoiceMuteState(payload.value(QLatin1String("serverId")).toString(),
                                           payload.value(QLatin1String("isMuted")).toBool());
    });
    on(QStringLiteral("UserProfileUpdated"), [this](const QJsonObject& payload) {
        // displayName is assigned only when the payload carries a string, whereas avatarUrl is
        // always assigned, an empty string when the key is missing.
        ParticipantPatch profile;
        if (payload.value(QLatin1String("displayName")).isString())
            profile.displayName = payload.value(QLatin1String("displayName")).toString();
        profile.avatarUrl = payload.value(QLatin1String("avatarUrl")).toString();
        m_store->updateUserProfile(payload.value(QLatin1String("userId")).toString(), profile);
    });
}

void VoiceModule::wireShell()
{
    // On sign-out the shortcut is released and the share dialog closed before the active voice
    // session is left.
    m_client.session().addSignOutStep([this] {
        m_pushToTalk->stop();
        m_screenShare->closeDialog();
        m_engine->leaveActiveVoiceSession();
    });
    // Calls are reset before the store is cleared of all voice state.
    m_client.session().addResetStep([this] {
        m_calls->reset();
        m_store->resetAll();
    });

    // After a reload the page rejoins the voice channel recorded before it, when its server is
    // still there; otherwise the first server opens as before.
    core::ApplicationPage::Hooks& hooks = m_client.page()->hooks();
    // The previous hook is kept as openFirst so the default behaviour still runs when there is
    // nothing to resume.
    hooks.openInitialServer = [this, openFirst = hooks.openInitialServer](const QJsonArray& servers) {
        const std::optional<VoiceResumeRecord> resume = VoiceResumeRecord::read(m_client.sessionStorage());
        const bool serverListed = resume && std::any_of(servers.begin(), servers.end(), [&](const QJsonValue& s) {
            return s.toObject().value(QLatin1String("id")).toString() == resume->serverId;
        });
        // Falls back when there is no record, the record is not a channel, or its server is
        // absent; for example a record for server "s2" with servers ["s1"] opens the first server.
        if (!resume || resume->scope != VoiceStore::kChannel || !serverListed) {
            if (openFirst)
                openFirst(servers);
            return;
        }
        messaging::ServerSelection* selection = m_messaging.selection();
        // The channel is looked up only after the server is selected, and selected only if it
        // still exists then; otherwise the server stays open with no channel chosen.
        selection->selectServer(resume->serverId).then(this, [this, selection, channelId = resume->roomId] {
            if (m_messaging.store()->channel(channelId))
                selection->selectChannel(channelId);
        });
    };
    // Each slot name is what the shell looks up; the URL is the QML file compiled into the
    // resources.
    m_client.setView(QStringLiteral("voiceStage"), QUrl(QStringLiteral("qrc:/qt/qml/Velmora/Voice/qml/VoiceStage.qml")));
    m_client.setView(QStringLiteral("dockVoice"), QUrl(QStringLiteral("qrc:/qt/qml/Velmora/Voice/qml/DockVoice.qml")));
    m_client.setView(QStringLiteral("dockShare"), QUrl(QStringLiteral("qrc:/qt/qml/Velmora/Voice/qml/DockShare.qml")));
    m_client.setView(QStringLiteral("settingsAudio"), QUrl(QStringLiteral("qrc:/qt/qml/Velmora/Voice/qml/AudioSettingsSection.qml")));
    m_client.setView(QStringLiteral("sidebarVoiceUsers"), QUrl(QStringLiteral("qrc:/qt/qml/Velmora/Voice/qml/SidebarVoiceUsers.qml")));
    m_client.setView(QStringLiteral("voiceBadge"), QUrl(QStringLiteral("qrc:/qt/qml/Velmora/Voice/qml/VoiceBadge.qml")));
    m_client.setView(QStringLiteral("screenShareView"), QUrl(QStringLiteral("qrc:/qt/qml/Velmora/Voice/qml/ScreenShareView.qml")));
    m_client.setView(QStringLiteral("screenShareOverlay"), QUrl(QStringLiteral("qrc:/qt/qml/Velmora/Voice/qml/ScreenShareOverlay.qml")));
    m_client.setView(QStringLiteral("conversationCallBar"), QUrl(QStringLiteral("qrc:/qt/qml/Velmora/Voice/qml/ConversationCallBar.qml")));
}

void VoiceModule::leaveIfInServer(const QString& serverId)
{
    // Only a channel session counts; a conversation call is kept even when its server goes away.
    if (m_store->activeScope() == VoiceStore::kChannel && m_engine->serverOfChannel(m_store->activeChannelId()) == serverId)
        m_engine->leaveActiveVoiceSession();
}

bool VoiceModule::isLocallyMuted(const QString& serverId, const QString& userId) const
{
    // An empty server id is never locally muted; otherwise the settings keep a per-server set of
    // muted user ids.
    return !serverId.isEmpty() && m_client.settings()->localMutedUsersByServer().value(serverId).contains(userId);
}

QVariantList VoiceModule::stageParticipants() const
{
    // Empty outside a channel session, so a conversation call shows no stage cards.
    QVariantList cards;
    if (m_store->activeScope() != VoiceStore::kChannel)
        return cards;
    const QString serverId = m_engine->serverOfChannel(m_store->activeChannelId());
    const QList<messaging::ServerMember> members = m_messaging.store()->members(serverId);
    const auto& user = m_client.auth()->user();
    const QString selfId = user ? user->id : QString();
    for (const VoiceParticipant& p : m_store->participants()) {
        // Avatar order: the participant's own, then the member's (the loop does not stop, so the
        // last match wins), then the signed-in user's account picture.
        QString avatar = p.avatarUrl;
        if (avatar.isEmpty())
            for (const messaging::ServerMember& m : members)
                if (m.userId == p.userId)
                    avatar = m.avatarUrl;
        if (avatar.isEmpty() && p.userId == selfId)
            avatar = user->avatarUrl;
        // The user can never be locally muted by themself.
        const bool locallyMuted = p.userId != selfId && isLocallyMuted(serverId, p.userId);
        // A locally muted participant who talks is not shown as speaking: isSpeaking true with
        // locallyMuted true gives stateLocallyMuted and noteOnlyYouMuted.
        const bool speaking = p.isSpeaking && !p.isMuted && !locallyMuted;
        // Order of precedence: speaking, then locally muted, then mic off, then ready.
        const QString state = speaking ? QStringLiteral("voice.view.stateSpeaking")
                              : locallyMuted ? QStringLiteral("voice.view.stateLocallyMuted")
                              : p.isMuted ? QStringLiteral("voice.view.stateMicOff")
                                          : QStringLiteral("voice.view.stateReady");
        const QString note = locallyMuted ? QStringLiteral("voice.view.noteOnlyYouMuted")
                             : p.isMuted ? QStringLiteral("voice.view.noteMicOff")
                                         : QStringLiteral("voice.view.noteLineOpen");
        cards.append(QVariantMap{{"userId", p.userId},
                                 {"displayName", p.displayName},
                                 {"avatarUrl", avatar},
                                 {"initial", p.displayName.left(1).toUpper()},
                                 {"color", avatarColorFor(p.userId)},
                                 {"speaking", speaking},
                                 {"locallyMuted", locallyMuted},
                                 {"isMuted", p.isMuted},
                                 {"stateKey", state},
                                 {"noteKey", note}});
    }
    return cards;
}

QString VoiceModule::stageSubtitle(const QString& channelId) const
{
    // A channel's own topic wins; otherwise the first text channel of the same server with a
    // topic, in the store's order.
    const messaging::Channel* channel = m_messaging.store()->channel(channelId);
    if (channel && !channel->topic.isEmpty())
        return channel->topic;
    if (channel)
        for (const messaging::Channel& c : m_messaging.store()->channels(channel->serverId))
            if (c.isText() && !c.topic.isEmpty())
                return c.topic;
    // Used when the channel is unknown or no topic is found.
    return m_client.i18n()->translate(QStringLiteral("app.page.serverFocusDefault"));
}

QVariantList VoiceModule::sidebarVoiceUsers(const QString& channelId) const
{
    const messaging::Channel* channel = m_messaging.store()->channel(channelId);
    // An unknown channel still gets its server through the engine's lookup.
    const QString serverId = channel ? channel->serverId : m_engine->serverOfChannel(channelId);
    // Rows are live only for the joined channel in a channel session.
    const bool connected = m_store->activeScope() == VoiceStore::kChannel && m_store->activeChannelId() == channelId;
    // The joined channel shows the live list; any other shows its last snapshot, empty when none.
    const ParticipantList list = connected ? m_store->participants() : m_store->channelParticipants().value(channelId);
    const QList<messaging::ServerMember> members = m_messaging.store()->members(serverId);
    // Returns a pointer into the local members copy, valid only while this call runs.
    const auto member = [&](const QString& userId) -> const messaging::ServerMember* {
        for (const messaging::ServerMember& m : members)
            if (m.userId == userId)
                return &m;
        return nullptr;
    };
    const auto& user = m_client.auth()->user();
    const QString selfId = user ? user->id : QString();
    const core::SettingsStore* settings = m_client.settings();

    QVariantList speakingFirst;
    QVariantList others;
    for (const VoiceParticipant& p : list) {
        const messaging::ServerMember* m = member(p.userId);
        const bool isSelf = p.userId == selfId;
        const bool locallyMuted = !isSelf && isLocallyMuted(serverId, p.userId);
        QString avatar = p.avatarUrl;
        if (avatar.isEmpty() && m)
            avatar = m->avatarUrl;
        if (avatar.isEmpty() && isSelf)
            avatar = user->avatarUrl;
        // Server mute comes from the member list, not the participant, and is reported only in the
        // joined channel.
        const bool serverMuted = m && m->isMuted;
        const bool speaking = p.isSpeaking && !p.isMuted && !locallyMuted;
        // Every state flag is gated by connected, so snapshot rows carry only identity, bot and
        // volume; volume is 100 when no server is known.
        const QVariantMap row{{"userId", p.userId},
                              {"displayName", p.displayName},
                              {"initial", p.displayName.left(1).toUpper()},
                              {"color", avatarColorFor(p.userId)},
                              {"avatarUrl", avatar},
                              {"isSelf", isSelf},
                              {"isBot", m && m->isBot},
                              {"connected", connected},
                              {"speaking", connected && speaking},
                              {"serverMuted", connected && serverMuted},
                              {"micOff", connected && !serverMuted && p.isMuted},
                              {"selfDeafened", connected && isSelf && m_store->isDeafened()},
                              {"locallyMuted", connected && locallyMuted},
                              {"screenSharing", connected && p.isScreenSharing},
                              {"watched", connected && !p.userId.isEmpty() && m_store->activeScreenShareUserId() == p.userId},
                              {"volume", serverId.isEmpty() ? 100 : settings->memberVolume(serverId, p.userId)}};
        (speaking ? speakingFirst : others).append(row);
    }
    // Each group keeps the incoming order: A silent, B speaking, C silent becomes B, A, C.
    return speakingFirst + others;
}

QString VoiceModule::dockLocation() const
{
    // Shown for a conversation call whose label is unset or blank.
    const QString conversation = QStringLiteral("Sesli sohbet"); // a fixed text of the user dock
    if (m_store->activeScope() == VoiceStore::kConversation) {
        const QString label = conversationLabel ? conversationLabel(m_store->activeConversationId()) : QString();
        return label.trimmed().isEmpty() ? conversation : label;
    }
    if (m_store->activeScope() != VoiceStore::kChannel)
        return {};
    const messaging::ServersStore* servers = m_messaging.store();
    const messaging::Channel* channel = servers->channel(m_store->activeChannelId());
    // The server is looked up first but only used once the channel is known to exist.
    const messaging::Server* server = channel ? servers->server(channel->serverId) : nullptr;
    if (!channel)
        return {};
    // For server "Studio" and channel "Lobby" this gives "Studio / Lobby"; without the server only
    // "Lobby".
    return server ? server->name + QStringLiteral(" / ") + channel->name : channel->name;
}

QVariantMap VoiceModule::voiceBadge() const
{
    // The badge is derived from the scope, whether connecting, and the connection quality, then
    // flattened for QML.
    const VoiceBadge badge = voiceBadgeFor(m_store->activeScope(), m_store->connecting(), m_store->connectionQuality());
    return {{"activeBars", badge.activeBars}, {"style", badge.style}, {"tooltip", badge.tooltip}};
}

void VoiceModule::leaveFromStage()
{
    messaging::ServersStore* servers = m_messaging.store();
    const QString text = servers->activeTextChannelId();
    // The centre moves to a text channel before voice is left: the active one, else the active
    // server's first.
    servers->setActiveChannel(text.isEmpty() ? servers->firstTextChannelId(servers->activeServerId()) : text);
    m_engine->leaveActiveVoiceSession();
}

VoiceModule* installModule(core::ClientContext& client, messaging::MessagingModule& messaging)
{
    // The module is owned by the client context through its QObject parent; the returned pointer
    // does not need deleting.
    return new VoiceModule(client, messaging);
}

} // namespace velmora::voice
