#pragma once

#include "NotificationCentre.h"
#include "NotificationsStore.h"
#include "UnreadStore.h"
#include "UnreadTracker.h"

#include <QObject>

namespace velmora::core {
class ClientContext;
}

namespace velmora::messaging {

class MessagingModule;

// Unread state and notifications of one client: the unread store and its tracker, the
// notification store and the centre, and the home badge that sums them. Parented to the client
// context; QML reaches it as the per-engine singleton `Inbox`.
class InboxModule : public QObject {
    Q_OBJECT
    Q_PROPERTY(velmora::messaging::UnreadStore* unread READ unread CONSTANT)
    Q_PROPERTY(velmora::messaging::UnreadTracker* tracker READ tracker CONSTANT)
    Q_PROPERTY(velmora::messaging::NotificationsStore* notifications READ notifications CONSTANT)
    Q_PROPERTY(velmora::messaging::NotificationCentre* centre READ centre CONSTANT)
    // Unread notifications plus every positive channel count; "99+" above 99, empty at 0.
    Q_PROPERTY(QString homeBadge READ homeBadge NOTIFY homeBadgeChanged)

public:
    InboxModule(core::ClientContext& client, MessagingModule& messaging);

    UnreadStore* unread() const { return m_unread; }
    UnreadTracker* tracker() const { return m_tracker; }
    NotificationsStore* notifications() const { return m_notifications; }
    NotificationCentre* centre() const { return m_centre; }
    int homeBadgeCount() const { return m_notifications->unreadCount() + m_unread->totalCount(); }
    QString homeBadge() const { return homeBadgeCount() > 0 ? badgeText(homeBadgeCount()) : QString(); }

    // "99+" above 99 (the sidebar's mention badges).
    Q_INVOKABLE QString badge(int count) const { return badgeText(count); }

Q_SIGNALS:
    void homeBadgeChanged();

private:
    UnreadStore* m_unread;
    NotificationsStore* m_notifications;
    UnreadTracker* m_tracker;
    NotificationCentre* m_centre;
};

// Builds the inbox of a client over its messaging module: the bootstrap's centre snapshot, the
// hub events, sign-out resets and the bottom rail's launcher.
InboxModule* installInbox(core::ClientContext& client, MessagingModule& messaging);

} // namespace velmora::messaging
