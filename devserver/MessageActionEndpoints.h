#pragma once

#include "HttpRouter.h"
#include "Services.h"

namespace velmora::devserver {

// What members do to single messages besides writing them: pin and unpin (ManageMessages), list a
// channel's pins, report someone else's message once; and link previews of pages on this machine.
class MessageActionEndpoints
{
public:
    explicit MessageActionEndpoints(Services &services) : m_services(services) {}
    void registerRoutes(HttpRouter &router);

    // Title, description, site name and image of an HTML page: og: properties first, then
    // <title> and <meta name="description">. Relative image addresses are resolved against pageUrl.
    static QJsonObject previewFromHtml(const QByteArray &html, const QUrl &pageUrl);

private:
    HttpResponse pins(HttpRequest &request);
    HttpResponse pin(HttpRequest &request);
    HttpResponse unpin(HttpRequest &request);
    HttpResponse report(HttpRequest &request);
    HttpResponse resolvePreview(HttpRequest &request);
    HttpResponse setPinned(HttpRequest &request, bool pinned);

    Services &m_services;
};

} // namespace velmora::devserver
