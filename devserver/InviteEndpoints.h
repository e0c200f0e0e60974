#pragma once

#include "HttpRouter.h"
#include "Services.h"

#include <QSqlRecord>

namespace velmora::devserver {

// Invites: creating and listing them for a server, deleting one, sending one to a user as a direct
// message, the preview of a code and joining with it. A join adds the member, puts the joiner's connections into the server's group and tells
// the server's members that the member list changed.
class InviteEndpoints
{
public:
    explicit InviteEndpoints(Services &services) : m_services(services) {}
    void registerRoutes(HttpRouter &router);

private:
    HttpResponse create(HttpRequest &request);
    HttpResponse list(HttpRequest &request);
    HttpResponse remove(HttpRequest &request);
    HttpResponse preview(HttpRequest &request);
    HttpResponse join(HttpRequest &request);
    HttpResponse sendDirect(HttpRequest &request);

    // Stores a new invite of the server (expiresAt: an ISO time, or a null string for permanent).
    QJsonObject insertInvite(const QString &serverId, const QString &creatorId, const QVariant &expiresAt);

    // The invite of a code that can still be used; throws the service's invite errors otherwise.
    QSqlRecord usableInvite(const QString &code);
    QJsonObject inviteJson(const QSqlRecord &row);

    Services &m_services;
};

} // namespace velmora::devserver
