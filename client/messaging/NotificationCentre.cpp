/*
 * Connects the notification inbox to the realtime hub, the service and the rest of the messaging
 * state. Hub events for new notifications and count updates are parsed and written to the
 * NotificationsStore, whose count changes drive the badge; a new notification is dropped, marked
 * read at once, or stored and handed to the optional hooks, depending on what the user is viewing.
 * Opening an entry from the centre or a desktop click marks it read locally and on the service,
 * then goes to its conversation or to a channel of its server, selecting the server first when
 * needed. entryView turns a stored record into the display strings of one inbox row.
 */
#include "NotificationCentre.h"

#include "MessagesStore.h"
#include "ServerSelection.h"
#include "ServersStore.h"

#include "ClientContext.h"
#include "realtime/AuthorizedFetch.h"

#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcNotificationCentre, "velmora.notifications")

namespace velmora::messaging {

namespace {
// Returns the first value that is not blank, trimmed, or an empty string when all are blank, e.g.
// {"  ", " hi "} gives "hi".
QString firstNonBlank(std::initializer_list<QString> values)
{
    for (const QString& value : values)
        if (!value.trimmed().isEmpty())
            return value.trimmed();
    return {};
}
} // namespace

NotificationCentre::NotificationCentre(core::ClientContext& client, NotificationsStore& store, ServersStore& servers,
                                       ServerSelection& selection, MessagesStore& messages, QObject* parent)
    : QObject(parent)
    , m_client(client)
    , m_store(store)
    , m_servers(servers)
    , m_selection(selection)
    , m_messages(messages)
{
    // Count changes are passed on as badgesChanged so QML reads unreadBadge again.
    connect(&store, &NotificationsStore::countsChanged, this, &NotificationCentre::badgesChanged);
    core::RealtimeHandlers& handlers = client.realtimeHandlers();
    // Removers are stored whatever on returns, so the destructor tests each before calling it.
    m_removers.push_back(handlers.on(QStringLiteral("NotificationCreated"),
                                     [this](const QJsonObject& payload) { onNotificationCreated(payload); }));
    m_removers.push_back(handlers.on(QStringLiteral("NotificationCountsUpdated"),
                                     [this](const QJsonObject& payload) { onCountsUpdated(payload); }));
}

NotificationCentre::~NotificationCentre()
{
    for (const auto& remove : m_removers)
        if (remove)
            remove();
}

void NotificationCentre::setOpen(bool open)
{
    // No signal when the state is unchanged.
    if (m_open == open)
        return;
    m_open = open;
    Q_EMIT openChanged();
}

QString NotificationCentre::unreadBadge() const
{
    // Zero or a negative count gives an empty string, which shows no badge.
    return m_store.unreadCount() > 0 ? badgeText(m_store.unreadCount()) : QString();
}

QString NotificationCentre::currentUserId() const
{
    const auto& user = m_client.auth()->user();
    return user ? user->id : QString();
}

QString NotificationCentre::translate(const QString& key, const QVariantMap& params) const
{
    return m_client.i18n()->translate(key, params);
}

void NotificationCentre::applyCenter(const QJsonObject& center)
{
    QList<InboxNotification> list;
    // Entries that fromService rejects are skipped rather than failing the whole snapshot.
    for (const QJsonValue& value : center.value(QLatin1String("notifications")).toArray())
        if (auto n = InboxNotification::fromService(value.toObject()))
            list.append(*n);
    const QJsonValue unread = center.value(QLatin1String("unreadCount"));
    // A missing or non-numeric unreadCount counts as 0.
    m_store.applyCenterSnapshot(list, normaliseTagCounts(center.value(QLatin1String("channelTagCounts"))),
                                unread.isDouble() ? unread.toInt() : 0);
}

void NotificationCentre::sendMarkRead(const QString& id)
{
    // Outside the API client, as the hub handlers' other fetches: errors change nothing.
    core::AuthorizedFetchOptions options;
    options.minValiditySeconds = 30;
    // The single id is wrapped in a notificationIds array. The request's result is not read, so a
    // failure leaves local state as it is.
    core::authorizedFetch(m_client.session(), m_client.apiClient().network(), "POST",
                          m_client.apiClient().urlFor(QStringLiteral("/notifications/read")),
                          QJsonObject{{QStringLiteral("notificationIds"), QJsonArray{id}}}, options);
}

void NotificationCentre::onNotificationCreated(const QJsonObject& payload)
{
    const auto notification = InboxNotification::fromService(payload);
    if (!notification) {
        qCWarning(lcNotificationCentre) << "[notifications] dropped a notification without an id";
        return;
    }
    const InboxNotification& n = *notification;
    // The user's own actions raise no notification. An empty actorId is never compared, so
    // notifications without an actor always pass this check.
    if (!n.actorId.isEmpty() && n.actorId == currentUserId())
        return;
    // The user is looking at it already.
    if (!n.isRead && !n.channelId.isEmpty() && n.channelId == m_servers.activeChannelId()) {
        // Nothing is stored; only the service is told, so no unread entry or badge appears.
        sendMarkRead(n.id);
        return;
    }
    // Without the hook no conversation counts as being viewed.
    const QString viewedConversation = m_hooks.viewedConversationId ? m_hooks.viewedConversationId() : QString();
    if (!n.isRead && !n.conversationId.isEmpty() && n.conversationId == viewedConversation) {
        // Clears the stored notifications of that open conversation locally, then marks this one
        // read on the service.
        m_store.markConversationNotificationsAsRead(n.conversationId);
        sendMarkRead(n.id);
        return;
    }
    // Stored first; notifications of a friend kind or carrying a friendshipId then reload the
    // friends list, and every stored one goes to the desktop hook when it is set.
    m_store.upsertNotification(n);
    if ((n.isFriendKind() || !n.friendshipId.isEmpty()) && m_hooks.reloadFriends)
        m_hooks.reloadFriends();
    if (m_hooks.deliverToDesktop)
        m_hooks.deliverToDesktop(n);
}

void NotificationCentre::onCountsUpdated(const QJsonObject& payload)
{
    const QJsonValue unread = payload.value(QLatin1String("unreadCount"));
    // Same rule as applyCenter: a missing or non-numeric unreadCount becomes 0.
    m_store.applyCountsSnapshot(unread.isDouble() ? unread.toInt() : 0,
                                normaliseTagCounts(payload.value(QLatin1String("channelTagCounts"))));
}

void NotificationCentre::markAllRead()
{
    // The store is marked first so the inbox updates at once; a service failure is swallowed and
    // the local read state stays.
    m_store.markAllNotificationsAsRead();
    m_client.api().notifications.markAllAsRead().onFailed(this, [] {});
}

void NotificationCentre::openNotification(const QString& id)
{
    const InboxNotification* found = m_store.find(id);
    if (!found)
        return;
    // Copied before the store is changed, so the fields read below do not depend on the stored
    // entry staying where it was.
    const InboxNotification n = *found;
    // The centre closes before any navigation.
    setOpen(false);
    if (!n.isRead) {
        m_store.markNotificationAsRead(n.id);
        m_client.api().notifications.markAsRead({n.id}).onFailed(this, [] {});
    }
    // A conversation id wins over any server fields. Without the openConversation hook the friends
    // workspace is shown instead.
    if (!n.conversationId.isEmpty()) {
        if (m_hooks.openConversation)
            m_hooks.openConversation(n.conversationId);
        else
            m_client.workspace()->setActiveWorkspace(QStringLiteral("friends"));
        return;
    }
    if (n.serverId.isEmpty() || !m_servers.server(n.serverId))
        return; // a server the user has left: nothing beyond the read mark
    // fromDesktop is false, so an already active server in the server workspace is not selected
    // again.
    openInServer(n, false);
}

// Returns a future that finishes once the channel is chosen; any failure on the way ends in
// clearing the pending jump and its loading state.
QFuture<void> NotificationCentre::openInServer(const InboxNotification& n, bool fromDesktop)
{
    const QString serverId = n.serverId;
    // Runs later in a continuation, so n is captured by value. Picks the notification's channel if
    // the server still has it, else the server's first text channel in store order, e.g. a deleted
    // "c9" with channels [v1 voice, t1, t2] picks t1.
    auto pickAndSelect = [this, n, serverId] {
        QString channelId;
        QString firstText;
        for (const Channel& channel : m_servers.channels(serverId)) {
            if (channel.isText() && firstText.isEmpty())
                firstText = channel.id;
            if (channel.id == n.channelId)
                channelId = channel.id;
        }
        if (channelId.isEmpty())
            channelId = firstText;
        if (channelId.isEmpty()) {
            m_messages.clearPendingJumpTarget();
            m_messages.setJumpLoading(false);
            return;
        }
        // A jump to the message is queued only when its own channel was found; the
        // first-text-channel fallback gets no jump target.
        if (!n.messageId.isEmpty() && channelId == n.channelId)
            m_messages.queueJumpTarget({serverId, channelId, n.messageId, QStringLiteral("notification")});
        m_selection.selectChannel(channelId);
    };
    // The server is selected again for a desktop click, when another server is active, or when the
    // server workspace is not showing; otherwise the channel is picked at once and a ready future
    // returned.
    const bool selectServer = fromDesktop || m_servers.activeServerId() != serverId
                              || m_client.workspace()->activeWorkspace() != QLatin1String("server");
    if (!selectServer) {
        pickAndSelect();
        return QtFuture::makeReadyFuture();
    }
    QFuture<void> listed = QtFuture::makeReadyFuture();
    // A server the store does not know is looked for by refetching and replacing the whole server
    // list first; a failed fetch goes to onFailed.
    if (!m_servers.server(serverId))
        listed = m_client.api().servers.getAll().then(this, [this](const QJsonValue& list) {
            m_servers.setServers(listFromJson<Server>(list.toArray()));
        });
    return listed
        .then(this, [this, serverId] {
            // The throw fails the chain, skipping pickAndSelect and reaching onFailed, which
            // clears the jump state.
            if (!m_servers.server(serverId))
                throw std::runtime_error("server not listed");
            // selectServer returns a future of its own; unwrap flattens it so pickAndSelect runs
            // only after the server selection finishes.
            return m_selection.selectServer(serverId);
        })
        .unwrap()
        .then(this, pickAndSelect)
        .onFailed(this, [this] {
            m_messages.clearPendingJumpTarget();
            m_messages.setJumpLoading(false);
        });
}

QFuture<void> NotificationCentre::routeClick(const QJsonObject& record)
{
    InboxNotification n;
    // Non-string values count as empty, e.g. a numeric serverId gives "" and the click opens
    // nothing.
    auto text = [&](const char* key) {
        const QJsonValue value = record.value(QLatin1String(key));
        return value.isString() ? value.toString() : QString();
    };
    n.id = text("notificationId");
    n.serverId = text("serverId");
    n.channelId = text("channelId");
    n.messageId = text("messageId");
    n.conversationId = text("conversationId");
    n.conversationMessageId = text("conversationMessageId");
    n.friendshipId = text("friendshipId");
    // A click means the user saw it: read, like an entry opened in the centre.
    if (const InboxNotification* listed = m_store.find(n.id); listed && !listed->isRead) {
        m_store.markNotificationAsRead(n.id);
        m_client.api().notifications.markAsRead({n.id}).onFailed(this, [] {});
    }
    if (!n.conversationId.isEmpty()) {
        if (m_hooks.openConversation)
            m_hooks.openConversation(n.conversationId);
        else
            m_client.workspace()->setActiveWorkspace(QStringLiteral("friends"));
        return QtFuture::makeReadyFuture();
    }
    // With neither a conversation nor a server there is nowhere to go, and a ready future is
    // returned.
    if (n.serverId.isEmpty())
        return QtFuture::makeReadyFuture();
    // fromDesktop is true, so the server is always selected again before picking the channel.
    return openInServer(n, true);
}

QVariantMap NotificationCentre::entryView(const QVariantMap& record) const
{
    // Missing keys give an empty string.
    auto field = [&](const char* key) { return record.value(QLatin1String(key)).toString(); };
    const QString type = field("type");
    const QString actorName = field("actorDisplayName").trimmed();
    // The "actor" parameter for the translated headlines falls back to a translated "someone" when
    // the name is blank.
    const QVariantMap actor{{QStringLiteral("actor"), actorName.isEmpty() ? translate(QStringLiteral("notifications.actor.someone")) : actorName}};
    const QString conversationName = field("conversationName").trimmed();
    const QString title = field("title").trimmed();

    // A non-blank service title is used as is; only without one is the headline built from the
    // type.
    QString headline = title;
    if (headline.isEmpty()) {
        static const QHash<QString, QString> byKind{
            {QStringLiteral("channelTag"), QStringLiteral("notifications.headline.tag")},
            {QStringLiteral("reply"), QStringLiteral("notifications.headline.reply")},
            {QStringLiteral("reaction"), QStringLiteral("notifications.headline.reaction")},
            {QStringLiteral("friendRequest"), QStringLiteral("notifications.headline.friendRequest")},
            {QStringLiteral("friendAccepted"), QStringLiteral("notifications.headline.friendAccepted")},
        };
        // Kinds with an actor use a translated sentence naming them; conversation kinds use the
        // conversation name or a default; any other type shows the actor name or a default
        // headline.
        if (byKind.contains(type))
            headline = translate(byKind.value(type), actor);
        else if (type == QLatin1String("conversation"))
            headline = conversationName.isEmpty() ? translate(QStringLiteral("notifications.headline.conversationDefault")) : conversationName;
        else if (type == QLatin1String("conversationVoicePing"))
            headline = conversationName.isEmpty() ? translate(QStringLiteral("notifications.headline.callDefault")) : conversationName;
        else
            headline = actorName.isEmpty() ? translate(QStringLiteral("notifications.headline.default")) : actorName;
    }

    // The preview text, else the body; when both are blank a per-type default text.
    QString preview = firstNonBlank({field("preview"), field("body")});
    if (preview.isEmpty())
        preview = translate(type == QLatin1String("channelTag") ? QStringLiteral("notifications.preview.tag")
                                                                 : QStringLiteral("notifications.preview.default"));

    // The record's server name, else the name the store holds for the record's serverId.
    QString serverName = field("serverName").trimmed();
    if (serverName.isEmpty())
        if (const Server* server = m_servers.server(field("serverId")))
            serverName = server->name.trimmed();
    // A conversation name takes priority over a server name.
    QString context = firstNonBlank({conversationName, serverName});
    if (context.isEmpty())
        context = QStringLiteral("Bilinmeyen sunucu"); // a fixed Turkish text of the centre
    QString channelName = field("channelName").trimmed();
    if (channelName.isEmpty())
        if (const Channel* channel = m_servers.channel(field("channelId")))
            channelName = channel->name;
    // A channel name, from the record or else from the store, is appended after a bullet and "#",
    // e.g. "Team" and "general" give "Team • #general".
    if (!channelName.isEmpty())
        context += QStringLiteral(" • #") + channelName;

    // Both friend kinds share one label; types not listed get the default label key.
    static const QHash<QString, QString> kindLabels{
        {QStringLiteral("channelTag"), QStringLiteral("notifications.kind.tag")},
        {QStringLiteral("reply"), QStringLiteral("notifications.kind.reply")},
        {QStringLiteral("reaction"), QStringLiteral("notifications.kind.reaction")},
        {QStringLiteral("friendRequest"), QStringLiteral("notifications.kind.friend")},
        {QStringLiteral("friendAccepted"), QStringLiteral("notifications.kind.friend")},
        {QStringLiteral("conversation"), QStringLiteral("notifications.kind.conversation")},
        {QStringLiteral("conversationVoicePing"), QStringLiteral("notifications.kind.call")},
    };
    // The avatar letter comes from the actor, then the record's raw server or channel name, then
    // the fixed app name; firstNonBlank trims them, so leading spaces never become the initial.
    const QString initialSource = firstNonBlank({actorName, field("serverName"), field("channelName"), QStringLiteral("Velmora")});
    // "unread" is the negation of isRead, so a record without isRead shows as unread.
    return {{QStringLiteral("headline"), headline},
            {QStringLiteral("preview"), preview},
            {QStringLiteral("context"), context},
            {QStringLiteral("kindLabel"), translate(kindLabels.value(type, QStringLiteral("notifications.kind.default")))},
            {QStringLiteral("time"), m_client.i18n()->formatRelativeTime(field("createdAt"))},
            {QStringLiteral("initial"), m_client.i18n()->toUpper(initialSource.left(1))},
            {QStringLiteral("unread"), !record.value(QStringLiteral("isRead")).toBool()}};
}

} // namespace velmora::messaging
