#pragma once

#include "InboxRecords.h"

#include <QHash>
#include <QObject>
#include <QVariantMap>

namespace velmora::messaging {

// Per text channel: how many messages the user has not read and where the unread stretch begins,
// from the service's snapshots and counted between them; and which channel's list is on screen,
// scrolled to its newest messages or not. A channel without an entry has no marker. Actions
// never call the service.
class UnreadStore : public QObject {
    Q_OBJECT
    // channel id -> unread count (entries above 0 only: what the views badge).
    Q_PROPERTY(QVariantMap counts READ countsMap NOTIFY countsChanged)
    // The sum of all positive channel counts.
    Q_PROPERTY(int totalCount READ totalCount NOTIFY countsChanged)
    // Moves whenever any first-unread or last-read marker changes (rows re-read their marks).
    Q_PROPERTY(int markerRevision READ markerRevision NOTIFY markersChanged)
    Q_PROPERTY(QString viewportChannelId READ viewportChannelId NOTIFY viewportChanged)
    Q_PROPERTY(bool viewportAtBottom READ viewportAtBottom NOTIFY viewportChanged)

public:
    using QObject::QObject;

    int count(const QString& channelId) const { return m_counts.value(channelId); }
    bool hasEntry(const QString& channelId) const { return m_counts.contains(channelId); }
    QString firstUnreadAt(const QString& channelId) const { return m_firstUnreadAt.value(channelId); }
    QString firstUnreadMessageId(const QString& channelId) const { return m_firstUnreadMessageId.value(channelId); }
    QString lastReadAt(const QString& channelId) const { return m_lastReadAt.value(channelId); }
    Q_INVOKABLE QString lastReadMessageId(const QString& channelId) const { return m_lastReadMessageId.value(channelId); }
    QString viewportChannelId() const { return m_viewportChannelId; }
    bool viewportAtBottom() const { return m_viewportAtBottom; }
    QVariantMap countsMap() const;
    int totalCount() const;
    int markerRevision() const { return m_markerRevision; }

    // For each listed channel: its snapshot (matched by channelId), or count 0 and no markers
    // when none came for it.
    void setServerSnapshots(const QStringList& textChannelIds, const QList<ReadStateSnapshot>& snapshots);
    void applySnapshot(const ReadStateSnapshot& snapshot);
    // count + 1; the first-unread markers take the message's values only when absent.
    void incrementFromMessage(const QString& channelId, const QString& messageId, const QString& createdAt);
    // count 0, markers kept.
    void clearCount(const QString& channelId);
    void setViewportState(const QString& channelId, bool atBottom);
    void reset();

Q_SIGNALS:
    void countsChanged();
    void markersChanged(const QString& channelId);
    void viewportChanged();

private:
    // Applies without signalling; answers {count changed, markers changed}.
    std::pair<bool, bool> put(const ReadStateSnapshot& snapshot);
    bool setMarker(QHash<QString, QString>& map, const QString& channelId, const QString& value);

    QHash<QString, int> m_counts;
    QHash<QString, QString> m_firstUnreadAt;
    QHash<QString, QString> m_firstUnreadMessageId;
    QHash<QString, QString> m_lastReadAt;
    QHash<QString, QString> m_lastReadMessageId;
    QString m_viewportChannelId;
    bool m_viewportAtBottom = false;
    int m_markerRevision = 0;
};

} // namespace velmora::messaging
