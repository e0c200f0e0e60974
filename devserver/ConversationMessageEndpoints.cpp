/*
 * Serves the messages of direct and group conversations: paging backwards, a window around one
 * message, sending, editing, deleting, reporting and reactions. Every handler first resolves the
 * conversation through ConversationEndpoints::requireMember, so non-members get a not-found, and
 * then pins the message to that conversation through requireMessage before touching any table.
 * ConversationRecords turns rows into JSON and pushes the created, updated, deleted and reaction
 * events to viewers, and announceChange follows every change to message content. Order comes from
 * the seq column, and deletion is soft: the row stays with is_deleted set, so seq cursors that
 * point at it still resolve.
 */
#include "ConversationMessageEndpoints.h"

#include "EmojiEndpoints.h"
#include "Reactions.h"

#include "ApiError.h"
#include "ConversationEndpoints.h"
#include "ConversationRecords.h"
#include "Database.h"
#include "Records.h"
#include "SocialGraph.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace velmora::devserver {

namespace {
// Bound on message content, in QString characters, measured after trimming.
constexpr int kMaxContentLength = 4000;
// Bound on a report reason after trimming; the error text in report repeats 500 itself, so the two
// change together.
constexpr int kMaxReasonLength = 500;

// Returned both for an unknown id and for a message of another conversation, so callers cannot
// tell those cases apart.
ApiError messageNotFound()
{
    return ApiError(404, QStringLiteral("messages.message_not_found"), QStringLiteral("Message not found."));
}

// Raised by send when the social graph refuses direct messages between the two people of a direct
// conversation.
ApiError directMessageBlocked()
{
    return ApiError(403, QStringLiteral("messages.direct_message_blocked"), QStringLiteral("This user is not accepting messages from you."));
}

// An absent item yields fallback, while a present one must parse as an int within [min, max],
// inclusive. For example, with min 1 and max 100, a missing limit gives 50, but limit=0, limit=101
// or an empty limit= throws an invalid request.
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

QString requiredContent(const QJsonObject &body)
{
    // A missing or null content falls through and fails as required below; any other non-string
    // type fails as invalid.
    const QJsonValue value = body.value(QStringLiteral("content"));
    if (!value.isUndefined() && !value.isNull() && !value.isString())
        throw ApiError::badRequest(QStringLiteral("messages.content_invalid"), QStringLiteral("content must be a string."));
    // Trimming comes first, so whitespace-only content counts as missing, and the stored text is
    // the trimmed one.
    const QString content = value.toString().trimmed();
    if (content.isEmpty())
        throw ApiError::badRequest(QStringLiteral("messages.content_required"), QStringLiteral("A message needs content."));
    if (content.size() > kMaxContentLength)
        throw ApiError::badRequest(QStringLiteral("messages.content_invalid"),
                                   QStringLiteral("A message can hold at most %1 characters.").arg(kMaxContentLength));
    return content;
}

// The preview a sender resolved, kept only with an http(s) address and bounded fields.
QString storedLinkPreview(const QJsonObject &body)
{
    // An empty return means no preview; nullIfEmpty later stores it as NULL.
    const QJsonValue preview = body.value(QStringLiteral("linkPreview"));
    if (!preview.isObject() || body.value(QStringLiteral("suppressLinkPreview")).toBool())
        return {};
    const QJsonObject source = preview.toObject();
    const QString url = source.value(QStringLiteral("url")).toString();
    if (!url.startsWith(QLatin1String("http://")) && !url.startsWith(QLatin1String("https://")))
        throw ApiError::invalidRequest(QStringLiteral("The link preview needs an http or https url."));
    QJsonObject kept{{QStringLiteral("url"), url}};
    // Only url and these four fields survive. A string is cut to 500 characters, and any other
    // type, or a missing field, becomes null, so the stored object always has all five keys.
    for (const char *field : {"siteName", "title", "description", "imageUrl"}) {
        const QJsonValue value = source.value(QLatin1String(field));
        kept.insert(QLatin1String(field), value.isString() ? QJsonValue(value.toString().left(500)) : QJsonValue(QJsonValue::Null));
    }
    return QString::fromUtf8(QJsonDocument(kept).toJson(QJsonDocument::Compact));
}

// A typed null QVariant makes the database bind SQL NULL instead of an empty string, for optional
// columns such as reply_to_id, link_preview and reason.
QVariant nullIfEmpty(const QString &value)
{
    return value.isEmpty() ? QVariant(QMetaType::fromType<QString>()) : QVariant(value);
}

} // namespace

