/*
 * Functions with no state but two tables built once, shared by the admin screens: the permission
 * catalogue and its groups, translation keys, the role order, and the client-side checks for role
 * and member actions. The member checks turn each member's roles into one rank with topPosition
 * and compare strictly, so two members of equal rank cannot act on each other; the server owner
 * passes them before any rank is looked at. moveRole stands apart: it computes a role id list's
 * new order for a drag and drop.
 */
#include "PermissionRules.h"

#include "PermissionChecks.h"

#include <algorithm>

namespace velmora::admin {

using messaging::Role;
using messaging::Server;
using messaging::ServerMember;

const QStringList& permissionCatalogue()
{
    // Built once on first use and returned by reference, so every caller shares the same list.
    static const QStringList names{
        QStringLiteral("Administrator"),      QStringLiteral("ManageServerSettings"), QStringLiteral("CreateInvites"),
        QStringLiteral("ManageInvites"),      QStringLiteral("CreateChannels"),       QStringLiteral("EditChannels"),
        QStringLiteral("DeleteChannels"),     QStringLiteral("ManageChannelOrder"),   QStringLiteral("ManageRoles"),
        QStringLiteral("KickMembers"),        QStringLiteral("MuteMembers"),          QStringLiteral("MoveMembers"),
        QStringLiteral("ManageMessages"),     QStringLiteral("AddReactions"),         QStringLiteral("ManageReactions"),
        QStringLiteral("ManageCustomEmoji"),  QStringLiteral("UseExternalEmoji"),     QStringLiteral("BanMembers"),
        QStringLiteral("TimeoutMembers"),     QStringLiteral("ViewChannel"),          QStringLiteral("SendMessages"),
        QStringLiteral("ReadMessageHistory"), QStringLiteral("Connect"),              QStringLiteral("Speak"),
        QStringLiteral("Stream"),
    };
    return names;
}

namespace {
QString keyStem(const QString& permission)
{
    // Only the first letter is lower-cased: "ManageRoles" gives "serverPermissions.manageRoles".
    return QStringLiteral("serverPermissions.") + permission.left(1).toLower() + permission.mid(1);
}
} // namespace

QString permissionLabelKey(const QString& permission)
{
    return keyStem(permission) + QStringLiteral(".label");
}

QString permissionDescriptionKey(const QString& permission)
{
    return keyStem(permission) + QStringLiteral(".description");
}

const QList<PermissionGroup>& permissionGroups()
{
    // Holds the same 25 names as the catalogue, each once, but moderation's order differs:
    // BanMembers and TimeoutMembers come before ManageMessages and MoveMembers.
    static const QList<PermissionGroup> groups{
        {QStringLiteral("server"),
         {"Administrator", "ManageServerSettings", "CreateChannels", "EditChannels", "DeleteChannels", "ManageChannelOrder",
          "ManageRoles"}},
        {QStringLiteral("invites"), {"CreateInvites", "ManageInvites"}},
        {QStringLiteral("moderation"),
         {"KickMembers", "MuteMembers", "BanMembers", "TimeoutMembers", "ManageMessages", "MoveMembers"}},
        {QStringLiteral("reactions"), {"AddReactions", "ManageReactions", "ManageCustomEmoji", "UseExternalEmoji"}},
        {QStringLiteral("channel"), {"ViewChannel", "SendMessages", "ReadMessageHistory", "Connect", "Speak", "Stream"}},
    };
    return groups;
}

QList<Role> inRoleOrder(QList<Role> roles, const NameLess& lessName)
{
    // Sorts the copy taken by value. Example: positions 3 "b", 5 "x", 3 "a" give x, a, b. Names
    // that lessName holds equal keep their input order.
    std::stable_sort(roles.begin(), roles.end(), [&](const Role& a, const Role& b) {
        if (a.position != b.position)
            return a.position > b.position;
        return lessName ? lessName(a.name, b.name) : a.name < b.name;
    });
    return roles;
}

int topPosition(const ServerMember* member, const QList<Role>& roles)
{
    int top = 0;
    if (!member)
        return top;
    // The default role never counts, even when listed; role ids missing from roles are skipped,
    // and a result can't fall below 0.
    for (const Role& role : roles)
        if (!role.isSystemDefault && member->roleIds.contains(role.id))
            top = std::max(top, role.position);
    return top;
}

namespace {
bool isOwner(const Server* server, const QString& userId)
{
    // An empty user id never counts as the owner.
    return server && !userId.isEmpty() && server->ownerId == userId;
}
} // namespace

bool canCreateRole(const Server* server, const QString& userId, const ServerMember* own, const QList<Role>& roles)
{
    if (isOwner(server, userId))
        return true;
    // A non-owner needs ManageRoles and at least one non-default role above position 0.
    return messaging::hasServerPermission(server, QStringLiteral("ManageRoles"), userId) && topPosition(own, roles) > 0;
}

bool canEditRole(const Server* server, const QString& userId, const ServerMember* own, const Role& role,
                 const QList<Role>& roles)
{
    if (isOwner(server, userId))
        return true;
    if (!own || !messaging::hasServerPermission(server, QStringLiteral("ManageRoles"), userId))
        return false;
    const int top = topPosition(own, roles);
    // The default role may be edited by anyone with a rank above 0; any other role must sit
    // strictly below the user's top. Example: top 4, a role at 3 passes, one at 4 does not.
    return role.isSystemDefault ? top > 0 : role.position < top;
}

bool canManageMemberRoles(const Server* server, const QString& userId, const ServerMember* own,
                          const ServerMember* target, const QList<Role>& roles)
{
    if (isOwner(server, userId))
        return true;
    if (!own || !target || !messaging::hasServerPermission(server, QStringLiteral("ManageRoles"), userId))
        return false;
    // Managers may change their own roles without any rank check.
    if (target->userId == userId)
        return true;
    if (server->ownerId == target->userId)
        return false;
    return topPosition(target, roles) < topPosition(own, roles);
}

bool canModerateMember(const Server* server, const QString& userId, const ServerMember* own,
                       const ServerMember* target, const QList<Role>& roles, const QString& permission)
{
    if (!server || !target)
        return false;
    // Unlike role management, nobody moderates themselves, the owner included.
    if (isOwner(server, userId))
        return target->userId != userId;
    if (!own || target->userId == userId || !messaging::hasServerPermission(server, permission, userId))
        return false;
    if (server->ownerId == target->userId)
        return false;
    return topPosition(target, roles) < topPosition(own, roles);
}

bool canMoveMember(const Server* server, const QString& userId, const ServerMember* own, const ServerMember* target,
                   const QList<Role>& roles)
{
    // Moving oneself needs only MoveMembers, with no member record or rank; anyone else goes
    // through canModerateMember.
    if (target && target->userId == userId)
        return messaging::hasServerPermission(server, QStringLiteral("MoveMembers"), userId);
    return canModerateMember(server, userId, own, target, roles, QStringLiteral("MoveMembers"));
}

QList<Role> assignableRoles(const Server* server, const QString& userId, const ServerMember* own,
                            const QList<Role>& roles, const NameLess& lessName)
{
    QList<Role> result;
    // canEditRole is given the full list, so the user's rank comes from every role, not only those
    // returned.
    for (const Role& role : inRoleOrder(roles, lessName))
        if (!role.isSystemDefault && canEditRole(server, userId, own, role, roles))
            result.append(role);
    return result;
}

} // namespace velmora::admin

namespace velmora::admin {

QStringList moveRole(const QStringList& ids, int from, int slot, int locked)
{
    // from must name a movable role; otherwise ids comes back as it is.
    if (from < 0 || from >= ids.size() || from < locked)
        return ids;
    QStringList result = ids;
    const QString moved = result.takeAt(from);
    // The slot is raised to locked and capped at the size, then lowered by one when the role moves
    // down, since taking it out shortened the list. Example: [A,B,C,D], locked 1, from 1, slot 4
    // gives 3 and [A,C,D,B]; slot 0 becomes 1 and leaves the order as it was.
    int at = std::min(std::max(slot, locked), int(ids.size()));
    if (from < at)
        --at;
    // Keeps the index inside the shortened list when slot or locked is negative.
    at = std::clamp(at, 0, int(result.size()));
    result.insert(at, moved);
    return result;
}

} // namespace velmora::admin
