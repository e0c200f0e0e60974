/*
 * Builds and wires one client's messaging features around a shared ServersStore and MessagesStore,
 * which the constructor hands to each feature object along with the selection and timeline. Store
 * signals are passed on as activeServerChanged and permissionsChanged, a language change re-sorts
 * the collated models, and sign-out clears every feature before the stores. connectRealtime points
 * the selection's hub-group hooks at the realtime client and registers applyHubEvent for every
 * name in hubEvents; the destructor unregisters those handlers. installModule then fills the shell
 * page's bootstrap hooks, view slots and own-profile target, and exposes record maps and
 * permission checks to QML.
 */
#include "MessagingModule.h"

#include "ExternalLinks.h"

#include "InboxModule.h"
#include "PermissionChecks.h"

#include "ClientContext.h"

#include <QPointer>
#include <QRectF>
#include <QUrl>

#include <algorithm>

namespace velmora::messaging {

namespace {
// Turns a service JSON object into the QVariantMap form QML reads; serverRecord and channelRecord
// return its result.
QVariantMap toMap(const QJsonObject& json) { return json.toVariantMap(); }
} // namespace

MessagingModule::MessagingModule(core::ClientContext& client)
    : QObject(&client)
    , m_client(client)
{
    setObjectName(QStringLiteral("messagingModule"));
    core::Localization* i18n = client.i18n();
    // The lambda holds the Localization pointer and calls compare on each comparison, so the
    // models never need new comparators; after a language change they only have to re-sort.
    auto collate = [i18n](const QString& a, const QString& b) { return i18n->compare(a, b); };
    // Creation order follows the references each constructor takes: the store first because every
    // model and feature below uses it, the selection before actions, layout and friends, the
    // messages store before the timeline, and the timeline before search and pins. All are
    // parented to this module, so Qt deletes them with it.
    m_store = new ServersStore(this);
    m_serverModel = new ServerListModel(m_store, this);
    m_channelTree = new ChannelTreeModel(m_store, collate, this);
    m_memberModel = new MemberListModel(m_store, collate, this);
    m_selection = new ServerSelection(client, *m_store, this);
    m_actions = new ServerActions(client, *m_store, *m_selection, this);
    m_layout = new ChannelLayoutEditor(client, *m_store, *m_selection, collate, this);
    m_messages = new MessagesStore(this);
    m_timeline = new TimelineController(client, *m_messages, *m_store, this);
    m_search = new MessageSearch(client, *m_messages, *m_store, *m_timeline, this);
    m_pins = new PinsPanel(client, *m_messages, *m_timeline, this);
    m_composer = new Composer(client, *m_store, *m_messages, this);
    m_friends = new FriendsWorkspace(client, *m_store, *m_selection, this);
    m_profileSettings = new ProfileSettings(client, *m_store, *m_friends, this);
    m_profileModal = new ProfileModal(client, *m_store, *m_friends, this);
    // These two receive the whole module rather than single stores and reach the other objects
    // through its accessors, so they are created after those objects.
    m_invites = new InviteActions(client, *this);
    m_inviteDialog = new InviteDialog(client, *this);
    m_memberPopout = new MemberPopoutStore(this);
    m_voiceMoves = new VoiceMemberMoves(client, *m_store, *m_layout, this);
    // Invite cards join through the shared flow (the server opens, "already a member" opens it too).
    m_friends->setInviteJoiner([this](const QString& code) { return m_invites->joinInvite(code); });
    // The sidebar's "Create invite".
    connect(this, &MessagingModule::adminViewRequested, this, [this](const QString& view, const QVariantMap& arguments) {
        // Only "createInvite" is handled here; other views are left to other listeners of
        // adminViewRequested. Without a serverId argument the active server is used, e.g. empty
        // arguments while "s1" is active open the dialog for "s1".
        if (view == QLatin1String("createInvite"))
            m_inviteDialog->openFor(arguments.value(QStringLiteral("serverId"), m_store->activeServerId()).toString());
    });

    connect(m_store, &ServersStore::activeServerChanged, this, &MessagingModule::activeServerChanged);
    // A new server list can change the active server's record and the owner and role data the
    // permission gates read, so both signals fire even when the active id is unchanged.
    connect(m_store, &ServersStore::serversChanged, this, [this] {
        Q_EMIT activeServerChanged();
        Q_EMIT permissionsChanged();
    });
    // A different user changes every owner and permission answer.
    connect(client.auth(), &core::AuthStore::userChanged, this, &MessagingModule::permissionsChanged);
    // Ties in the tree and member order follow the language's collator.
    connect(i18n, &core::Localization::languageChanged, this, [this] {
        // Rebuilding re-sorts both models with the collator of the new language.
        m_channelTree->rebuild();
        m_memberModel->rebuild();
    });
    // Needs m_selection and m_store, so it runs only after all objects above exist.
    connectRealtime();
    // Sign-out resets the store.
    connect(client.auth(), &core::AuthStore::isAuthenticatedChanged, this, [this] {
        // Only the transition to signed-out acts. The dialog and open channel close first and the
        // feature objects reset before the two stores, so nothing still showing data is left
        // pointing at cleared records.
        if (!m_client.auth()->isAuthenticated()) {
            closeDialog();
            m_timeline->closeChannel();
            m_composer->reset();
            m_friends->reset();
            m_memberPopout->reset();
            m_voiceMoves->cancel();
            m_messages->reset();
            m_store->reset();
        }
    });
}

MessagingModule::~MessagingModule()
{
    // Each remover unregisters a hub handler that captured this; without it a later hub event
    // would call applyHubEvent on a destroyed module. Only non-empty removers were stored, so each
    // is called without a test.
    for (const auto& remove : m_hubRemovers)
        remove();
}

void MessagingModule::connectRealtime()
{
    core::RealtimeClient& realtime = m_client.realtime();
    core::RealtimeHandlers& handlers = m_client.realtimeHandlers();
    ServerSelection::Hooks& hooks = m_selection->hooks();
    // Selecting or leaving a server joins or leaves its hub group through the realtime client.
    hooks.joinServerGroup = [&realtime](const QString& serverId) { realtime.joinServer(serverId); };
    hooks.leaveServerGroup = [&realtime](const QString& serverId) { realtime.leaveServer(serverId); };
    // Lets the core find the server of a channel named in a hub payload; an unknown channel id
    // gives an empty server id.
    handlers.serverOfChannel = [store = m_store](const QString& channelId) {
        const Channel* channel = store->channel(channelId);
        return channel ? channel->serverId : QString();
    };
    // The hub no longer knows a server the client wanted (deleted or left while the client was
    // away): the server list is fetched again, and a server it no longer lists goes away here too.
    handlers.serverRefused = [self = QPointer<MessagingModule>(this)](const QString& serverId) {
        // The handler may run after the module is gone; the QPointer then reads null and nothing
        // happens.
        if (!self)
            return;
        // The server list is fetched again: if serverId still appears the loop returns and the
        // store is left alone, otherwise it is removed. E.g. refused "s2" with a reply of [s1, s3]
        // removes "s2". A failed fetch is swallowed and keeps the server.
        self->m_client.api().servers.getAll()
            .then(self.data(), [self, serverId](const QJsonValue& list) {
                for (const QJsonValue& server : list.toArray())
                    if (server.toObject().value(QLatin1String("id")).toString() == serverId)
                        return;
                self->m_store->removeServer(serverId);
            })
            .onFailed(self.data(), [] {});
    };
    // One handler for each event name; the captured name lets applyHubEvent tell them apart. An
    // empty remover is not kept, so the destructor can call every stored one.
    for (const QString& event : hubEvents()) {
        core::Remover remove = handlers.on(event, [this, event](const QJsonObject& payload) { applyHubEvent(event, payload); });
        if (remove)
            m_hubRemovers.push_back(remove);
    }
}

QString MessagingModule::currentUserId() const
{
    // Empty while nobody is signed in, which makes isOwner false and gives permission checks an
    // empty user id.
    const auto& user = m_client.auth()->user();
    return user ? user->id : QString();
}

QVariantMap MessagingModule::activeServer() const
{
    // With no active server the id is empty, the lookup fails and the result is {}.
    return serverRecord(m_store->activeServerId());
}

QVariantMap MessagingModule::serverRecord(const QString& serverId) const
{
    const Server* server = m_store->server(serverId);
    if (!server)
        return {};
    // The service JSON carries no initials, so an "initials" entry computed by serverInitials from
    // the name is added for the views.
    QVariantMap map = toMap(server->toJson());
    map.insert(QStringLiteral("initials"), serverInitials(server->name));
    return map;
}

void MessagingModule::openMemberPopout(const QString& serverId, const QString& userId, const QRectF& anchor,
                                       const QString& source)
{
    // An empty user id opens nothing at all.
    if (userId.isEmpty())
        return;
    const QList<ServerMember> members = m_store->members(serverId);
    // The member counts as loaded only if the store's member list for that server holds the user
    // id; an unknown server gives an empty list. The popout also needs m_memberPopoutShown, so
    // until setMemberPopoutShown(true) every click opens the profile modal.
    const bool loaded = std::any_of(members.begin(), members.end(), [&](const ServerMember& m) { return m.userId == userId; });
    if (loaded && m_memberPopoutShown)
        m_memberPopout->openPopout(serverId, userId, anchor, source);
    else
        m_client.profileModal()->openProfile(userId, serverId);
}

void MessagingModule::setMemberLocallyMuted(const QString& serverId, const QString& userId, const QString& displayName,
                                            bool muted)
{
    // The setting is keyed by server and user, so both ids are required; otherwise nothing is
    // saved and no toast appears.
    if (serverId.isEmpty() || userId.isEmpty())
        return;
    m_client.settings()->setMemberLocallyMuted(serverId, userId, muted);
    // A blank or all-space display name falls back to the user id, e.g. "  " shows "u42"; a
    // non-blank name goes into the toast untrimmed.
    const QString name = displayName.trimmed().isEmpty() ? userId : displayName;
    m_client.toasts()->info(m_client.i18n()->translate(muted ? QStringLiteral("channelSidebar.voice.localMuted")
                                                             : QStringLiteral("channelSidebar.voice.localUnmuted"),
                                                       QVariantMap{{QStringLiteral("name"), name}}));
}

QVariantMap MessagingModule::channelRecord(const QString& channelId) const
{
    const Channel* channel = m_store->channel(channelId);
    return channel ? toMap(channel->toJson()) : QVariantMap();
}

bool MessagingModule::isOwner(const QString& serverId) const
{
    const Server* server = m_store->server(serverId);
    // An empty user id never matches, so a signed-out client is never owner, even of a server
    // record whose ownerId is empty.
    return server && !currentUserId().isEmpty() && server->ownerId == currentUserId();
}

bool MessagingModule::can(const QString& serverId, const QString& permission) const
{
    // Looks the server up by id and passes it, possibly null for an unknown id, to
    // hasServerPermission with the signed-in user's id.
    return hasServerPermission(m_store->server(serverId), permission, currentUserId());
}

bool MessagingModule::dockOffersSettings(const QString& serverId) const
{
    const Server* server = m_store->server(serverId);
    // An unknown server id gives false without asking the helper.
    return server && dockOffersServerSettings(*server, currentUserId());
}

bool MessagingModule::sidebarOffersSettings(const QString& serverId) const
{
    const Server* server = m_store->server(serverId);
    return server && sidebarOffersServerSettings(*server, currentUserId());
}

void MessagingModule::openDialog(const QString& kind, const QVariantMap& arguments)
{
    QVariantMap dialog = arguments;
    // The kind goes into the same map and overrides any "kind" argument. Opening the dialog that
    // is already open with equal arguments emits nothing.
    dialog.insert(QStringLiteral("kind"), kind);
    if (m_dialog == dialog)
        return;
    m_dialog = dialog;
    Q_EMIT dialogChanged();
}

void MessagingModule::closeDialog()
{
    // Closing when no dialog is open emits nothing.
    if (m_dialog.isEmpty())
        return;
    m_dialog.clear();
    Q_EMIT dialogChanged();
}

const QStringList& MessagingModule::hubEvents()
{
    // Built once and shared. Every name here gets a hub handler in connectRealtime, and
    // applyHubEvent has a branch for each of them.
    static const QStringList events{
        QStringLiteral("ChannelLayoutChanged"),   QStringLiteral("ServerRolesChanged"),
        QStringLiteral("ServerMembersChanged"),   QStringLiteral("ServerUpdated"),
        QStringLiteral("ServerRemoved"),          QStringLiteral("PresenceChanged"),
        QStringLiteral("UserProfileUpdated"),     QStringLiteral("ServerMuteStateChanged"),
        QStringLiteral("ServerTextMuteStateChanged"), QStringLiteral("ServerTimeoutStateChanged"),
        QStringLiteral("VoiceStateChanged"),
    };
    return events;
}

void MessagingModule::applyHubEvent(const QString& target, const QJsonObject& payload)
{
    // Read for every event and empty when absent; only the structure and removal branches use it,
    // the others take the whole payload.
    const QString serverId = payload.value(QLatin1String("serverId")).toString();
    // Layout, role, member and server-record changes all lead to the same structural refresh of
    // that server.
    if (target == QLatin1String("ChannelLayoutChanged") || target == QLatin1String("ServerRolesChanged")
        || target == QLatin1String("ServerMembersChanged") || target == QLatin1String("ServerUpdated"))
        m_selection->onStructureChanged(serverId);
    else if (target == QLatin1String("ServerRemoved"))
        m_store->removeServer(serverId);
    else if (target == QLatin1String("PresenceChanged"))
        m_selection->onPresenceChanged(payload);
    else if (target == QLatin1String("UserProfileUpdated"))
        m_selection->onUserProfileUpdated(payload);
    else if (target == QLatin1String("ServerMuteStateChanged"))
        m_selection->onServerMuteStateChanged(payload);
    else if (target == QLatin1String("ServerTextMuteStateChanged"))
        m_selection->onServerTextMuteStateChanged(payload);
    else if (target == QLatin1String("ServerTimeoutStateChanged"))
        m_selection->onServerTimeoutStateChanged(payload);
    else if (target == QLatin1String("VoiceStateChanged"))
        m_selection->onVoiceStateChanged(payload);
}

MessagingModule* installModule(core::ClientContext& client)
{
    auto* module = new MessagingModule(client);
    core::ApplicationPage::Hooks& hooks = client.page()->hooks();
    // The page's bootstrap data is forwarded to the friends workspace and the servers store.
    hooks.applyFriendsOverview = [module](const QJsonObject& overview) { module->friends()->applyOverview(overview); };
    hooks.applyConversations = [module](const QJsonArray& list) { module->friends()->applyConversations(list); };
    hooks.applyServers = [module](const QJsonArray& servers) {
        // The parsed Server records replace the store's whole list.
        module->store()->setServers(listFromJson<Server>(servers));
    };
    // The array is ignored; the first server in store order is selected, and with no servers
    // nothing is selected.
    hooks.openInitialServer = [module](const QJsonArray&) {
        // A voice resume would come first; without one the first server opens.
        if (!module->store()->servers().isEmpty())
            module->selection()->selectServer(module->store()->servers().first().id);
    };
    // The shell's empty state follows the store and opens our create/join dialog.
    QObject::connect(module->store(), &ServersStore::serversChanged, client.page(),
                     [module, page = client.page()] { page->setHasServers(!module->store()->servers().isEmpty()); });
    // The shell's "add server" request opens the create/join dialog on the module.
    QObject::connect(client.page(), &core::ApplicationPage::addServerRequested, module,
                     [module] { module->openDialog(QStringLiteral("createJoin")); });
    // The dock's own profile opens in the active server's context while the server workspace shows.
    client.profileModal()->setOwnProfileTarget([module, &client]() -> std::pair<QString, QString> {
        // Signed out, the user id is empty. The active server id is passed only while the "server"
        // workspace shows; anywhere else the profile opens without a server context.
        const QString userId = client.auth()->user() ? client.auth()->user()->id : QString();
        const bool inServer = client.workspace()->activeWorkspace() == QLatin1String("server");
        return {userId, inServer ? module->store()->activeServerId() : QString()};
    });
    const QString base = QStringLiteral("qrc:/qt/qml/Velmora/Messaging/qml/");
    client.setView(QStringLiteral("serverDock"), QUrl(base + QStringLiteral("ServerDock.qml")));
    client.setView(QStringLiteral("channelSidebar"), QUrl(base + QStringLiteral("ChannelSidebar.qml")));
    client.setView(QStringLiteral("memberPanel"), QUrl(base + QStringLiteral("MembersPanel.qml")));
    client.setView(QStringLiteral("overlay"), QUrl(base + QStringLiteral("MessagingOverlay.qml")));
    client.setView(QStringLiteral("channelContent"), QUrl(base + QStringLiteral("ChannelView.qml")));
    client.setView(QStringLiteral("friendsWorkspace"), QUrl(base + QStringLiteral("FriendsView.qml")));
    client.setView(QStringLiteral("settingsProfile"), QUrl(base + QStringLiteral("ProfileSettingsSection.qml")));
    client.setView(QStringLiteral("profileModal"), QUrl(base + QStringLiteral("ProfileModal.qml")));
    // The settings dialog offers the server section only while a server is active.
    auto offerServerSection = [module, &client, url = QUrl(base + QStringLiteral("ServerSettingsSection.qml"))] {
        // An empty QUrl clears the slot while no server is active.
        client.setView(QStringLiteral("settingsServer"), module->store()->activeServerId().isEmpty() ? QUrl() : url);
    };
    // Re-run on every active-server change and called once now, so the slot is right before the
    // first change.
    QObject::connect(module->store(), &ServersStore::activeServerChanged, module, offerServerSection);
    offerServerSection();
    installInbox(client, *module);
    // Links into the app open invites through the same flow, once the user is signed in.
    if (auto* desktop = client.findChild<desktop::DesktopModule*>(QString(), Qt::FindDirectChildrenOnly))
        desktop->deepLinks()->setInviteOpener([module](const QString& code) { module->invites()->openInvite(code); });
    // The module is parented to the client context, which deletes it; callers only borrow the
    // pointer.
    return module;
}

} // namespace velmora::messaging
