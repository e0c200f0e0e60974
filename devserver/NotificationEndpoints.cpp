/*
 * Stores each user's notifications in a SQLite table created at construction, serves them over
 * five authenticated routes, and pushes changes to the recipient through the hub. create inserts
 * one row with the next seq, reads it back joined to the actor's user row through record, sends
 * NotificationCreated and then the counters from publishCounts. notifyChannelMessage turns a
 * stored channel message into drafts: it collects user tokens, role members and the replied-to
 * author in that order, filters each recipient by membership, mention preference and ViewChannel,
 * and hands the rest to create. markRead updates rows inside one transaction and republishes the
 * counters only when a row changed.
 */
#include "NotificationEndpoints.h"

#include "ApiError.h"
#include "ChatHub.h"
#include "Database.h"
#include "Permissions.h"
#include "Records.h"

#include <QJsonArray>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QSet>

// Info level by default; its only use here is the warning for a channel notification that could
// not be stored.
Q_LOGGING_CATEGORY(lcNotifications, "velmora.devserver.notifications", QtInfoMsg)

namespace velmora::devserver {

namespace {
// Kept with the endpoints: the tables belong to this feature alone.
const char *const kSchema[] = {
    "CREATE TABLE IF NOT EXISTS notifications ("
    " id TEXT PRIMARY KEY, user_id TEXT NOT NULL, type TEXT NOT NULL, actor_id TEXT,"
    " server_id TEXT, server_name TEXT, channel_id TEXT, channel_name TEXT, message_id TEXT,"
    " conversation_id TEXT, conversation_name TEXT, conversation_message_id TEXT, friendship_id TEXT,"
    " title TEXT NOT NULL DEFAULT '', body TEXT NOT NULL DEFAULT '', is_read INTEGER NOT NULL DEFAULT 0,"
    " created_at TEXT NOT NULL, read_at TEXT, seq INTEGER NOT NULL)",
    "CREATE INDEX IF NOT EXISTS notifications_user ON notifications(user_id, seq)",
};

// The newest entries a list answer holds; older ones stay stored and keep counting as unread.
constexpr int kListLimit = 200;
// Longer texts are cut: the notification is a pointer to the message, not a copy of it.
constexpr int kBodyLimit = 500;

// The order is positional: record reads these by index, 0 for n.id through 16 for n.read_at, then
// 17 and 18 from the joined users row, so any change here must shift the indexes in record as
// well.
const QString kColumns = QStringLiteral(
    "n.id, n.type, n.actor_id, n.server_id, n.server_name, n.channel_id, n.channel_name, n.message_id,"
    " n.conversation_id, n.conversation_name, n.conversation_message_id, n.friendship_id, n.title, n.body,"
    " n.is_read, n.created_at, n.read_at, u.display_name, u.avatar_url");

// Token forms of the message text: "<@" + user id + ">" and "<@&" + role id + ">", ids of exactly
// 36 hexadecimal digits and hyphens.
const QRegularExpression kMention(QStringLiteral("<@(&?)([0-9A-Fa-f-]{36})>"));

// SQL NULL and empty text both become JSON null, so a client never has to tell the two apart.
QJsonValue textOrNull(const QVariant &value)
{
    return value.isNull() || value.toString().isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(value.toString());
}

// Empty text binds as a typed null string, so an optional id or name is stored as SQL NULL;
// channelTagCounts depends on that for channel_id IS NOT NULL, and record depends on it for the
// null check on actor_id.
QVariant nullable(const QString &value)
{
    return value.isEmpty() ? QVariant(QMetaType::fromType<QString>()) : QVariant(value);
}

// A null QString binds as SQL NULL; these columns hold empty text instead.
QVariant notNull(const QString &value)
{
    // Only a null string is replaced; an empty but non-null one already binds as empty text.
    return value.isNull() ? QVariant(QString(QLatin1String(""))) : QVariant(value);
}

// One 400 answer for every malformed mark-read body, whether the count of forms or the type of a
// field is wrong.
ApiError invalidMarkRead()
{
    return ApiError(400, QStringLiteral("notifications.request_invalid"),
                    QStringLiteral("Send exactly one of notificationIds, channelId, conversationId or markAll."));
}
} // namespace

// The statements run on every construction; IF NOT EXISTS leaves existing tables, the index and
// their rows untouched.
NotificationEndpoints::NotificationEndpoints(Services &services) : m_services(services)
{
    for (const char *statement : kSchema)
        m_services.db->execute(QString::fromLatin1(statement));
}

void NotificationEndpoints::registerRoutes(HttpRouter &router)
{
    using A = HttpRouter::Access;
    // The route lambda captures this and the member pointer, so every request calls the handler on
    // this instance with the authenticated request.
    auto on = [&](const char *method, const char *path, HttpResponse (NotificationEndpoints::*handler)(HttpRequest &)) {
        router.add(method, QString::fromLatin1(path), A::Authenticated, [this, handler](HttpRequest &r) { return (this->*handler)(r); });
    };
    on("GET", "/notifications", &NotificationEndpoints::list);
    on("GET", "/notifications/unread-count", &NotificationEndpoints::unread);
    on("GET", "/notifications/channel-tag-counts", &NotificationEndpoints::tagCounts);
    on("POST", "/notifications/read", &NotificationEndpoints::markRead);
    on("PUT", "/servers/{serverId}/membership/mentions", &NotificationEndpoints::mentionPreference);
}

// Expects a row selected with kColumns. actor is null when actor_id is null; otherwise it is an
// object whose name and avatar come from the LEFT JOIN and turn null when no user row matches.
QJsonObject NotificationEndpoints::record(const QSqlRecord &row)
{
    QJsonValue actor = QJsonValue::Null;
    if (!row.value(2).isNull())
        actor = QJsonObject{{QStringLiteral("userId"), row.value(2).toString()},
                            {QStringLiteral("displayName"), textOrNull(row.value(17))},
                            {QStringLiteral("avatarUrl"), textOrNull(row.value(18))}};
    // type, title, body and createdAt go through toString, so they are always strings; the
    // optional columns go through textOrNull and may be null.
    return QJsonObject{{QStringLiteral("id"), row.value(0).toString()},
                       {QStringLiteral("type"), row.value(1).toString()},
                       {QStringLiteral("actor"), actor},
                       {QStringLiteral("serverId"), textOrNull(row.value(3))},
                       {QStringLiteral("serverName"), textOrNull(row.value(4))},
                       {QStringLiteral("channelId"), textOrNull(row.value(5))},
                       {QStringLiteral("channelName"), textOrNull(row.value(6))},
                       {QStringLiteral("messageId"), textOrNull(row.value(7))},
                       {QStringLiteral("conversationId"), textOrNull(row.value(8))},
                       {QStringLiteral("conversationName"), textOrNull(row.value(9))},
                       {QStringLiteral("conversationMessageId"), textOrNull(row.value(10))},
                       {QStringLiteral("friendshipId"), textOrNull(row.value(11))},
                       {QStringLiteral("title"), row.value(12).toString()},
                       {QStringLiteral("body"), row.value(13).toString()},
                       {QStringLiteral("isRead"), row.value(14).toInt() != 0},
                       {QStringLiteral("createdAt"), row.value(15).toString()},
                       {QStringLiteral("readAt"), textOrNull(row.value(16))}};
}

// seq is one above the largest in the whole table, not per user, and 1 when the table is empty;
// rows holding 1 to 7 give 8. list orders by seq, so a later insert always sorts first. The body
// is cut to kBodyLimit characters.
QJsonObject NotificationEndpoints::create(Services &services, const NotificationDraft &draft)
{
    Database &db = *services.db;
    const QString id = Records::newId();
    const qint64 seq = db.scalar(QStringLiteral("SELECT COALESCE(MAX(seq), 0) + 1 FROM notifications")).toLongLong();
    db.execute(QStringLiteral("INSERT INTO notifications (id, user_id, type, actor_id, server_id, server_name, channel_id, channel_name,"
                              " message_id, conversation_id, conversation_name, conversation_message_id, friendship_id, title, body,"
                              " created_at, seq) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"),
               {id, draft.userId, draft.type, nullable(draft.actorId), nullable(draft.serverId), nullable(draft.serverName),
                nullable(draft.channelId), nullable(draft.channelName), nullable(draft.messageId), nullable(draft.conversationId),
                nullable(draft.conversationName), nullable(draft.conversationMessageId), nullable(draft.friendshipId),
                notNull(draft.title), notNull(draft.body.left(kBodyLimit)), Records::nowIso(), seq});
    // Reading the row back makes the pushed and returned object exactly what list serves, actor
    // name and avatar included.
    const QJsonObject notification = record(db.selectOne(
        QStringLiteral("SELECT %1 FROM notifications n LEFT JOIN users u ON u.id = n.actor_id WHERE n.id = ?").arg(kColumns), {id}));
    // Sent to the recipient's connections only, and before the counters so a client sees the item
    // before the numbers that include it.
    services.hub->sendToUser(draft.userId, QStringLiteral("NotificationCreated"), QJsonArray{notification});
    publishCounts(services, draft.userId);
    return notification;
}

// Counts every unread row of the user, including those too old to appear in a list answer.
int NotificationEndpoints::unreadCount(Services &services, const QString &userId)
{
    return services.db->scalar(QStringLiteral("SELECT COUNT(*) FROM notifications WHERE user_id = ? AND is_read = 0"), {userId}).toInt();
}

// Only unread user and role tags that carry a channel are counted; replies and conversation
// notifications are not. Channels with nothing unread are absent rather than zero.
QJsonObject NotificationEndpoints::channelTagCounts(Services &services, const QString &userId)
{
    QJsonObject counts;
    for (const QSqlRecord &row : services.db->select(
             QStringLiteral("SELECT channel_id, COUNT(*) FROM notifications WHERE user_id = ? AND is_read = 0 "
                            "AND type IN ('user_tagged', 'role_tagged') AND channel_id IS NOT NULL GROUP BY channel_id"),
             {userId}))
        counts.insert(row.value(0).toString(), row.value(1).toInt());
    return counts;
}

// Both counters are recomputed from the table, so each push matches the stored state rather than
// an adjusted copy.
void NotificationEndpoints::publishCounts(Services &services, const QString &userId)
{
    services.hub->sendToUser(userId, QStringLiteral("NotificationCountsUpdated"),
                             QJsonArray{QJsonObject{{QStringLiteral("unreadCount"), unreadCount(services, userId)},
                                                    {QStringLiteral("channelTagCounts"), channelTagCounts(services, userId)}}});
}

// Rebuilds the text piece by piece: the gap before each token is copied, then "@" and a name. With
// an empty nickname and display name Ann, "hi <@id> there" gives "hi @Ann there". A user prefers a
// non-empty server nickname; a user or role not found in this server gives "@?". simplified then
// collapses line breaks and runs of spaces into single spaces.
QString NotificationEndpoints::readableText(Services &services, const QString &serverId, const QString &content)
{
    QString text;
    qsizetype from = 0;
    for (auto it = kMention.globalMatch(content); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        text += content.mid(from, match.capturedStart() - from);
        from = match.capturedEnd();
        QString name;
        // Capture 1 holds '&' for a role token and is empty for a user token.
        if (match.captured(1).isEmpty())
            name = services.db->scalar(QStringLiteral("SELECT COALESCE(NULLIF(m.nickname, ''), u.display_name) FROM members m "
                                                      "JOIN users u ON u.id = m.user_id WHERE m.server_id = ? AND m.user_id = ?"),
                                       {serverId, match.captured(2)}).toString();
        else
            name = services.db->scalar(QStringLiteral("SELECT name FROM roles WHERE server_id = ? AND id = ?"),
                                       {serverId, match.captured(2)}).toString();
        text += QLatin1Char('@') + (name.isEmpty() ? QStringLiteral("?") : name);
    }
    text += content.mid(from);
    return text.simplified();
}

void NotificationEndpoints::notifyChannelMessage(Services &services, const QString &serverId, const QString &channelId,
                                                 const QString &categoryId, const QString &messageId)
{
    Database &db = *services.db;
    const QSqlRecord message = db.selectOne(
        QStringLiteral("SELECT author_id, content, reply_to_id FROM messages WHERE id = ?"), {messageId});
    // A message that no longer exists notifies nobody.
    if (message.isEmpty())
        return;
    const QString authorId = message.value(0).toString();
    const QString content = message.value(1).toString();
    const Permissions::Access authorAccess = services.permissions->serverAccess(serverId, authorId);
    // Administrator lets the author's role tokens reach roles that are not mentionable.
    const bool authorMaySummonAnyRole = authorAccess.has(QStringLiteral("Administrator"));

    // Recipients in the order found; a user mentioned directly is not notified again for a role.
    QStringList recipients;
    // Because add ignores repeats, the order of the calls below decides the type: direct tags
    // first, then role members, then the reply, so a user both tagged and replied to gets
    // user_tagged only.
    QHash<QString, QString> typeOf;
    auto add = [&](const QString &userId, const QString &type) {
        // The author and empty ids are dropped, as is anyone already added.
        if (userId.isEmpty() || userId == authorId || typeOf.contains(userId))
            return;
        typeOf.insert(userId, type);
        recipients.append(userId);
    };
    // Role ids are kept once each in mention order, so each role is looked up and expanded a
    // single time.
    QStringList roleIds;
    for (auto it = kMention.globalMatch(content); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        if (match.captured(1).isEmpty())
            add(match.captured(2), QStringLiteral("user_tagged"));
        else if (!roleIds.contains(match.captured(2)))
            roleIds.append(match.captured(2));
    }
    for (const QString &roleId : roleIds) {
        const QSqlRecord role = db.selectOne(
            QStringLiteral("SELECT mentionable, is_default FROM roles WHERE id = ? AND server_id = ?"), {roleId, serverId});
        // The default role is everyone: no blanket notification from its token. Other roles need
        // to be mentionable unless the author administers the server.
        if (role.isEmpty() || role.value(1).toInt() != 0 || (role.value(0).toInt() == 0 && !authorMaySummonAnyRole))
            continue;
        // Members are taken in user id order, which fixes the order of notifications within one
        // role.
        for (const QSqlRecord &row : db.select(
                 QStringLiteral("SELECT user_id FROM member_roles WHERE server_id = ? AND role_id = ? ORDER BY user_id"), {serverId, roleId}))
            add(row.value(0).toString(), QStringLiteral("role_tagged"));
    }
    // Only a reply whose target is not deleted notifies that target's author.
    if (!message.value(2).isNull()) {
        const QString repliedAuthor = db.scalar(QStringLiteral("SELECT author_id FROM messages WHERE id = ? AND is_deleted = 0"),
                                                {message.value(2)}).toString();
        add(repliedAuthor, QStringLiteral("reply_received"));
    }
    // Nobody to notify: the name and text lookups below are skipped.
    if (recipients.isEmpty())
        return;

    const QSqlRecord names = db.selectOne(
        QStringLiteral("SELECT s.name, c.name FROM servers s JOIN channels c ON c.server_id = s.id WHERE c.id = ?"), {channelId});
    // Computed once and shared by every recipient's draft.
    const QString body = readableText(services, serverId, content);
    for (const QString &userId : recipients) {
        const QString type = typeOf.value(userId);
        const QSqlRecord member = db.selectOne(
            QStringLiteral("SELECT mentions_enabled FROM members WHERE server_id = ? AND user_id = ?"), {serverId, userId});
        if (member.isEmpty())
            continue; // mentioned someone outside the server
        // The mentions switch silences user and role tags only; a reply still notifies.
        if (type != QLatin1String("reply_received") && member.value(0).toInt() == 0)
            continue; // mentions switched off in this server
        // Checked per recipient with the channel's category, so a role tag does not reach members
        // who cannot view the channel.
        const Permissions::Access access = services.permissions->serverAccess(serverId, userId);
        if (!services.permissions->channelPermissions(access, serverId, channelId, categoryId).contains(QStringLiteral("ViewChannel")))
            continue;
        NotificationDraft draft;
        draft.userId = userId;
        draft.type = type;
        draft.actorId = authorId;
        draft.serverId = serverId;
        draft.serverName = names.value(0).toString();
        draft.channelId = channelId;
        draft.channelName = names.value(1).toString();
        draft.messageId = messageId;
        draft.body = body;
        // The message is stored and published already: a failed notification must not fail it.
        try {
            // create also pushes to the recipient; an ApiError for one recipient is logged and the
            // loop goes on to the next.
            create(services, draft);
        } catch (const ApiError &) {
            qCWarning(lcNotifications) << "a notification for message" << messageId << "could not be stored";
        }
    }
}

HttpResponse NotificationEndpoints::list(HttpRequest &request)
{
    QJsonArray list;
    // The kListLimit newest by seq, newest first.
    for (const QSqlRecord &row : m_services.db->select(
             QStringLiteral("SELECT %1 FROM notifications n LEFT JOIN users u ON u.id = n.actor_id WHERE n.user_id = ? "
                            "ORDER BY n.seq DESC LIMIT ?").arg(kColumns),
             {request.userId, kListLimit}))
        list.append(record(row));
    return HttpResponse::json(list);
}

HttpResponse NotificationEndpoints::unread(HttpRequest &request)
{
    return HttpResponse::json(QJsonObject{{QStringLiteral("unreadCount"), unreadCount(m_services, request.userId)}});
}

// Turns the counts object into an array of channelId and count pairs; QJsonObject iterates its
// keys in sorted order, so the array is ordered by channel id.
HttpResponse NotificationEndpoints::tagCounts(HttpRequest &request)
{
    QJsonArray list;
    const QJsonObject counts = channelTagCounts(m_services, request.userId);
    for (auto it = counts.begin(); it != counts.end(); ++it)
        list.append(QJsonObject{{QStringLiteral("channelId"), it.key()}, {QStringLiteral("count"), it.value()}});
    return HttpResponse::json(list);
}

// A field counts as a form only when present and not null; zero or several forms are refused
// before any row is touched.
HttpResponse NotificationEndpoints::markRead(HttpRequest &request)
{
    const QJsonObject body = request.jsonBody();
    int forms = 0;
    for (const char *field : {"notificationIds", "channelId", "conversationId", "markAll"})
        if (body.contains(QLatin1String(field)) && !body.value(QLatin1String(field)).isNull())
            ++forms;
    if (forms != 1)
        throw invalidMarkRead();

    Database &db = *m_services.db;
    const QString now = Records::nowIso();
    int updated = 0;
    // commit is reached only after every check has passed; each throw below leaves before it.
    Database::Transaction transaction(db);
    if (body.contains(QLatin1String("notificationIds"))) {
        const QJsonValue ids = body.value(QLatin1String("notificationIds"));
        if (!ids.isArray() || ids.toArray().isEmpty())
            throw invalidMarkRead();
        // Each id changes at most one row and counts only if it was unread, so updated counts real
        // changes: ids a and a with a unread give 1.
        for (const QJsonValue &id : ids.toArray()) {
            if (!id.isString())
                throw invalidMarkRead();
            // Someone else's id changes nothing.
            updated += db.execute(QStringLiteral("UPDATE notifications SET is_read = 1, read_at = ? WHERE id = ? AND user_id = ? AND is_read = 0"),
                                  {now, id.toString(), request.userId});
        }
    } else if (body.contains(QLatin1String("channelId")) || body.contains(QLatin1String("conversationId"))) {
        const bool channel = body.contains(QLatin1String("channelId"));
        const QJsonValue scope = body.value(channel ? QLatin1String("channelId") : QLatin1String("conversationId"));
        if (!scope.isString() || scope.toString().isEmpty())
            throw invalidMarkRead();
        // The column name comes from two fixed literals; the client's value is only ever bound.
        updated = db.execute(QStringLiteral("UPDATE notifications SET is_read = 1, read_at = ? WHERE user_id = ? AND is_read = 0 AND %1 = ?")
                                 .arg(channel ? QStringLiteral("channel_id") : QStringLiteral("conversation_id")),
                             {now, request.userId, scope.toString()});
    } else {
        // markAll must be exactly JSON true; false, 1 or "true" are refused.
        if (body.value(QLatin1String("markAll")) != QJsonValue(true))
            throw invalidMarkRead();
        updated = db.execute(QStringLiteral("UPDATE notifications SET is_read = 1, read_at = ? WHERE user_id = ? AND is_read = 0"),
                             {now, request.userId});
    }
    transaction.commit();
    // Counters are pushed only when a row changed; the answer carries them in every case.
    if (updated > 0)
        publishCounts(m_services, request.userId);
    return HttpResponse::json(QJsonObject{{QStringLiteral("updatedCount"), updated},
                                          {QStringLiteral("unreadCount"), unreadCount(m_services, request.userId)},
                                          {QStringLiteral("channelTagCounts"), channelTagCounts(m_services, request.userId)}});
}

HttpResponse NotificationEndpoints::mentionPreference(HttpRequest &request)
{
    const QString serverId = request.param(QStringLiteral("serverId"));
    // Non-members get the same answer as for a server that does not exist; the update touches only
    // the caller's own membership row.
    if (!m_services.permissions->serverAccess(serverId, request.userId).isMember)
        throw ApiError::serverNotFound();
    const QJsonValue enabled = request.jsonBody().value(QLatin1String("mentionsEnabled"));
    if (!enabled.isBool())
        throw ApiError::invalidRequest(QStringLiteral("mentionsEnabled must be true or false."));
    m_services.db->execute(QStringLiteral("UPDATE members SET mentions_enabled = ? WHERE server_id = ? AND user_id = ?"),
                           {enabled.toBool() ? 1 : 0, serverId, request.userId});
    return HttpResponse::json(QJsonObject{{QStringLiteral("userId"), request.userId},
                                          {QStringLiteral("mentionsEnabled"), enabled.toBool()}});
}

} // namespace velmora::devserver
