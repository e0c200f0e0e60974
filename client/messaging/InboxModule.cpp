/*
 * Builds the inbox module, which owns the unread and notification stores plus an unread tracker
 * and a notification centre fed by the messaging module's stores and selection. The constructor
 * forwards both stores' count changes as homeBadgeChanged and clears everything on sign-out.
 * installInbox then fills the centre's hooks from the friends workspace, marks an opened
 * conversation's notifications read, and feeds the page's notification-center payload to the
 * centre. Desktop delivery is wired only when a desktop module is a direct child of the client,
 * and its click routing is attached only while signed in.
 */
#include "InboxModule.h"

#include "SocialStores.h"
#include "FriendsWorkspace.h"
#include "MessagingModule.h"

#include "ClientContext.h"
#include "ExternalLinks.h"

#include <QUrl>

namespace velmora::messaging {

// Parented to the client, so the module lives as long as the client context does.
InboxModule::InboxModule(core::ClientContext& client, MessagingModule& messaging)
    : QObject(&client)
    , m_unread(new UnreadStore(this))
    , m_notifications(new NotificationsStore(this))
{
    setObjectName(QStringLiteral("inboxModule"));
    // Tracker and centre take references to the two stores, which the initializer list has already
    // created.
    m_tracker = new UnreadTracker(client, *m_unread, *m_notifications, *messaging.store(), *messaging.selection(),
                                  *messaging.messagesStore(), *messaging.timeline(), this);
    m_centre = new NotificationCentre(client, *m_notifications, *messaging.store(), *messaging.selection(),
                                      *messaging.messagesStore(), this);
    // Either store changing may change the home badge, so both feed the same signal.
    connect(m_unread, &UnreadStore::countsChanged, this, &InboxModule::homeBadgeChanged);
    connect(m_notifications, &NotificationsStore::countsChanged, this, &InboxModule::homeBadgeChanged);
    // Sign-out empties both stores and closes the centre.
    connect(client.auth(), &core::AuthStore::isAuthenticatedChanged, this, [this, &client] {
        if (client.auth()->isAuthenticated())
            return;
        m_centre->setOpen(false);
        m_notifications->reset();
        m_unread->reset();
    });
}

namespace {

// A field-by-field copy into the desktop notifier's own record type.
desktop::DesktopNotice desktopNoticeOf(const InboxNotification& n)
{
    desktop::DesktopNotice notice;
    notice.notificationId = n.id;
    notice.friendshipId = n.friendshipId;
    notice.serverId = n.serverId;
    notice.serverName = n.serverName;
    notice.channelId = n.channelId;
    notice.channelName = n.channelName;
    notice.messageId = n.messageId;
    notice.conversationId = n.conversationId;
    notice.conversationName = n.conversationName;
    notice.conversationMessageId = n.conversationMessageId;
    notice.actorDisplayName = n.actorDisplayName;
    notice.title = n.title;
    notice.body = n.body;
    return notice;
}

// New notifications go to the desktop too; a click on one routes like opening it in the centre,
// while a user is signed in.
void connectDesktop(core::ClientContext& client, InboxModule& inbox, desktop::DesktopNotifications& desktop)
{
    NotificationCentre* centre = inbox.centre();
    centre->hooks().deliverToDesktop = [&desktop](const InboxNotification& n) { desktop.show(desktopNoticeOf(n)); };
    // Shared so every copy of the follow lambda sees one remover; follow drops the old click
    // handler before adding a new one, so at most one is registered across repeated sign-in
    // changes.
    auto removeHandler = std::make_shared<core::ListenerRemover>();
    auto follow = [&client, centre, &desktop, removeHandler] {
        if (*removeHandler) {
            (*removeHandler)();
            *removeHandler = nullptr;
        }
        // Signed out, the click handler stays removed and desktop clicks route nowhere.
        if (client.auth()->isAuthenticated())
            *removeHandler = desktop.setClickHandler([centre](const QJsonObject& record) { centre->routeClick(record); });
    };
    QObject::connect(client.auth(), &core::AuthStore::isAuthenticatedChanged, &inbox, follow);
    // Run once now so the handler matches the current sign-in state at install time.
    follow();
}

} // namespace

InboxModule* installInbox(core::ClientContext& client, MessagingModule& messaging)
{
    auto* inbox = new InboxModule(client, messaging);
    FriendsWorkspace* friends = messaging.friends();
    NotificationCentre::Hooks& hooks = inbox->centre()->hooks();
    hooks.viewedConversationId = [friends] { return friends->openConversationId(); };
    hooks.reloadFriends = [friends] { friends->reloadOverview(); };
    hooks.openConversation = [&client, friends](const QString& conversationId) {
        // Loaded first, so the selection finds it in the list; a failed load ends here.
        client.workspace()->setActiveWorkspace(QStringLiteral("friends"));
        client.workspace()->setSelectedDirectContact({});
        client.api()
            .conversations.getConversation(conversationId)
            .then(friends, [friends, conversationId](const QJsonValue& answer) {
                friends->conversationsStore()->upsertConversationSummary(ConversationSummary::fromJson(answer.toObject()));
                friends->selectConversation(conversationId);
            })
            .onFailed(friends, [] {});
    };
    // An opened conversation is read: its badge in the inbox and its share of the home badge go.
    // (The service hears of it from the workspace itself.)
    QObject::connect(friends, &FriendsWorkspace::openChanged, inbox, [inbox, friends] {
        // Empty while nothing is open, e.g. while only a pending contact is shown.
        if (!friends->openConversationId().isEmpty())
            inbox->notifications()->markConversationNotificationsAsRead(friends->openConversationId());
    });
    // Without a desktop module, notifications stay in the centre only.
    if (auto* desktop = client.findChild<desktop::DesktopModule*>(QString(), Qt::FindDirectChildrenOnly))
        connectDesktop(client, *inbox, *desktop->notifications());
    // The page bootstrap's notification center object goes straight to the centre.
    client.page()->hooks().applyNotificationCenter = [inbox](const QJsonObject& center) { inbox->centre()->applyCenter(center); };
    client.setView(QStringLiteral("notificationCentre"),
                   QUrl(QStringLiteral("qrc:/qt/qml/Velmora/Messaging/qml/NotificationLauncher.qml")));
    return inbox;
}

} // namespace velmora::messaging
