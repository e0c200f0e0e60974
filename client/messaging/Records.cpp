/*
 * Converts the service's server records between QJsonObject and plain structs, using a few
 * helpers. text reads nullable texts as null QStrings and nullable writes them back as JSON null.
 * strings keeps only the string items of an array. optionalStrings keeps "absent" apart from
 * "empty". integer reads numbers through double. Each record's fromJson and toJson use the same
 * field names, so a decoded record encodes back to the same keys. serverInitials builds the short
 * label shown for a server.
 */
#include "Records.h"

namespace velmora::messaging {

namespace {

// A nullable text: null and absent both decode to a null QString.
QString text(const QJsonObject& json, const char* field)
{
    // A number, boolean or object in the field also decodes to a null QString, not to its text.
    const QJsonValue value = json.value(QLatin1String(field));
    return value.isString() ? value.toString() : QString();
}

QJsonValue nullable(const QString& value)
{
    return value.isNull() ? QJsonValue(QJsonValue::Null) : QJsonValue(value);
}

QStringList strings(const QJsonValue& value)
{
    // Non-string items are dropped: ["a", 1, null, "b"] gives ["a", "b"]; a value that is not an
    // array gives an empty list.
    QStringList list;
    for (const QJsonValue& item : value.toArray())
        if (item.isString())
            list.append(item.toString());
    return list;
}

std::optional<QStringList> optionalStrings(const QJsonObject& json, const char* field)
{
    const QJsonValue value = json.value(QLatin1String(field));
    // An absent or non-array field becomes nullopt, which Channel::toJson then leaves out instead
    // of writing an empty array.
    if (!value.isArray())
        return std::nullopt;
    return strings(value);
}

qint64 integer(const QJsonObject& json, const char* field)
{
    // Missing or non-numeric fields give 0 and fractions are truncated toward zero, so 3.9 becomes
    // 3; integers beyond 2^53 already lost precision as doubles.
    return qint64(json.value(QLatin1String(field)).toDouble());
}

} // namespace

QString serverInitials(const QString& name)
{
    QStringList firsts;
    // Runs of spaces yield empty words, which are skipped: "  my  cool server" gives "M" and "C",
    // so "MC".
    for (const QString& word : name.split(QLatin1Char(' '))) {
        if (word.isEmpty())
            continue;
        // A surrogate pair is one character.
        firsts.append(word.at(0).isHighSurrogate() && word.size() > 1 ? word.left(2) : word.left(1));
        if (firsts.size() == 2)
            break;
    }
    // Upper-cased after joining, so "alpha beta" becomes "AB"; a blank name gives an empty string.
    return firsts.join(QString()).toUpper();
}

Server Server::fromJson(const QJsonObject& json)
{
    Server s;
    s.id = json.value(QLatin1String("id")).toString();
    s.name = json.value(QLatin1String("name")).toString();
    s.ownerId = json.value(QLatin1String("ownerId")).toString();
    s.iconUrl = text(json, "iconUrl");
    s.backgroundUrl = text(json, "backgroundUrl");
    s.currentUserPermissions = strings(json.value(QLatin1String("currentUserPermissions")));
    // Narrowed to int after integer() has truncated the number.
    s.memberCount = int(integer(json, "memberCount"));
    s.createdAt = json.value(QLatin1String("createdAt")).toString();
    return s;
}

QJsonObject Server::toJson() const
{
    return {{"id", id},
            {"name", name},
            {"ownerId", ownerId},
            {"iconUrl", nullable(iconUrl)},
            {"backgroundUrl", nullable(backgroundUrl)},
            {"currentUserPermissions", QJsonArray::fromStringList(currentUserPermissions)},
            {"memberCount", memberCount},
            {"createdAt", createdAt}};
}

ChannelCategory ChannelCategory::fromJson(const QJsonObject& json)
{
    // Brace initialisation follows the field order id, serverId, name, position.
    return {json.value(QLatin1String("id")).toString(), json.value(QLatin1String("serverId")).toString(),
            json.value(QLatin1String("name")).toString(), integer(json, "position")};
}

QJsonObject ChannelCategory::toJson() const
{
    return {{"id", id}, {"serverId", serverId}, {"name", name}, {"position", double(position)}};
}

Channel Channel::fromJson(const QJsonObject& json)
{
    Channel c;
    c.id = json.value(QLatin1String("id")).toString();
    c.serverId = json.value(QLatin1String("serverId")).toString();
    c.name = json.value(QLatin1String("name")).toString();
    c.topic = text(json, "topic");
    c.type = json.value(QLatin1String("type")).toString();
    c.categoryId = text(json, "categoryId");
    // An empty category id is turned into null, so "" and null both mean a top-level channel, and
    // toJson writes null back.
    if (c.categoryId.isEmpty())
        c.categoryId = QString();
    c.position = integer(json, "position");
    c.currentUserPermissions = optionalStrings(json, "currentUserPermissions");
    c.effectivePermissions = optionalStrings(json, "effectivePermissions");
    return c;
}

QJsonObject Channel::toJson() const
{
    QJsonObject json{{"id", id},
                     {"serverId", serverId},
                     {"name", name},
                     {"topic", nullable(topic)},
                     {"type", type},
                     {"categoryId", nullable(categoryId)},
                     {"position", double(position)}};
    // The permission keys are written only when present, keeping the absent-or-empty distinction
    // through a round trip.
    if (currentUserPermissions)
        json.insert("currentUserPermissions", QJsonArray::fromStringList(*currentUserPermissions));
    if (effectivePermissions)
        json.insert("effectivePermissions", QJsonArray::fromStringList(*effectivePermissions));
    return json;
}

ServerMember ServerMember::fromJson(const QJsonObject& json)
{
    ServerMember m;
    m.userId = json.value(QLatin1String("userId")).toString();
    m.username = json.value(QLatin1String("username")).toString();
    m.displayName = json.value(QLatin1String("displayName")).toString();
    m.nickname = text(json, "nickname");
    // An empty nickname becomes null, so toJson writes null and label() falls back to the display
    // name.
    if (m.nickname.isEmpty())
        m.nickname = QString();
    m.avatarUrl = text(json, "avatarUrl");
    const QString status = json.value(QLatin1String("status")).toString();
    // Any unknown presence reads as offline.
    m.status = (status == QLatin1String("online") || status == QLatin1String("idle") || status == QLatin1String("dnd"))
                   ? status
                   : QStringLiteral("offline");
    m.roleIds = strings(json.value(QLatin1String("roleIds")));
    m.isBot = json.value(QLatin1String("isBot")).toBool();
    m.isMuted = json.value(QLatin1String("isMuted")).toBool();
    m.isTextMuted = json.value(QLatin1String("isTextMuted")).toBool();
    m.timedOutUntil = text(json, "timedOutUntil");
    // A missing flag reads as true, the same default ProfileSettings assumes when no member record
    // is found.
    m.mentionsEnabled = json.value(QLatin1String("mentionsEnabled")).toBool(true);
    m.joinedAt = json.value(QLatin1String("joinedAt")).toString();
    return m;
}

QJsonObject ServerMember::toJson() const
{
    return {{"userId", userId},
            {"username", username},
            {"displayName", displayName},
            {"nickname", nullable(nickname)},
            {"avatarUrl", nullable(avatarUrl)},
            {"status", status},
            {"roleIds", QJsonArray::fromStringList(roleIds)},
            {"isBot", isBot},
            {"isMuted", isMuted},
            {"isTextMuted", isTextMuted},
            {"timedOutUntil", nullable(timedOutUntil)},
            {"mentionsEnabled", mentionsEnabled},
            {"joinedAt", joinedAt}};
}

MemberDirectoryPage MemberDirectoryPage::fromJson(const QJsonObject& json)
{
    // An absent or null cursor gives a null nextCursor, meaning no further page.
    return {listFromJson<ServerMember>(json.value(QLatin1String("members")).toArray()), text(json, "nextCursor")};
}

Role Role::fromJson(const QJsonObject& json)
{
    Role r;
    r.id = json.value(QLatin1String("id")).toString();
    r.name = json.value(QLatin1String("name")).toString();
    r.colorHex = text(json, "colorHex");
    r.permissions = strings(json.value(QLatin1String("permissions")));
    r.position = int(integer(json, "position"));
    r.isSystemDefault = json.value(QLatin1String("isSystemDefault")).toBool();
    r.displaySeparately = json.value(QLatin1String("displaySeparately")).toBool();
    r.mentionable = json.value(QLatin1String("mentionable")).toBool();
    return r;
}

QJsonObject Role::toJson() const
{
    return {{"id", id},
            {"name", name},
            {"colorHex", nullable(colorHex)},
            {"permissions", QJsonArray::fromStringList(permissions)},
            {"position", position},
            {"isSystemDefault", isSystemDefault},
            {"displaySeparately", displaySeparately},
            {"mentionable", mentionable}};
}

BotCommand BotCommand::fromJson(const QJsonObject& json)
{
    // Decode only; options stay as the raw array and the fields follow the struct's declaration
    // order.
    return {json.value(QLatin1String("id")).toString(),
            json.value(QLatin1String("name")).toString(),
            json.value(QLatin1String("description")).toString(),
            json.value(QLatin1String("botDisplayName")).toString(),
            text(json, "botAvatarUrl"),
            json.value(QLatin1String("options")).toArray()};
}

VoiceParticipant VoiceParticipant::fromJson(const QJsonObject& json)
{
    VoiceParticipant p;
    p.userId = json.value(QLatin1String("userId")).toString();
    p.displayName = json.value(QLatin1String("displayName")).toString();
    // Null when the participant has no picture; toJson writes it back as JSON null.
    p.avatarUrl = text(json, "avatarUrl");
    p.isMuted = json.value(QLatin1String("isMuted")).toBool();
    p.isSpeaking = json.value(QLatin1String("isSpeaking")).toBool();
    p.isSharing = json.value(QLatin1String("isSharing")).toBool();
    return p;
}

QJsonObject VoiceParticipant::toJson() const
{
    return {{"userId", userId},
            {"displayName", displayName},
            {"avatarUrl", nullable(avatarUrl)},
            {"isMuted", isMuted},
            {"isSpeaking", isSpeaking},
            {"isSharing", isSharing}};
}

} // namespace velmora::messaging
