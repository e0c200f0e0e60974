#include "InboxModule.h"

#include "MessagingModule.h"

#include "ClientContext.h"

#include <QUrl>

namespace velmora::messaging {

InboxModule::InboxModule(core::ClientContext& client, MessagingModule& messaging)
    : QObject(&client)
    , m_unread(new UnreadStore(this))
    , m_notifications(new NotificationsStore(this))
{
    setObjectName(QStringLiteral("inboxModule"));
    m_tracker = new UnreadTracker(client, *m_unread, *m_notifications, *messaging.store(), *messaging.selection(),
                                  *messaging.messagesStore(), *messaging.timeline(), this);
    m_centre = new NotificationCentre(client, *m_notifications, *messaging.store(), *messaging.selection(),
                                      *messaging.messagesStore(), this);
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

InboxModule* installInbox(core::ClientContext& client, MessagingModule& messaging)
{
    auto* inbox = new InboxModule(client, messaging);
    client.page()->hooks().applyNotificationCenter = [inbox](const QJsonObject& center) { inbox->centre()->applyCenter(center); };
    client.setView(QStringLiteral("notificationCentre"),
                   QUrl(QStringLiteral("qrc:/qt/qml/Velmora/Messaging/qml/NotificationLauncher.qml")));
    return inbox;
}

} // namespace velmora::messaging
