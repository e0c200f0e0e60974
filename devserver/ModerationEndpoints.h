#pragma once

#include "HttpRouter.h"
#include "Permissions.h"
#include "Services.h"

namespace velmora::devserver {

// Roles, channel and category rules, and member moderation: member roles, server mute, time-out,
// ban and unban, kick, voice moves, the ban list and the moderation log.
//
// Hierarchy: the owner may act on everyone but himself; anyone else needs the permission (or
// Administrator) and acts only on members whose highest role ranks strictly below his own highest
// role; the owner is never a target. Roles follow the same line: a role can be edited, granted or
// moved only by the owner or by someone whose highest role is above it.
class ModerationEndpoints
{
public:
    explicit ModerationEndpoints(Services &services) : m_services(services) {}
    void registerRoutes(HttpRouter &router);

    // The largest position among the member's roles other than the default role; 0 with none.
    static int topPosition(Services &services, const QString &serverId, const QString &userId);
    // Members who lost sight of a channel leave its hub group; every member reloads the server.
    static void publishAccessChange(Services &services, const QString &serverId, const QString &event);

private:
    HttpResponse createRole(HttpRequest &request);
    HttpResponse updateRole(HttpRequest &request);
    HttpResponse deleteRole(HttpRequest &request);
    HttpResponse reorderRoles(HttpRequest &request);
    HttpResponse memberRoles(HttpRequest &request);
    HttpResponse mute(HttpRequest &request);
    HttpResponse applyTimeout(HttpRequest &request);
    HttpResponse clearTimeout(HttpRequest &request);
    HttpResponse ban(HttpRequest &request);
    HttpResponse unban(HttpRequest &request);
    HttpResponse kick(HttpRequest &request);
    HttpResponse moveVoice(HttpRequest &request);
    HttpResponse bans(HttpRequest &request);
    HttpResponse logs(HttpRequest &request);
    HttpResponse channelRules(HttpRequest &request);
    HttpResponse replaceChannelRules(HttpRequest &request);
    HttpResponse categoryRules(HttpRequest &request);
    HttpResponse replaceCategoryRules(HttpRequest &request);

    // The caller may use `permission` on the member `targetId` (hierarchy above); answers the
    // caller's access. Unknown target: moderation.member_not_found.
    Permissions::Access requireModerate(const HttpRequest &request, const QString &permission);
    // The caller may edit, grant or move `roleId` (a role of the server).
    void requireRoleBelow(const Permissions::Access &access, const QString &serverId, int rolePosition);
    void log(const QString &serverId, const QString &action, const QString &actorId, const QString &targetId,
             const QJsonValue &reason);
    void notifyMember(const QString &serverId, const QString &userId, const QString &event, const QJsonObject &payload);
    void removeMembership(const QString &serverId, const QString &userId);
    QJsonArray rules(const QString &column, const QString &id);
    void replaceRules(const QString &serverId, const QString &column, const QString &id, const QJsonArray &overrides);
    Permissions::Access requireRuleEditor(const HttpRequest &request);

    Services &m_services;
};

} // namespace velmora::devserver