const QStringList &ConversationMessageEndpoints::reactionEmojis()
{
    return Reactions::unicodeSet();
}

// Every route requires authentication, so the handlers can rely on request.userId.
void ConversationMessageEndpoints::registerRoutes(HttpRouter &router)
{
    using A = HttpRouter::Access;
    // Wraps a member-function pointer in a lambda that captures this, so the router must not
    // outlive this object.
    auto on = [&](const char *method, const char *path, HttpResponse (ConversationMessageEndpoints::*handler)(HttpRequest &)) {
        router.add(method, QString::fromLatin1(path), A::Authenticated, [this, handler](HttpRequest &r) { return (this->*handler)(r); });
    };
    on("GET", "/conversations/{conversationId}/messages", &ConversationMessageEndpoints::page);
    on("POST", "/conversations/{conversationId}/messages", &ConversationMessageEndpoints::send);
    on("GET", "/conversations/{conversationId}/messages/{messageId}/context", &ConversationMessageEndpoints::context);
    on("PATCH", "/conversations/{conversationId}/messages/{messageId}", &ConversationMessageEndpoints::edit);
    on("DELETE", "/conversations/{conversationId}/messages/{messageId}", &ConversationMessageEndpoints::remove);
    on("POST", "/conversations/{conversationId}/messages/{messageId}/report", &ConversationMessageEndpoints::report);
    on("DELETE", "/conversations/{conversationId}/messages/{messageId}/reactions", &ConversationMessageEndpoints::clearReactions);
    on("GET", "/conversations/{conversationId}/messages/{messageId}/reactions/details", &ConversationMessageEndpoints::reactionDetails);
    on("PUT", "/conversations/{conversationId}/messages/{messageId}/reactions/me", &ConversationMessageEndpoints::addReaction);
    on("DELETE", "/conversations/{conversationId}/messages/{messageId}/reactions/me", &ConversationMessageEndpoints::removeReaction);
}

// Usable without an instance, given Services. It writes two statements and wraps neither in a
// transaction of its own, so callers that need both or neither open one, as send does. No seq is
// bound in the insert, and the conversation's last_message_at and updated_at both take createdAt.
QString ConversationMessageEndpoints::insertMessage(Services &services, const QString &conversationId, const QString &authorId,
                                                    const QString &content, const QString &createdAt, const QString &replyTo,
                                                    const QString &linkPreview)
{
    const QString id = Records::newId();
    services.db->execute(QStringLiteral("INSERT INTO conversation_messages (id, conversation_id, author_id, content, created_at, reply_to_id, link_preview) "
                                        "VALUES (?, ?, ?, ?, ?, ?, ?)"),
                         {id, conversationId, authorId, content, createdAt, nullIfEmpty(replyTo), nullIfEmpty(linkPreview)});
    services.db->execute(QStringLiteral("UPDATE conversations SET last_message_at = ?, updated_at = ? WHERE id = ?"),
                         {createdAt, createdAt, conversationId});
    return id;
}

// Matching on both id and conversation_id keeps a message id from another conversation out of
// reach. With includeDeleted set, a soft-deleted row is also returned, which page uses for its
// cursor.
ConversationMessageEndpoints::Stored ConversationMessageEndpoints::requireMessage(const QString &conversationId, const QString &messageId,
                                                                                  bool includeDeleted)
{
    const QSqlRecord row = m_services.db->selectOne(
        QStringLiteral("SELECT seq, author_id, is_deleted FROM conversation_messages WHERE id = ? AND conversation_id = ?"),
        {messageId, conversationId});
    // Column 2 is is_deleted; any non-zero value counts as deleted.
    if (row.isEmpty() || (!includeDeleted && row.value(2).toInt() != 0))
        throw messageNotFound();
    return Stored{row.value(0).toLongLong(), row.value(1).toString()};
}

