/*
 * Handles HTTP routes for friendships and blocks. Each pair of users has at most one friendships
 * row, found by SocialGraph::pairKey; its status is pending, accepted or rejected, and
 * requester_id records who asked. Blocks live in user_blocks, one row per direction. Handlers
 * check the caller and target, change those rows, then push hub events to both users and, for new
 * or accepted requests, create a notification. The overview and search build their person entries
 * from the same kPersonColumns order.
 */
#include "FriendEndpoints.h"

#include "ApiError.h"
#include "ChatHub.h"
#include "Database.h"
#include "NotificationEndpoints.h"
#include "Records.h"
#include "SocialGraph.h"

#include <QJsonArray>

namespace velmora::devserver {

namespace {
// A search returns at most 25 people, and the trimmed query must be at least 2 characters.
constexpr int kSearchLimit = 25;
constexpr int kMinSearchLength = 2;

// Columns of a person as friend lists show them; every query below selects them first.
const QString kPersonColumns = QStringLiteral("u.id, u.username, u.display_name, u.avatar_url, u.status");

// A database NULL and an empty string both become JSON null, so clients see one form for "no
// avatar".
QJsonValue nullable(const QVariant &value)
{
    return value.isNull() || value.toString().isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(value.toString());
}

ApiError userNotFound()
{
    // 404 errors with codes of their own, so clients can tell a missing user from a missing
    // request.
    return {404, QStringLiteral("friends.user_not_found"), QStringLiteral("The selected user could not be found.")};
}

ApiError requestNotFound()
{
    return {404, QStringLiteral("friends.request_not_found"), QStringLiteral("The friend request could not be found.")};
}
} // namespace

void FriendEndpoints::registerRoutes(HttpRouter &router)
{
    using A = HttpRouter::Access;
    // Every friend route requires authentication; the lambdas capture this, so the object must
    // outlive the router.
    auto on = [&](const char *method, const char *path, HttpResponse (FriendEndpoints::*handler)(HttpRequest &)) {
        router.add(method, QString::fromLatin1(path), A::Authenticated, [this, handler](HttpRequest &r) { return (this->*handler)(r); });
    };
    on("GET", "/friends", &FriendEndpoints::overview);
    on("GET", "/friends/search", &FriendEndpoints::search);
    on("POST", "/friends/requests", &FriendEndpoints::sendRequest);
    on("POST", "/friends/requests/{friendshipId}/accept", &FriendEndpoints::accept);
    on("POST", "/friends/requests/{friendshipId}/reject", &FriendEndpoints::reject);
    on("DELETE", "/friends/requests/{friendshipId}", &FriendEndpoints::cancel);
    on("DELETE", "/friends/{userId}", &FriendEndpoints::removeFriend);
    on("POST", "/friends/blocks", &FriendEndpoints::block);
    on("DELETE", "/friends/blocks/{userId}", &FriendEndpoints::unblock);
}

// Returns an empty object for an unknown id. Status goes through records->presence together with
// the stored status, so it can differ from the raw status column.
QJsonObject FriendEndpoints::person(const QString &userId)
{
    const QSqlRecord row = m_services.db->selectOne(QStringLiteral("SELECT %1 FROM users u WHERE u.id = ?").arg(kPersonColumns), {userId});
    if (row.isEmpty())
        return {};
    return QJsonObject{{QStringLiteral("userId"), row.value(0).toString()},
                       {QStringLiteral("username"), row.value(1).toString()},
                       {QStringLiteral("displayName"), row.value(2).toString()},
                       {QStringLiteral("avatarUrl"), nullable(row.value(3))},
                       {QStringLiteral("status"), m_services.records->presence(row.value(0).toString(), row.value(4).toString())}};
}

// Adds to the person's fields the friendship id, the acceptance time and the id of a direct
// conversation, which is null when the two have none.
QJsonObject FriendEndpoints::friendEntry(const QString &userId, const QString &friendUserId, const QString &since,
                                         const QString &friendshipId)
{
    QJsonObject entry = person(friendUserId);
    const QString direct = SocialGraph(*m_services.db).directConversationId(userId, friendUserId);
    entry.insert(QStringLiteral("friendshipId"), friendshipId);
    entry.insert(QStringLiteral("directConversationId"), direct.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(direct));
    entry.insert(QStringLiteral("friendsSince"), since);
    return entry;
}

// Only columns 0 and 1 of the row are read; the other user is given separately, so callers can
// select the requester or the addressee as they need.
QJsonObject FriendEndpoints::requestEntry(const QSqlRecord &row, const QString &otherUserId)
{
    // row: id, created_at
    return QJsonObject{{QStringLiteral("friendshipId"), row.value(0).toString()},
                       {QStringLiteral("createdAt"), row.value(1).toString()},
                       {QStringLiteral("user"), person(otherUserId)}};
}

// Both sides receive the same payload, so each client reads requesterId and addresseeId to see
// which side it is on.
void FriendEndpoints::friendshipChanged(const QString &a, const QString &b, const QJsonObject &payload)
{
    m_services.hub->sendToUsers({a, b}, QStringLiteral("FriendshipUpdated"), QJsonArray{payload});
}

HttpResponse FriendEndpoints::overview(HttpRequest &request)
{
    Database &db = *m_services.db;
    const QString me = request.userId;
    QList<QJsonObject> entries;
    for (const QSqlRecord &row : db.select(
             QStringLiteral("SELECT f.id, CASE WHEN f.requester_id = ? THEN f.addressee_id ELSE f.requester_id END AS other, "
                            "f.responded_at FROM friendships f WHERE f.status = 'accepted' AND (f.requester_id = ? OR f.addressee_id = ?)"),
             {me, me, me}))
        entries.append(friendEntry(me, row.value(1).toString(), row.value(2).toString(), row.value(0).toString()));
    // The sort happens here, after the JSON entries are built, because the display name comes from
    // person(). It uses the locale's collation rather than SQL ordering.
    std::sort(entries.begin(), entries.end(), [](const QJsonObject &a, const QJsonObject &b) {
        return a.value(QStringLiteral("displayName")).toString().localeAwareCompare(b.value(QStringLiteral("displayName")).toString()) < 0;
    });
    QJsonArray friends;
    for (const QJsonObject &entry : entries)
        friends.append(entry);

    // mySide is the column that must equal the caller and otherSide supplies the other user's id
    // as column 2. Incoming requests are those where the caller is the addressee, newest first.
    auto requests = [&](const char *mySide, const char *otherSide) {
        QJsonArray list;
        for (const QSqlRecord &row : db.select(
                 QStringLiteral("SELECT id, created_at, %1 FROM friendships WHERE status = 'pending' AND %2 = ? ORDER BY created_at DESC")
                     .arg(QLatin1String(otherSide), QLatin1String(mySide)),
                 {me}))
            list.append(requestEntry(row, row.value(2).toString()));
        return list;
    };
    // The row holds the five person columns and then created_at, so index 5 is the block time.
    // Passing the columns the other way round gives the users who have blocked the caller.
    auto blocks = [&](const char *mySide, const char *otherSide) {
        QJsonArray list;
        for (const QSqlRecord &row : db.select(
                 QStringLiteral("SELECT %1, b.created_at FROM user_blocks b JOIN users u ON u.id = b.%2 WHERE b.%3 = ? ORDER BY b.created_at DESC")
                     .arg(kPersonColumns, QLatin1String(otherSide), QLatin1String(mySide)),
                 {me}))
            list.append(QJsonObject{{QStringLiteral("userId"), row.value(0).toString()},
                                    {QStringLiteral("username"), row.value(1).toString()},
                                    {QStringLiteral("displayName"), row.value(2).toString()},
                                    {QStringLiteral("avatarUrl"), nullable(row.value(3))},
                                    {QStringLiteral("blockedAt"), row.value(5).toString()}});
        return list;
    };
    return HttpResponse::json(QJsonObject{{QStringLiteral("friends"), friends},
                                          {QStringLiteral("incomingRequests"), requests("addressee_id", "requester_id")},
                                          {QStringLiteral("outgoingRequests"), requests("requester_id", "addressee_id")},
                                          {QStringLiteral("blockedUsers"), blocks("blocker_id", "blocked_id")},
                                          {QStringLiteral("blockedByUsers"), blocks("blocked_id", "blocker_id")}});
}

HttpResponse FriendEndpoints::search(HttpRequest &request)
{
    // The query is decoded and trimmed before its length is checked, so " a " counts as "a", one
    // character, and is refused.
    const QString query = request.query.queryItemValue(QStringLiteral("q"), QUrl::FullyDecoded).trimmed();
    if (query.size() < kMinSearchLength)
        throw ApiError::badRequest(QStringLiteral("messages.search_query_too_short"), QStringLiteral("Enter a longer search query."));
    const QString me = request.userId;
    SocialGraph graph(*m_services.db);
    // instr() rather than LIKE: the query's own % and _ stay plain characters.
    const auto rows = m_services.db->select(
        QStringLiteral("SELECT %1 FROM users u WHERE u.id <> ? AND u.is_bot = 0 AND u.platform_banned = 0 "
                       "AND (instr(lower(u.username), lower(?)) > 0 OR instr(lower(u.display_name), lower(?)) > 0) "
                       "ORDER BY u.username LIMIT ?")
            .arg(kPersonColumns),
        {me, query, query, kSearchLimit});
    QJsonArray results;
    for (const QSqlRecord &row : rows) {
        const QString other = row.value(0).toString();
        QJsonObject result{{QStringLiteral("userId"), other},
                           {QStringLiteral("username"), row.value(1).toString()},
                           {QStringLiteral("displayName"), row.value(2).toString()},
                           {QStringLiteral("avatarUrl"), nullable(row.value(3))},
                           {QStringLiteral("status"), m_services.records->presence(other, row.value(4).toString())}};
        QString state = QStringLiteral("none");
        const QSqlRecord friendship = m_services.db->selectOne(
            QStringLiteral("SELECT id, status, requester_id FROM friendships WHERE pair_key = ?"), {SocialGraph::pairKey(me, other)});
        // A block in either direction overrides any friendship row, and friendshipId is then left
        // out.
        if (graph.blockedEitherWay(me, other)) {
            state = QStringLiteral("blocked");
        } else if (!friendship.isEmpty()) {
            const QString status = friendship.value(1).toString();
            const bool mine = friendship.value(2).toString() == me;
            if (status == QLatin1String("accepted"))
                state = QStringLiteral("friends");
            else if (status == QLatin1String("pending"))
                state = mine ? QStringLiteral("outgoing") : QStringLiteral("incoming");
            else if (mine)
                state = QStringLiteral("rejected");
            // friendshipId is added only for pending requests, the ones a client can still accept,
            // reject or cancel.
            if (status == QLatin1String("pending"))
                result.insert(QStringLiteral("friendshipId"), friendship.value(0).toString());
        }
        result.insert(QStringLiteral("relationshipState"), state);
        const QString direct = graph.directConversationId(me, other);
        result.insert(QStringLiteral("directConversationId"), direct.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(direct));
        results.append(result);
    }
    return HttpResponse::json(results);
}

// Checks run in a fixed order: a missing or non-string target answers invalidRequest, the caller's
// own id answers the given self code, and an unknown user answers 404.
QString FriendEndpoints::requireTarget(const HttpRequest &request, const char *selfCode, const char *selfMessage)
{
    const QJsonValue target = request.jsonBody().value(QStringLiteral("targetUserId"));
    if (!target.isString() || target.toString().isEmpty())
        throw ApiError::invalidRequest(QStringLiteral("targetUserId is required."));
    const QString targetId = target.toString();
    if (targetId == request.userId)
        throw ApiError::badRequest(QString::fromLatin1(selfCode), QString::fromLatin1(selfMessage));
    if (!m_services.db->scalar(QStringLiteral("SELECT 1 FROM users WHERE id = ?"), {targetId}).isValid())
        throw userNotFound();
    return targetId;
}

HttpResponse FriendEndpoints::sendRequest(HttpRequest &request)
{
    const QString me = request.userId;
    const QString target = requireTarget(request, "friends.self_request", "You cannot send a friend request to yourself.");
    // Bots are refused before any block or friendship check.
    if (m_services.db->scalar(QStringLiteral("SELECT is_bot FROM users WHERE id = ?"), {target}).toInt() != 0)
        throw ApiError::badRequest(QStringLiteral("friends.target_invalid"), QStringLiteral("Bots cannot be added as friends."));
    if (SocialGraph(*m_services.db).blockedEitherWay(me, target))
        throw ApiError(403, QStringLiteral("friends.request_blocked"), QStringLiteral("A friend request cannot be sent to this user."));
    const QString pair = SocialGraph::pairKey(me, target);
    const QSqlRecord existing =
        m_services.db->selectOne(QStringLiteral("SELECT status, requester_id FROM friendships WHERE pair_key = ?"), {pair});
    // Accepted and pending rows of either direction answer 409 with different codes, so the client
    // can tell the user what to do instead.
    if (!existing.isEmpty()) {
        const QString status = existing.value(0).toString();
        if (status == QLatin1String("accepted"))
            throw ApiError(409, QStringLiteral("friends.already_friends"), QStringLiteral("You are already friends with this user."));
        if (status == QLatin1String("pending") && existing.value(1).toString() == me)
            throw ApiError(409, QStringLiteral("friends.request_already_sent"), QStringLiteral("A friend request to this user is already pending."));
        if (status == QLatin1String("pending"))
            throw ApiError(409, QStringLiteral("friends.request_already_received"),
                           QStringLiteral("This user already sent you a friend request; accept it instead."));
    }
    // A rejected request gives way to the new one, in either direction.
    const QString id = Records::newId();
    const QString now = Records::nowIso();
    // Removing the old row and inserting the new one in one transaction keeps a single row per
    // pair_key even if the insert fails.
    Database::Transaction transaction(*m_services.db);
    m_services.db->execute(QStringLiteral("DELETE FROM friendships WHERE pair_key = ?"), {pair});
    m_services.db->execute(QStringLiteral("INSERT INTO friendships (id, pair_key, requester_id, addressee_id, status, created_at) "
                                          "VALUES (?, ?, ?, ?, 'pending', ?)"),
                           {id, pair, me, target, now});
    transaction.commit();
    // The event and the notification are sent only after the commit, so nobody is told about a
    // request that was not saved.
    friendshipChanged(me, target, QJsonObject{{QStringLiteral("friendshipId"), id},
                                              {QStringLiteral("status"), QStringLiteral("pending")},
                                              {QStringLiteral("requesterId"), me},
                                              {QStringLiteral("addresseeId"), target}});
    NotificationDraft notification;
    notification.userId = target;
    notification.type = QStringLiteral("friend_request_received");
    notification.actorId = me;
    notification.friendshipId = id;
    NotificationEndpoints::create(m_services, notification);
    // The row is read back so the response carries the stored created_at, in the same shape as the
    // overview's outgoing requests.
    const QSqlRecord row = m_services.db->selectOne(QStringLiteral("SELECT id, created_at FROM friendships WHERE id = ?"), {id});
    return HttpResponse::json(requestEntry(row, target), 201);
}

QSqlRecord FriendEndpoints::pendingRequest(const QString &friendshipId, const QString &userId, bool asAddressee)
{
    const QSqlRecord row = m_services.db->selectOne(
        QStringLiteral("SELECT id, created_at, requester_id, addressee_id FROM friendships WHERE id = ? AND status = 'pending'"),
        {friendshipId});
    // A missing request, or one that is no longer pending, answers 404.
    if (row.isEmpty())
        throw requestNotFound();
    const QString requester = row.value(2).toString();
    const QString addressee = row.value(3).toString();
    // Someone outside the pair also gets 404 rather than 403, so the request's existence is not
    // revealed.
    if (userId != requester && userId != addressee)
        throw requestNotFound();
    // Only the addressee answers a request; only its sender withdraws it.
    if ((asAddressee ? addressee : requester) != userId)
        throw ApiError::forbidden();
    return row;
}

// Uses the same now for responded_at and for friendsSince in the response, so the response and a
// later overview agree.
HttpResponse FriendEndpoints::accept(HttpRequest &request)
{
    const QSqlRecord row = pendingRequest(request.param(QStringLiteral("friendshipId")), request.userId, true);
    const QString id = row.value(0).toString();
    const QString requester = row.value(2).toString();
    const QString now = Records::nowIso();
    m_services.db->execute(QStringLiteral("UPDATE friendships SET status = 'accepted', responded_at = ? WHERE id = ?"), {now, id});
    const QJsonObject entry = friendEntry(request.userId, requester, now, id);
    QJsonObject payload{{QStringLiteral("friendshipId"), id},
                        {QStringLiteral("status"), QStringLiteral("accepted")},
                        {QStringLiteral("requesterId"), requester},
                        {QStringLiteral("addresseeId"), request.userId}};
    // directConversationId is added to the event only when one exists, instead of being sent as
    // null.
    if (!entry.value(QStringLiteral("directConversationId")).isNull())
        payload.insert(QStringLiteral("directConversationId"), entry.value(QStringLiteral("directConversationId")));
    friendshipChanged(requester, request.userId, payload);
    NotificationDraft notification;
    notification.userId = requester;
    notification.type = QStringLiteral("friend_request_accepted");
    notification.actorId = request.userId;
    notification.friendshipId = id;
    NotificationEndpoints::create(m_services, notification);
    return HttpResponse::json(entry);
}

HttpResponse FriendEndpoints::reject(HttpRequest &request)
{
    // The row stays with status rejected; a later sendRequest from either user deletes it and
    // starts afresh.
    const QSqlRecord row = pendingRequest(request.param(QStringLiteral("friendshipId")), request.userId, true);
    const QString id = row.value(0).toString();
    m_services.db->execute(QStringLiteral("UPDATE friendships SET status = 'rejected', responded_at = ? WHERE id = ?"),
                           {Records::nowIso(), id});
    friendshipChanged(row.value(2).toString(), request.userId,
                      QJsonObject{{QStringLiteral("friendshipId"), id},
                                  {QStringLiteral("status"), QStringLiteral("rejected")},
                                  {QStringLiteral("requesterId"), row.value(2).toString()},
                                  {QStringLiteral("addresseeId"), request.userId}});
    return HttpResponse::noContent();
}

HttpResponse FriendEndpoints::cancel(HttpRequest &request)
{
    // Only the sender may cancel. The row is deleted outright, and the event reports a cancelled
    // status that is never stored.
    const QSqlRecord row = pendingRequest(request.param(QStringLiteral("friendshipId")), request.userId, false);
    const QString id = row.value(0).toString();
    m_services.db->execute(QStringLiteral("DELETE FROM friendships WHERE id = ?"), {id});
    friendshipChanged(request.userId, row.value(3).toString(),
                      QJsonObject{{QStringLiteral("friendshipId"), id},
                                  {QStringLiteral("status"), QStringLiteral("cancelled")},
                                  {QStringLiteral("requesterId"), request.userId},
                                  {QStringLiteral("addresseeId"), row.value(3).toString()}});
    return HttpResponse::noContent();
}

HttpResponse FriendEndpoints::removeFriend(HttpRequest &request)
{
    const QString other = request.param(QStringLiteral("userId"));
    // Only accepted rows are deleted, so a pending or rejected pair answers 404 not_friends. The
    // affected-row count is what tells the two cases apart.
    const int removed = m_services.db->execute(QStringLiteral("DELETE FROM friendships WHERE pair_key = ? AND status = 'accepted'"),
                                               {SocialGraph::pairKey(request.userId, other)});
    if (removed == 0)
        throw ApiError(404, QStringLiteral("friends.not_friends"), QStringLiteral("This user is not in your friends list."));
    // Each side is told the other user's id, so both clients can drop that entry.
    m_services.hub->sendToUser(request.userId, QStringLiteral("FriendshipRemoved"), QJsonArray{QJsonObject{{QStringLiteral("userId"), other}}});
    m_services.hub->sendToUser(other, QStringLiteral("FriendshipRemoved"), QJsonArray{QJsonObject{{QStringLiteral("userId"), request.userId}}});
    return HttpResponse::noContent();
}

HttpResponse FriendEndpoints::block(HttpRequest &request)
{
    const QString me = request.userId;
    const QString target = requireTarget(request, "friends.self_block", "You cannot block yourself.");
    // hasBlocked checks one direction only, so a user who has been blocked may still block back;
    // that adds a second user_blocks row.
    if (SocialGraph(*m_services.db).hasBlocked(me, target))
        throw ApiError(409, QStringLiteral("friends.already_blocked"), QStringLiteral("This user is already blocked."));
    const QString pair = SocialGraph::pairKey(me, target);
    // Whether they were friends is read before the transaction deletes the row, because afterwards
    // that can no longer be known.
    const bool wereFriends = SocialGraph(*m_services.db).areFriends(me, target);
    const QString now = Records::nowIso();
    Database::Transaction transaction(*m_services.db);
    m_services.db->execute(QStringLiteral("INSERT INTO user_blocks (blocker_id, blocked_id, created_at) VALUES (?, ?, ?)"), {me, target, now});
    // A block ends the friendship and any request between the two.
    m_services.db->execute(QStringLiteral("DELETE FROM friendships WHERE pair_key = ?"), {pair});
    transaction.commit();
    // FriendshipRemoved is sent only when an accepted friendship ended; a pending request that
    // disappears sends no event of its own.
    if (wereFriends) {
        m_services.hub->sendToUser(me, QStringLiteral("FriendshipRemoved"), QJsonArray{QJsonObject{{QStringLiteral("userId"), target}}});
        m_services.hub->sendToUser(target, QStringLiteral("FriendshipRemoved"), QJsonArray{QJsonObject{{QStringLiteral("userId"), me}}});
    }
    m_services.hub->sendToUsers({me, target}, QStringLiteral("UserBlockUpdated"),
                                QJsonArray{QJsonObject{{QStringLiteral("blockerId"), me},
                                                       {QStringLiteral("blockedUserId"), target},
                                                       {QStringLiteral("isBlocked"), true}}});
    // The response uses the same fields as a blockedUsers entry in the overview, with blockedAt
    // set to the time just stored.
    const QJsonObject who = person(target);
    return HttpResponse::json(QJsonObject{{QStringLiteral("userId"), target},
                                          {QStringLiteral("username"), who.value(QStringLiteral("username"))},
                                          {QStringLiteral("displayName"), who.value(QStringLiteral("displayName"))},
                                          {QStringLiteral("avatarUrl"), who.value(QStringLiteral("avatarUrl"))},
                                          {QStringLiteral("blockedAt"), now}},
                              201);
}

HttpResponse FriendEndpoints::unblock(HttpRequest &request)
{
    const QString target = request.param(QStringLiteral("userId"));
    // Deletes only the caller's own block. A block the other user placed stays, and if there is
    // none from the caller the answer is 404.
    if (m_services.db->execute(QStringLiteral("DELETE FROM user_blocks WHERE blocker_id = ? AND blocked_id = ?"), {request.userId, target}) == 0)
        throw ApiError(404, QStringLiteral("friends.block_not_found"), QStringLiteral("This user is not blocked."));
    m_services.hub->sendToUsers({request.userId, target}, QStringLiteral("UserBlockUpdated"),
                                QJsonArray{QJsonObject{{QStringLiteral("blockerId"), request.userId},
                                                       {QStringLiteral("blockedUserId"), target},
                                                       {QStringLiteral("isBlocked"), false}}});
    return HttpResponse::noContent();
}

} // namespace velmora::devserver
