#include "UnreadTracker.h"

#include "MessagesStore.h"
#include "NotificationsStore.h"
#include "ServerSelection.h"
#include "ServersStore.h"
#include "TimelineController.h"

#include "ClientContext.h"

#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcUnread, "velmora.unread")

namespace velmora::messaging {

UnreadTracker::UnreadTracker(core::ClientContext& client, UnreadStore& unread, NotificationsStore& notifications,
                             ServersStore& servers, ServerSelection& selection, MessagesStore& messages,
                             TimelineController& timeline, QObject* parent)
    : QObject(parent)
    , m_client(client)
    , m_unread(unread)
    , m_notifications(notifications)
    , m_servers(servers)
    , m_messages(messages)
    , m_timeline(timeline)
{
    ServerSelection::Hooks& hooks = selection.hooks();
    hooks.applyReadStates = [this](const QStringList& textChannelIds, const QJsonArray& readStates) {
        QList<ReadStateSnapshot> snapshots;
        for (const QJsonValue& value : readStates)
            snapshots.append(ReadStateSnapshot::fromJson(value.toObject()));
        m_unread.setServerSnapshots(textChannelIds, snapshots);
    };
    // Selecting a text channel: its count and its listed notifications (the service is told by
    // the selection itself).
    hooks.clearUnread = [this](const QString& channelId) {
        m_unread.clearCount(channelId);
        m_notifications.markChannelNotificationsAsRead(channelId);
    };

    // Where the user looks; opening a list clears its channel's count.
    connect(&timeline, &TimelineController::viewportReported, this, [this](const QString& channelId, bool atBottom) {
        m_unread.setViewportState(channelId.isEmpty() ? QString() : channelId, atBottom);
        maybeReportReadPosition();
    });
    connect(&timeline, &TimelineController::channelChanged, this, [this] {
        if (!m_timeline.channelId().isEmpty())
            m_unread.clearCount(m_timeline.channelId());
    });
    // The open list's newest message changes: maybe a new read position to report.
    auto listChanged = [this](const QString& channelId) {
        if (channelId == openChannelId())
            maybeReportReadPosition();
    };
    connect(&messages, &MessagesStore::messageAppended, this, listChanged);
    connect(&messages, &MessagesStore::listReset, this, listChanged);
    connect(&unread, &UnreadStore::markersChanged, this, listChanged);

    m_removeHandler = client.realtimeHandlers().onPayload(
        QStringLiteral("NewMessage"), [this](const core::EventPayload& payload) {
            payload.visit([this](const auto& json) {
                onNewMessage(json.string(QLatin1String("channelId")), json.string(QLatin1String("authorId")),
                             json.string(QLatin1String("id")), json.string(QLatin1String("createdAt")));
            });
        });
}

UnreadTracker::~UnreadTracker()
{
    if (m_removeHandler)
        m_removeHandler();
}

QString UnreadTracker::currentUserId() const
{
    const auto& user = m_client.auth()->user();
    return user ? user->id : QString();
}

QString UnreadTracker::openChannelId() const
{
    return m_timeline.channelId();
}

void UnreadTracker::onNewMessage(const QString& channelId, const QString& authorId, const QString& messageId,
                                 const QString& createdAt)
{
    if (channelId.isEmpty() || messageId.isEmpty() || authorId == currentUserId())
        return;
    // Read as it arrives: the user watches this channel at its newest messages.
    if (m_unread.viewportChannelId() == channelId && m_unread.viewportAtBottom())
        return;
    m_unread.incrementFromMessage(channelId, messageId, createdAt);
}

void UnreadTracker::maybeReportReadPosition()
{
    const QString channelId = openChannelId();
    if (channelId.isEmpty() || !m_unread.viewportAtBottom() || m_unread.viewportChannelId() != channelId)
        return;
    // One report at a time; its end looks again.
    if (!m_inFlightMessageId.isEmpty())
        return;
    const QList<ChannelMessage>& list = m_messages.messagesFor(channelId);
    if (list.isEmpty())
        return;
    const QString lastId = list.last().id;
    if (lastId == m_unread.lastReadMessageId(channelId))
        return;
    m_inFlightChannelId = channelId;
    m_inFlightMessageId = lastId;
    m_client.api().messages.updateReadState(channelId, lastId)
        .then(this, [this](const QJsonValue& answer) {
            ReadStateSnapshot snapshot = ReadStateSnapshot::fromJson(answer.toObject());
            if (snapshot.channelId.isEmpty())
                snapshot.channelId = m_inFlightChannelId;
            m_inFlightChannelId.clear();
            m_inFlightMessageId.clear();
            m_unread.applySnapshot(snapshot); // its markersChanged looks again
            maybeReportReadPosition();
        })
        .onFailed(this, [this] {
            // The next scroll at the bottom or the next message tries again.
            qCDebug(lcUnread) << "[app] read position update failed";
            m_inFlightChannelId.clear();
            m_inFlightMessageId.clear();
        });
}

UnreadTracker::RecentRule UnreadTracker::recentRule(const QString& channelId) const
{
    RecentRule rule;
    rule.userId = currentUserId();
    rule.firstUnreadId = m_unread.firstUnreadMessageId(channelId);
    rule.firstUnreadAt = QDateTime::fromString(m_unread.firstUnreadAt(channelId), Qt::ISODateWithMs);
    if (!rule.anyUnread())
        return rule; // no row can be recent-unread; the join time is not needed
    if (const Channel* channel = m_servers.channel(channelId))
        for (const ServerMember& member : m_servers.members(channel->serverId))
            if (member.userId == rule.userId) {
                rule.joinedAt = QDateTime::fromString(member.joinedAt, Qt::ISODateWithMs);
                break;
            }
    return rule;
}

bool UnreadTracker::isRecentUnread(const RecentRule& rule, const ChannelMessage& message)
{
    if (!rule.anyUnread() || message.authorId == rule.userId)
        return false;
    const QDateTime created = QDateTime::fromString(message.createdAt, Qt::ISODateWithMs);
    if (!created.isValid())
        return false;
    if (rule.joinedAt.isValid() && rule.joinedAt >= created)
        return false;
    if (!rule.firstUnreadId.isEmpty() && rule.firstUnreadId == message.id)
        return true;
    return rule.firstUnreadAt.isValid() && created > rule.firstUnreadAt;
}

// Both are asked by every visible row whenever the list grows: without an unread marker they
// answer at once, and the stretch is found in one pass over the list.
bool UnreadTracker::isRecentUnread(const QString& messageId) const
{
    const QString channelId = openChannelId();
    const RecentRule rule = recentRule(channelId);
    if (!rule.anyUnread())
        return false;
    const ChannelMessage* message = m_messages.message(channelId, messageId);
    return message && isRecentUnread(rule, *message);
}

bool UnreadTracker::startsUnreadStretch(const QString& messageId) const
{
    const QString channelId = openChannelId();
    const RecentRule rule = recentRule(channelId);
    if (!rule.anyUnread())
        return false;
    for (const ChannelMessage& message : m_messages.messagesFor(channelId))
        if (isRecentUnread(rule, message))
            return message.id == messageId;
    return false;
}

} // namespace velmora::messaging