// Fetches newest-first with one extra row to learn whether more exist, then flips the result to
// oldest-first. For example, with limit 50 and 51 matching rows, hasMore is true, the 51st and
// oldest row is dropped, and the remaining 50 are returned in ascending seq.
HttpResponse ConversationMessageEndpoints::page(HttpRequest &request)
{
    const auto conversation = ConversationEndpoints::requireMember(m_services, request.param(QStringLiteral("conversationId")), request.userId);
    const int limit = boundedInt(request.query, QStringLiteral("limit"), 50, 1, 100);
    // Without a before cursor, every message qualifies, so the newest page comes back.
    qint64 before = std::numeric_limits<qint64>::max();
    const QString beforeId = request.query.queryItemValue(QStringLiteral("before"));
    // The cursor may be a deleted message, so a client paging from one that has since been deleted
    // still gets the rows older than it.
    if (!beforeId.isEmpty())
        before = requireMessage(conversation.id, beforeId, true).seq;
    auto rows = m_services.db->select(
        QStringLiteral("SELECT %1 FROM conversation_messages m JOIN users u ON u.id = m.author_id WHERE m.conversation_id = ? "
                       "AND m.is_deleted = 0 AND m.seq < ? ORDER BY m.seq DESC LIMIT ?")
            .arg(ConversationRecords::messageColumns()),
        {conversation.id, before, limit + 1});
    const bool hasMore = rows.size() > limit;
    // In descending order the surplus row is the oldest, so dropping the last one keeps the newest
    // limit rows.
    if (hasMore)
        rows.removeLast();
    std::reverse(rows.begin(), rows.end());
    const QJsonArray messages = ConversationRecords(m_services).messages(rows, request.userId);
    return HttpResponse::json(QJsonObject{
        {QStringLiteral("messages"), messages},
        {QStringLiteral("hasMore"), hasMore},
        {QStringLiteral("oldestId"), messages.isEmpty() ? QJsonValue(QJsonValue::Null) : messages.first().toObject().value(QStringLiteral("id"))}});
}

// Builds a window around one visible message: up to before older rows, then the target itself
// followed by up to after newer ones. With the defaults of 25 and 25, at most 51 messages come
// back in ascending seq. Only the older side reports whether more exist.
HttpResponse ConversationMessageEndpoints::context(HttpRequest &request)
{
    const auto conversation = ConversationEndpoints::requireMember(m_services, request.param(QStringLiteral("conversationId")), request.userId);
    const QString messageId = request.param(QStringLiteral("messageId"));
    const int before = boundedInt(request.query, QStringLiteral("before"), 25, 0, 100);
    const int after = boundedInt(request.query, QStringLiteral("after"), 25, 0, 100);
    const qint64 seq = requireMessage(conversation.id, messageId).seq;
    const QString columns = ConversationRecords::messageColumns();
    auto older = m_services.db->select(
        QStringLiteral("SELECT %1 FROM conversation_messages m JOIN users u ON u.id = m.author_id WHERE m.conversation_id = ? "
                       "AND m.is_deleted = 0 AND m.seq < ? ORDER BY m.seq DESC LIMIT ?").arg(columns),
        {conversation.id, seq, before + 1});
    // The extra row fetched on the older side only signals hasOlder and is then dropped.
    const bool hasOlder = older.size() > before;
    if (hasOlder)
        older.removeLast();
    std::reverse(older.begin(), older.end());
    // Uses seq >= target with after + 1 as the limit, so the target is the first row of this part
    // and after counts only the newer messages.
    const auto rest = m_services.db->select(
        QStringLiteral("SELECT %1 FROM conversation_messages m JOIN users u ON u.id = m.author_id WHERE m.conversation_id = ? "
                       "AND m.is_deleted = 0 AND m.seq >= ? ORDER BY m.seq ASC LIMIT ?").arg(columns),
        {conversation.id, seq, after + 1});
    ConversationRecords records(m_services);
    // Older rows, now ascending, come first and rest follows, so the array is one run in seq
    // order.
    QJsonArray messages = records.messages(older, request.userId);
    for (const QJsonValue &message : records.messages(rest, request.userId))
        messages.append(message);
    return HttpResponse::json(QJsonObject{{QStringLiteral("messages"), messages},
                                          {QStringLiteral("hasOlder"), hasOlder},
                                          {QStringLiteral("messageId"), messageId}});
}

