#pragma once

#include "Records.h"

namespace velmora::messaging {

// The client only shows or hides actions with these; the service decides. The owner passes every
// check, and Administrator stands for every permission.

// True for the owner, or when the server's currentUserPermissions hold Administrator or the
// permission; false without a server.
bool hasServerPermission(const Server* server, const QString& permission, const QString& userId);

// True for the owner; otherwise the channel's effectivePermissions (absent = empty) must hold
// Administrator or the permission; false without a server or channel.
bool hasChannelPermission(const Server* server, const Channel* channel, const QString& permission,
                          const QString& userId);

// The dock's "Server settings" entry reads the list literally: the owner, ManageServerSettings
// or ManageRoles (Administrator alone does not show it there).
bool dockOffersServerSettings(const Server& server, const QString& userId);

// The sidebar header's "Server settings": the owner, or ManageServerSettings, ManageRoles or
// ManageInvites through hasServerPermission.
bool sidebarOffersServerSettings(const Server& server, const QString& userId);

// Pinning and other message moderation: Administrator or ManageMessages in the channel's or the
// server's currentUserPermissions (the lists as the service sent them).
bool mayManageMessages(const Server* server, const Channel* channel);

} // namespace velmora::messaging
