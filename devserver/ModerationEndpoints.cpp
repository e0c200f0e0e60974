/*
 * Serves a server's moderation routes: creating, editing, deleting, reordering and assigning
 * roles; muting, timing out, banning, kicking and moving members in voice; reading the ban list
 * and moderation log; and reading or replacing channel and category permission overrides. Each
 * handler first checks membership and a permission through ServerEndpoints, then the role
 * hierarchy through topPosition, where a caller may act only on what sits strictly below his own
 * highest role unless he owns the server. Changes that touch several rows run in a
 * Database::Transaction. After the write, each handler logs moderation actions and notifies
 * clients through the hub. Role and rule changes go through publishAccessChange, which recomputes
 * every member's channel visibility and removes members from channel groups they can no longer
 * see.
 */
#include "ModerationEndpoints.h"

#include "ApiError.h"
#include "ChatHub.h"
#include "Database.h"
#include "MessageEndpoints.h"
#include "Records.h"
#include "ServerEndpoints.h"
#include "VoiceEndpoints.h"

#include <QDateTime>
#include <QJsonArray>
#include <QLoggingCategory>
#include <QRegularExpression>

// Info-level category; log() writes one line per moderation action through it.
Q_LOGGING_CATEGORY(lcModeration, "velmora.devserver.moderation", QtInfoMsg)