// All checks run before anything is written: membership, the direct-message permission, body
// validation, the reply target and then the preview. The insert and the conversation timestamp
// update commit together, and only after the commit are events sent and members notified.
HttpResponse ConversationMessageEndpoints::send(HttpRequest &request)
{
    const auto conversation = ConversationEndpoints::requireMember(m_services, request.param(QStringLiteral("conversationId")), request.userId);
    // Only direct conversations consult the social graph; group members may always write.
    if (conversation.isDirect()
        && !SocialGraph(*m_services.db).directMessagesAllowed(request.userId,
                                                              ConversationEndpoints::otherMember(m_services, conversation.id, request.userId)))
        throw directMessageBlocked();
    const QJsonObject body = request.jsonBody();
    // A non-array value converts to an empty array here and is ignored; only a non-empty array is
    // refused.
    if (!body.value(QStringLiteral("attachments")).toArray().isEmpty())
        throw ApiError::invalidRequest(QStringLiteral("Conversation messages carry no attachments."));
    const QString content = requiredContent(body);
    const QString replyTo = body.value(QStringLiteral("replyToMessageId")).toString();
    // The reply target must be in the same conversation but may be deleted, since this query does
    // not filter on is_deleted.
    if (!replyTo.isEmpty()
        && !m_services.db->scalar(QStringLiteral("SELECT 1 FROM conversation_messages WHERE id = ? AND conversation_id = ?"),
                                  {replyTo, conversation.id}).isValid())
        throw ApiError::badRequest(QStringLiteral("messages.reply_target_not_found"), QStringLiteral("The message you are replying to could not be found."));
    const QString preview = storedLinkPreview(body);

    // Keeps the message row and the conversation timestamps consistent: both land or neither does.
    Database::Transaction transaction(*m_services.db);
    const QString messageId = insertMessage(m_services, conversation.id, request.userId, content, Records::nowIso(), replyTo, preview);
    transaction.commit();
    ConversationRecords records(m_services);
    // The message is built for the sender's view, and that same object goes to viewers and back in
    // the 201 response.
    const QJsonObject message = records.message(messageId, request.userId);
    records.sendToViewers(conversation.id, QStringLiteral("ConversationMessageCreated"), QJsonArray{message});
    records.announceChange(conversation.id);
    records.notifyMembers(conversation.id, QStringLiteral("conversation_message_received"), request.userId, messageId, content);
    return HttpResponse::json(message, 201);
}

// Only the author may edit a non-deleted message. The body can clear the link preview but never
// set a new one, so an unsuppressed edit keeps the old preview.
HttpResponse ConversationMessageEndpoints::edit(HttpRequest &request)
{
    const auto conversation = ConversationEndpoints::requireMember(m_services, request.param(QStringLiteral("conversationId")), request.userId);
    const QString messageId = request.param(QStringLiteral("messageId"));
    if (requireMessage(conversation.id, messageId).authorId != request.userId)
        throw ApiError::forbidden();
    const QJsonObject body = request.jsonBody();
    const QString content = requiredContent(body);
    if (body.value(QStringLiteral("suppressLinkPreview")).toBool())
        m_services.db->execute(QStringLiteral("UPDATE conversation_messages SET link_preview = NULL WHERE id = ?"), {messageId});
    m_services.db->execute(QStringLiteral("UPDATE conversation_messages SET content = ?, edited_at = ? WHERE id = ?"),
                           {content, Records::nowIso(), messageId});
    ConversationRecords records(m_services);
    records.sendMessageToViewers(conversation.id, QStringLiteral("ConversationMessageUpdated"), messageId);
    records.announceChange(conversation.id);
    return HttpResponse::json(records.message(messageId, request.userId));
}

// Only the author can delete. The row is kept with its content blanked and preview nulled, and its
// reactions are removed in the same transaction. Viewers get only the two ids, not the message.
HttpResponse ConversationMessageEndpoints::remove(HttpRequest &request)
{
    const auto conversation = ConversationEndpoints::requireMember(m_services, request.param(QStringLiteral("conversationId")), request.userId);
    const QString messageId = request.param(QStringLiteral("messageId"));
    if (requireMessage(conversation.id, messageId).authorId != request.userId)
        throw ApiError::forbidden();
    Database::Transaction transaction(*m_services.db);
    m_services.db->execute(QStringLiteral("UPDATE conversation_messages SET is_deleted = 1, content = '', link_preview = NULL WHERE id = ?"), {messageId});
    m_services.db->execute(QStringLiteral("DELETE FROM conversation_reactions WHERE message_id = ?"), {messageId});
    transaction.commit();
    ConversationRecords records(m_services);
    records.sendToViewers(conversation.id, QStringLiteral("ConversationMessageDeleted"),
                          QJsonArray{QJsonObject{{QStringLiteral("conversationId"), conversation.id}, {QStringLiteral("messageId"), messageId}}});
    records.announceChange(conversation.id);
    return HttpResponse::noContent();
}

