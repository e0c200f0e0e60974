#pragma once

#include "InboxRecords.h"

#include <QAbstractListModel>
#include <QVariantMap>

namespace velmora::messaging {

// The notification centre's state: the list (newest first, never trimmed here), the unread
// mentions per channel (positive counts only) and the unread total (never below 0). Read marks
// change optimistically; the service's counters overwrite them whenever they arrive. As a list
// model it is what the centre shows.
class NotificationsStore : public QAbstractListModel {
    Q_OBJECT
    Q_PROPERTY(int unreadCount READ unreadCount NOTIFY countsChanged)
    Q_PROPERTY(QVariantMap channelTagCounts READ channelTagCountsMap NOTIFY countsChanged)
    // conversation id -> unread notifications of that conversation (the inbox badges).
    Q_PROPERTY(QVariantMap conversationUnreadCounts READ conversationUnreadCounts NOTIFY listChanged)
    Q_PROPERTY(int count READ rowCountProperty NOTIFY listChanged)

public:
    enum Roles {
        IdRole = Qt::UserRole + 1,
        TypeRole,
        RawTypeRole,
        IsReadRole,
        CreatedAtRole,
        ServerIdRole,
        ChannelIdRole,
        ConversationIdRole,
        ActorDisplayNameRole,
        ActorAvatarUrlRole,
        RecordRole, // the whole normalised record as a map
    };
    Q_ENUM(Roles)

    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    const QList<InboxNotification>& notifications() const { return m_list; }
    const InboxNotification* find(const QString& id) const;
    const QHash<QString, int>& channelTagCounts() const { return m_tagCounts; }
    int unreadCount() const { return m_unreadCount; }
    int channelTagCount(const QString& channelId) const { return m_tagCounts.value(channelId); }
    int conversationUnreadCount(const QString& conversationId) const;
    QVariantMap conversationUnreadCounts() const;

    void applyCenterSnapshot(const QList<InboxNotification>& notifications, const QHash<QString, int>& channelTagCounts,
                             int unreadCount);
    void applyCountsSnapshot(int unreadCount, const QHash<QString, int>& channelTagCounts);
    void upsertNotification(const InboxNotification& notification);
    void markNotificationAsRead(const QString& id);
    void markChannelNotificationsAsRead(const QString& channelId);
    void markConversationNotificationsAsRead(const QString& conversationId);
    void markAllNotificationsAsRead();
    void reset();

Q_SIGNALS:
    void countsChanged();
    void listChanged();

private:
    int rowCountProperty() const { return int(m_list.size()); }
    QVariantMap channelTagCountsMap() const;
    void sortList();
    // Marks the rows matching the predicate read; answers how many changed.
    template<typename Predicate>
    int markRead(Predicate matches);
    void setCounters(int unreadCount, const QHash<QString, int>& tagCounts);

    QList<InboxNotification> m_list;
    QHash<QString, int> m_tagCounts;
    int m_unreadCount = 0;
};

} // namespace velmora::messaging
