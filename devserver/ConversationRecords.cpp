/*
 * Builds the JSON of conversations and their messages from the database and pushes events about
 * them through the hub. Queries that read messages select the shared messageColumns list, and
 * messageFromRow turns each such row into a message object, looking up the replied-to message and
 * the viewer's reactions as it goes. Events go either to every member's connections
 * (sendToMembers, announceChange) or to the conversation's hub group, where membership is checked
 * again per user before anything is sent. notifyMembers writes one stored notification per
 * eligible member through NotificationEndpoints.
 */
#include "ConversationRecords.h"

#include "Reactions.h"

#include "ChatHub.h"
#include "Database.h"
#include "NotificationEndpoints.h"
#include "Records.h"
#include "SocialGraph.h"

#include <QJsonDocument>

namespace velmora::devserver {

namespace {
// Maps both SQL NULL and an empty string to JSON null, so fields such as avatarUrl, name, editedAt
// and lastMessageAt hold either a non-empty string or null, never "".
QJsonValue nullable(const QVariant &value)
{
    return value.isNull() || value.toString().isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(value.toString());
}
} // namespace

// messageFromRow reads these columns by index (0 seq, 1 id, 2 conversation_id, 3 author_id, 4
// content, 5 created_at, 6 edited_at, 7 is_deleted, 8 reply_to_id, 9 link_preview, 10
// display_name, 11 avatar_url, 12 username). Queries using this list must alias the message table
// as m and users as u, and a new column only belongs at the end, or every index there shifts.
QString ConversationRecords::messageColumns()
{
    return QStringLiteral("m.seq, m.id, m.conversation_id, m.author_id, m.content, m.created_at, m.edited_at, m.is_deleted, "
                          "m.reply_to_id, m.link_preview, u.display_name, u.avatar_url, u.username");
}

QJsonObject ConversationRecords::summary(const QString &conversationId)
{
    Database &db = *m_services.db;
    const QSqlRecord row = db.selectOne(
        QStringLiteral("SELECT id, type, name, created_at, updated_at, last_message_at FROM conversations WHERE id = ?"), {conversationId});
    // An unknown conversation id gives an empty object, which callers can test with isEmpty.
    if (row.isEmpty())
        return {};
    QJsonArray members;
    // Members are ordered by joined_at, with rowid breaking ties between members who joined at the
    // same timestamp, so the list keeps a stable order across calls.
    for (const QSqlRecord &member : db.select(
             QStringLiteral("SELECT u.id, u.username, u.display_name, u.avatar_url, u.status, m.is_owner FROM conversation_members m "
                            "JOIN users u ON u.id = m.user_id WHERE m.conversation_id = ? ORDER BY m.joined_at, m.rowid"),
             {conversationId}))
        members.append(QJsonObject{{QStringLiteral("userId"), member.value(0).toString()},
                                   {QStringLiteral("username"), member.value(1).toString()},
                                   {QStringLiteral("displayName"), member.value(2).toString()},
                                   {QStringLiteral("avatarUrl"), nullable(member.value(3))},
                                   {QStringLiteral("status"), m_services.records->presence(member.value(0).toString(), member.value(4).toString())},
                                   {QStringLiteral("isOwner"), member.value(5).toInt() != 0}});
    // Deleted messages are skipped, so after the latest message is deleted the inbox shows the one
    // before it; null when nothing undeleted remains.
    const QSqlRecord last = db.selectOne(
        QStringLiteral("SELECT %1 FROM conversation_messages m JOIN users u ON u.id = m.author_id "
                       "WHERE m.conversation_id = ? AND m.is_deleted = 0 ORDER BY m.seq DESC LIMIT 1")
            .arg(messageColumns()),
        {conversationId});
    // The last message is built with an empty viewer id, so every member receives the same object
    // regardless of which reactions are his own.
    return QJsonObject{{QStringLiteral("id"), row.value(0).toString()},
                       {QStringLiteral("type"), row.value(1).toString()},
                       {QStringLiteral("name"), nullable(row.value(2))},
                       {QStringLiteral("members"), members},
                       {QStringLiteral("lastMessage"), last.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(messageFromRow(last, {}))},
                       {QStringLiteral("lastMessageAt"), nullable(row.value(5))},
                       {QStringLiteral("createdAt"), row.value(3).toString()},
                       {QStringLiteral("updatedAt"), row.value(4).toString()}};
}

QJsonArray ConversationRecords::reactions(const QString &messageId, const QString &viewerId, bool withUsers, const QString &onlyKey)
{
    return Reactions(*m_services.db, Reactions::Scope::Conversation).entries(messageId, viewerId, withUsers, onlyKey);
}

// The row must come from a query over messageColumns. Each message that replies costs one more
// query for its target, so a page of n replies makes n extra lookups.
QJsonObject ConversationRecords::messageFromRow(const QSqlRecord &row, const QString &viewerId)
{
    const QString id = row.value(1).toString();
    const bool deleted = row.value(7).toInt() != 0;
    QJsonValue reply(QJsonValue::Null);
    const QString replyId = row.value(8).toString();
    if (!replyId.isEmpty()) {
        const QSqlRecord target = m_services.db->selectOne(
            QStringLiteral("SELECT m.id, m.author_id, u.display_name, u.avatar_url, m.content, m.is_deleted "
                           "FROM conversation_messages m JOIN users u ON u.id = m.author_id WHERE m.id = ?"),
            {replyId});
        // A reply whose target row no longer exists gives replyTo null; a soft-deleted target
        // still appears, with empty content and isDeleted true.
        if (!target.isEmpty()) {
            const bool targetDeleted = target.value(5).toInt() != 0;
            reply = QJsonObject{{QStringLiteral("id"), target.value(0).toString()},
                                {QStringLiteral("authorId"), target.value(1).toString()},
                                {QStringLiteral("authorDisplayName"), target.value(2).toString()},
                                {QStringLiteral("authorAvatarUrl"), nullable(target.value(3))},
                                {QStringLiteral("content"), targetDeleted ? QString() : target.value(4).toString()},
                                {QStringLiteral("isDeleted"), targetDeleted}};
        }
    }
    const QString preview = row.value(9).toString();
    // A deleted message keeps its id, author and timestamps so the history keeps its place, but
    // its content is emptied, its reactions are an empty array and its preview is null. The stored
    // preview is JSON text; text that is not a JSON object parses to a null document, whose
    // object() is empty.
    return QJsonObject{
        {QStringLiteral("id"), id},
        {QStringLiteral("conversationId"), row.value(2).toString()},
        {QStringLiteral("authorId"), row.value(3).toString()},
        {QStringLiteral("authorDisplayName"), row.value(10).toString()},
        {QStringLiteral("authorAvatarUrl"), nullable(row.value(11))},
        {QStringLiteral("authorUsername"), row.value(12).toString()},
        {QStringLiteral("content"), deleted ? QString() : row.value(4).toString()},
        {QStringLiteral("createdAt"), row.value(5).toString()},
        {QStringLiteral("editedAt"), nullable(row.value(6))},
        {QStringLiteral("isDeleted"), deleted},
        {QStringLiteral("replyTo"), reply},
        {QStringLiteral("attachments"), QJsonArray()},
        {QStringLiteral("reactions"), deleted ? QJsonArray() : reactions(id, viewerId)},
        {QStringLiteral("linkPreview"), preview.isEmpty() || deleted ? QJsonValue(QJsonValue::Null)
                                                                     : QJsonValue(QJsonDocument::fromJson(preview.toUtf8()).object())}};
}

QJsonObject ConversationRecords::message(const QString &messageId, const QString &viewerId)
{
    // Looks the message up by id alone, whatever its conversation or deleted state.
    const QSqlRecord row = m_services.db->selectOne(
        QStringLiteral("SELECT %1 FROM conversation_messages m JOIN users u ON u.id = m.author_id WHERE m.id = ?").arg(messageColumns()),
        {messageId});
    return row.isEmpty() ? QJsonObject() : messageFromRow(row, viewerId);
}

// Row order is kept, so the array follows the order of the caller's query.
QJsonArray ConversationRecords::messages(const QList<QSqlRecord> &rows, const QString &viewerId)
{
    QJsonArray list;
    for (const QSqlRecord &row : rows)
        list.append(messageFromRow(row, viewerId));
    return list;
}

// The conversation name is read once for all drafts; with no row, scalar gives a null value and
// the name becomes an empty string.
void ConversationRecords::notifyMembers(const QString &conversationId, const QString &type, const QString &actorId,
                                        const QString &messageId, const QString &body, const QStringList &onlyUserIds)
{
    SocialGraph graph(*m_services.db);
    const QString name = m_services.db->scalar(QStringLiteral("SELECT name FROM conversations WHERE id = ?"), {conversationId}).toString();
    for (const QString &userId : graph.conversationMemberIds(conversationId)) {
        // Skips the actor, any member who blocked the actor, and, when onlyUserIds is non-empty,
        // anyone outside it. Example: members A, B, C, actor A, B has blocked A: with no list only
        // C is notified; with onlyUserIds {B}, nobody is.
        if (userId == actorId || graph.hasBlocked(userId, actorId) || (!onlyUserIds.isEmpty() && !onlyUserIds.contains(userId)))
            continue;
        NotificationDraft draft;
        draft.userId = userId;
        draft.type = type;
        draft.actorId = actorId;
        draft.conversationId = conversationId;
        draft.conversationName = name;
        draft.conversationMessageId = messageId;
        draft.body = body;
        NotificationEndpoints::create(m_services, draft);
    }
}

void ConversationRecords::sendToMembers(const QString &conversationId, const QString &target, const QJsonArray &arguments,
                                        const QString &exceptUserId)
{
    const QStringList members = SocialGraph(*m_services.db).conversationMemberIds(conversationId);
    // A set drops duplicate ids; only exceptUserId is removed, so the actor still receives the
    // event unless he is passed there.
    QSet<QString> audience(members.begin(), members.end());
    audience.remove(exceptUserId);
    m_services.hub->sendToUsers(audience, target, arguments);
}

void ConversationRecords::announceChange(const QString &conversationId, const QSet<QString> &extraUsers)
{
    const QStringList members = SocialGraph(*m_services.db).conversationMemberIds(conversationId);
    QSet<QString> audience(members.begin(), members.end());
    // extraUsers lets a user who is no longer a member, such as one who just left or was removed,
    // still get the ConversationUpdated that takes the conversation out of his inbox.
    audience.unite(extraUsers);
    m_services.hub->sendToUsers(audience, QStringLiteral("ConversationUpdated"),
                                QJsonArray{QJsonObject{{QStringLiteral("conversationId"), conversationId}}});
}

void ConversationRecords::sendToViewers(const QString &conversationId, const QString &target, const QJsonArray &arguments)
{
    // Group membership is checked on joining and dropped on leaving; the filter keeps a
    // connection that joined before its user left from reading further.
    SocialGraph graph(*m_services.db);
    // The lambda captures graph by reference, so it is valid only for the duration of this call.
    m_services.hub->sendToGroups({ChatHub::conversationGroup(conversationId)}, target, arguments,
                                 [&](const QString &userId) { return graph.isConversationMember(conversationId, userId); });
}

void ConversationRecords::sendMessageToViewers(const QString &conversationId, const QString &target, const QString &messageId)
{
    SocialGraph graph(*m_services.db);
    // Each reader's copy is built with his own id, so the reactions show his own marks; this costs
    // one message query per user in the group. A user who is no longer a member gets an empty
    // argument array.
    m_services.hub->sendToGroupPerUser(ChatHub::conversationGroup(conversationId), target, [&](const QString &userId) {
        if (!graph.isConversationMember(conversationId, userId))
            return QJsonArray();
        return QJsonArray{message(messageId, userId)};
    });
}

void ConversationRecords::sendReactionsToViewers(const QString &conversationId, const QString &messageId)
{
    SocialGraph graph(*m_services.db);
    // Same per-user pattern as sendMessageToViewers, carrying only the reaction list of the
    // message as each reader sees it.
    m_services.hub->sendToGroupPerUser(ChatHub::conversationGroup(conversationId), QStringLiteral("ConversationMessageReactionUpdated"),
                                       [&](const QString &userId) {
                                           if (!graph.isConversationMember(conversationId, userId))
                                               return QJsonArray();
                                           return QJsonArray{QJsonObject{{QStringLiteral("conversationId"), conversationId},
                                                                         {QStringLiteral("messageId"), messageId},
                                                                         {QStringLiteral("reactions"), reactions(messageId, userId)}}};
                                       });
}

} // namespace velmora::devserver
