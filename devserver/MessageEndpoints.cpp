/*
 * Serves the core authenticated message routes for a channel: paging, context around a message,
 * sending, editing, soft deletion and read state. Its static helpers are shared with other
 * endpoint classes. `requireChannel` resolves a channel and checks membership and permissions.
 * `requireMayWrite` enforces restrictions. `publish` and `publishPerUser` push events to the
 * channel and server groups, filtering recipients by ViewChannel only when the channel or its
 * category has overrides. Messages are ordered by their `seq` column, and cursors and read
 * positions are expressed in it. Sending validates everything first, then writes the message, its
 * attachments and the author's read state in one transaction, and publishes and notifies only
 * after the commit.
 */
#include "MessageEndpoints.h"

#include "Reactions.h"

#include "ApiError.h"
#include "ChatHub.h"
#include "NotificationEndpoints.h"
#include "Database.h"
#include "Records.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QSet>

namespace velmora::devserver {

namespace {
// The limit applies to the trimmed content, counted in UTF-16 code units.
constexpr int kMaxContentLength = 4000;
constexpr int kMaxAttachments = 5;

ApiError messageNotFound()
{
    return ApiError(404, QStringLiteral("messages.message_not_found"), QStringLiteral("Message not found."));
}

// An absent parameter yields the fallback. A present one that is not an integer, is empty or falls
// outside [min, max] is refused, with a message such as "before must be a number from 0 to 100."
int boundedInt(const QUrlQuery &query, const QString &name, int fallback, int min, int max)
{
    if (!query.hasQueryItem(name))
        return fallback;
    bool ok = false;
    const int value = query.queryItemValue(name).toInt(&ok);
    if (!ok || value < min || value > max)
        throw ApiError::invalidRequest(QStringLiteral("%1 must be a number from %2 to %3.").arg(name).arg(min).arg(max));
    return value;
}
} // namespace

void MessageEndpoints::registerRoutes(HttpRouter &router)
{
    using A = HttpRouter::Access;
    // All of these routes need an authenticated caller and dispatch through a pointer-to-member.
    auto on = [&](const char *method, const char *path, HttpResponse (MessageEndpoints::*handler)(HttpRequest &)) {
        router.add(method, QString::fromLatin1(path), A::Authenticated, [this, handler](HttpRequest &r) { return (this->*handler)(r); });
    };
    on("GET", "/channels/{channelId}/messages", &MessageEndpoints::page);
    on("POST", "/channels/{channelId}/messages", &MessageEndpoints::send);
    on("GET", "/channels/{channelId}/messages/{messageId}/context", &MessageEndpoints::context);
    on("PATCH", "/channels/{channelId}/messages/{messageId}", &MessageEndpoints::edit);
    on("DELETE", "/channels/{channelId}/messages/{messageId}", &MessageEndpoints::remove);
    on("GET", "/channels/{channelId}/read-state", &MessageEndpoints::getReadState);
    on("PUT", "/channels/{channelId}/read-state", &MessageEndpoints::putReadState);
}

// The checks run in order. A missing channel gives 404. A caller who is not a member of its server
// gets the server-not-found error. Then every requested permission must be present, or the request
// is forbidden. The returned Channel carries the caller's effective permissions, so callers such
// as `remove` can test further ones without querying again.
MessageEndpoints::Channel MessageEndpoints::requireChannel(Services &services, const QString &channelId,
                                                           const QString &userId, const QStringList &permissions)
{
    const QSqlRecord row = services.db->selectOne(
        QStringLiteral("SELECT server_id, category_id, type FROM channels WHERE id = ?"), {channelId});
    if (row.isEmpty())
        throw ApiError(404, QStringLiteral("messages.request_invalid"), QStringLiteral("Channel not found."));
    Channel channel;
    channel.id = channelId;
    channel.serverId = row.value(0).toString();
    channel.categoryId = row.value(1).toString();
    channel.type = row.value(2).toString();
    channel.access = services.permissions->serverAccess(channel.serverId, userId);
    if (!channel.access.isMember)
        throw ApiError::serverNotFound();
    channel.permissions = services.permissions->channelPermissions(channel.access, channel.serverId, channelId, channel.categoryId);
    for (const QString &permission : permissions)
        if (!channel.permissions.contains(permission))
            throw ApiError::forbidden();
    return channel;
}

// The check uses the caller's restrictions on the channel's server, not per-channel permissions.
void MessageEndpoints::requireMayWrite(Services &services, const Channel &channel, const QString &userId)
{
    if (services.permissions->restrictions(channel.serverId, userId).blocksWriting())
        throw ApiError(403, QStringLiteral("messages.send_blocked"), QStringLiteral("Your ability to send messages is restricted."));
}

void MessageEndpoints::publish(Services &services, const Channel &channel, const QString &target, const QJsonArray &arguments)
{
    std::function<bool(const QString &)> filter;
    // Without overrides, every member of the server can view the channel. The filter then stays
    // empty and no per-recipient permission lookups are made.
    if (services.permissions->hasOverrides(channel.id, channel.categoryId)) {
        filter = [&services, &channel](const QString &userId) {
            const auto access = services.permissions->serverAccess(channel.serverId, userId);
            return services.permissions->channelPermissions(access, channel.serverId, channel.id, channel.categoryId)
                .contains(QStringLiteral("ViewChannel"));
        };
    }
    // Events go to both the channel's group and its server's group.
    services.hub->sendToGroups({ChatHub::channelGroup(channel.id), ChatHub::serverGroup(channel.serverId)}, target,
                               arguments, filter);
}

void MessageEndpoints::publishPerUser(Services &services, const Channel &channel, const QString &target,
                                      const std::function<QJsonArray(const QString &)> &arguments)
{
    // When there are overrides, each recipient's permissions are worked out anew. A recipient
    // without ViewChannel gets an empty argument array instead of the event data.
    const bool filtered = services.permissions->hasOverrides(channel.id, channel.categoryId);
    services.hub->sendToGroupsPerUser(
        {ChatHub::channelGroup(channel.id), ChatHub::serverGroup(channel.serverId)}, target, [&](const QString &userId) {
            if (filtered) {
                const auto access = services.permissions->serverAccess(channel.serverId, userId);
                if (!services.permissions->channelPermissions(access, channel.serverId, channel.id, channel.categoryId)
                         .contains(QStringLiteral("ViewChannel")))
                    return QJsonArray();
            }
            return arguments(userId);
        });
}

void MessageEndpoints::publishMessageUpdated(Services &services, const Channel &channel, const QString &messageId)
{
    // Each recipient gets the message rendered for their own user id, rather than one shared copy.
    publishPerUser(services, channel, QStringLiteral("MessageUpdated"),
                   [&](const QString &userId) { return QJsonArray{services.records->message(messageId, userId)}; });
}

// The message must belong to the given channel. A deleted message counts as missing unless
// `includeDeleted` is set.
qint64 MessageEndpoints::messageSeq(const QString &channelId, const QString &messageId, bool includeDeleted)
{
    const QSqlRecord row = m_services.db->selectOne(
        QStringLiteral("SELECT seq, is_deleted FROM messages WHERE id = ? AND channel_id = ?"), {messageId, channelId});
    if (row.isEmpty() || (!includeDeleted && row.value(1).toInt() != 0))
        throw messageNotFound();
    return row.value(0).toLongLong();
}

HttpResponse MessageEndpoints::page(HttpRequest &request)
{
    const QString channelId = request.param(QStringLiteral("channelId"));
    requireChannel(m_services, channelId, request.userId, {QStringLiteral("ViewChannel"), QStringLiteral("ReadMessageHistory")});
    const int limit = boundedInt(request.query, QStringLiteral("limit"), 50, 1, 100);
    // With no cursor, the largest `seq` is used, so the page starts from the newest message.
    qint64 before = std::numeric_limits<qint64>::max();
    const QString beforeId = request.query.queryItemValue(QStringLiteral("before"));
    if (!beforeId.isEmpty())
        before = messageSeq(channelId, beforeId, true);
    auto rows = m_services.db->select(
        QStringLiteral("SELECT %1 FROM messages m JOIN users u ON u.id = m.author_id WHERE m.channel_id = ? AND m.is_deleted = 0 "
                       "AND m.seq < ? ORDER BY m.seq DESC LIMIT ?")
            .arg(Records::messageColumns()),
        {channelId, before, limit + 1});
    const bool hasMore = rows.size() > limit;
    if (hasMore)
        rows.removeLast();
    // The page is delivered oldest first, though it was fetched newest first.
    std::reverse(rows.begin(), rows.end());
    const QJsonArray messages = m_services.records->messages(rows, request.userId);
    return HttpResponse::json(QJsonObject{
        {QStringLiteral("messages"), messages},
        {QStringLiteral("hasMore"), hasMore},
        {QStringLiteral("oldestId"), messages.isEmpty() ? QJsonValue(QJsonValue::Null) : messages.first().toObject().value(QStringLiteral("id"))}});
}

HttpResponse MessageEndpoints::context(HttpRequest &request)
{
    const QString channelId = request.param(QStringLiteral("channelId"));
    const QString messageId = request.param(QStringLiteral("messageId"));
    requireChannel(m_services, channelId, request.userId, {QStringLiteral("ViewChannel"), QStringLiteral("ReadMessageHistory")});
    const int before = boundedInt(request.query, QStringLiteral("before"), 25, 0, 100);
    const int after = boundedInt(request.query, QStringLiteral("after"), 25, 0, 100);
    // The target must not be deleted, unlike the cursor in `page`.
    const qint64 seq = messageSeq(channelId, messageId);
    const QString columns = Records::messageColumns();
    auto older = m_services.db->select(
        QStringLiteral("SELECT %1 FROM messages m JOIN users u ON u.id = m.author_id WHERE m.channel_id = ? AND m.is_deleted = 0 "
                       "AND m.seq < ? ORDER BY m.seq DESC LIMIT ?").arg(columns),
        {channelId, seq, before + 1});
    // As in `page`, one extra older row is probed to decide `hasOlder`, then dropped before the
    // older rows are put oldest first.
    const bool hasOlder = older.size() > before;
    if (hasOlder)
        older.removeLast();
    std::reverse(older.begin(), older.end());
    // This includes the target itself and up to `after` newer messages. With the defaults of 25
    // and 25, that is at most 25 older messages, the target, and 25 newer ones. No flag tells
    // whether more newer messages exist.
    const auto rest = m_services.db->select(
        QStringLiteral("SELECT %1 FROM messages m JOIN users u ON u.id = m.author_id WHERE m.channel_id = ? AND m.is_deleted = 0 "
                       "AND m.seq >= ? ORDER BY m.seq ASC LIMIT ?").arg(columns),
        {channelId, seq, after + 1});
    QJsonArray messages = m_services.records->messages(older, request.userId);
    for (const QJsonValue &message : m_services.records->messages(rest, request.userId))
        messages.append(message);
    return HttpResponse::json(QJsonObject{{QStringLiteral("messages"), messages},
                                          {QStringLiteral("hasOlder"), hasOlder},
                                          {QStringLiteral("messageId"), messageId}});
}

HttpResponse MessageEndpoints::send(HttpRequest &request)
{
    const QString channelId = request.param(QStringLiteral("channelId"));
    const Channel channel = requireChannel(m_services, channelId, request.userId, {QStringLiteral("ViewChannel"), QStringLiteral("SendMessages")});
    // Validation runs in this order: channel and permissions, channel type, restrictions, body
    // fields, reply target, link preview, and then each attachment inside the transaction.
    if (channel.type != QLatin1String("text"))
        throw ApiError::invalidRequest(QStringLiteral("Messages can only be sent to text channels."));
    requireMayWrite(m_services, channel, request.userId);

    const QJsonObject body = request.jsonBody();
    const QJsonValue contentValue = body.value(QStringLiteral("content"));
    // Content may be absent or null, which are both read as empty. Only a non-string value is
    // refused.
    if (!contentValue.isUndefined() && !contentValue.isNull() && !contentValue.isString())
        throw ApiError::badRequest(QStringLiteral("messages.content_invalid"), QStringLiteral("content must be a string."));
    const QString content = contentValue.toString().trimmed();
    if (content.size() > kMaxContentLength)
        throw ApiError::badRequest(QStringLiteral("messages.content_invalid"),
                                   QStringLiteral("A message can hold at most %1 characters.").arg(kMaxContentLength));
    // A missing or non-array "attachments" value reads as an empty array.
    const QJsonArray attachments = body.value(QStringLiteral("attachments")).toArray();
    if (attachments.size() > kMaxAttachments)
        throw ApiError::badRequest(QStringLiteral("messages.attachment_limit_exceeded"), QStringLiteral("The attachment limit has been exceeded."));
    if (content.isEmpty() && attachments.isEmpty())
        throw ApiError::badRequest(QStringLiteral("messages.content_required"), QStringLiteral("A message needs content or at least one attachment."));

    const QString replyTo = body.value(QStringLiteral("replyToMessageId")).toString();
    // The reply target only has to exist in this channel. It may already be deleted.
    if (!replyTo.isEmpty()
        && !m_services.db->scalar(QStringLiteral("SELECT 1 FROM messages WHERE id = ? AND channel_id = ?"), {replyTo, channelId}).isValid())
        throw ApiError::badRequest(QStringLiteral("messages.reply_target_not_found"), QStringLiteral("The message you are replying to could not be found."));

    QString linkPreview;
    const QJsonValue preview = body.value(QStringLiteral("linkPreview"));
    // A client-supplied preview is kept only as an object that is not suppressed. Only the url and
    // four fields are stored; each string field is cut to 500 characters and any other value
    // becomes null.
    if (preview.isObject() && !body.value(QStringLiteral("suppressLinkPreview")).toBool()) {
        const QJsonObject source = preview.toObject();
        const QString url = source.value(QStringLiteral("url")).toString();
        if (!url.startsWith(QLatin1String("http://")) && !url.startsWith(QLatin1String("https://")))
            throw ApiError::invalidRequest(QStringLiteral("The link preview needs an http or https url."));
        QJsonObject kept{{QStringLiteral("url"), url}};
        for (const char *field : {"siteName", "title", "description", "imageUrl"}) {
            const QJsonValue value = source.value(QLatin1String(field));
            kept.insert(QLatin1String(field), value.isString() ? QJsonValue(value.toString().left(500)) : QJsonValue(QJsonValue::Null));
        }
        linkPreview = QString::fromUtf8(QJsonDocument(kept).toJson(QJsonDocument::Compact));
    }

    const QString messageId = Records::newId();
    // Everything from here to `commit` runs in one transaction: the upload checks, the message
    // row, the attachment rows and the read state.
    Database::Transaction transaction(*m_services.db);
    QSet<QString> seenKeys;
    QList<QSqlRecord> uploads;
    QStringList names;
    for (const QJsonValue &value : attachments) {
        const QString key = value.toObject().value(QStringLiteral("objectKey")).toString();
        QString name = value.toObject().value(QStringLiteral("fileName")).toString().trimmed();
        // The same object key may not appear twice in one message.
        if (seenKeys.contains(key))
            throw ApiError::badRequest(QStringLiteral("messages.attachment_duplicate"), QStringLiteral("The same file cannot be attached more than once."));
        seenKeys.insert(key);
        // An upload can be attached only if it belongs to the caller, is an attachment, is scoped
        // to this channel, is not yet attached and has finished storing (`stored_size` is set).
        const QSqlRecord upload = m_services.db->selectOne(
            QStringLiteral("SELECT object_key, file_name, content_type, stored_size FROM uploads WHERE object_key = ? AND owner_id = ? "
                           "AND kind = 'attachment' AND scope_id = ? AND attached = 0 AND stored_size IS NOT NULL"),
            {key, request.userId, channelId});
        if (upload.isEmpty())
            throw ApiError::badRequest(QStringLiteral("messages.attachment_upload_invalid"), QStringLiteral("The attachment upload session is invalid."));
        // A blank file name falls back to the name recorded with the upload.
        if (name.isEmpty())
            name = upload.value(1).toString();
        // The name must be at most 255 characters and must not contain a slash or a backslash.
        if (name.size() > 255 || name.contains(QLatin1Char('/')) || name.contains(QLatin1Char('\\')))
            throw ApiError::badRequest(QStringLiteral("messages.attachment_file_name_invalid"), QStringLiteral("The file name is invalid."));
        uploads.append(upload);
        names.append(name);
    }
    m_services.db->execute(
        QStringLiteral("INSERT INTO messages (id, channel_id, author_id, content, created_at, reply_to_id, link_preview) VALUES (?, ?, ?, ?, ?, ?, ?)"),
        {messageId, channelId, request.userId, content, Records::nowIso(),
         replyTo.isEmpty() ? QVariant(QMetaType::fromType<QString>()) : QVariant(replyTo),
         linkPreview.isEmpty() ? QVariant(QMetaType::fromType<QString>()) : QVariant(linkPreview)});
    for (int i = 0; i < uploads.size(); ++i) {
        m_services.db->execute(QStringLiteral("INSERT INTO attachments (id, message_id, object_key, file_name, content_type, size_bytes) VALUES (?, ?, ?, ?, ?, ?)"),
                               {Records::newId(), messageId, uploads[i].value(0), names[i], uploads[i].value(2), uploads[i].value(3)});
        // The upload is marked as attached, so the lookup above refuses it for any later message.
        m_services.db->execute(QStringLiteral("UPDATE uploads SET attached = 1 WHERE object_key = ?"), {uploads[i].value(0)});
    }
    // The author has read everything up to his own message.
    m_services.db->execute(QStringLiteral("INSERT INTO read_states (user_id, channel_id, last_read_seq) VALUES (?, ?, (SELECT seq FROM messages WHERE id = ?)) "
                                          "ON CONFLICT (user_id, channel_id) DO UPDATE SET last_read_seq = excluded.last_read_seq"),
                           {request.userId, channelId, messageId});
    transaction.commit();

    // The message is rendered once, without a viewer, and that copy is published to everyone and
    // returned to the author.
    const QJsonObject message = m_services.records->message(messageId);
    publish(m_services, channel, QStringLiteral("NewMessage"), QJsonArray{message});
    NotificationEndpoints::notifyChannelMessage(m_services, channel.serverId, channelId, channel.categoryId, messageId);
    return HttpResponse::json(message, 201);
}

HttpResponse MessageEndpoints::edit(HttpRequest &request)
{
    const QString channelId = request.param(QStringLiteral("channelId"));
    const QString messageId = request.param(QStringLiteral("messageId"));
    // Editing writes into the channel: a rule that stops sending there stops rewriting too.
    const Channel channel = requireChannel(m_services, channelId, request.userId, {QStringLiteral("ViewChannel"), QStringLiteral("SendMessages")});
    // This only checks that the message exists, is not deleted and is in this channel. The `seq`
    // itself is not used.
    messageSeq(channelId, messageId);
    const QString author = m_services.db->scalar(QStringLiteral("SELECT author_id FROM messages WHERE id = ?"), {messageId}).toString();
    if (author != request.userId)
        throw ApiError::forbidden(QStringLiteral("Only the author can edit a message."));
    // The restriction check comes after the author check, so non-authors get "only the author"
    // rather than a restriction error.
    requireMayWrite(m_services, channel, request.userId);
    const QJsonObject body = request.jsonBody();
    // Unlike `send`, an edit requires content to be a string, so an absent or null content is
    // refused.
    if (!body.value(QStringLiteral("content")).isString())
        throw ApiError::badRequest(QStringLiteral("messages.content_invalid"), QStringLiteral("content must be a string."));
    const QString content = body.value(QStringLiteral("content")).toString().trimmed();
    if (content.size() > kMaxContentLength)
        throw ApiError::badRequest(QStringLiteral("messages.content_invalid"),
                                   QStringLiteral("A message can hold at most %1 characters.").arg(kMaxContentLength));
    const bool hasAttachments = m_services.db->scalar(QStringLiteral("SELECT 1 FROM attachments WHERE message_id = ?"), {messageId}).isValid();
    // Clearing the text is allowed only when the message has attachments.
    if (content.isEmpty() && !hasAttachments)
        throw ApiError::badRequest(QStringLiteral("messages.content_required"), QStringLiteral("A message needs content or at least one attachment."));
    // An edit can only remove a stored link preview. It never adds or replaces one.
    if (body.value(QStringLiteral("suppressLinkPreview")).toBool())
        m_services.db->execute(QStringLiteral("UPDATE messages SET link_preview = NULL WHERE id = ?"), {messageId});
    m_services.db->execute(QStringLiteral("UPDATE messages SET content = ?, edited_at = ? WHERE id = ?"), {content, Records::nowIso(), messageId});
    publishMessageUpdated(m_services, channel, messageId);
    return HttpResponse::json(m_services.records->message(messageId, request.userId));
}

HttpResponse MessageEndpoints::remove(HttpRequest &request)
{
    const QString channelId = request.param(QStringLiteral("channelId"));
    const QString messageId = request.param(QStringLiteral("messageId"));
    const Channel channel = requireChannel(m_services, channelId, request.userId, {QStringLiteral("ViewChannel")});
    messageSeq(channelId, messageId);
    const QString author = m_services.db->scalar(QStringLiteral("SELECT author_id FROM messages WHERE id = ?"), {messageId}).toString();
    // Authors may delete their own messages. Anyone else needs ManageMessages in this channel.
    if (author != request.userId && !channel.permissions.contains(QStringLiteral("ManageMessages")))
        throw ApiError::forbidden();
    // Kept as a deleted row so replies can still say what they answered.
    m_services.db->execute(QStringLiteral("UPDATE messages SET is_deleted = 1, content = '', pinned_at = NULL WHERE id = ?"), {messageId});
    // Reactions on the deleted message are removed.
    Reactions(*m_services.db, Reactions::Scope::Channel).clear(messageId);
    publish(m_services, channel, QStringLiteral("MessageDeleted"),
            QJsonArray{QJsonObject{{QStringLiteral("channelId"), channelId}, {QStringLiteral("messageId"), messageId}}});
    return HttpResponse::noContent();
}

QJsonObject MessageEndpoints::readStateSnapshot(Services &services, const QString &userId, const QString &channelId)
{
    Database &db = *services.db;
    // With no read-state row, the value is invalid and converts to 0, so every message counts as
    // unread.
    const qint64 lastRead = db.scalar(QStringLiteral("SELECT last_read_seq FROM read_states WHERE user_id = ? AND channel_id = ?"),
                                      {userId, channelId}).toLongLong();
    // Deleted messages and the user's own messages never count as unread.
    const QSqlRecord unread = db.selectOne(
        QStringLiteral("SELECT COUNT(*), MIN(seq) FROM messages WHERE channel_id = ? AND seq > ? AND is_deleted = 0 AND author_id <> ?"),
        {channelId, lastRead, userId});
    QJsonObject snapshot{{QStringLiteral("channelId"), channelId},
                         {QStringLiteral("unreadCount"), unread.value(0).toInt()},
                         {QStringLiteral("firstUnreadAt"), QJsonValue::Null},
                         {QStringLiteral("firstUnreadMessageId"), QJsonValue::Null},
                         {QStringLiteral("lastReadAt"), QJsonValue::Null},
                         {QStringLiteral("lastReadMessageId"), QJsonValue::Null}};
    // MIN(seq) is null when nothing is unread. The "first unread" fields then stay null.
    if (!unread.value(1).isNull()) {
        const QSqlRecord first = db.selectOne(QStringLiteral("SELECT id, created_at FROM messages WHERE seq = ?"), {unread.value(1)});
        snapshot.insert(QStringLiteral("firstUnreadMessageId"), first.value(0).toString());
        snapshot.insert(QStringLiteral("firstUnreadAt"), first.value(1).toString());
    }
    // A read position of 0 means nothing has been read. A position whose message row cannot be
    // found also leaves the "last read" fields null.
    if (lastRead > 0) {
        const QSqlRecord last = db.selectOne(QStringLiteral("SELECT id, created_at FROM messages WHERE seq = ?"), {lastRead});
        if (!last.isEmpty()) {
            snapshot.insert(QStringLiteral("lastReadMessageId"), last.value(0).toString());
            snapshot.insert(QStringLiteral("lastReadAt"), last.value(1).toString());
        }
    }
    return snapshot;
}

HttpResponse MessageEndpoints::getReadState(HttpRequest &request)
{
    const QString channelId = request.param(QStringLiteral("channelId"));
    requireChannel(m_services, channelId, request.userId, {QStringLiteral("ViewChannel")});
    return HttpResponse::json(readStateSnapshot(m_services, request.userId, channelId));
}

HttpResponse MessageEndpoints::putReadState(HttpRequest &request)
{
    const QString channelId = request.param(QStringLiteral("channelId"));
    requireChannel(m_services, channelId, request.userId, {QStringLiteral("ViewChannel")});
    const QString messageId = request.jsonBody().value(QStringLiteral("lastReadMessageId")).toString();
    if (messageId.isEmpty())
        throw ApiError::badRequest(QStringLiteral("messages.read_state_update_failed"), QStringLiteral("lastReadMessageId is required."));
    // A deleted message is accepted as the read position. It must still belong to this channel.
    const qint64 seq = messageSeq(channelId, messageId, true);
    // The read position only moves forward: a late report of an older message changes nothing.
    m_services.db->execute(QStringLiteral("INSERT INTO read_states (user_id, channel_id, last_read_seq) VALUES (?, ?, ?) "
                                          "ON CONFLICT (user_id, channel_id) DO UPDATE SET last_read_seq = MAX(last_read_seq, excluded.last_read_seq)"),
                           {request.userId, channelId, seq});
    // The snapshot is recomputed after the write. When the position did not move, it shows the
    // unchanged state.
    return HttpResponse::json(readStateSnapshot(m_services, request.userId, channelId));
}

} // namespace velmora::devserver
