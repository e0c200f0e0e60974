#pragma once

#include "HttpRouter.h"
#include "Services.h"

#include <QNetworkAccessManager>

#include <functional>
#include <optional>

namespace velmora::devserver {

// What members do to single messages besides writing them: pin and unpin (ManageMessages), list a
// channel's pins, search a channel's messages by words, report someone else's message once; and
// link previews of pages on this machine.
class MessageActionEndpoints
{
public:
    explicit MessageActionEndpoints(Services &services);
    void registerRoutes(HttpRouter &router);

    // At most this much of a page is read for a preview; the head of a page carries what a
    // preview shows.
    static constexpr qint64 kMaxPageBytes = 512 * 1024;

    // Title, description, site name and image of an HTML page: og: properties first, then
    // <title> and <meta name="description">. Relative image addresses are resolved against pageUrl.
    static QJsonObject previewFromHtml(const QByteArray &html, const QUrl &pageUrl);

    // Search: queries shorter than this are refused; pages of this many messages, newest first,
    // with the cursor of the next page when there is one.
    static constexpr int kMinSearchLength = 3;
    static constexpr int kSearchPageSize = 25;
    // The full-text expression for a query: every word as a quoted prefix term.
    static QString searchExpression(const QString &query);

private:
    HttpResponse pins(HttpRequest &request);
    HttpResponse search(HttpRequest &request);
    HttpResponse pin(HttpRequest &request);
    HttpResponse unpin(HttpRequest &request);
    HttpResponse report(HttpRequest &request);
    HttpResponse resolvePreview(HttpRequest &request);
    HttpResponse setPinned(HttpRequest &request, bool pinned);
    // GETs a loopback page on the event loop and calls done with its body (first kMaxPageBytes)
    // when the answer was 200, or with nothing (other status, error, time-out).
    void fetchLoopbackPage(const QUrl &url, std::function<void(std::optional<QByteArray>)> done);

    Services &m_services;
    QNetworkAccessManager m_network;
};

} // namespace velmora::devserver
