#pragma once

#include "HttpRouter.h"
#include "Permissions.h"
#include "Services.h"

#include <QSqlRecord>

namespace velmora::devserver {

// Servers and their structure: categories, channels, layout, members and the member directory,
// roles, read states, slash commands and the voice snapshot.
class ServerEndpoints
{
public:
    explicit ServerEndpoints(Services &services) : m_services(services) {}
    void registerRoutes(HttpRouter &router);

    // A new server with its @everyone role, the owner as member and a starter layout.
    static QString createServer(Services &services, const QString &ownerId, const QString &name, bool starterChannels = true);

    // The caller's access to a server; a non-member is told the server does not exist.
    static Permissions::Access requireMember(Services &services, const QString &serverId, const QString &userId);
    static void requirePermission(const Permissions::Access &access, const QString &permission);

private:
    HttpResponse listServers(HttpRequest &request);
    HttpResponse create(HttpRequest &request);
    HttpResponse get(HttpRequest &request);
    HttpResponse update(HttpRequest &request);
    HttpResponse remove(HttpRequest &request);
    HttpResponse leave(HttpRequest &request);
    HttpResponse channels(HttpRequest &request);
    HttpResponse createChannel(HttpRequest &request);
    HttpResponse updateChannel(HttpRequest &request);
    HttpResponse deleteChannel(HttpRequest &request);
    HttpResponse categories(HttpRequest &request);
    HttpResponse createCategory(HttpRequest &request);
    HttpResponse updateCategory(HttpRequest &request);
    HttpResponse deleteCategory(HttpRequest &request);
    HttpResponse reorderLayout(HttpRequest &request);
    HttpResponse members(HttpRequest &request);
    HttpResponse memberDirectory(HttpRequest &request);
    HttpResponse roles(HttpRequest &request);
    HttpResponse readStates(HttpRequest &request);
    HttpResponse commands(HttpRequest &request);
    HttpResponse voiceState(HttpRequest &request);

    void layoutChanged(const QString &serverId);
    QSqlRecord channelRow(const QString &serverId, const QString &channelId);
    // Refuses unless the caller holds the permission on that channel (a channelRow) or category.
    void requireChannelPermission(const Permissions::Access &access, const QSqlRecord &channel, const QString &permission);
    void requireCategoryPermission(const Permissions::Access &access, const QString &serverId, const QString &categoryId,
                                   const QString &permission);

    Services &m_services;
};

} // namespace velmora::devserver
