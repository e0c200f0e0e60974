/*
 * Keeps the notification centre's list and counters as a flat list model. Snapshots replace the
 * whole list, and upserts prepend or overwrite by id; both re-sort and reset the model. Read marks
 * flip rows in place and emit dataChanged per row. Every counter change goes through setCounters,
 * which clamps the total at 0, keeps only positive channel counts and emits countsChanged only on
 * a real difference. Local read marks lower the counters by the rows they actually flipped, so the
 * next counts snapshot from the service simply overwrites that optimistic state.
 */
#include "NotificationsStore.h"

#include <QDateTime>

#include <algorithm>

namespace velmora::messaging {

namespace {
// Newest first; an unreadable time sorts last, ties keep their order.
bool newerFirst(const InboxNotification& a, const InboxNotification& b)
{
    const QDateTime ta = a.created();
    const QDateTime tb = b.created();
    // Validity is checked first, so a readable time always sorts ahead of an unreadable one,
    // whatever operator> would answer for an invalid QDateTime.
    if (ta.isValid() != tb.isValid())
        return ta.isValid();
    return ta > tb;
}

// Drops zero and negative entries, e.g. {a:2, b:0, c:-1} becomes {a:2}, so m_tagCounts only holds
// positive counts and the equality test in setCounters is not upset by zeros.
QHash<QString, int> positiveOnly(const QHash<QString, int>& counts)
{
    QHash<QString, int> kept;
    for (auto it = counts.begin(); it != counts.end(); ++it)
        if (it.value() > 0)
            kept.insert(it.key(), it.value());
    return kept;
}
} // namespace

int NotificationsStore::rowCount(const QModelIndex& parent) const
{
    // A flat list: only the invisible root has rows.
    return parent.isValid() ? 0 : int(m_list.size());
}

QVariant NotificationsStore::data(const QModelIndex& index, int role) const
{
    // Rejects indexes from another model, rows out of range and any index with a parent, so
    // m_list.at below stays in range.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const InboxNotification& n = m_list.at(index.row());
    switch (role) {
    case IdRole: return n.id;
    case TypeRole: return n.type;
    case RawTypeRole: return n.rawType;
    case IsReadRole: return n.isRead;
    case CreatedAtRole: return n.createdAt;
    case ServerIdRole: return n.serverId;
    case ChannelIdRole: return n.channelId;
    case ConversationIdRole: return n.conversationId;
    case ActorDisplayNameRole: return n.actorDisplayName;
    case ActorAvatarUrlRole: return n.actorAvatarUrl;
    // Builds the full map on every call rather than caching it.
    case RecordRole: return n.toJson().toVariantMap();
    default: return {};
    }
}

QHash<int, QByteArray> NotificationsStore::roleNames() const
{
    // These names are the properties QML delegates read; TypeRole is exposed as "kind".
    return {{IdRole, "notificationId"},
            {TypeRole, "kind"},
            {RawTypeRole, "rawType"},
            {IsReadRole, "isRead"},
            {CreatedAtRole, "createdAt"},
            {ServerIdRole, "serverId"},
            {ChannelIdRole, "channelId"},
            {ConversationIdRole, "conversationId"},
            {ActorDisplayNameRole, "actorDisplayName"},
            {ActorAvatarUrlRole, "actorAvatarUrl"},
            {RecordRole, "record"}};
}

const InboxNotification* NotificationsStore::find(const QString& id) const
{
    for (const InboxNotification& n : m_list)
        if (n.id == id)
            return &n;
    return nullptr;
}

int NotificationsStore::conversationUnreadCount(const QString& conversationId) const
{
    // An empty id would otherwise count every unread entry without a conversation.
    if (conversationId.isEmpty())
        return 0;
    return int(std::count_if(m_list.begin(), m_list.end(), [&](const InboxNotification& n) {
        return !n.isRead && n.conversationId == conversationId;
    }));
}

QVariantMap NotificationsStore::conversationUnreadCounts() const
{
    QVariantMap counts;
    // The first hit reads an absent key, whose toInt() is 0, so it starts the count at 1.
    for (const InboxNotification& n : m_list)
        if (!n.isRead && !n.conversationId.isEmpty())
            counts.insert(n.conversationId, counts.value(n.conversationId).toInt() + 1);
    return counts;
}

QVariantMap NotificationsStore::channelTagCountsMap() const
{
    QVariantMap map;
    for (auto it = m_tagCounts.begin(); it != m_tagCounts.end(); ++it)
        map.insert(it.key(), it.value());
    return map;
}

void NotificationsStore::setCounters(int unreadCount, const QHash<QString, int>& tagCounts)
{
    const int count = qMax(0, unreadCount);
    const QHash<QString, int> kept = positiveOnly(tagCounts);
    // Compared after normalising, so a service snapshot equal to the optimistic state emits
    // nothing.
    if (count == m_unreadCount && kept == m_tagCounts)
        return;
    m_unreadCount = count;
    m_tagCounts = kept;
    Q_EMIT countsChanged();
}

void NotificationsStore::sortList()
{
    // stable_sort keeps equal times in their current order, so a prepended entry stays ahead of
    // others with the same time.
    std::stable_sort(m_list.begin(), m_list.end(), newerFirst);
}

void NotificationsStore::applyCenterSnapshot(const QList<InboxNotification>& notifications,
                                             const QHash<QString, int>& channelTagCounts, int unreadCount)
{
    beginResetModel();
    m_list = notifications;
    sortList();
    endResetModel();
    // listChanged is emitted before countsChanged, so listeners see the new rows first.
    Q_EMIT listChanged();
    setCounters(unreadCount, channelTagCounts);
}

void NotificationsStore::applyCountsSnapshot(int unreadCount, const QHash<QString, int>& channelTagCounts)
{
    setCounters(unreadCount, channelTagCounts);
}

void NotificationsStore::upsertNotification(const InboxNotification& notification)
{
    // Unread change from this upsert: a new unread entry gives +1, read to unread gives +1, unread
    // to read gives -1; e.g. 3 unread and a known read id arriving unread gives 4. Tag counts are
    // not touched.
    int delta = 0;
    const auto existing = std::find_if(m_list.begin(), m_list.end(),
                                       [&](const InboxNotification& n) { return n.id == notification.id; });
    // The whole model is reset because sorting can move the changed row anywhere.
    beginResetModel();
    if (existing == m_list.end()) {
        m_list.prepend(notification);
        delta = notification.isRead ? 0 : 1;
    } else {
        if (existing->isRead && !notification.isRead)
            delta = 1;
        else if (!existing->isRead && notification.isRead)
            delta = -1;
        *existing = notification;
    }
    sortList();
    endResetModel();
    Q_EMIT listChanged();
    if (delta != 0)
        setCounters(m_unreadCount + delta, m_tagCounts);
}

template<typename Predicate>
int NotificationsStore::markRead(Predicate matches)
{
    // One timestamp is shared by every row marked in this call.
    const QString now = QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs);
    int changed = 0;
    for (int row = 0; row < m_list.size(); ++row) {
        InboxNotification& n = m_list[row];
        if (n.isRead || !matches(n))
            continue;
        n.isRead = true;
        // An existing readAt from the service is kept.
        if (n.readAt.isEmpty())
            n.readAt = now;
        ++changed;
        // Only the read flag and the record map change, so only those roles are announced.
        Q_EMIT dataChanged(index(row), index(row), {IsReadRole, RecordRole});
    }
    if (changed > 0)
        Q_EMIT listChanged();
    return changed;
}

