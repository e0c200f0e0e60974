// What the local service makes of a request once the HTTP server has framed it: the request
// target decoded and split into path and query, the path routed through placeholders, the body
// read as a JSON object. Input: "METHOD TARGET" on the first line, the body after it.

#include "ApiError.h"
#include "FuzzSupport.h"
#include "HttpRouter.h"

#include <QUrl>

#include <cstdint>

using namespace velmora::devserver;

namespace {

const HttpRouter& router()
{
    static const HttpRouter routes = [] {
        HttpRouter r;
        const auto answer = [](HttpRequest&) { return HttpResponse::noContent(); };
        using A = HttpRouter::Access;
        r.add("GET", QStringLiteral("/channels/{channelId}/messages"), A::Authenticated, answer);
        r.add("PATCH", QStringLiteral("/channels/{channelId}/messages/{messageId}"), A::Authenticated, answer);
        r.add("GET", QStringLiteral("/channels/categories"), A::Authenticated, answer);
        r.add("GET", QStringLiteral("/channels/{channelId}"), A::Authenticated, answer);
        r.add("POST", QStringLiteral("/auth/login"), A::Public, answer);
        r.add("GET", QStringLiteral("/invites/{code}"), A::Public, answer);
        r.add("DELETE", QStringLiteral("/servers/{serverId}/members/{userId}"), A::Authenticated, answer);
        return r;
    }();
    return routes;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray input(reinterpret_cast<const char*>(data), qsizetype(size));
    const qsizetype newline = input.indexOf('\n');
    const QByteArray line = newline < 0 ? input : input.left(newline);
    const qsizetype space = line.indexOf(' ');
    HttpRequest request;
    request.method = space < 0 ? line : line.left(space);
    const QUrl url(QString::fromUtf8(space < 0 ? QByteArray("/") : line.mid(space + 1)));
    request.path = url.path(QUrl::FullyDecoded);
    request.query = QUrlQuery(url);
    request.body = newline < 0 ? QByteArray() : input.mid(newline + 1);

    const HttpRouter::Match match = router().match(request);
    if (match.handler) {
        for (auto it = request.params.cbegin(); it != request.params.cend(); ++it)
            FUZZ_CHECK(!it.value().isEmpty() && !it.value().contains(u'/'));
        HttpResponse response = (*match.handler)(request);
        FUZZ_CHECK(response.status == 204);
    }
    try {
        const QJsonObject body = request.jsonBody();
        FUZZ_CHECK(!request.body.trimmed().isEmpty() || body.isEmpty());
    } catch (const ApiError& error) {
        FUZZ_CHECK(error.status == 400);
    }
    (void)request.query.queryItemValue(QStringLiteral("before"), QUrl::FullyDecoded);
    return 0;
}