// Lets a member report someone else's visible message once. The reason is optional and trimmed,
// and an empty one is stored as NULL.
HttpResponse ConversationMessageEndpoints::report(HttpRequest &request)
{
    const auto conversation = ConversationEndpoints::requireMember(m_services, request.param(QStringLiteral("conversationId")), request.userId);
    const QString messageId = request.param(QStringLiteral("messageId"));
    if (requireMessage(conversation.id, messageId).authorId == request.userId)
        throw ApiError(403, QStringLiteral("messages.self_report_forbidden"), QStringLiteral("You cannot report your own message."));
    const QJsonValue reasonValue = request.jsonBody().value(QStringLiteral("reason"));
    // Both a missing reason and a null one are accepted as no reason.
    if (!reasonValue.isUndefined() && !reasonValue.isNull() && !reasonValue.isString())
        throw ApiError::invalidRequest(QStringLiteral("reason must be a string or null."));
    const QString reason = reasonValue.toString().trimmed();
    if (reason.size() > kMaxReasonLength)
        throw ApiError::badRequest(QStringLiteral("messages.report_reason_too_long"), QStringLiteral("The report reason must be 500 characters or fewer."));
    // One report per reporter and message; a repeat gets 409 instead of a second row.
    if (m_services.db->scalar(QStringLiteral("SELECT 1 FROM message_reports WHERE message_id = ? AND reporter_id = ?"),
                              {messageId, request.userId}).isValid())
        throw ApiError(409, QStringLiteral("messages.report_already_exists"), QStringLiteral("You have already reported this message."));
    m_services.db->execute(QStringLiteral("INSERT INTO message_reports (message_id, reporter_id, reason, created_at) VALUES (?, ?, ?, ?)"),
                           {messageId, request.userId, nullIfEmpty(reason), Records::nowIso()});
    return HttpResponse::noContent();
}

// Membership and message existence are checked before the refusal, so an outsider still sees
// not-found and a bad message id still gets 404, not 403.
HttpResponse ConversationMessageEndpoints::clearReactions(HttpRequest &request)
{
    const auto conversation = ConversationEndpoints::requireMember(m_services, request.param(QStringLiteral("conversationId")), request.userId);
    requireMessage(conversation.id, request.param(QStringLiteral("messageId")));
    // Conversations have no moderators: each person takes back only his own reactions.
    throw ApiError::forbidden();
}

HttpResponse ConversationMessageEndpoints::reactionDetails(HttpRequest &request)
{
    const auto conversation = ConversationEndpoints::requireMember(m_services, request.param(QStringLiteral("conversationId")), request.userId);
    const QString messageId = request.param(QStringLiteral("messageId"));
    requireMessage(conversation.id, messageId);
    const auto parsed = Reactions::parse(request.query);
    // When the query names no reaction, an empty key is passed to reactions.
    const QString key = parsed ? parsed->value : QString();
    return HttpResponse::json(
        QJsonObject{{QStringLiteral("reactions"), ConversationRecords(m_services).reactions(messageId, request.userId, true, key)}});
}

HttpResponse ConversationMessageEndpoints::addReaction(HttpRequest &request) { return changeReaction(request, true); }

HttpResponse ConversationMessageEndpoints::removeReaction(HttpRequest &request) { return changeReaction(request, false); }

// Shared by the PUT and DELETE routes. Custom-emoji eligibility is checked only when adding, so a
// reaction whose emoji has since become unusable can still be removed. When the store reports no
// change, no event goes out, but the current reactions are still returned.
HttpResponse ConversationMessageEndpoints::changeReaction(HttpRequest &request, bool add)
{
    const auto conversation = ConversationEndpoints::requireMember(m_services, request.param(QStringLiteral("conversationId")), request.userId);
    const QString messageId = request.param(QStringLiteral("messageId"));
    requireMessage(conversation.id, messageId);
    const QJsonObject body = request.jsonBody();
    const auto key = Reactions::parse(body.value(QStringLiteral("unicodeEmoji")), body.value(QStringLiteral("customEmojiId")));
    // Conversations draw custom emojis from the user's own list: those of his servers.
    if (add && key.custom && !EmojiEndpoints::usableByUser(m_services, request.userId, key.value))
        throw ApiError::invalidRequest(QStringLiteral("This emoji cannot be used here."));
    // The Conversation scope keeps these reactions apart from those of other message kinds that
    // use the same Reactions store.
    Reactions store(*m_services.db, Reactions::Scope::Conversation);
    const bool changed = add ? store.add(messageId, request.userId, key.value) : store.remove(messageId, request.userId, key.value);
    ConversationRecords records(m_services);
    if (changed)
        records.sendReactionsToViewers(conversation.id, messageId);
    return HttpResponse::json(QJsonObject{{QStringLiteral("reactions"), records.reactions(messageId, request.userId)}});
}

} // namespace velmora::devserver
