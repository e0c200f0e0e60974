#pragma once

#include "NotificationsStore.h"

#include <QFuture>
#include <QObject>

#include <functional>

namespace velmora::core {
class ClientContext;
}

namespace velmora::messaging {

class MessagesStore;
class ServerSelection;
class ServersStore;

// The notification centre's feature code: the start-up snapshot, the live NotificationCreated and
// NotificationCountsUpdated, the panel's open state, reading (one entry, all), the texts each
// entry shows, and the routing that opens what a notification points at (from the centre and from
// a clicked desktop notification). Read marks go to the store first; the service's answer is not
// awaited and its failures are ignored (the next counters correct the store).
class NotificationCentre : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool open READ isOpen WRITE setOpen NOTIFY openChanged)
    // The launcher's and the centre chip's count: "99+" above 99, empty at 0.
    Q_PROPERTY(QString unreadBadge READ unreadBadge NOTIFY badgesChanged)

public:
    // Parts of the client that other modules own; each is optional.
    struct Hooks {
        // Shows a new notification on the desktop (only while the user is away).
        std::function<void(const InboxNotification&)> deliverToDesktop;
        // The conversation open in the conversation view, empty for none.
        std::function<QString()> viewedConversationId;
        // Opens a conversation in the friends workspace (loads and upserts it).
        std::function<void(const QString& conversationId)> openConversation;
        // Reloads the friends overview.
        std::function<void()> reloadFriends;
    };

    NotificationCentre(core::ClientContext& client, NotificationsStore& store, ServersStore& servers,
                       ServerSelection& selection, MessagesStore& messages, QObject* parent = nullptr);
    ~NotificationCentre() override;
    Hooks& hooks() { return m_hooks; }

    bool isOpen() const { return m_open; }
    void setOpen(bool open);
    Q_INVOKABLE void toggle() { setOpen(!m_open); }
    QString unreadBadge() const;

    // The bootstrap's snapshot {notifications, channelTagCounts, unreadCount}; {} when it failed.
    void applyCenter(const QJsonObject& center);
    void onNotificationCreated(const QJsonObject& payload);
    void onCountsUpdated(const QJsonObject& payload);

    // Opening an entry: close the centre, mark it read (store and service), then route.
    Q_INVOKABLE void openNotification(const QString& id);
    Q_INVOKABLE void markAllRead();
    // The routing of a clicked desktop notification (its click record). Finishes when the target
    // is shown (or nothing could be).
    QFuture<void> routeClick(const QJsonObject& record);

    // What an entry shows: {headline, preview, context, kindLabel, time, initial, unread}.
    Q_INVOKABLE QVariantMap entryView(const QVariantMap& record) const;

Q_SIGNALS:
    void openChanged();
    void badgesChanged();

private:
    QFuture<void> openInServer(const InboxNotification& n, bool queueJump);
    QString translate(const QString& key, const QVariantMap& params = {}) const;
    QString currentUserId() const;
    void sendMarkRead(const QString& id);

    core::ClientContext& m_client;
    NotificationsStore& m_store;
    ServersStore& m_servers;
    ServerSelection& m_selection;
    MessagesStore& m_messages;
    Hooks m_hooks;
    bool m_open = false;
    std::vector<std::function<void()>> m_removers;
};

} // namespace velmora::messaging
