/*
 * Turns database rows into the JSON objects the API returns. Users, servers, categories, channels,
 * roles, members and messages each have their own builder. Some builders query by id, while
 * category(), channel() and role() expect a row whose columns come in the order noted inside them.
 * Messages are read with messageColumns() and rendered by messageFromRow(), which adds the reply
 * target, attachments and the viewer's reactions. Presence uses the m_online set, and everyone
 * reads as offline when that set is absent.
 */
#include "Records.h"

#include "Reactions.h"

#include "Database.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QUuid>

namespace velmora::devserver {

namespace {
QJsonValue nullable(const QVariant &value)
{
    return value.isNull() || value.toString().isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(value.toString());
}
} // namespace

Records::Records(Database &db) : m_db(db) {}

// Current UTC time in ISO form with milliseconds, the same format Permissions::restrictions parses
// back.
QString Records::nowIso()
{
    return QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs);
}

// A random UUID written without braces.
QString Records::newId()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

// Presence comes from the m_online set, not from the stored status. A user who is absent, or any
// user when m_online is null, is "offline". An online user with an empty stored status reads
// "online"; otherwise the stored value is shown, for example "busy".
QString Records::presence(const QString &userId, const QString &stored) const
{
    if (!m_online || !m_online->contains(userId))
        return QStringLiteral("offline");
    return stored.isEmpty() ? QStringLiteral("online") : stored;
}

// An unknown id gives an empty object; integer flag columns become booleans.
QJsonObject Records::user(const QString &userId)
{
    const QSqlRecord row = m_db.selectOne(
        QStringLiteral("SELECT id, username, display_name, email, avatar_url, status, is_platform_admin, "
                       "allow_dm_non_friends FROM users WHERE id = ?"),
        {userId});
    if (row.isEmpty())
        return {};
    return QJsonObject{{QStringLiteral("id"), row.value(0).toString()},
                       {QStringLiteral("username"), row.value(1).toString()},
                       {QStringLiteral("displayName"), row.value(2).toString()},
                       {QStringLiteral("email"), row.value(3).toString()},
                       {QStringLiteral("avatarUrl"), nullable(row.value(4))},
                       {QStringLiteral("status"), row.value(5).toString()},
                       {QStringLiteral("isPlatformAdmin"), row.value(6).toInt() != 0},
                       {QStringLiteral("allowDirectMessagesFromNonFriends"), row.value(7).toInt() != 0}};
}

// memberCount comes from a subquery over members. The permissions come from the Access passed in,
// in catalogue order, and nothing here checks that it was built for this serverId.
QJsonObject Records::server(const QString &serverId, const Permissions::Access &access)
{
    const QSqlRecord row = m_db.selectOne(
        QStringLiteral("SELECT s.id, s.name, s.owner_id, s.icon_url, s.background_url, s.created_at, "
                       "(SELECT COUNT(*) FROM members m WHERE m.server_id = s.id) FROM servers s WHERE s.id = ?"),
        {serverId});
    if (row.isEmpty())
        return {};
    return QJsonObject{{QStringLiteral("id"), row.value(0).toString()},
                       {QStringLiteral("name"), row.value(1).toString()},
                       {QStringLiteral("ownerId"), row.value(2).toString()},
                       {QStringLiteral("iconUrl"), nullable(row.value(3))},
                       {QStringLiteral("backgroundUrl"), nullable(row.value(4))},
                       {QStringLiteral("createdAt"), row.value(5).toString()},
                       {QStringLiteral("memberCount"), row.value(6).toInt()},
                       {QStringLiteral("currentUserPermissions"),
                        QJsonArray::fromStringList(Permissions::ordered(access.server))}};
}

QJsonObject Records::category(const QSqlRecord &row)
{
    // id, server_id, name, position
    return QJsonObject{{QStringLiteral("id"), row.value(0).toString()},
                       {QStringLiteral("serverId"), row.value(1).toString()},
                       {QStringLiteral("name"), row.value(2).toString()},
                       {QStringLiteral("position"), row.value(3).toInt()}};
}

