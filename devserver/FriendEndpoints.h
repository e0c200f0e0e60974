#pragma once

#include "HttpRouter.h"
#include "Services.h"

#include <QSqlRecord>

namespace velmora::devserver {

// Friends: the overview (friends, requests both ways, blocks both ways), user search with the
// caller's relationship to each result, requests (send, accept, reject, withdraw), removing a
// friend, blocking and unblocking. Both people of a pair hear every change: FriendshipUpdated for
// requests and new friendships, FriendshipRemoved when a friendship ends, UserBlockUpdated for
// blocks. Blocking ends the friendship and any request between the two.
class FriendEndpoints
{
public:
    explicit FriendEndpoints(Services &services) : m_services(services) {}
    void registerRoutes(HttpRouter &router);

private:
    HttpResponse overview(HttpRequest &request);
    HttpResponse search(HttpRequest &request);
    HttpResponse sendRequest(HttpRequest &request);
    HttpResponse accept(HttpRequest &request);
    HttpResponse reject(HttpRequest &request);
    HttpResponse cancel(HttpRequest &request);
    HttpResponse removeFriend(HttpRequest &request);
    HttpResponse block(HttpRequest &request);
    HttpResponse unblock(HttpRequest &request);

    // The target of a request body's targetUserId: an existing person other than the caller.
    QString requireTarget(const HttpRequest &request, const char *selfCode, const char *selfMessage);
    // A pending request by id that the caller is the given side of.
    QSqlRecord pendingRequest(const QString &friendshipId, const QString &userId, bool asAddressee);
    QJsonObject person(const QString &userId);
    QJsonObject friendEntry(const QString &userId, const QString &friendUserId, const QString &since, const QString &friendshipId);
    QJsonObject requestEntry(const QSqlRecord &row, const QString &otherUserId);
    void friendshipChanged(const QString &a, const QString &b, const QJsonObject &payload);

    Services &m_services;
};

} // namespace velmora::devserver
