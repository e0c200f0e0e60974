/*
 * Converts the social records (user summaries, friends, friend requests, blocked users, search
 * results, conversation members and summaries) to and from JSON, contacts to and from QVariantMap,
 * and builds display strings from them. Most records store their user's fields flat in their own
 * object through UserSummary::writeTo and read them back from that same object; FriendRequest
 * nests them under "user". Reading is lenient: wrong-typed string fields become null and
 * non-object array items are skipped.
 */
#include "SocialRecords.h"

#include <QRegularExpression>
#include <QVariantMap>

namespace velmora::messaging {

namespace {

// Absent, null or non-string values become a null QString, so later isNull checks tell missing
// from empty.
QString text(const QJsonObject& json, QLatin1String field)
{
    const QJsonValue value = json.value(field);
    return value.isString() ? value.toString() : QString();
}

// A null string is written as JSON null, while an empty but non-null string is written as "".
QJsonValue nullable(const QString& value)
{
    return value.isNull() ? QJsonValue(QJsonValue::Null) : QJsonValue(value);
}

template<typename T>
QList<T> listOf(const QJsonValue& value)
{
    // A value that is not an array gives an empty array and so an empty list.
    QList<T> list;
    for (const QJsonValue& item : value.toArray())
        if (item.isObject())
            list.append(T::fromJson(item.toObject()));
    return list;
}

} // namespace

UserSummary UserSummary::fromJson(const QJsonObject& json)
{
    UserSummary u;
    u.userId = text(json, QLatin1String("userId"));
    // Falls back to "id" when "userId" is absent or empty.
    if (u.userId.isEmpty())
        u.userId = text(json, QLatin1String("id"));
    u.username = text(json, QLatin1String("username"));
    u.displayName = text(json, QLatin1String("displayName"));
    u.avatarUrl = text(json, QLatin1String("avatarUrl"));
    u.status = text(json, QLatin1String("status"));
    return u;
}

void UserSummary::writeTo(QJsonObject& json) const
{
    json.insert(QLatin1String("userId"), userId);
    json.insert(QLatin1String("username"), username);
    json.insert(QLatin1String("displayName"), displayName);
    // avatarUrl is always written, as null when unset, while status is omitted when null so it
    // reads back as null.
    json.insert(QLatin1String("avatarUrl"), nullable(avatarUrl));
    if (!status.isNull())
        json.insert(QLatin1String("status"), status);
}

QJsonObject UserSummary::toJson() const
{
    QJsonObject json;
    writeTo(json);
    return json;
}

FriendEntry FriendEntry::fromJson(const QJsonObject& json)
{
    // User fields and friend fields are read from the same flat object.
    return {UserSummary::fromJson(json), text(json, QLatin1String("directConversationId")),
            text(json, QLatin1String("friendsSince"))};
}

QJsonObject FriendEntry::toJson() const
{
    QJsonObject json{{"directConversationId", nullable(directConversationId)}, {"friendsSince", friendsSince}};
    user.writeTo(json);
    return json;
}

FriendRequest FriendRequest::fromJson(const QJsonObject& json)
{
    // A missing or non-object "user" gives an empty object and so a summary with null fields.
    return {text(json, QLatin1String("friendshipId")), text(json, QLatin1String("createdAt")),
            UserSummary::fromJson(json.value(QLatin1String("user")).toObject())};
}

QJsonObject FriendRequest::toJson() const
{
    return {{"friendshipId", friendshipId}, {"createdAt", createdAt}, {"user", user.toJson()}};
}

BlockedUser BlockedUser::fromJson(const QJsonObject& json)
{
    return {UserSummary::fromJson(json), text(json, QLatin1String("blockedAt"))};
}

QJsonObject BlockedUser::toJson() const
{
    QJsonObject json{{"blockedAt", blockedAt}};
    user.writeTo(json);
    return json;
}

FriendsOverview FriendsOverview::fromJson(const QJsonObject& json)
{
    return {listOf<FriendEntry>(json.value(QLatin1String("friends"))),
            listOf<FriendRequest>(json.value(QLatin1String("incomingRequests"))),
            listOf<FriendRequest>(json.value(QLatin1String("outgoingRequests"))),
            listOf<BlockedUser>(json.value(QLatin1String("blockedUsers"))),
            listOf<BlockedUser>(json.value(QLatin1String("blockedByUsers")))};
}

UserSearchResult UserSearchResult::fromJson(const QJsonObject& json)
{
    return {UserSummary::fromJson(json), text(json, QLatin1String("relationshipState")),
            text(json, QLatin1String("friendshipId"))};
}

QJsonObject UserSearchResult::toJson() const
{
    QJsonObject json{{"relationshipState", relationshipState}};
    // Omitted when null, so a result without a friendship reads back with a null id.
    if (!friendshipId.isNull())
        json.insert(QLatin1String("friendshipId"), friendshipId);
    user.writeTo(json);
    return json;
}

ConversationMember ConversationMember::fromJson(const QJsonObject& json)
{
    // A missing isOwner reads as false.
    return {UserSummary::fromJson(json), json.value(QLatin1String("isOwner")).toBool()};
}

QJsonObject ConversationMember::toJson() const
{
    QJsonObject json{{"isOwner", isOwner}};
    user.writeTo(json);
    return json;
}

const ConversationMember* ConversationSummary::member(const QString& userId) const
{
    for (const ConversationMember& m : members)
        if (m.user.userId == userId)
            return &m;
    return nullptr;
}

const ConversationMember* ConversationSummary::otherMember(const QString& currentUserId) const
{
    for (const ConversationMember& m : members)
        if (m.user.userId != currentUserId)
            return &m;
    // When every member is the current user, the first member is returned; only an empty member
    // list gives null.
    return members.isEmpty() ? nullptr : &members.first();
}

qint64 ConversationSummary::activityMs() const
{
    // An empty or null lastMessageAt falls back to updatedAt.
    return timestampMs(lastMessageAt.isEmpty() ? updatedAt : lastMessageAt);
}

ConversationSummary ConversationSummary::fromJson(const QJsonObject& json)
{
    ConversationSummary s;
    s.id = text(json, QLatin1String("id"));
    s.type = text(json, QLatin1String("type"));
    s.name = text(json, QLatin1String("name"));
    s.members = listOf<ConversationMember>(json.value(QLatin1String("members")));
    const QJsonValue last = json.value(QLatin1String("lastMessage"));
    if (last.isObject()) {
        s.lastMessage = ChannelMessage::fromJson(last.toObject());
        // A nested message without its own conversation id takes the summary's id.
        if (s.lastMessage->conversationId.isEmpty())
            s.lastMessage->conversationId = s.id;
    }
    s.lastMessageAt = text(json, QLatin1String("lastMessageAt"));
    s.updatedAt = text(json, QLatin1String("updatedAt"));
    return s;
}

QJsonObject ConversationSummary::toJson() const
{
    QJsonArray list;
    for (const ConversationMember& m : members)
        list.append(m.toJson());
    return {{"id", id},
            {"type", type},
            {"name", nullable(name)},
            {"members", list},
            {"lastMessage", lastMessage ? QJsonValue(lastMessage->toJson()) : QJsonValue(QJsonValue::Null)},
            {"lastMessageAt", nullable(lastMessageAt)},
            {"updatedAt", updatedAt}};
}

QVariantMap Contact::toMap() const
{
    QVariantList servers;
    for (const SharedServer& s : sharedServers)
        servers.append(QVariantMap{{"id", s.id}, {"name", s.name}, {"iconUrl", s.iconUrl}, {"memberCount", s.memberCount}});
    // The user fields sit flat in the map beside the contact fields; fromMap reads them back from
    // the same map.
    QVariantMap map = user.toJson().toVariantMap();
    map.insert(QStringLiteral("directConversationId"), directConversationId);
    map.insert(QStringLiteral("friendsSince"), friendsSince);
    map.insert(QStringLiteral("isFriend"), isFriend);
    map.insert(QStringLiteral("sharedServers"), servers);
    map.insert(QStringLiteral("sharedServerLabel"), sharedServerLabel);
    return map;
}

Contact Contact::fromMap(const QVariantMap& map)
{
    Contact c;
    // Converting the whole map is harmless because fromJson reads only the user fields; the text
    // helper turns values that are not strings back into null.
    c.user = UserSummary::fromJson(QJsonObject::fromVariantMap(map));
    c.directConversationId = map.value(QStringLiteral("directConversationId")).toString();
    c.friendsSince = map.value(QStringLiteral("friendsSince")).toString();
    c.isFriend = map.value(QStringLiteral("isFriend")).toBool();
    for (const QVariant& item : map.value(QStringLiteral("sharedServers")).toList()) {
        const QVariantMap s = item.toMap();
        c.sharedServers.append({s.value("id").toString(), s.value("name").toString(), s.value("iconUrl").toString(),
                                s.value("memberCount").toInt()});
    }
    c.sharedServerLabel = map.value(QStringLiteral("sharedServerLabel")).toString();
    return c;
}

QString normalizedStatus(const QString& status)
{
    static const QStringList known{QStringLiteral("online"), QStringLiteral("idle"), QStringLiteral("dnd")};
    // Trimmed and lower-cased first, so " Online " gives "online"; anything unknown, empty
    // included, gives "offline".
    const QString lower = status.trimmed().toLower();
    return known.contains(lower) ? lower : QStringLiteral("offline");
}

int presenceRank(const QString& status)
{
    static const QStringList order{QStringLiteral("online"), QStringLiteral("idle"), QStringLiteral("dnd"),
                                   QStringLiteral("offline")};
    // normalizedStatus always returns one of these four, so the rank is always 0 to 3, online
    // lowest.
    return int(order.indexOf(normalizedStatus(status)));
}

QString sharedServerLabel(const QList<SharedServer>& servers)
{
    // No servers gives a fixed text, two are joined by a fixed word, and four named A, B, C, D
    // give "A, B +2".
    switch (servers.size()) {
    case 0:
        return QStringLiteral("Ortak sunucu yok");
    case 1:
        return servers.at(0).name;
    case 2:
        return servers.at(0).name + QStringLiteral(" ve ") + servers.at(1).name;
    default:
        return servers.at(0).name + QStringLiteral(", ") + servers.at(1).name + QStringLiteral(" +")
               + QString::number(servers.size() - 2);
    }
}

QString conversationTitle(const ConversationSummary& summary, const QString& currentUserId,
                          const QString& directFallback, const QString& groupFallback)
{
    // An explicit name wins once trimmed.
    const QString name = summary.name.trimmed();
    if (!name.isEmpty())
        return name;
    if (!summary.isGroup()) {
        const ConversationMember* other = summary.otherMember(currentUserId);
        const QString label = other ? other->user.displayName.trimmed() : QString();
        return label.isEmpty() ? directFallback : label;
    }
    QStringList names;
    for (const ConversationMember& m : summary.members) {
        // Takes up to three non-blank display names in member order, the current user included:
        // members A, blank, B, C, D give "A, B, C".
        if (names.size() == 3)
            break;
        if (!m.user.displayName.trimmed().isEmpty())
            names.append(m.user.displayName.trimmed());
    }
    return names.isEmpty() ? groupFallback : names.join(QStringLiteral(", "));
}

QString lastMessageLine(const ChannelMessage& message)
{
    static const QRegularExpression whitespace(QStringLiteral("\\s+"));
    // Runs of whitespace collapse to one space; content over 56 characters keeps its first 55,
    // trimmed, plus one appended character, so a 60-character text becomes 55 plus that character.
    QString content = QString(message.content).replace(whitespace, QStringLiteral(" ")).trimmed();
    if (content.size() > 56)
        content = content.left(55).trimmed() + QChar(0x2026);
    return message.authorDisplayName + QStringLiteral(": ") + content;
}

QString inviteCodeOf(const QString& content)
{
    static const QLatin1String prefix("velmora-invite:");
    const QString trimmed = content.trimmed();
    // The prefix must open the trimmed content; otherwise the result is null. Content that is only
    // the prefix gives an empty code.
    if (!trimmed.startsWith(prefix))
        return {};
    return trimmed.mid(prefix.size()).trimmed();
}

} // namespace velmora::messaging