void NotificationsStore::markNotificationAsRead(const QString& id)
{
    const InboxNotification* n = find(id);
    // Unknown or already read ids return early, so the total is never lowered twice for one entry.
    if (!n || n->isRead)
        return;
    const QString channelId = n->channelId;
    const bool tag = n->type == QLatin1String("channelTag");
    markRead([&](const InboxNotification& e) { return e.id == id; });
    QHash<QString, int> tags = m_tagCounts;
    // Only a channelTag entry lowers its channel's count; e.g. a count of 1 drops to 0 and the key
    // is removed.
    if (tag && tags.contains(channelId)) {
        if (--tags[channelId] <= 0)
            tags.remove(channelId);
    }
    setCounters(m_unreadCount - 1, tags);
}

void NotificationsStore::markChannelNotificationsAsRead(const QString& channelId)
{
    if (channelId.isEmpty())
        return;
    const int changed = markRead([&](const InboxNotification& n) { return n.channelId == channelId; });
    QHash<QString, int> tags = m_tagCounts;
    tags.remove(channelId);
    // The total drops by the rows actually flipped, e.g. 5 unread with 2 in the channel leaves 3,
    // while the channel's tag entry is removed outright.
    setCounters(m_unreadCount - changed, tags);
}

void NotificationsStore::markConversationNotificationsAsRead(const QString& conversationId)
{
    if (conversationId.isEmpty())
        return;
    const int changed = markRead([&](const InboxNotification& n) { return n.conversationId == conversationId; });
    // Tag counts stay as they are; only the total falls.
    setCounters(m_unreadCount - changed, m_tagCounts);
}

void NotificationsStore::markAllNotificationsAsRead()
{
    markRead([](const InboxNotification&) { return true; });
    // Counters are zeroed rather than reduced by the flipped rows, so unread counts for entries
    // not in the list are cleared too.
    setCounters(0, {});
}

void NotificationsStore::reset()
{
    // Clearing also zeroes the counters, with listChanged emitted before countsChanged.
    beginResetModel();
    m_list.clear();
    endResetModel();
    Q_EMIT listChanged();
    setCounters(0, {});
}

} // namespace velmora::messaging
