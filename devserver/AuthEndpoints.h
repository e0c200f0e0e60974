#pragma once

#include "HttpRouter.h"
#include "Services.h"

namespace velmora::devserver {

// /auth/*, /legal/catalog and the signed-in user's own record (/users/me).
class AuthEndpoints
{
public:
    explicit AuthEndpoints(Services &services) : m_services(services) {}
    void registerRoutes(HttpRouter &router);

    // Creates an account directly (seeds); returns its id. passwordHash lets seeds reuse one hash.
    static QString createUser(Services &services, const QString &username, const QString &displayName,
                              const QString &email, const QString &passwordHash);

    // UserProfileUpdated (id, name, picture, user name) to everyone who shows the user somewhere:
    // the user's own sessions, server members, friends and conversation peers.
    static void announceProfile(Services &services, const QString &userId);

private:
    HttpResponse registerUser(HttpRequest &request);
    HttpResponse login(HttpRequest &request);
    HttpResponse refresh(HttpRequest &request);
    HttpResponse exchangeHandoff(HttpRequest &request);
    HttpResponse createHandoff(HttpRequest &request);
    HttpResponse getMe(HttpRequest &request);
    HttpResponse updateMe(HttpRequest &request);
    HttpResponse tokenPair(const QString &userId);

    Services &m_services;
};

} // namespace velmora::devserver