// The same catalogue-ordered list is emitted under both currentUserPermissions and
// effectivePermissions.
QJsonObject Records::channel(const QSqlRecord &row, const QSet<QString> &permissions)
{
    // id, server_id, category_id, name, topic, type, position
    const QJsonArray granted = QJsonArray::fromStringList(Permissions::ordered(permissions));
    return QJsonObject{{QStringLiteral("id"), row.value(0).toString()},
                       {QStringLiteral("serverId"), row.value(1).toString()},
                       {QStringLiteral("categoryId"), nullable(row.value(2))},
                       {QStringLiteral("name"), row.value(3).toString()},
                       {QStringLiteral("topic"), nullable(row.value(4))},
                       {QStringLiteral("type"), row.value(5).toString()},
                       {QStringLiteral("position"), row.value(6).toInt()},
                       {QStringLiteral("currentUserPermissions"), granted},
                       {QStringLiteral("effectivePermissions"), granted}};
}

// Permissions are listed in stored order, since parse() does not reorder them the way ordered()
// does.
QJsonObject Records::role(const QSqlRecord &row)
{
    // id, name, color_hex, permissions, position, is_default, display_separately, mentionable
    return QJsonObject{{QStringLiteral("id"), row.value(0).toString()},
                       {QStringLiteral("name"), row.value(1).toString()},
                       {QStringLiteral("colorHex"), nullable(row.value(2))},
                       {QStringLiteral("permissions"), QJsonArray::fromStringList(Permissions::parse(row.value(3).toString()))},
                       {QStringLiteral("position"), row.value(4).toInt()},
                       {QStringLiteral("isSystemDefault"), row.value(5).toInt() != 0},
                       {QStringLiteral("displaySeparately"), row.value(6).toInt() != 0},
                       {QStringLiteral("mentionable"), row.value(7).toInt() != 0}};
}

// Keyset paging: rows with usernames after afterUsername, ascending, at most limit. GROUP_CONCAT
// joins role ids with commas, which the split below undoes.
QJsonArray Records::members(const QString &serverId, const QString &afterUsername, int limit, QString *lastUsername)
{
    const auto rows = m_db.select(
        QStringLiteral("SELECT u.id, u.username, u.display_name, m.nickname, u.avatar_url, u.status, u.is_bot, "
                       "m.is_muted, m.is_text_muted, m.timed_out_until, m.mentions_enabled, m.joined_at, "
                       "(SELECT GROUP_CONCAT(role_id) FROM member_roles mr WHERE mr.server_id = m.server_id "
                       "AND mr.user_id = m.user_id) "
                       "FROM members m JOIN users u ON u.id = m.user_id "
                       "WHERE m.server_id = ? AND u.username > ? ORDER BY u.username LIMIT ?"),
        {serverId, afterUsername.isNull() ? QStringLiteral("") : afterUsername, limit});
    QJsonArray list;
    for (const QSqlRecord &row : rows) {
        list.append(QJsonObject{
            {QStringLiteral("userId"), row.value(0).toString()},
            {QStringLiteral("username"), row.value(1).toString()},
            {QStringLiteral("displayName"), row.value(2).toString()},
            {QStringLiteral("nickname"), nullable(row.value(3))},
            {QStringLiteral("avatarUrl"), nullable(row.value(4))},
            {QStringLiteral("status"), presence(row.value(0).toString(), row.value(5).toString())},
            {QStringLiteral("roleIds"), QJsonArray::fromStringList(row.value(12).toString().split(QLatin1Char(','), Qt::SkipEmptyParts))},
            {QStringLiteral("isBot"), row.value(6).toInt() != 0},
            {QStringLiteral("isMuted"), row.value(7).toInt() != 0},
            {QStringLiteral("isTextMuted"), row.value(8).toInt() != 0},
            {QStringLiteral("timedOutUntil"), nullable(row.value(9))},
            {QStringLiteral("mentionsEnabled"), row.value(10).toInt() != 0},
            {QStringLiteral("joinedAt"), row.value(11).toString()}});
        // Leaves the last username of the page here for the next call's afterUsername; with no
        // rows it is left untouched.
        if (lastUsername)
            *lastUsername = row.value(1).toString();
    }
    return list;
}

QString Records::messageColumns()
{
    return QStringLiteral("m.seq, m.id, m.channel_id, m.author_id, m.content, m.created_at, m.edited_at, m.is_deleted, "
                          "m.pinned_at, m.reply_to_id, m.link_preview, u.display_name, u.avatar_url, u.username");
}

