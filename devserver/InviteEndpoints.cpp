/*
 * Creates, lists and deletes a server's invites, shows an invite by its code, joins a server
 * through one, and posts a fresh invite into a direct conversation. Every handler works on the
 * shared database in m_services. create() and sendDirect() both write through insertInvite(),
 * which reads the new row back with its creator's display name. preview() and join() go through
 * usableInvite() first, so a missing, expired or used-up code stops them before any other work. A
 * join adds the member and counts the use in one transaction, then tells the server's group.
 */
#include "InviteEndpoints.h"

#include "ApiError.h"
#include "ChatHub.h"
#include "ConversationEndpoints.h"
#include "ConversationMessageEndpoints.h"
#include "ConversationRecords.h"
#include "Database.h"
#include "PasswordHasher.h"
#include "Records.h"
#include "ServerEndpoints.h"
#include "SocialGraph.h"

#include <QDateTime>
#include <QJsonArray>

namespace velmora::devserver {

namespace {
// inviteJson() and usableInvite() read these columns by position: 0 id, 1 server_id, 2 code, 3
// expires_at, 4 max_uses, 5 use_count, 6 created_at, 7 creator display name. Reordering this list
// breaks both.
const QString kInviteColumns =
    QStringLiteral("i.id, i.server_id, i.code, i.expires_at, i.max_uses, i.use_count, i.created_at, u.display_name");

// A SQL NULL becomes a JSON null, so a missing expiry or use limit shows up as null in the
// response.
QJsonValue nullable(const QVariant &value)
{
    return value.isNull() ? QJsonValue(QJsonValue::Null) : QJsonValue::fromVariant(value);
}

// Eight characters of an unambiguous alphabet.
QString newCode()
{
    static const char alphabet[] = "ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnpqrstuvwxyz23456789";
    const QByteArray random = PasswordHasher::randomBytes(8);
    QString code;
    for (char byte : random)
        code.append(QLatin1Char(alphabet[quint8(byte) % (sizeof(alphabet) - 1)]));
    return code;
}

ApiError inviteError(int status, const char *code, const char *message)
{
    return ApiError(status, QString::fromLatin1(code), QString::fromLatin1(message));
}
} // namespace

void InviteEndpoints::registerRoutes(HttpRouter &router)
{
    using A = HttpRouter::Access;
    // Every invite route, preview included, is registered as Authenticated. Each one calls the
    // member function through this.
    auto on = [&](const char *method, const char *path, HttpResponse (InviteEndpoints::*handler)(HttpRequest &)) {
        router.add(method, QString::fromLatin1(path), A::Authenticated, [this, handler](HttpRequest &r) { return (this->*handler)(r); });
    };
    on("POST", "/servers/{serverId}/invites", &InviteEndpoints::create);
    on("GET", "/servers/{serverId}/invites", &InviteEndpoints::list);
    on("DELETE", "/servers/{serverId}/invites/{inviteId}", &InviteEndpoints::remove);
    on("POST", "/servers/{serverId}/invites/direct-messages", &InviteEndpoints::sendDirect);
    on("GET", "/invites/{code}", &InviteEndpoints::preview);
    on("POST", "/invites/{code}/join", &InviteEndpoints::join);
}

QJsonObject InviteEndpoints::inviteJson(const QSqlRecord &row)
{
    return QJsonObject{{QStringLiteral("id"), row.value(0).toString()},
                       {QStringLiteral("code"), row.value(2).toString()},
                       {QStringLiteral("expiresAt"), nullable(row.value(3))},
                       {QStringLiteral("maxUses"), nullable(row.value(4))},
                       {QStringLiteral("useCount"), row.value(5).toInt()},
                       {QStringLiteral("createdAt"), row.value(6).toString()},
                       {QStringLiteral("creatorDisplayName"), row.value(7).toString()}};
}

HttpResponse InviteEndpoints::create(HttpRequest &request)
{
    const QString serverId = request.param(QStringLiteral("serverId"));
    // The access that requireMember returns is kept because the isUnlimited branch also checks it
    // for ManageInvites.
    const auto access = ServerEndpoints::requireMember(m_services, serverId, request.userId);
    ServerEndpoints::requirePermission(access, QStringLiteral("CreateInvites"));
    const QJsonObject body = request.jsonBody();
    const bool unlimited = body.value(QStringLiteral("isUnlimited")).toBool();
    if (unlimited && !access.has(QStringLiteral("ManageInvites")))
        throw ApiError::forbidden(QStringLiteral("Permanent invites need the manage invites permission."));
    // When the invite is unlimited, this string-typed value with no text is what gets bound to
    // expires_at. usableInvite() skips the expiry check only when the stored column is null.
    QVariant expiresAt(QMetaType::fromType<QString>());
    if (!unlimited) {
        const QJsonValue hours = body.value(QStringLiteral("expiresInHours"));
        // A missing or non-numeric expiresInHours means 24 hours. The allowed range is 1 to 720
        // (30 days). Example: 48 gives now plus 172800 seconds.
        const int value = hours.isDouble() ? hours.toInt() : 24;
        if (value < 1 || value > 24 * 30)
            throw inviteError(400, "invites.expiry_invalid", "The invite expiry is invalid.");
        expiresAt = QDateTime::currentDateTimeUtc().addSecs(qint64(value) * 3600).toString(Qt::ISODateWithMs);
    }
    return HttpResponse::json(insertInvite(serverId, request.userId, expiresAt), 201);
}

QJsonObject InviteEndpoints::insertInvite(const QString &serverId, const QString &creatorId, const QVariant &expiresAt)
{
    // max_uses and use_count are not written here, so the new row holds whatever the table gives
    // them by default. The row is then read back joined to users so that creatorDisplayName can be
    // filled in.
    const QString id = Records::newId();
    m_services.db->execute(QStringLiteral("INSERT INTO invites (id, server_id, code, creator_id, expires_at, created_at) VALUES (?, ?, ?, ?, ?, ?)"),
                           {id, serverId, newCode(), creatorId, expiresAt, Records::nowIso()});
    return inviteJson(m_services.db->selectOne(
        QStringLiteral("SELECT %1 FROM invites i JOIN users u ON u.id = i.creator_id WHERE i.id = ?").arg(kInviteColumns), {id}));
}

// A standard invite posted into the direct conversation with the target ("velmora-invite:" and the
// code), opening that conversation when there is none yet. The rules of direct messages hold: a
// block either way or a target who takes messages from friends only refuses it.
HttpResponse InviteEndpoints::sendDirect(HttpRequest &request)
{
    // The checks run in a fixed order before anything is written: membership and CreateInvites, a
    // valid non-self target, that the target exists, not a bot, not already a member, no block,
    // and direct messages allowed. A failure at any step leaves no invite behind.
    const QString serverId = request.param(QStringLiteral("serverId"));
    const QString me = request.userId;
    ServerEndpoints::requirePermission(ServerEndpoints::requireMember(m_services, serverId, me), QStringLiteral("CreateInvites"));
    const QString target = request.jsonBody().value(QStringLiteral("targetUserId")).toString().trimmed();
    if (target.isEmpty() || target == me)
        throw inviteError(400, "invites.target_user_invalid", "Choose another user to invite.");
    const QSqlRecord user = m_services.db->selectOne(QStringLiteral("SELECT is_bot FROM users WHERE id = ?"), {target});
    if (user.isEmpty())
        throw inviteError(404, "invites.target_user_not_found", "The user to invite could not be found.");
    if (user.value(0).toInt() != 0)
        throw inviteError(400, "invites.target_user_invalid", "Bots cannot be invited by direct message.");
    if (m_services.permissions->serverAccess(serverId, target).isMember)
        throw inviteError(409, "invites.target_already_member", "This user is already a member of the server.");
    SocialGraph graph(*m_services.db);
    if (graph.blockedEitherWay(me, target))
        throw inviteError(403, "invites.direct_message_blocked", "A block stands between you and this user.");
    if (!graph.directMessagesAllowed(me, target))
        throw inviteError(403, "invites.direct_message_disabled", "This user takes direct messages from friends only.");

    // The expiry here is always 24 hours, whatever the body holds.
    const QJsonObject invite = insertInvite(serverId, me, QDateTime::currentDateTimeUtc().addSecs(24 * 3600).toString(Qt::ISODateWithMs));
    QString conversationId = graph.directConversationId(me, target);
    if (conversationId.isEmpty())
        conversationId = ConversationEndpoints::createDirect(m_services, me, target);
    const QString content = QStringLiteral("velmora-invite:") + invite.value(QStringLiteral("code")).toString();
    QString messageId;
    {
        // Only the message insert runs inside this transaction. The invite and any new
        // conversation are already written by this point.
        Database::Transaction transaction(*m_services.db);
        messageId = ConversationMessageEndpoints::insertMessage(m_services, conversationId, me, content, Records::nowIso());
        transaction.commit();
    }
    // The broadcasts come after the commit, so viewers and members only hear of a message that is
    // stored.
    ConversationRecords records(m_services);
    records.sendToViewers(conversationId, QStringLiteral("ConversationMessageCreated"), QJsonArray{records.message(messageId, me)});
    records.announceChange(conversationId);
    records.notifyMembers(conversationId, QStringLiteral("conversation_message_received"), me, messageId, content);
    return HttpResponse::json(QJsonObject{{QStringLiteral("invite"), invite}, {QStringLiteral("conversationId"), conversationId}}, 201);
}

HttpResponse InviteEndpoints::list(HttpRequest &request)
{
    const QString serverId = request.param(QStringLiteral("serverId"));
    ServerEndpoints::requirePermission(ServerEndpoints::requireMember(m_services, serverId, request.userId),
                                       QStringLiteral("ManageInvites"));
    QJsonArray list;
    for (const QSqlRecord &row : m_services.db->select(
             QStringLiteral("SELECT %1 FROM invites i JOIN users u ON u.id = i.creator_id WHERE i.server_id = ? ORDER BY i.created_at DESC").arg(kInviteColumns),
             {serverId}))
        list.append(inviteJson(row));
    return HttpResponse::json(list);
}

HttpResponse InviteEndpoints::remove(HttpRequest &request)
{
    const QString serverId = request.param(QStringLiteral("serverId"));
    ServerEndpoints::requirePermission(ServerEndpoints::requireMember(m_services, serverId, request.userId),
                                       QStringLiteral("ManageInvites"));
    // execute() returns the count of affected rows. Matching on server_id as well means an invite
    // of another server, reached through this server's path, counts as not found.
    if (m_services.db->execute(QStringLiteral("DELETE FROM invites WHERE id = ? AND server_id = ?"),
                               {request.param(QStringLiteral("inviteId")), serverId}) != 1)
        throw inviteError(404, "invites.not_found", "Invite not found.");
    return HttpResponse::noContent();
}

QSqlRecord InviteEndpoints::usableInvite(const QString &code)
{
    const QSqlRecord row = m_services.db->selectOne(
        QStringLiteral("SELECT %1 FROM invites i JOIN users u ON u.id = i.creator_id WHERE i.code = ?").arg(kInviteColumns), {code});
    if (row.isEmpty())
        throw inviteError(404, "invites.not_found", "Invite not found.");
    // The stored ISO text is parsed and compared with the current UTC time. An expiry equal to now
    // already counts as expired (410).
    if (!row.value(3).isNull()
        && QDateTime::fromString(row.value(3).toString(), Qt::ISODateWithMs) <= QDateTime::currentDateTimeUtc())
        throw inviteError(410, "invites.expired", "This invite has expired.");
    // With a use limit, the invite is used up once use_count reaches max_uses. Example: max_uses 5
    // and use_count 5 gives 410.
    if (!row.value(4).isNull() && row.value(5).toInt() >= row.value(4).toInt())
        throw inviteError(410, "invites.max_uses_exceeded", "This invite can no longer be used.");
    return row;
}

HttpResponse InviteEndpoints::preview(HttpRequest &request)
{
    const QSqlRecord invite = usableInvite(request.param(QStringLiteral("code")));
    const QString serverId = invite.value(1).toString();
    const QSqlRecord server = m_services.db->selectOne(
        QStringLiteral("SELECT name, icon_url, (SELECT COUNT(*) FROM members WHERE server_id = s.id) FROM servers s WHERE id = ?"), {serverId});
    return HttpResponse::json(QJsonObject{{QStringLiteral("serverId"), serverId},
                                          {QStringLiteral("serverName"), server.value(0).toString()},
                                          {QStringLiteral("serverIconUrl"), nullable(server.value(1))},
                                          {QStringLiteral("memberCount"), server.value(2).toInt()},
                                          {QStringLiteral("expiresAt"), nullable(invite.value(3))},
                                          {QStringLiteral("maxUses"), nullable(invite.value(4))},
                                          {QStringLiteral("useCount"), invite.value(5).toInt()}});
}

HttpResponse InviteEndpoints::join(HttpRequest &request)
{
    const QSqlRecord invite = usableInvite(request.param(QStringLiteral("code")));
    const QString serverId = invite.value(1).toString();
    // The already-member check runs before the ban check, so a member who is also banned gets 409.
    if (m_services.permissions->serverAccess(serverId, request.userId).isMember)
        throw inviteError(409, "invites.already_member", "You are already a member of this server.");
    if (m_services.db->scalar(QStringLiteral("SELECT 1 FROM server_bans WHERE server_id = ? AND user_id = ? AND is_active = 1"),
                              {serverId, request.userId})
            .isValid())
        throw inviteError(403, "invites.server_banned", "You are banned from this server.");
    {
        // Adding the member and counting the use share one transaction, so either both are stored
        // or neither is.
        Database::Transaction transaction(*m_services.db);
        m_services.db->execute(QStringLiteral("INSERT INTO members (server_id, user_id, joined_at) VALUES (?, ?, ?)"),
                               {serverId, request.userId, Records::nowIso()});
        m_services.db->execute(QStringLiteral("UPDATE invites SET use_count = use_count + 1 WHERE id = ?"), {invite.value(0)});
        transaction.commit();
    }
    m_services.hub->sendToGroups({ChatHub::serverGroup(serverId)}, QStringLiteral("ServerMembersChanged"),
                                 QJsonArray{QJsonObject{{QStringLiteral("serverId"), serverId}}});
    // serverAccess is asked again here because the earlier answer was read before the user became
    // a member.
    return HttpResponse::json(m_services.records->server(serverId, m_services.permissions->serverAccess(serverId, request.userId)));
}

} // namespace velmora::devserver
