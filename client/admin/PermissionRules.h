#pragma once

#include "Records.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

namespace velmora::admin {

// The permission catalogue in display order (every permission list shows them in this order).
const QStringList& permissionCatalogue();
// "serverPermissions.<name with a lower-case first letter>.label" / ".description".
QString permissionLabelKey(const QString& permission);
QString permissionDescriptionKey(const QString& permission);

// The groups of the rule editor, in order: key ("server", "invites", "moderation", "reactions",
// "channel") and its permissions.
struct PermissionGroup {
    QString key;
    QStringList permissions;
};
const QList<PermissionGroup>& permissionGroups();

// Role order everywhere roles are listed: position descending, then name by `lessName` (the
// interface language's collation; plain comparison when not given).
using NameLess = std::function<bool(const QString&, const QString&)>;
QList<messaging::Role> inRoleOrder(QList<messaging::Role> roles, const NameLess& lessName = {});

// The largest position among the member's roles that exist and are not the default role; 0 with
// none (or without a member).
int topPosition(const messaging::ServerMember* member, const QList<messaging::Role>& roles);

// What the client offers before asking the service (which decides again). The owner passes every
// check and needs no member record; Administrator counts as every permission but never lifts the
// hierarchy: a target must rank strictly below the user's top position.
bool canCreateRole(const messaging::Server* server, const QString& userId, const messaging::ServerMember* own,
                   const QList<messaging::Role>& roles);
bool canEditRole(const messaging::Server* server, const QString& userId, const messaging::ServerMember* own,
                 const messaging::Role& role, const QList<messaging::Role>& roles);
bool canManageMemberRoles(const messaging::Server* server, const QString& userId, const messaging::ServerMember* own,
                          const messaging::ServerMember* target, const QList<messaging::Role>& roles);
bool canModerateMember(const messaging::Server* server, const QString& userId, const messaging::ServerMember* own,
                       const messaging::ServerMember* target, const QList<messaging::Role>& roles,
                       const QString& permission);
bool canMoveMember(const messaging::Server* server, const QString& userId, const messaging::ServerMember* own,
                   const messaging::ServerMember* target, const QList<messaging::Role>& roles);
// The roles the user may hand out: role order, no default role, those canEditRole allows.
QList<messaging::Role> assignableRoles(const messaging::Server* server, const QString& userId,
                                       const messaging::ServerMember* own, const QList<messaging::Role>& roles,
                                       const NameLess& lessName = {});

} // namespace velmora::admin

namespace velmora::admin {

// A role dragged from `from` to the drop slot `slot` (0 = before the first role, size = after the
// last) of the non-default roles `ids` in role order, of which the first `locked` cannot move and
// cannot be passed. Answers the new order (equal to `ids` when nothing changes).
QStringList moveRole(const QStringList& ids, int from, int slot, int locked);

} // namespace velmora::admin
