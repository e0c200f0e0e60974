#pragma once

#include "UnreadStore.h"

#include <QDateTime>
#include <QObject>

namespace velmora::core {
class ClientContext;
}

namespace velmora::messaging {

struct ChannelMessage;
class MessagesStore;
class NotificationsStore;
class ServerSelection;
class ServersStore;
class TimelineController;

// Keeps the unread store current: server snapshots from each structure load, counting from
// NewMessage while the user is not reading that channel at its newest messages, clearing when a
// channel is selected or its list opens, and the read position reported to the service while the
// open list is at its newest message (one report at a time; a newer last message after the
// answer sends the next). Also answers the rows' recent-unread rule.
class UnreadTracker : public QObject {
    Q_OBJECT

public:
    UnreadTracker(core::ClientContext& client, UnreadStore& unread, NotificationsStore& notifications,
                  ServersStore& servers, ServerSelection& selection, MessagesStore& messages,
                  TimelineController& timeline, QObject* parent = nullptr);
    ~UnreadTracker() override;

    // A row of the open channel is recent-unread when someone else wrote it, its time is valid,
    // the user joined the server before it (or the join time is unknown), and it is the first
    // unread message or was written after the first unread time.
    Q_INVOKABLE bool isRecentUnread(const QString& messageId) const;
    // The first recent-unread row of the open list carries the "new messages" divider.
    Q_INVOKABLE bool startsUnreadStretch(const QString& messageId) const;

    // The hub's NewMessage, after the timeline appended it.
    void onNewMessage(const QString& channelId, const QString& authorId, const QString& messageId,
                      const QString& createdAt);

private:
    // The open channel's side of the recent-unread rule, read once for all the rows it is asked of.
    struct RecentRule {
        QString userId;
        QDateTime joinedAt;
        QString firstUnreadId;
        QDateTime firstUnreadAt;
        bool anyUnread() const { return !firstUnreadId.isEmpty() || firstUnreadAt.isValid(); }
    };
    RecentRule recentRule(const QString& channelId) const;
    static bool isRecentUnread(const RecentRule& rule, const ChannelMessage& message);
    void maybeReportReadPosition();
    QString currentUserId() const;
    QString openChannelId() const;

    core::ClientContext& m_client;
    UnreadStore& m_unread;
    NotificationsStore& m_notifications;
    ServersStore& m_servers;
    MessagesStore& m_messages;
    TimelineController& m_timeline;
    // The read position report in flight ({} when none) and for which channel.
    QString m_inFlightChannelId;
    QString m_inFlightMessageId;
    std::function<void()> m_removeHandler;
};

} // namespace velmora::messaging
