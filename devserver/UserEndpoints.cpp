/*
 * Answers profile and private-note requests about a user named in the path. Each handler first
 * resolves that userId through requireUser, which throws 404 for an unknown id. profile gathers
 * the users row, an accepted friendship, the direct conversation, shared servers and shared
 * friends from the Database and SocialGraph. Notes are stored per author and target, so each
 * reader only ever reaches their own.
 */
#include "UserEndpoints.h"

#include "ApiError.h"
#include "Database.h"
#include "Records.h"
#include "SocialGraph.h"

#include <QJsonArray>

#include <algorithm>

namespace velmora::devserver {

namespace {
QJsonValue nullable(const QVariant &value)
{
    // SQL NULL becomes JSON null and anything else a string, so optional columns such as
    // avatar_url stay null rather than "".
    return value.isNull() ? QJsonValue(QJsonValue::Null) : QJsonValue(value.toString());
}
} // namespace

void UserEndpoints::registerRoutes(HttpRouter &router)
{
    using A = HttpRouter::Access;
    router.add("GET", QStringLiteral("/users/{userId}/profile"), A::Authenticated, [this](HttpRequest &r) { return profile(r); });
    router.add("GET", QStringLiteral("/users/{userId}/note"), A::Authenticated, [this](HttpRequest &r) { return getNote(r); });
    router.add("PUT", QStringLiteral("/users/{userId}/note"), A::Authenticated, [this](HttpRequest &r) { return saveNote(r); });
}

QString UserEndpoints::requireUser(HttpRequest &request)
{
    const QString userId = request.param(QStringLiteral("userId"));
    // scalar gives an invalid QVariant when no row matches.
    if (!m_services.db->scalar(QStringLiteral("SELECT 1 FROM users WHERE id = ?"), {userId}).isValid())
        throw ApiError(404, QStringLiteral("users.user_not_found"), QStringLiteral("The selected user could not be found."));
    return userId;
}

HttpResponse UserEndpoints::profile(HttpRequest &request)
{
    const QString userId = requireUser(request);
    const QString me = request.userId;
    const bool self = userId == me;
    Database &db = *m_services.db;
    SocialGraph graph(db);

    const QSqlRecord user = db.selectOne(
        QStringLiteral("SELECT username, display_name, avatar_url, status, is_bot FROM users WHERE id = ?"), {userId});
    // Only an accepted friendship matches; pending or rejected rows leave the record empty.
    const QSqlRecord friendship = db.selectOne(
        QStringLiteral("SELECT responded_at, created_at FROM friendships WHERE pair_key = ? AND status = 'accepted'"),
        {SocialGraph::pairKey(me, userId)});
    // One's own profile never counts as a friend, whatever rows exist.
    const bool isFriend = !self && !friendship.isEmpty();
    // The direct conversation lookup is skipped for one's own profile.
    const QString direct = self ? QString() : graph.directConversationId(me, userId);

    // One's own profile lists one's own servers and friends; another's those the two share.
    QJsonArray servers;
    // Joining members twice keeps servers both users belong to. When me equals userId both joins
    // hit the same row, giving all the caller's servers. The subquery counts every member of each
    // server, not only mutual ones.
    for (const QSqlRecord &row : db.select(
             QStringLiteral("SELECT s.id, s.name, s.icon_url, (SELECT COUNT(*) FROM members c WHERE c.server_id = s.id) "
                            "FROM servers s JOIN members a ON a.server_id = s.id AND a.user_id = ? "
                            "JOIN members b ON b.server_id = s.id AND b.user_id = ? ORDER BY s.name COLLATE NOCASE"),
             {me, userId}))
        servers.append(QJsonObject{{QStringLiteral("serverId"), row.value(0).toString()},
                                   {QStringLiteral("name"), row.value(1).toString()},
                                   {QStringLiteral("iconUrl"), nullable(row.value(2))},
                                   {QStringLiteral("memberCount"), row.value(3).toInt()}});

    QStringList mine = graph.friendIds(me);
    if (!self) {
        const QStringList theirs = graph.friendIds(userId);
        // Keeps only ids present in both friend lists; on one's own profile the whole list stays.
        mine.erase(std::remove_if(mine.begin(), mine.end(), [&](const QString &id) { return !theirs.contains(id); }), mine.end());
    }
    QJsonArray friends;
    for (const QString &id : mine) {
        const QSqlRecord row = db.selectOne(QStringLiteral("SELECT username, display_name, avatar_url FROM users WHERE id = ?"), {id});
        // A friend id without a users row is skipped rather than sent half-empty.
        if (row.isEmpty())
            continue;
        friends.append(QJsonObject{{QStringLiteral("userId"), id},
                                   {QStringLiteral("username"), row.value(0).toString()},
                                   {QStringLiteral("displayName"), row.value(1).toString()},
                                   {QStringLiteral("avatarUrl"), nullable(row.value(2))}});
    }

    // The date the request was answered, falling back to created_at when responded_at is null or
    // empty.
    QString friendsSince = friendship.isEmpty() ? QString() : friendship.value(0).toString();
    if (friendsSince.isEmpty() && !friendship.isEmpty())
        friendsSince = friendship.value(1).toString();
    return HttpResponse::json(QJsonObject{
        {QStringLiteral("userId"), userId},
        {QStringLiteral("username"), user.value(0).toString()},
        {QStringLiteral("displayName"), user.value(1).toString()},
        {QStringLiteral("avatarUrl"), nullable(user.value(2))},
        // What others see: offline while the user has no live connection, as in member lists.
        {QStringLiteral("status"), m_services.records->presence(userId, user.value(3).toString())},
        {QStringLiteral("isCurrentUser"), self},
        {QStringLiteral("isBot"), user.value(4).toInt() != 0},
        {QStringLiteral("isFriend"), isFriend},
        {QStringLiteral("friendsSince"), isFriend ? QJsonValue(friendsSince) : QJsonValue(QJsonValue::Null)},
        {QStringLiteral("directConversationId"), direct.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(direct)},
        {QStringLiteral("mutualServers"), servers},
        {QStringLiteral("mutualFriends"), friends}});
}

// Notes are keyed by their author: whoever asks gets only the note they wrote.
HttpResponse UserEndpoints::getNote(HttpRequest &request)
{
    const QString target = requireUser(request);
    const QVariant content = m_services.db->scalar(
        QStringLiteral("SELECT content FROM user_notes WHERE author_id = ? AND target_id = ?"), {request.userId, target});
    // A missing note reads as an empty string, never null.
    return HttpResponse::json(QJsonObject{{QStringLiteral("content"), content.isValid() ? content.toString() : QString()}});
}

HttpResponse UserEndpoints::saveNote(HttpRequest &request)
{
    const QString target = requireUser(request);
    const QJsonValue value = request.jsonBody().value(QStringLiteral("content"));
    // null is accepted; it becomes an empty string and so deletes the note.
    if (!value.isString() && !value.isNull())
        throw ApiError::invalidRequest(QStringLiteral("content must be text."));
    const QString content = value.toString().trimmed();
    // Length is measured after trimming, in QString characters.
    if (content.size() > kNoteMaxLength)
        throw ApiError(400, QStringLiteral("users.note_too_long"),
                       QStringLiteral("A note can have at most %1 characters.").arg(kNoteMaxLength),
                       QJsonObject{{QStringLiteral("maxLength"), kNoteMaxLength}});
    // Empty content removes the row instead of storing an empty note. Otherwise the upsert inserts
    // the note or replaces its content and updated_at.
    if (content.isEmpty())
        m_services.db->execute(QStringLiteral("DELETE FROM user_notes WHERE author_id = ? AND target_id = ?"), {request.userId, target});
    else
        m_services.db->execute(QStringLiteral("INSERT INTO user_notes (author_id, target_id, content, updated_at) VALUES (?, ?, ?, ?) "
                                              "ON CONFLICT (author_id, target_id) DO UPDATE SET content = excluded.content, updated_at = excluded.updated_at"),
                               {request.userId, target, content, Records::nowIso()});
    // Echoes the trimmed text as stored, or "" after a delete.
    return HttpResponse::json(QJsonObject{{QStringLiteral("content"), content}});
}

} // namespace velmora::devserver
