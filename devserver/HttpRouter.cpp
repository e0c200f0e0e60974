/*
 * Parses request bodies as JSON, builds JSON responses, and picks the route for a request. add()
 * splits each pattern once and counts its literal segments. match() tries every route, binds the
 * placeholders, and keeps the fitting route with the most literals.
 */
#include "HttpRouter.h"

#include "ApiError.h"

#include <QJsonArray>
#include <QJsonParseError>

namespace velmora::devserver {

QJsonObject HttpRequest::jsonBody() const
{
    // A body of only whitespace also counts as empty, so it gives an empty object, not a parse
    // error.
    if (body.trimmed().isEmpty())
        return {};
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError)
        throw ApiError::invalidRequest(QStringLiteral("The request body is not valid JSON: %1 at offset %2.")
                                           .arg(error.errorString())
                                           .arg(error.offset));
    if (!document.isObject())
        throw ApiError::invalidRequest(QStringLiteral("The request body must be a JSON object."));
    return document.object();
}

HttpResponse HttpResponse::json(const QJsonDocument &document, int status)
{
    return HttpResponse{status, QByteArrayLiteral("application/json; charset=utf-8"),
                        document.toJson(QJsonDocument::Compact), {}, {}};
}

HttpResponse HttpResponse::json(const QJsonArray &array, int status)
{
    return json(QJsonDocument(array), status);
}

void HttpRouter::add(const QByteArray &method, const QString &pattern, Access access, Handler handler)
{
    // Empty segments are dropped, so "/a//b/" and "a/b" both give two segments; match() splits
    // request paths the same way.
    const QStringList segments = pattern.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    int literals = 0;
    for (const QString &segment : segments)
        literals += segment.startsWith(QLatin1Char('{')) ? 0 : 1;
    m_routes.append(Route{method, segments, access, std::move(handler), literals});
}

HttpRouter::Match HttpRouter::match(HttpRequest &request) const
{
    const QStringList segments = request.path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    Match best;
    int bestLiterals = -1;
    QHash<QString, QString> bestParams;
    for (const Route &route : m_routes) {
        if (route.segments.size() != segments.size())
            continue;
        QHash<QString, QString> params;
        bool matches = true;
        for (int i = 0; i < segments.size() && matches; ++i) {
            const QString &expected = route.segments.at(i);
            if (expected.startsWith(QLatin1Char('{')))
                params.insert(expected.mid(1, expected.size() - 2), segments.at(i));
            else
                matches = expected == segments.at(i);
        }
        if (!matches)
            continue;
        // The path fits but the method does not. The route is skipped, yet pathKnown stays true
        // even when another route with the right method is chosen.
        if (route.method != request.method) {
            best.pathKnown = true;
            continue;
        }
        // Strict greater-than keeps the first added route on a tie. Example: /channels/categories
        // has 2 literals and /channels/{channelId} has 1, so a request for /channels/categories
        // takes the first.
        if (route.literalCount > bestLiterals) {
            bestLiterals = route.literalCount;
            best.handler = &route.handler;
            best.access = route.access;
            bestParams = params;
        }
    }
    if (best.handler)
        request.params = bestParams;
    return best;
}

} // namespace velmora::devserver