// Reads columns by position, so the indices here must match the order in messageColumns().
QJsonObject Records::messageFromRow(const QSqlRecord &row, const QString &viewerId)
{
    const QString id = row.value(1).toString();
    QJsonObject reply;
    const QString replyId = row.value(9).toString();
    // The reply target is looked up by id alone. A deleted target keeps its author but has empty
    // content, and a target not found gives replyTo null.
    if (!replyId.isEmpty()) {
        const QSqlRecord target = m_db.selectOne(
            QStringLiteral("SELECT m.id, m.author_id, u.display_name, u.avatar_url, m.content, m.is_deleted "
                           "FROM messages m JOIN users u ON u.id = m.author_id WHERE m.id = ?"),
            {replyId});
        if (!target.isEmpty()) {
            const bool deleted = target.value(5).toInt() != 0;
            reply = QJsonObject{{QStringLiteral("id"), target.value(0).toString()},
                                {QStringLiteral("authorId"), target.value(1).toString()},
                                {QStringLiteral("authorDisplayName"), target.value(2).toString()},
                                {QStringLiteral("authorAvatarUrl"), nullable(target.value(3))},
                                {QStringLiteral("content"), deleted ? QString() : target.value(4).toString()},
                                {QStringLiteral("isDeleted"), deleted}};
        }
    }
    QJsonArray attachments;
    const auto files = m_db.select(
        QStringLiteral("SELECT id, file_name, content_type, size_bytes FROM attachments WHERE message_id = ? ORDER BY rowid"),
        {id});
    // Attachments come in insertion order. isImage is true for any content type starting with
    // "image/".
    for (const QSqlRecord &file : files) {
        const QString contentType = file.value(2).toString();
        attachments.append(QJsonObject{
            {QStringLiteral("id"), file.value(0).toString()},
            {QStringLiteral("fileName"), file.value(1).toString()},
            {QStringLiteral("contentType"), contentType},
            {QStringLiteral("sizeBytes"), file.value(3).toLongLong()},
            {QStringLiteral("isImage"), contentType.startsWith(QLatin1String("image/"))},
            // The stored address needs a fresh signature to be fetched; the client asks for one.
            {QStringLiteral("url"), QStringLiteral("/api/channels/%1/messages/%2/attachments/%3/access-url")
                                        .arg(row.value(2).toString(), id, file.value(0).toString())}});
    }
    // The stored preview is parsed as JSON; text that does not parse gives an empty object rather
    // than null.
    const QString preview = row.value(10).toString();
    // For a deleted message, content is emptied and reactions are an empty array, but author
    // fields and attachments are still returned.
    return QJsonObject{
        {QStringLiteral("id"), id},
        {QStringLiteral("channelId"), row.value(2).toString()},
        {QStringLiteral("authorId"), row.value(3).toString()},
        {QStringLiteral("authorDisplayName"), row.value(11).toString()},
        {QStringLiteral("authorAvatarUrl"), nullable(row.value(12))},
        {QStringLiteral("authorUsername"), row.value(13).toString()},
        {QStringLiteral("content"), row.value(7).toInt() != 0 ? QString() : row.value(4).toString()},
        {QStringLiteral("createdAt"), row.value(5).toString()},
        {QStringLiteral("editedAt"), nullable(row.value(6))},
        {QStringLiteral("isDeleted"), row.value(7).toInt() != 0},
        {QStringLiteral("pinnedAt"), nullable(row.value(8))},
        {QStringLiteral("replyTo"), reply.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(reply)},
        {QStringLiteral("attachments"), attachments},
        {QStringLiteral("reactions"), row.value(7).toInt() != 0 ? QJsonArray() : Reactions(m_db, Reactions::Scope::Channel).entries(id, viewerId)},
        {QStringLiteral("linkPreview"), preview.isEmpty() ? QJsonValue(QJsonValue::Null)
                                                          : QJsonValue(QJsonDocument::fromJson(preview.toUtf8()).object())}};
}

// An unknown id gives an empty object.
QJsonObject Records::message(const QString &messageId, const QString &viewerId)
{
    const QSqlRecord row = m_db.selectOne(
        QStringLiteral("SELECT %1 FROM messages m JOIN users u ON u.id = m.author_id WHERE m.id = ?").arg(messageColumns()),
        {messageId});
    return row.isEmpty() ? QJsonObject() : messageFromRow(row, viewerId);
}

// The rows must come from a query that selects messageColumns() with the same m and u aliases.
QJsonArray Records::messages(const QList<QSqlRecord> &rows, const QString &viewerId)
{
    QJsonArray list;
    for (const QSqlRecord &row : rows)
        list.append(messageFromRow(row, viewerId));
    return list;
}

} // namespace velmora::devserver