namespace velmora::devserver {

namespace {

// The column order is relied on: updateRole reads the record by index (1 name, 2 color_hex, 3
// permissions, 4 position, 5 is_default, 6 display_separately, 7 mentionable), so reordering this
// list breaks those reads.
const QString kRoleColumns = QStringLiteral("id, name, color_hex, permissions, position, is_default, display_separately, mentionable");
// Longest time-out the service accepts: 28 days.
constexpr qint64 kMaxTimeoutMinutes = 28 * 24 * 60;

// SQL NULL becomes JSON null and any other value its text, so optional columns such as lifted_at
// and reason reach clients as null rather than an empty string.
QJsonValue nullableText(const QVariant &value)
{
    return value.isNull() ? QJsonValue(QJsonValue::Null) : QJsonValue(value.toString());
}

// Null or absent JSON is bound as a null QVariant of string type, so the column gets SQL NULL and
// not an empty string; any other value is bound through QJsonValue::toString.
QVariant toSql(const QJsonValue &value)
{
    return value.isNull() || value.isUndefined() ? QVariant(QMetaType::fromType<QString>()) : QVariant(value.toString());
}

// A trimmed reason, null when blank; at most 512 characters.
QJsonValue reasonOf(const QJsonObject &body)
{
    // A missing or non-string reason reads as an empty string and so becomes null. The 512 limit
    // applies after trimming, so surrounding spaces do not count.
    const QString reason = body.value(QStringLiteral("reason")).toString().trimmed();
    if (reason.size() > 512)
        throw ApiError::invalidRequest(QStringLiteral("The reason is longer than 512 characters."));
    return reason.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(reason);
}

// Also used by unban when no active ban exists and by replaceRules when a Member rule names a
// non-member.
ApiError memberNotFound()
{
    return {404, QStringLiteral("moderation.member_not_found"), QStringLiteral("The server member could not be found.")};
}

// Same code as other missing resources; only the message names the role.
ApiError roleNotFound()
{
    return {404, QStringLiteral("common.resource_not_found"), QStringLiteral("The role could not be found.")};
}

// A missing key is not an array and is refused, so callers effectively require the list to be
// present. Duplicates collapse in the set and the result comes back in Permissions::ordered order,
// so a list naming one permission twice yields it once, in canonical position.
QStringList permissionList(const QJsonValue &value)
{
    if (!value.isArray())
        throw ApiError::invalidRequest(QStringLiteral("permissions must be a list."));
    QSet<QString> set;
    for (const QJsonValue &entry : value.toArray()) {
        const QString name = entry.toString();
        if (!Permissions::all().contains(name))
            throw ApiError::invalidRequest(QStringLiteral("Unknown permission: %1").arg(name));
        set.insert(name);
    }
    return Permissions::ordered(set);
}

// A channel or category whose rules are read or replaced: it must belong to the server in the path.
struct RuleTarget
{
    // Interpolated straight into the SQL text, so only the two fixed constants below are passed.
    const char *table;
    const char *idParam;
    const char *missing;
};
// Used by both channel routes; kCategoryRules below serves the category routes the same way.
const RuleTarget kChannelRules{"channels", "channelId", "The channel could not be found."};
const RuleTarget kCategoryRules{"categories", "categoryId", "The category could not be found."};

// Takes the target id from the route parameter named in target and checks that the row exists
// under the serverId in the same path. This stops a caller who edits rules in one server from
// addressing a channel or category of another. Returns the id unchanged; otherwise responds 404
// with the target's own message.
QString ruleTargetOf(Services &services, const HttpRequest &request, const RuleTarget &target)
{
    const QString id = request.param(QLatin1String(target.idParam));
    if (!services.db->scalar(QStringLiteral("SELECT 1 FROM %1 WHERE id = ? AND server_id = ?").arg(QLatin1String(target.table)),
                             {id, request.param(QStringLiteral("serverId"))})
             .isValid())
        throw ApiError(404, QStringLiteral("common.resource_not_found"), QLatin1String(target.missing));
    return id;
}

} // namespace

// Every route only requires authentication here; membership, permissions and hierarchy are checked
// inside each handler.
void ModerationEndpoints::registerRoutes(HttpRouter &router)
{
    using A = HttpRouter::Access;
    // The stored lambda captures this, so the endpoints object must outlive the router's use of
    // these routes.
    auto on = [&](const char *method, const char *path, HttpResponse (ModerationEndpoints::*handler)(HttpRequest &)) {
        router.add(method, QString::fromLatin1(path), A::Authenticated, [this, handler](HttpRequest &r) { return (this->*handler)(r); });
    };
    on("POST", "/servers/{serverId}/roles", &ModerationEndpoints::createRole);
    on("PUT", "/servers/{serverId}/roles/order", &ModerationEndpoints::reorderRoles);
    on("PATCH", "/servers/{serverId}/roles/{roleId}", &ModerationEndpoints::updateRole);
    on("DELETE", "/servers/{serverId}/roles/{roleId}", &ModerationEndpoints::deleteRole);
    on("PUT", "/servers/{serverId}/members/{userId}/roles", &ModerationEndpoints::memberRoles);
    on("PUT", "/servers/{serverId}/members/{userId}/mute", &ModerationEndpoints::mute);
    on("PUT", "/servers/{serverId}/members/{userId}/timeout", &ModerationEndpoints::applyTimeout);
    on("DELETE", "/servers/{serverId}/members/{userId}/timeout", &ModerationEndpoints::clearTimeout);
    on("PUT", "/servers/{serverId}/members/{userId}/ban", &ModerationEndpoints::ban);
    on("DELETE", "/servers/{serverId}/members/{userId}/ban", &ModerationEndpoints::unban);
    on("PUT", "/servers/{serverId}/members/{userId}/voice-channel", &ModerationEndpoints::moveVoice);
    // Kicking is DELETE on the member itself; the ban and timeout DELETE routes differ only by
    // path suffix.
    on("DELETE", "/servers/{serverId}/members/{userId}", &ModerationEndpoints::kick);
    on("GET", "/servers/{serverId}/bans", &ModerationEndpoints::bans);
    on("GET", "/servers/{serverId}/moderation/logs", &ModerationEndpoints::logs);
    on("GET", "/servers/{serverId}/channels/{channelId}/permissions", &ModerationEndpoints::channelRules);
    on("PUT", "/servers/{serverId}/channels/{channelId}/permissions", &ModerationEndpoints::replaceChannelRules);
    on("GET", "/servers/{serverId}/categories/{categoryId}/permissions", &ModerationEndpoints::categoryRules);
    on("PUT", "/servers/{serverId}/categories/{categoryId}/permissions", &ModerationEndpoints::replaceCategoryRules);
}

// The member's rank is the highest position among his non-default roles in the server, or 0 when
// he holds none, since COALESCE turns the empty MAX into 0. Roles start at 1, so 0 ranks below
// every real role. Example: a member with roles at positions 3 and 5 ranks 5.
int ModerationEndpoints::topPosition(Services &services, const QString &serverId, const QString &userId)
{
    return services.db
        ->scalar(QStringLiteral("SELECT COALESCE(MAX(r.position), 0) FROM roles r JOIN member_roles m ON m.role_id = r.id "
                                "WHERE m.server_id = ? AND m.user_id = ? AND r.is_default = 0"),
                 {serverId, userId})
        .toInt();
}

// Loads the server's channels and members once, then for each member computes server access and
// per-channel permissions. It collects the channel groups whose permissions lack ViewChannel and
// removes him from them. The cost grows with members times channels. Members who gain visibility
// are not added to any group here. Finally one event carrying only serverId goes to the server
// group.
void ModerationEndpoints::publishAccessChange(Services &services, const QString &serverId, const QString &event)
{
    // A member who can no longer see a channel stops receiving its events at once.
    const auto channels = services.db->select(QStringLiteral("SELECT id, category_id FROM channels WHERE server_id = ?"), {serverId});
    // Every member is rechecked, not only those affected, because a role or rule change can shift
    // visibility for anyone.
    const auto members = services.db->select(QStringLiteral("SELECT user_id FROM members WHERE server_id = ?"), {serverId});
    for (const QSqlRecord &member : members) {
        const QString userId = member.value(0).toString();
        const auto access = services.permissions->serverAccess(serverId, userId);
        QStringList lost;
        for (const QSqlRecord &channel : channels)
            if (!services.permissions->channelPermissions(access, serverId, channel.value(0).toString(), channel.value(1).toString())
                     .contains(QStringLiteral("ViewChannel")))
                lost.append(ChatHub::channelGroup(channel.value(0).toString()));
        // Skips the hub call for members who still see every channel.
        if (!lost.isEmpty())
            services.hub->removeUserFromGroups(userId, lost);
    }
    // Sent once, after all group removals for every member are done.
    services.hub->sendToGroups({ChatHub::serverGroup(serverId)}, event,
                               QJsonArray{QJsonObject{{QStringLiteral("serverId"), serverId}}});
}

// The caller must be a member holding permission, and the target must be a member (404 otherwise).
// Nobody may target himself or the owner (403). A non-owner caller must strictly outrank the
// target: with a caller rank of 4, a target ranked 4 is refused and one ranked 3 is allowed. An
// owner caller skips the rank comparison. Returns the caller's access for logging.
Permissions::Access ModerationEndpoints::requireModerate(const HttpRequest &request, const QString &permission)
{
    const QString serverId = request.param(QStringLiteral("serverId"));
    const QString targetId = request.param(QStringLiteral("userId"));
    const auto access = ServerEndpoints::requireMember(m_services, serverId, request.userId);
    ServerEndpoints::requirePermission(access, permission);
    const auto target = m_services.permissions->serverAccess(serverId, targetId);
    if (!target.isMember)
        throw memberNotFound();
    if (targetId == request.userId || target.isOwner)
        throw ApiError::forbidden();
    if (!access.isOwner && topPosition(m_services, serverId, targetId) >= topPosition(m_services, serverId, request.userId))
        throw ApiError::forbidden();
    return access;
}

// Besides ManageRoles, a non-owner may touch only roles strictly below his own rank: with rank 5
// he may change a role at 4 but not one at 5 or above.
void ModerationEndpoints::requireRoleBelow(const Permissions::Access &access, const QString &serverId, int rolePosition)
{
    ServerEndpoints::requirePermission(access, QStringLiteral("ManageRoles"));
    if (!access.isOwner && rolePosition >= topPosition(m_services, serverId, access.userId))
        throw ApiError::forbidden();
}

// Adds one moderation_logs row with a fresh id and the current time. A null reason is stored as
// SQL NULL through toSql. Callers run this after their own writes and outside their transactions.
void ModerationEndpoints::log(const QString &serverId, const QString &action, const QString &actorId,
                              const QString &targetId, const QJsonValue &reason)
{
    m_services.db->execute(QStringLiteral("INSERT INTO moderation_logs (id, server_id, action_type, actor_id, target_id, reason, created_at) "
                                          "VALUES (?, ?, ?, ?, ?, ?, ?)"),
                           {Records::newId(), serverId, action, actorId, targetId, toSql(reason), Records::nowIso()});
    qCInfo(lcModeration) << action << serverId << targetId << "by" << actorId;
}

// The payload is copied and given serverId, overwriting any serverId key already in it, then sent
// to that one user.
void ModerationEndpoints::notifyMember(const QString &serverId, const QString &userId, const QString &event,
                                      const QJsonObject &payload)
{
    QJsonObject body = payload;
    body.insert(QStringLiteral("serverId"), serverId);
    m_services.hub->sendToUser(userId, event, QJsonArray{body});
}

// Takes the user out of voice first, then deletes the membership row and all his role assignments
// in this server. Kick and ban both end here.
void ModerationEndpoints::removeMembership(const QString &serverId, const QString &userId)
{
    VoiceEndpoints::removeUser(m_services, userId, serverId);
    m_services.db->execute(QStringLiteral("DELETE FROM members WHERE server_id = ? AND user_id = ?"), {serverId, userId});
    m_services.db->execute(QStringLiteral("DELETE FROM member_roles WHERE server_id = ? AND user_id = ?"), {serverId, userId});
}

// ---- roles

HttpResponse ModerationEndpoints::createRole(HttpRequest &request)
{
    // Anyone with ManageRoles may try; the rank check below decides.
    const QString serverId = request.param(QStringLiteral("serverId"));
    const auto access = ServerEndpoints::requireMember(m_services, serverId, request.userId);
    ServerEndpoints::requirePermission(access, QStringLiteral("ManageRoles"));
    // A non-owner holding no role ranks 0. The new role lands at position 1, above him, so he
    // could never edit it and is refused.
    const int top = topPosition(m_services, serverId, request.userId);
    if (!access.isOwner && top <= 0)
        throw ApiError::forbidden();
    const QJsonObject body = request.jsonBody();
    // Unlike updateRole, a blank name is replaced by a default and an overlong one is cut to 64
    // characters at the insert instead of refused.
    QString name = body.value(QStringLiteral("name")).toString().trimmed();
    if (name.isEmpty())
        name = QStringLiteral("new role");
    const QString id = Records::newId();
    {
        // The new role is the lowest above @everyone, so its creator can edit it.
        Database::Transaction transaction(*m_services.db);
        // Shifting every non-default role up one frees position 1: roles at 1, 2, 3 become 2, 3, 4
        // and the new role takes 1. Because the caller's roles shift too, his rank stays above the
        // new role.
        m_services.db->execute(QStringLiteral("UPDATE roles SET position = position + 1 WHERE server_id = ? AND is_default = 0"), {serverId});
        // The role starts with no permissions; columns not listed take the table's defaults.
        m_services.db->execute(QStringLiteral("INSERT INTO roles (id, server_id, name, permissions, position) VALUES (?, ?, ?, '', 1)"),
                               {id, serverId, name.left(64)});
        transaction.commit();
    }
    // Published after the commit, so the recomputation sees the new positions.
    publishAccessChange(m_services, serverId, QStringLiteral("ServerRolesChanged"));
    // The response is read back from the table, so it shows stored values such as the truncated
    // name.
    return HttpResponse::json(m_services.records->role(
        m_services.db->selectOne(QStringLiteral("SELECT %1 FROM roles WHERE id = ?").arg(kRoleColumns), {id})));
}

HttpResponse ModerationEndpoints::updateRole(HttpRequest &request)
{
    const QString serverId = request.param(QStringLiteral("serverId"));
    const QString roleId = request.param(QStringLiteral("roleId"));
    const auto access = ServerEndpoints::requireMember(m_services, serverId, request.userId);
    // Filtering by server_id makes a role of another server a 404 here.
    const QSqlRecord role = m_services.db->selectOne(
        QStringLiteral("SELECT %1 FROM roles WHERE id = ? AND server_id = ?").arg(kRoleColumns), {roleId, serverId});
    if (role.isEmpty())
        throw roleNotFound();
    // Index 5 is is_default in kRoleColumns.
    const bool isDefault = role.value(5).toInt() != 0;
    // The default role is below everyone: a holder of any role may edit it.
    if (isDefault) {
        ServerEndpoints::requirePermission(access, QStringLiteral("ManageRoles"));
        // Same rule as createRole: a non-owner must hold at least one real role to edit the
        // default role.
        if (!access.isOwner && topPosition(m_services, serverId, request.userId) <= 0)
            throw ApiError::forbidden();
    } else {
        // A non-default role must sit strictly below the caller's rank.
        requireRoleBelow(access, serverId, role.value(4).toInt());
    }
    const QJsonObject body = request.jsonBody();
    // These start from the stored values, so keys absent from the body keep their current value.
    QString name = role.value(1).toString();
    QVariant color = role.value(2);
    bool displaySeparately = role.value(6).toInt() != 0;
    bool mentionable = role.value(7).toInt() != 0;
    QStringList permissions = Permissions::parse(role.value(3).toString());
    // When present, the list replaces the role's permissions entirely; removing a permission needs
    // no check.
    if (body.contains(QStringLiteral("permissions"))) {
        const QStringList wanted = permissionList(body.value(QStringLiteral("permissions")));
        // Nobody hands out a right he does not hold himself (the owner holds them all).
        for (const QString &permission : wanted)
            if (!permissions.contains(permission) && !access.has(permission))
                throw ApiError::forbidden();
        permissions = wanted;
    }
    // For the default role only permissions change; name, colour and flags in the body are ignored
    // without an error.
    if (!isDefault) {
        if (body.contains(QStringLiteral("name"))) {
            name = body.value(QStringLiteral("name")).toString().trimmed();
            // Checked after trimming, so a name of spaces is refused.
            if (name.isEmpty() || name.size() > 64)
                throw ApiError::invalidRequest(QStringLiteral("A role name has 1 to 64 characters."));
        }
        if (body.contains(QStringLiteral("colorHex"))) {
            const QJsonValue value = body.value(QStringLiteral("colorHex"));
            static const QRegularExpression hex(QStringLiteral("^#[0-9A-Fa-f]{6}$"));
            // Null clears the colour to SQL NULL; a valid value is stored uppercased, so "#a1b2c3"
            // becomes "#A1B2C3".
            if (value.isNull())
                color = QVariant(QMetaType::fromType<QString>());
            else if (hex.match(value.toString()).hasMatch())
                color = value.toString().toUpper();
            else
                throw ApiError::invalidRequest(QStringLiteral("colorHex must be # and six hexadecimal digits."));
        }
        // toBool reads any non-boolean value as false.
        if (body.contains(QStringLiteral("displaySeparately")))
            displaySeparately = body.value(QStringLiteral("displaySeparately")).toBool();
        if (body.contains(QStringLiteral("mentionable")))
            mentionable = body.value(QStringLiteral("mentionable")).toBool();
    }
    // Every editable column is written each time; position is never changed here, only by
    // createRole, deleteRole and reorderRoles.
    m_services.db->execute(QStringLiteral("UPDATE roles SET name = ?, color_hex = ?, permissions = ?, display_separately = ?, "
                                          "mentionable = ? WHERE id = ?"),
                           {name, color, Permissions::store(permissions), displaySeparately ? 1 : 0, mentionable ? 1 : 0, roleId});
    // A permission change can alter channel visibility, hence the full recomputation.
    publishAccessChange(m_services, serverId, QStringLiteral("ServerRolesChanged"));
    return HttpResponse::json(m_services.records->role(
        m_services.db->selectOne(QStringLiteral("SELECT %1 FROM roles WHERE id = ?").arg(kRoleColumns), {roleId})));
}

HttpResponse ModerationEndpoints::deleteRole(HttpRequest &request)
{
    const QString serverId = request.param(QStringLiteral("serverId"));
    const QString roleId = request.param(QStringLiteral("roleId"));
    const auto access = ServerEndpoints::requireMember(m_services, serverId, request.userId);
    const QSqlRecord role = m_services.db->selectOne(QStringLiteral("SELECT position, is_default FROM roles WHERE id = ? AND server_id = ?"),
                                                     {roleId, serverId});
    if (role.isEmpty())
        throw roleNotFound();
    // The default role is refused with 403 before any rank check.
    if (role.value(1).toInt() != 0)
        throw ApiError::forbidden(QStringLiteral("The default role cannot be deleted."));
    // Reads the position from the same row fetched above, so the rank check and the gap closing
    // below use one value.
    requireRoleBelow(access, serverId, role.value(0).toInt());
    {
        // The role, its assignments and its Role overrides go together so no assignment or
        // override points at a missing role.
        Database::Transaction transaction(*m_services.db);
        m_services.db->execute(QStringLiteral("DELETE FROM roles WHERE id = ?"), {roleId});
        m_services.db->execute(QStringLiteral("DELETE FROM member_roles WHERE role_id = ?"), {roleId});
        m_services.db->execute(QStringLiteral("DELETE FROM permission_overrides WHERE target_type = 'Role' AND target_role_id = ?"), {roleId});
        // Closes the gap left by the deleted role: positions 1, 2, 3, 4 with 2 deleted become 1,
        // 2, 3.
        m_services.db->execute(QStringLiteral("UPDATE roles SET position = position - 1 WHERE server_id = ? AND is_default = 0 AND position > ?"),
                               {serverId, role.value(0)});
        transaction.commit();
    }
    // Members who held the role may lose channels, so visibility is recomputed.
    publishAccessChange(m_services, serverId, QStringLiteral("ServerRolesChanged"));
    return HttpResponse::noContent();
}

HttpResponse ModerationEndpoints::reorderRoles(HttpRequest &request)
{
    const QString serverId = request.param(QStringLiteral("serverId"));
    const auto access = ServerEndpoints::requireMember(m_services, serverId, request.userId);
    ServerEndpoints::requirePermission(access, QStringLiteral("ManageRoles"));
    QStringList wanted;
    // Non-string entries become empty strings and then fail the comparison below.
    for (const QJsonValue &id : request.jsonBody().value(QStringLiteral("roleIds")).toArray())
        wanted.append(id.toString());
    QStringList current;
    int fixed = 0; // roles at or above the caller's highest role
    // The caller's rank before any change; roles at or above it are the ones he may not move.
    const int top = topPosition(m_services, serverId, request.userId);
    // Highest position first, ties broken by name, which matches the order the body is expected to
    // use.
    for (const QSqlRecord &row : m_services.db->select(
             QStringLiteral("SELECT id, position FROM roles WHERE server_id = ? AND is_default = 0 ORDER BY position DESC, name"), {serverId})) {
        current.append(row.value(0).toString());
        // Because the list is sorted descending, the roles counted here are exactly the first
        // fixed entries of current.
        fixed += row.value(1).toInt() >= top ? 1 : 0;
    }
    // Comparing sorted copies checks that wanted holds the same ids as current, each once: a
    // missing, extra or repeated id makes them differ.
    QStringList sortedWanted = wanted, sortedCurrent = current;
    sortedWanted.sort();
    sortedCurrent.sort();
    if (sortedWanted != sortedCurrent)
        throw ApiError::invalidRequest(QStringLiteral("roleIds must list every role but the default one, once."));
    // The roles at or above the caller's own highest role keep their places at the top.
    if (!access.isOwner) {
        // The first fixed ids must stay in place. A non-owner ranked 0 counts every role as fixed
        // and so can change nothing.
        for (int i = 0; i < fixed && i < current.size(); ++i)
            if (wanted.at(i) != current.at(i))
                throw ApiError::forbidden();
    }
    // Not scoped in its own block; it is committed before the event is published.
    Database::Transaction transaction(*m_services.db);
    for (int i = 0; i < wanted.size(); ++i)
        m_services.db->execute(QStringLiteral("UPDATE roles SET position = ? WHERE id = ?"), {int(wanted.size()) - i, wanted.at(i)});
    transaction.commit();
    publishAccessChange(m_services, serverId, QStringLiteral("ServerRolesChanged"));
    return HttpResponse::noContent();
}

HttpResponse ModerationEndpoints::memberRoles(HttpRequest &request)
{
    const QString serverId = request.param(QStringLiteral("serverId"));
    const QString targetId = request.param(QStringLiteral("userId"));
    const auto access = ServerEndpoints::requireMember(m_services, serverId, request.userId);
    ServerEndpoints::requirePermission(access, QStringLiteral("ManageRoles"));
    // The target's current role ids come from this access, not from a separate query.
    const auto target = m_services.permissions->serverAccess(serverId, targetId);
    if (!target.isMember)
        throw memberNotFound();
    const int top = topPosition(m_services, serverId, request.userId);
    // A non-owner may change his own roles without the rank check on himself, but not the owner's
    // or those of anyone ranked at or above him.
    if (!access.isOwner && targetId != request.userId
        && (target.isOwner || topPosition(m_services, serverId, targetId) >= top))
        throw ApiError::forbidden();
    QSet<QString> wanted;
    // Duplicate ids collapse in the set.
    for (const QJsonValue &id : request.jsonBody().value(QStringLiteral("roleIds")).toArray())
        wanted.insert(id.toString());
    // Only non-default roles are listed, so the default role's id counts as unknown and is
    // refused.
    QHash<QString, int> positions;
    for (const QSqlRecord &row : m_services.db->select(
             QStringLiteral("SELECT id, position FROM roles WHERE server_id = ? AND is_default = 0"), {serverId}))
        positions.insert(row.value(0).toString(), row.value(1).toInt());
    for (const QString &id : wanted)
        if (!positions.contains(id))
            throw ApiError::invalidRequest(QStringLiteral("Unknown role: %1").arg(id));
    // Only roles below the caller's highest role change hands; the others stay as they were.
    const QSet<QString> had(target.roleIds.begin(), target.roleIds.end());
    // Every role added or removed must be below the caller's rank. Example with rank 5 and a
    // target holding 3 and 6: asking for 3, 6 and 2 changes only 2 and is allowed; asking for 3
    // alone removes 6 and is refused.
    for (const QString &id : (wanted - had) + (had - wanted))
        if (!access.isOwner && positions.value(id) >= top)
            throw ApiError::forbidden();
    {
        Database::Transaction transaction(*m_services.db);
        // The whole assignment set is deleted and rewritten inside one transaction, so no partial
        // set is ever stored.
        m_services.db->execute(QStringLiteral("DELETE FROM member_roles WHERE server_id = ? AND user_id = ?"), {serverId, targetId});
        for (const QString &id : wanted)
            m_services.db->execute(QStringLiteral("INSERT INTO member_roles (server_id, user_id, role_id) VALUES (?, ?, ?)"),
                                   {serverId, targetId, id});
        transaction.commit();
    }
    // A different event from role edits, but the same visibility recomputation, since assignments
    // change what the member sees.
    publishAccessChange(m_services, serverId, QStringLiteral("ServerMembersChanged"));
    return HttpResponse::noContent();
}

// ---- member moderation

HttpResponse ModerationEndpoints::mute(HttpRequest &request)
{
    // Authorisation runs before the body is read, so a refused caller learns nothing about body
    // errors.
    const auto access = requireModerate(request, QStringLiteral("MuteMembers"));
    const QString serverId = request.param(QStringLiteral("serverId"));
    const QString targetId = request.param(QStringLiteral("userId"));
    const QJsonValue value = request.jsonBody().value(QStringLiteral("isMuted"));
    // Only a JSON boolean is accepted; a string or number is refused.
    if (!value.isBool())
        throw ApiError::invalidRequest(QStringLiteral("isMuted must be true or false."));
    m_services.db->execute(QStringLiteral("UPDATE members SET is_muted = ? WHERE server_id = ? AND user_id = ?"),
                           {value.toBool() ? 1 : 0, serverId, targetId});
    // Only muting is logged; unmuting writes no log row.
    if (value.toBool())
        log(serverId, QStringLiteral("mute"), access.userId, targetId, QJsonValue::Null);
    // The target gets his new state directly, alongside the server-wide member refresh.
    notifyMember(serverId, targetId, QStringLiteral("ServerMuteStateChanged"), {{QStringLiteral("isMuted"), value.toBool()}});
    m_services.hub->sendToGroups({ChatHub::serverGroup(serverId)}, QStringLiteral("ServerMembersChanged"),
                                 QJsonArray{QJsonObject{{QStringLiteral("serverId"), serverId}}}, {}, targetId);
    return HttpResponse::noContent();
}

HttpResponse ModerationEndpoints::applyTimeout(HttpRequest &request)
{
    const auto access = requireModerate(request, QStringLiteral("TimeoutMembers"));
    const QString serverId = request.param(QStringLiteral("serverId"));
    const QString targetId = request.param(QStringLiteral("userId"));
    const QJsonObject body = request.jsonBody();
    // One error object serves every invalid input, so clients cannot tell which check failed.
    const ApiError invalid(400, QStringLiteral("moderation.timeout_duration_invalid"), QStringLiteral("Choose a valid timeout duration."));
    const QDateTime now = QDateTime::currentDateTimeUtc();
    QDateTime until;
    const QJsonValue minutes = body.value(QStringLiteral("durationMinutes"));
    const QJsonValue untilUtc = body.value(QStringLiteral("untilUtc"));
    // Exactly one of the two fields may be given; both, neither, or a wrong type falls through to
    // the final throw.
    if (minutes.isDouble() && (untilUtc.isNull() || untilUtc.isUndefined())) {
        const double value = minutes.toDouble();
        // Only whole minutes from 1 to 40320 (28 days) pass: 1.5 and 40321 are refused, 40320 is
        // accepted.
        if (value != qint64(value) || value < 1 || value > kMaxTimeoutMinutes)
            throw invalid;
        until = now.addSecs(qint64(value) * 60);
    } else if (untilUtc.isString() && (minutes.isNull() || minutes.isUndefined())) {
        // The time must parse as ISO 8601, lie after now and be no more than 28 days away.
        until = QDateTime::fromString(untilUtc.toString(), Qt::ISODateWithMs);
        if (!until.isValid() || until <= now || until > now.addSecs(kMaxTimeoutMinutes * 60))
            throw invalid;
        // Converted so the stored string is always in UTC whatever offset the client sent.
        until = until.toUTC();
    } else {
        throw invalid;
    }
    // The reason is checked only after the duration, so a bad duration is reported first.
    const QJsonValue reason = reasonOf(body);
    // The same string is stored and broadcast, so clients see exactly what the database holds.
    const QString stored = until.toString(Qt::ISODateWithMs);
    // Overwrites any existing time-out rather than extending it.
    m_services.db->execute(QStringLiteral("UPDATE members SET timed_out_until = ? WHERE server_id = ? AND user_id = ?"),
                           {stored, serverId, targetId});
    log(serverId, QStringLiteral("timeout"), access.userId, targetId, reason);
    // A timed-out member cannot stay in voice either.
    VoiceEndpoints::removeUser(m_services, targetId, serverId);
    // Goes to the whole server group so every client can show the member's new state.
    m_services.hub->sendToGroups({ChatHub::serverGroup(serverId)}, QStringLiteral("ServerTimeoutStateChanged"),
                                 QJsonArray{QJsonObject{{QStringLiteral("serverId"), serverId},
                                                        {QStringLiteral("userId"), targetId},
                                                        {QStringLiteral("timedOutUntil"), stored}}});
    return HttpResponse::noContent();
}

HttpResponse ModerationEndpoints::clearTimeout(HttpRequest &request)
{
    // The update and the log run even if the member had no time-out.
    const auto access = requireModerate(request, QStringLiteral("TimeoutMembers"));
    const QString serverId = request.param(QStringLiteral("serverId"));
    const QString targetId = request.param(QStringLiteral("userId"));
    m_services.db->execute(QStringLiteral("UPDATE members SET timed_out_until = NULL WHERE server_id = ? AND user_id = ?"),
                           {serverId, targetId});
    log(serverId, QStringLiteral("timeout_cleared"), access.userId, targetId, QJsonValue::Null);
    m_services.hub->sendToGroups({ChatHub::serverGroup(serverId)}, QStringLiteral("ServerTimeoutStateChanged"),
                                 QJsonArray{QJsonObject{{QStringLiteral("serverId"), serverId},
                                                        {QStringLiteral("userId"), targetId},
                                                        {QStringLiteral("timedOutUntil"), QJsonValue::Null}}});
    return HttpResponse::noContent();
}

HttpResponse ModerationEndpoints::ban(HttpRequest &request)
{
    // The target must currently be a member, so someone who has already left cannot be banned
    // through this route.
    const auto access = requireModerate(request, QStringLiteral("BanMembers"));
    const QString serverId = request.param(QStringLiteral("serverId"));
    const QString targetId = request.param(QStringLiteral("userId"));
    const QJsonObject body = request.jsonBody();
    // An absent or true isActive is accepted; only an explicit false is refused.
    if (body.contains(QStringLiteral("isActive")) && !body.value(QStringLiteral("isActive")).toBool())
        throw ApiError::invalidRequest(QStringLiteral("A ban is lifted with DELETE."));
    const QJsonValue reason = reasonOf(body);
    // Optionally the member's messages of the last hours in this server go too (0 to 7 days).
    const int deleteHours = body.value(QStringLiteral("deleteMessagesHours")).toInt(0);
    // 168 hours is seven days.
    if (deleteHours < 0 || deleteHours > 168)
        throw ApiError::invalidRequest(QStringLiteral("deleteMessagesHours must be between 0 and 168."));
    QList<QSqlRecord> removed;
    {
        Database::Transaction transaction(*m_services.db);
        // Any active ban is closed before the new one is recorded, so this route leaves at most
        // one active ban per user and server.
        m_services.db->execute(QStringLiteral("UPDATE server_bans SET is_active = 0, lifted_at = ? WHERE server_id = ? AND user_id = ? AND is_active = 1"),
                               {Records::nowIso(), serverId, targetId});
        m_services.db->execute(QStringLiteral("INSERT INTO server_bans (id, server_id, user_id, actor_id, reason, created_at) VALUES (?, ?, ?, ?, ?, ?)"),
                               {Records::newId(), serverId, targetId, access.userId, toSql(reason), Records::nowIso()});
        if (deleteHours > 0) {
            // The cutoff is compared with created_at as text, which orders correctly only while
            // both use the same ISO UTC format.
            const QString since = QDateTime::currentDateTimeUtc().addSecs(-qint64(deleteHours) * 3600).toString(Qt::ISODateWithMs);
            removed = m_services.db->select(
                QStringLiteral("SELECT m.id, m.channel_id, c.category_id FROM messages m JOIN channels c ON c.id = m.channel_id "
                               "WHERE c.server_id = ? AND m.author_id = ? AND m.is_deleted = 0 AND m.created_at >= ?"),
                {serverId, targetId, since});
            // Messages are soft-deleted: flagged, emptied and unpinned, so their rows remain.
            for (const QSqlRecord &row : removed)
                m_services.db->execute(QStringLiteral("UPDATE messages SET is_deleted = 1, content = '', pinned_at = NULL WHERE id = ?"),
                                       {row.value(0)});
        }
        transaction.commit();
    }
    // Done after the commit and outside the transaction, followed by the log row.
    removeMembership(serverId, targetId);
    log(serverId, QStringLiteral("ban"), access.userId, targetId, reason);
    // Each deleted message gets an event. The Channel is filled with only id, server and category,
    // which publish uses to find who may see it; access and permissions stay default.
    for (const QSqlRecord &row : removed) {
        MessageEndpoints::Channel channel;
        channel.id = row.value(1).toString();
        channel.serverId = serverId;
        channel.categoryId = row.value(2).toString();
        MessageEndpoints::publish(m_services, channel, QStringLiteral("MessageDeleted"),
                                  QJsonArray{QJsonObject{{QStringLiteral("channelId"), channel.id},
                                                         {QStringLiteral("messageId"), row.value(0).toString()}}});
    }
    // The hub is told about the ban and then the server group is told to refresh its member list.
    m_services.hub->publishServerBan(serverId, targetId, true);
    m_services.hub->sendToGroups({ChatHub::serverGroup(serverId)}, QStringLiteral("ServerMembersChanged"),
                                 QJsonArray{QJsonObject{{QStringLiteral("serverId"), serverId}}});
    return HttpResponse::noContent();
}

HttpResponse ModerationEndpoints::unban(HttpRequest &request)
{
    // Unlike ban, this skips requireModerate: a banned user is no longer a member, and no rank
    // check applies.
    const QString serverId = request.param(QStringLiteral("serverId"));
    const QString targetId = request.param(QStringLiteral("userId"));
    const auto access = ServerEndpoints::requireMember(m_services, serverId, request.userId);
    ServerEndpoints::requirePermission(access, QStringLiteral("BanMembers"));
    // The returned count of changed rows decides: zero means no active ban, answered as member not
    // found.
    if (m_services.db->execute(QStringLiteral("UPDATE server_bans SET is_active = 0, lifted_at = ? WHERE server_id = ? AND user_id = ? AND is_active = 1"),
                               {Records::nowIso(), serverId, targetId})
        < 1)
        throw memberNotFound();
    log(serverId, QStringLiteral("ban_lifted"), access.userId, targetId, QJsonValue::Null);
    // Publishes the lifted state; no member-list event follows since membership is unchanged.
    m_services.hub->publishServerBan(serverId, targetId, false);
    return HttpResponse::noContent();
}

HttpResponse ModerationEndpoints::kick(HttpRequest &request)
{
    const auto access = requireModerate(request, QStringLiteral("KickMembers"));
    const QString serverId = request.param(QStringLiteral("serverId"));
    const QString targetId = request.param(QStringLiteral("userId"));
    // Membership goes first, then the log row, then the hub updates.
    removeMembership(serverId, targetId);
    log(serverId, QStringLiteral("kick"), access.userId, targetId, QJsonValue::Null);
    // Every channel group of the server is included, not only visible ones, so no group membership
    // is left behind.
    QStringList groups{ChatHub::serverGroup(serverId)};
    for (const QSqlRecord &row : m_services.db->select(QStringLiteral("SELECT id FROM channels WHERE server_id = ?"), {serverId}))
        groups.append(ChatHub::channelGroup(row.value(0).toString()));
    // The kicked user is told before being removed from the groups.
    m_services.hub->sendToUser(targetId, QStringLiteral("ServerRemoved"), QJsonArray{QJsonObject{{QStringLiteral("serverId"), serverId}}});
    m_services.hub->removeUserFromGroups(targetId, groups);
    // Remaining members refresh their member lists.
    m_services.hub->sendToGroups({ChatHub::serverGroup(serverId)}, QStringLiteral("ServerMembersChanged"),
                                 QJsonArray{QJsonObject{{QStringLiteral("serverId"), serverId}}});
    return HttpResponse::noContent();
}

HttpResponse ModerationEndpoints::moveVoice(HttpRequest &request)
{
    const QString serverId = request.param(QStringLiteral("serverId"));
    const QString targetId = request.param(QStringLiteral("userId"));
    // Moving oneself needs only the permission; anyone else also the hierarchy.
    if (targetId == request.userId)
        ServerEndpoints::requirePermission(ServerEndpoints::requireMember(m_services, serverId, request.userId),
                                           QStringLiteral("MoveMembers"));
    else
        requireModerate(request, QStringLiteral("MoveMembers"));
    // A missing channelId reads as an empty string and then fails the lookup below with 404.
    const QString channelId = request.jsonBody().value(QStringLiteral("channelId")).toString();
    // The destination must belong to this server and be a voice channel.
    const QSqlRecord channel = m_services.db->selectOne(QStringLiteral("SELECT type FROM channels WHERE id = ? AND server_id = ?"),
                                                       {channelId, serverId});
    if (channel.isEmpty())
        throw ApiError(404, QStringLiteral("moderation.move_target_channel_not_found"),
                       QStringLiteral("The destination voice channel could not be found."));
    if (channel.value(0).toString() != QLatin1String("voice"))
        throw ApiError(400, QStringLiteral("moderation.move_target_channel_invalid"),
                       QStringLiteral("The destination channel is not valid for moving."));
    // The target's current voice channel in this server; none gives 409.
    const QSqlRecord seat = m_services.db->selectOne(
        QStringLiteral("SELECT v.channel_id FROM voice_participants v JOIN channels c ON c.id = v.channel_id WHERE v.user_id = ? AND c.server_id = ?"),
        {targetId, serverId});
    if (seat.isEmpty())
        throw ApiError(409, QStringLiteral("moderation.move_target_member_not_in_voice"),
                       QStringLiteral("The selected member is not currently in voice."));
    const QString from = seat.value(0).toString();
    // Moving to the channel he is already in is refused as an invalid target.
    if (from == channelId)
        throw ApiError(400, QStringLiteral("moderation.move_target_channel_invalid"),
                       QStringLiteral("The destination channel is not valid for moving."));
    // The moved client leaves its channel and joins the new one itself.
    notifyMember(serverId, targetId, QStringLiteral("VoiceChannelMoveRequested"),
                 {{QStringLiteral("fromChannelId"), from}, {QStringLiteral("toChannelId"), channelId}});
    return HttpResponse::noContent();
}

HttpResponse ModerationEndpoints::bans(HttpRequest &request)
{
    // The list includes lifted bans as well as active ones.
    const QString serverId = request.param(QStringLiteral("serverId"));
    const auto access = ServerEndpoints::requireMember(m_services, serverId, request.userId);
    // Any one of the five moderation permissions is enough to read the ban list.
    if (!access.has(QStringLiteral("BanMembers")) && !access.has(QStringLiteral("KickMembers")) && !access.has(QStringLiteral("MuteMembers"))
        && !access.has(QStringLiteral("TimeoutMembers")) && !access.has(QStringLiteral("ManageRoles")))
        throw ApiError::forbidden();
    QJsonArray list;
    // LEFT JOINs keep bans whose user or actor row is gone; their names then read as empty
    // strings. Active bans come first, newest first within each group.
    for (const QSqlRecord &row : m_services.db->select(
             QStringLiteral("SELECT b.id, b.user_id, u.username, u.display_name, a.display_name, b.is_active, b.created_at, b.lifted_at, b.reason "
                            "FROM server_bans b LEFT JOIN users u ON u.id = b.user_id LEFT JOIN users a ON a.id = b.actor_id "
                            "WHERE b.server_id = ? ORDER BY b.is_active DESC, b.created_at DESC"),
             {serverId}))
        list.append(QJsonObject{{QStringLiteral("id"), row.value(0).toString()},
                                {QStringLiteral("userId"), row.value(1).toString()},
                                {QStringLiteral("username"), row.value(2).toString()},
                                {QStringLiteral("displayName"), row.value(3).toString()},
                                {QStringLiteral("actorDisplayName"), row.value(4).toString()},
                                {QStringLiteral("isActive"), row.value(5).toInt() != 0},
                                {QStringLiteral("createdAt"), row.value(6).toString()},
                                {QStringLiteral("liftedAt"), nullableText(row.value(7))},
                                {QStringLiteral("reason"), nullableText(row.value(8))}});
    return HttpResponse::json(list);
}

HttpResponse ModerationEndpoints::logs(HttpRequest &request)
{
    // Uses the same five-permission gate as bans.
    const QString serverId = request.param(QStringLiteral("serverId"));
    const auto access = ServerEndpoints::requireMember(m_services, serverId, request.userId);
    if (!access.has(QStringLiteral("BanMembers")) && !access.has(QStringLiteral("KickMembers")) && !access.has(QStringLiteral("MuteMembers"))
        && !access.has(QStringLiteral("TimeoutMembers")) && !access.has(QStringLiteral("ManageRoles")))
        throw ApiError::forbidden();
    QJsonArray list;
    // Only the latest 200 entries, newest first by seq.
    for (const QSqlRecord &row : m_services.db->select(
             QStringLiteral("SELECT l.id, l.action_type, a.display_name, t.display_name, l.created_at, l.reason FROM moderation_logs l "
                            "LEFT JOIN users a ON a.id = l.actor_id LEFT JOIN users t ON t.id = l.target_id "
                            "WHERE l.server_id = ? ORDER BY l.seq DESC LIMIT 200"),
             {serverId}))
        list.append(QJsonObject{{QStringLiteral("id"), row.value(0).toString()},
                                {QStringLiteral("actionType"), row.value(1).toString()},
                                {QStringLiteral("actorDisplayName"), row.value(2).toString()},
                                {QStringLiteral("targetDisplayName"), row.value(3).toString()},
                                {QStringLiteral("createdAt"), row.value(4).toString()},
                                {QStringLiteral("reason"), nullableText(row.value(5))}});
    return HttpResponse::json(list);
}

// ---- channel and category rules

Permissions::Access ModerationEndpoints::requireRuleEditor(const HttpRequest &request)
{
    // Either EditChannels or ManageRoles suffices; no rank check applies to rules.
    const auto access = ServerEndpoints::requireMember(m_services, request.param(QStringLiteral("serverId")), request.userId);
    if (!access.has(QStringLiteral("EditChannels")) && !access.has(QStringLiteral("ManageRoles")))
        throw ApiError::forbidden();
    return access;
}

// column is interpolated into the SQL; the callers here pass only channel_id or category_id.
// Ordering by rowid returns the rules in insertion order, which replaceRules takes from the
// request.
QJsonArray ModerationEndpoints::rules(const QString &column, const QString &id)
{
    QJsonArray list;
    for (const QSqlRecord &row : m_services.db->select(
             QStringLiteral("SELECT id, target_type, target_role_id, target_user_id, allow_permissions, deny_permissions "
                            "FROM permission_overrides WHERE %1 = ? ORDER BY rowid")
                 .arg(column),
             {id}))
        list.append(QJsonObject{{QStringLiteral("id"), row.value(0).toString()},
                                {QStringLiteral("targetType"), row.value(1).toString()},
                                {QStringLiteral("targetRoleId"), nullableText(row.value(2))},
                                {QStringLiteral("targetUserId"), nullableText(row.value(3))},
                                {QStringLiteral("allowPermissions"), QJsonArray::fromStringList(Permissions::parse(row.value(4).toString()))},
                                {QStringLiteral("denyPermissions"), QJsonArray::fromStringList(Permissions::parse(row.value(5).toString()))}});
    return list;
}

// Validates every rule before writing anything, then replaces the whole set in one transaction, so
// a bad entry leaves the stored rules untouched.
void ModerationEndpoints::replaceRules(const QString &serverId, const QString &column, const QString &id, const QJsonArray &overrides)
{
    struct Rule {
        QString type, roleId, userId;
        QStringList allow, deny;
    };
    QList<Rule> parsed;
    QSet<QString> targets;
    for (const QJsonValue &value : overrides) {
        // A non-object entry becomes an empty object and fails the targetType check.
        const QJsonObject o = value.toObject();
        // Both permission lists are required, since permissionList refuses a missing one.
        Rule rule{o.value(QStringLiteral("targetType")).toString(), {}, {},
                  permissionList(o.value(QStringLiteral("allowPermissions"))),
                  permissionList(o.value(QStringLiteral("denyPermissions")))};
        if (rule.type == QLatin1String("Role")) {
            rule.roleId = o.value(QStringLiteral("targetRoleId")).toString();
            // Any role of the server qualifies here, including the default role.
            if (!m_services.db->scalar(QStringLiteral("SELECT 1 FROM roles WHERE id = ? AND server_id = ?"), {rule.roleId, serverId}).isValid())
                throw ApiError::invalidRequest(QStringLiteral("Unknown role: %1").arg(rule.roleId));
        } else if (rule.type == QLatin1String("Member")) {
            rule.userId = o.value(QStringLiteral("targetUserId")).toString();
            if (!m_services.db->scalar(QStringLiteral("SELECT 1 FROM members WHERE server_id = ? AND user_id = ?"), {serverId, rule.userId}).isValid())
                throw memberNotFound();
        } else if (rule.type != QLatin1String("Everyone")) {
            throw ApiError::invalidRequest(QStringLiteral("targetType must be Everyone, Role or Member."));
        }
        for (const QString &p : rule.allow)
            if (rule.deny.contains(p))
                throw ApiError::invalidRequest(QStringLiteral("%1 is both allowed and denied.").arg(p));
        // The key joins the type with its id, so there is at most one Everyone rule and one rule
        // per role or member.
        const QString key = rule.type + rule.roleId + rule.userId;
        if (targets.contains(key))
            throw ApiError::invalidRequest(QStringLiteral("Two rules address the same target."));
        targets.insert(key);
        parsed.append(rule);
    }
    Database::Transaction transaction(*m_services.db);
    m_services.db->execute(QStringLiteral("DELETE FROM permission_overrides WHERE %1 = ?").arg(column), {id});
    // Exactly one of channel_id and category_id is set in each row; the other is stored as NULL,
    // and so is whichever of the role and user ids the rule does not use.
    const bool channel = column == QLatin1String("channel_id");
    for (const Rule &rule : parsed)
        m_services.db->execute(
            QStringLiteral("INSERT INTO permission_overrides (id, server_id, channel_id, category_id, target_type, target_role_id, "
                           "target_user_id, allow_permissions, deny_permissions) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)"),
            {Records::newId(), serverId, channel ? QVariant(id) : QVariant(QMetaType::fromType<QString>()),
             channel ? QVariant(QMetaType::fromType<QString>()) : QVariant(id), rule.type,
             rule.roleId.isEmpty() ? QVariant(QMetaType::fromType<QString>()) : QVariant(rule.roleId),
             rule.userId.isEmpty() ? QVariant(QMetaType::fromType<QString>()) : QVariant(rule.userId),
             Permissions::store(rule.allow), Permissions::store(rule.deny)});
    transaction.commit();
    // Published after the commit so the recomputed visibility reflects the new rules.
    publishAccessChange(m_services, serverId, QStringLiteral("ChannelLayoutChanged"));
}

HttpResponse ModerationEndpoints::channelRules(HttpRequest &request)
{
    // The permission check runs before the existence check, so a caller without the right gets 403
    // even for a missing channel.
    requireRuleEditor(request);
    // ruleTargetOf turns a channel of another server into a 404 before any rule is read.
    return HttpResponse::json(rules(QStringLiteral("channel_id"), ruleTargetOf(m_services, request, kChannelRules)));
}

HttpResponse ModerationEndpoints::replaceChannelRules(HttpRequest &request)
{
    requireRuleEditor(request);
    // The overrides key is read as an array; a missing or non-array value becomes empty and clears
    // every rule.
    replaceRules(request.param(QStringLiteral("serverId")), QStringLiteral("channel_id"),
                 ruleTargetOf(m_services, request, kChannelRules),
                 request.jsonBody().value(QStringLiteral("overrides")).toArray());
    return HttpResponse::noContent();
}

HttpResponse ModerationEndpoints::categoryRules(HttpRequest &request)
{
    // Same order as for channels: permission first, then the category's existence in this server.
    requireRuleEditor(request);
    return HttpResponse::json(rules(QStringLiteral("category_id"), ruleTargetOf(m_services, request, kCategoryRules)));
}

HttpResponse ModerationEndpoints::replaceCategoryRules(HttpRequest &request)
{
    requireRuleEditor(request);
    // As with channels, an empty overrides array removes all of the category's rules.
    replaceRules(request.param(QStringLiteral("serverId")), QStringLiteral("category_id"),
                 ruleTargetOf(m_services, request, kCategoryRules),
                 request.jsonBody().value(QStringLiteral("overrides")).toArray());
    return HttpResponse::noContent();
}

} // namespace velmora::devserver
