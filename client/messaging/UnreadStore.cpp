#include "UnreadStore.h"

#include <QSet>

namespace velmora::messaging {

QVariantMap UnreadStore::countsMap() const
{
    QVariantMap map;
    for (auto it = m_counts.begin(); it != m_counts.end(); ++it)
        if (it.value() > 0)
            map.insert(it.key(), it.value());
    return map;
}

int UnreadStore::totalCount() const
{
    int total = 0;
    for (int count : m_counts)
        total += qMax(0, count);
    return total;
}

bool UnreadStore::setMarker(QHash<QString, QString>& map, const QString& channelId, const QString& value)
{
    if (value.isEmpty())
        return map.remove(channelId) > 0;
    auto it = map.find(channelId);
    if (it != map.end() && *it == value)
        return false;
    map.insert(channelId, value);
    return true;
}

std::pair<bool, bool> UnreadStore::put(const ReadStateSnapshot& snapshot)
{
    const QString& id = snapshot.channelId;
    const int count = qMax(0, snapshot.unreadCount);
    const bool countChanged = !m_counts.contains(id) || m_counts.value(id) != count;
    m_counts.insert(id, count);
    bool markers = false;
    markers |= setMarker(m_firstUnreadAt, id, snapshot.firstUnreadAt);
    markers |= setMarker(m_firstUnreadMessageId, id, snapshot.firstUnreadMessageId);
    markers |= setMarker(m_lastReadAt, id, snapshot.lastReadAt);
    markers |= setMarker(m_lastReadMessageId, id, snapshot.lastReadMessageId);
    return {countChanged, markers};
}

void UnreadStore::setServerSnapshots(const QStringList& textChannelIds, const QList<ReadStateSnapshot>& snapshots)
{
    QHash<QString, ReadStateSnapshot> byChannel;
    for (const ReadStateSnapshot& snapshot : snapshots)
        byChannel.insert(snapshot.channelId, snapshot);
    bool counts = false;
    QStringList markerChannels;
    for (const QString& channelId : textChannelIds) {
        ReadStateSnapshot snapshot = byChannel.value(channelId);
        snapshot.channelId = channelId; // none came: count 0, no markers
        const auto [countMoved, markersMoved] = put(snapshot);
        counts |= countMoved;
        if (markersMoved)
            markerChannels.append(channelId);
    }
    if (!markerChannels.isEmpty())
        ++m_markerRevision;
    if (counts)
        Q_EMIT countsChanged();
    for (const QString& channelId : markerChannels)
        Q_EMIT markersChanged(channelId);
}

void UnreadStore::applySnapshot(const ReadStateSnapshot& snapshot)
{
    if (snapshot.channelId.isEmpty())
        return;
    const auto [countMoved, markersMoved] = put(snapshot);
    if (markersMoved)
        ++m_markerRevision;
    if (countMoved)
        Q_EMIT countsChanged();
    if (markersMoved)
        Q_EMIT markersChanged(snapshot.channelId);
}

void UnreadStore::incrementFromMessage(const QString& channelId, const QString& messageId, const QString& createdAt)
{
    if (channelId.isEmpty())
        return;
    m_counts[channelId] += 1;
    bool markers = false;
    if (!m_firstUnreadAt.contains(channelId) && !createdAt.isEmpty()) {
        m_firstUnreadAt.insert(channelId, createdAt);
        markers = true;
    }
    if (!m_firstUnreadMessageId.contains(channelId) && !messageId.isEmpty()) {
        m_firstUnreadMessageId.insert(channelId, messageId);
        markers = true;
    }
    if (markers)
        ++m_markerRevision;
    Q_EMIT countsChanged();
    if (markers)
        Q_EMIT markersChanged(channelId);
}

void UnreadStore::clearCount(const QString& channelId)
{
    if (m_counts.value(channelId) == 0)
        return;
    m_counts.insert(channelId, 0);
    Q_EMIT countsChanged();
}

void UnreadStore::setViewportState(const QString& channelId, bool atBottom)
{
    if (m_viewportChannelId == channelId && m_viewportAtBottom == atBottom)
        return;
    m_viewportChannelId = channelId;
    m_viewportAtBottom = atBottom;
    Q_EMIT viewportChanged();
}

void UnreadStore::reset()
{
    const bool hadCounts = !m_counts.isEmpty();
    const bool hadMarkers = !m_firstUnreadAt.isEmpty() || !m_firstUnreadMessageId.isEmpty() || !m_lastReadAt.isEmpty()
                            || !m_lastReadMessageId.isEmpty();
    QSet<QString> markerChannels;
    for (const auto* map : {&m_firstUnreadAt, &m_firstUnreadMessageId, &m_lastReadAt, &m_lastReadMessageId})
        for (auto it = map->begin(); it != map->end(); ++it)
            markerChannels.insert(it.key());
    m_counts.clear();
    m_firstUnreadAt.clear();
    m_firstUnreadMessageId.clear();
    m_lastReadAt.clear();
    m_lastReadMessageId.clear();
    if (hadMarkers)
        ++m_markerRevision;
    if (hadCounts)
        Q_EMIT countsChanged();
    for (const QString& channelId : markerChannels)
        Q_EMIT markersChanged(channelId);
    setViewportState(QString(), false);
}

} // namespace velmora::messaging
