#include "InboxRecords.h"

#include "api/ApiFamilies.h"

#include <QJsonValue>

namespace velmora::messaging {

namespace {
QString text(const QJsonObject& json, QLatin1StringView key)
{
    const QJsonValue value = json.value(key);
    return value.isString() ? value.toString() : QString();
}

QJsonValue textOrNull(const QString& value)
{
    return value.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(value);
}
} // namespace

ReadStateSnapshot ReadStateSnapshot::fromJson(const QJsonObject& json)
{
    ReadStateSnapshot snapshot;
    snapshot.channelId = text(json, QLatin1StringView("channelId"));
    snapshot.unreadCount = qMax(0, json.value(QLatin1StringView("unreadCount")).toInt());
    snapshot.firstUnreadAt = text(json, QLatin1StringView("firstUnreadAt"));
    snapshot.firstUnreadMessageId = text(json, QLatin1StringView("firstUnreadMessageId"));
    snapshot.lastReadAt = text(json, QLatin1StringView("lastReadAt"));
    snapshot.lastReadMessageId = text(json, QLatin1StringView("lastReadMessageId"));
    return snapshot;
}

QString InboxNotification::kindOf(const QString& rawType)
{
    static const QHash<QString, QString> kinds{
        {QStringLiteral("user_tagged"), QStringLiteral("channelTag")},
        {QStringLiteral("role_tagged"), QStringLiteral("channelTag")},
        {QStringLiteral("reply_received"), QStringLiteral("reply")},
        {QStringLiteral("message_reacted"), QStringLiteral("reaction")},
        {QStringLiteral("conversation_message_reacted"), QStringLiteral("reaction")},
        {QStringLiteral("friend_request_received"), QStringLiteral("friendRequest")},
        {QStringLiteral("friend_request_accepted"), QStringLiteral("friendAccepted")},
        {QStringLiteral("conversation_message_received"), QStringLiteral("conversation")},
        {QStringLiteral("conversation_member_added"), QStringLiteral("conversation")},
        {QStringLiteral("conversation_voice_ping"), QStringLiteral("conversationVoicePing")},
    };
    return kinds.value(rawType, QStringLiteral("system"));
}

std::optional<InboxNotification> InboxNotification::fromService(const QJsonObject& json)
{
    InboxNotification n;
    n.id = text(json, QLatin1StringView("id"));
    if (n.id.isEmpty())
        return std::nullopt;
    n.rawType = text(json, QLatin1StringView("type"));
    n.type = kindOf(n.rawType);
    n.friendshipId = text(json, QLatin1StringView("friendshipId"));
    n.serverId = text(json, QLatin1StringView("serverId"));
    n.serverName = text(json, QLatin1StringView("serverName"));
    n.channelId = text(json, QLatin1StringView("channelId"));
    n.channelName = text(json, QLatin1StringView("channelName"));
    n.messageId = text(json, QLatin1StringView("messageId"));
    n.conversationId = text(json, QLatin1StringView("conversationId"));
    n.conversationName = text(json, QLatin1StringView("conversationName"));
    n.conversationMessageId = text(json, QLatin1StringView("conversationMessageId"));
    const QJsonObject actor = json.value(QLatin1StringView("actor")).toObject();
    n.actorId = text(actor, QLatin1StringView("userId"));
    n.actorDisplayName = text(actor, QLatin1StringView("displayName"));
    n.actorAvatarUrl = text(actor, QLatin1StringView("avatarUrl"));
    n.title = text(json, QLatin1StringView("title"));
    n.body = text(json, QLatin1StringView("body"));
    n.preview = n.body;
    n.isRead = json.value(QLatin1StringView("isRead")).toBool();
    n.createdAt = text(json, QLatin1StringView("createdAt"));
    n.readAt = text(json, QLatin1StringView("readAt"));
    return n;
}

QJsonObject InboxNotification::toJson() const
{
    return QJsonObject{{QStringLiteral("id"), id},
                       {QStringLiteral("type"), type},
                       {QStringLiteral("rawType"), rawType},
                       {QStringLiteral("friendshipId"), textOrNull(friendshipId)},
                       {QStringLiteral("serverId"), textOrNull(serverId)},
                       {QStringLiteral("serverName"), textOrNull(serverName)},
                       {QStringLiteral("channelId"), textOrNull(channelId)},
                       {QStringLiteral("channelName"), textOrNull(channelName)},
                       {QStringLiteral("messageId"), textOrNull(messageId)},
                       {QStringLiteral("conversationId"), textOrNull(conversationId)},
                       {QStringLiteral("conversationName"), textOrNull(conversationName)},
                       {QStringLiteral("conversationMessageId"), textOrNull(conversationMessageId)},
                       {QStringLiteral("actorId"), textOrNull(actorId)},
                       {QStringLiteral("actorDisplayName"), textOrNull(actorDisplayName)},
                       {QStringLiteral("actorAvatarUrl"), textOrNull(actorAvatarUrl)},
                       {QStringLiteral("title"), title},
                       {QStringLiteral("body"), body},
                       {QStringLiteral("preview"), preview},
                       {QStringLiteral("isRead"), isRead},
                       {QStringLiteral("createdAt"), createdAt},
                       {QStringLiteral("readAt"), textOrNull(readAt)}};
}

QDateTime InboxNotification::created() const
{
    return QDateTime::fromString(createdAt, Qt::ISODateWithMs);
}

QHash<QString, int> normaliseTagCounts(const QJsonValue& value)
{
    return core::NotificationApi::tagCountsFrom(value);
}

QString badgeText(int count)
{
    return count > 99 ? QStringLiteral("99+") : QString::number(count);
}

} // namespace velmora::messaging
