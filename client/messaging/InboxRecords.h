#pragma once

#include <QDateTime>
#include <QHash>
#include <QJsonObject>
#include <QString>

#include <optional>

namespace velmora::messaging {

// The service's read position of one channel (or conversation, keyed the same way). A negative
// count reads as 0; blank markers read as absent.
struct ReadStateSnapshot {
    QString channelId;
    int unreadCount = 0;
    QString firstUnreadAt;
    QString firstUnreadMessageId;
    QString lastReadAt;
    QString lastReadMessageId;

    static ReadStateSnapshot fromJson(const QJsonObject& json);
};

// A notification as the client keeps it, normalised from the service's record. Text fields are
// empty when the service sent none (or null).
struct InboxNotification {
    QString id;
    QString type;    // channelTag, reply, reaction, friendRequest, friendAccepted, conversation,
                     // conversationVoicePing, system
    QString rawType; // the service's kind name
    QString friendshipId;
    QString serverId, serverName;
    QString channelId, channelName;
    QString messageId;
    QString conversationId, conversationName, conversationMessageId;
    QString actorId, actorDisplayName, actorAvatarUrl;
    QString title;
    QString body;
    QString preview;
    bool isRead = false;
    QString createdAt;
    QString readAt;

    // Null when the record has no id.
    static std::optional<InboxNotification> fromService(const QJsonObject& json);
    static QString kindOf(const QString& rawType);
    // The normalised fields as JSON (empty texts as null), the form desktop delivery takes.
    QJsonObject toJson() const;
    QDateTime created() const;
    bool isFriendKind() const { return type == QLatin1String("friendRequest") || type == QLatin1String("friendAccepted"); }
};

// Channel tag counts in any of the three forms the service uses (a list of channelId + count, an
// object holding channelTagCounts, a plain map); only positive counts are kept.
QHash<QString, int> normaliseTagCounts(const QJsonValue& value);

// "99+" above 99, the number otherwise (the badges of channels, the home button and the launcher).
QString badgeText(int count);

} // namespace velmora::messaging
