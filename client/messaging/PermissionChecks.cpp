/*
 * Decides, from a server's and channel's permission lists and the owner id, whether the client
 * offers an action; each function is a pure check on the records passed in, with no stored state.
 */
#include "PermissionChecks.h"

namespace velmora::messaging {

namespace {
const QString kAdministrator = QStringLiteral("Administrator");
}

bool hasServerPermission(const Server* server, const QString& permission, const QString& userId)
{
    if (!server)
        return false;
    // An empty userId never matches as owner, even when ownerId is also empty.
    if (!userId.isEmpty() && server->ownerId == userId)
        return true;
    return server->currentUserPermissions.contains(kAdministrator) || server->currentUserPermissions.contains(permission);
}

bool hasChannelPermission(const Server* server, const Channel* channel, const QString& permission, const QString& userId)
{
    if (!server || !channel)
        return false;
    if (!userId.isEmpty() && server->ownerId == userId)
        return true;
    // An absent effectivePermissions list counts as empty, so only the owner passes then.
    const QStringList granted = channel->effectivePermissions.value_or(QStringList());
    return granted.contains(kAdministrator) || granted.contains(permission);
}

bool dockOffersServerSettings(const Server& server, const QString& userId)
{
    // Reads the list directly: a user holding only Administrator gets false here.
    return server.ownerId == userId || server.currentUserPermissions.contains(QStringLiteral("ManageServerSettings"))
           || server.currentUserPermissions.contains(QStringLiteral("ManageRoles"));
}

bool sidebarOffersServerSettings(const Server& server, const QString& userId)
{
    // Through hasServerPermission, Administrator alone is enough here.
    return server.ownerId == userId || hasServerPermission(&server, QStringLiteral("ManageServerSettings"), userId)
           || hasServerPermission(&server, QStringLiteral("ManageRoles"), userId)
           || hasServerPermission(&server, QStringLiteral("ManageInvites"), userId);
}

bool mayManageMessages(const Server* server, const Channel* channel)
{
    const QString manage = QStringLiteral("ManageMessages");
    auto grants = [&](const QStringList& list) { return list.contains(kAdministrator) || list.contains(manage); };
    // A grant in either list suffices; the channel's list is only consulted when present.
    return (channel && channel->currentUserPermissions && grants(*channel->currentUserPermissions))
           || (server && grants(server->currentUserPermissions));
}

} // namespace velmora::messaging
