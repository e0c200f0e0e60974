#pragma once

#include "HttpRouter.h"
#include "Services.h"

namespace velmora::devserver {

// The web site's pages, served on the same loopback origin as the API for local use:
//   GET  /{en|tr}/invite/{code}  the invite page: the server's name and a link into the app
//                                (velmora://invite/CODE);
//   GET  /signin[?invite=CODE]   the browser sign-in form;
//   POST /signin                 checks the credentials, issues a one-time handoff code and sends
//                                the browser on to velmora://auth?code=...[&invite=...].
// Every value that comes from a user or the request is HTML-escaped; the pages carry no script.
class WebPages
{
public:
    explicit WebPages(Services &services) : m_services(services) {}
    void registerRoutes(HttpRouter &router);

    static QString appInviteLink(const QString &code);
    static QString appHandoffLink(const QString &handoffCode, const QString &inviteCode);

private:
    HttpResponse invitePage(HttpRequest &request);
    HttpResponse signInForm(HttpRequest &request);
    HttpResponse signIn(HttpRequest &request);

    HttpResponse signInPage(const QString &invite, const QString &identifier, const QString &error, int status);

    Services &m_services;
};

} // namespace velmora::devserver
