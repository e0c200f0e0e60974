#pragma once

#include <QByteArray>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrlQuery>

#include <functional>
#include <optional>

namespace velmora::devserver {

// One parsed HTTP request as the endpoints see it.
struct HttpRequest
{
    QByteArray method;          // upper case: GET, POST, ...
    QString path;               // decoded path, without the query
    QUrlQuery query;
    QHash<QByteArray, QByteArray> headers; // names lower-cased
    QByteArray body;
    QHash<QString, QString> params;        // {name} placeholders of the matched route
    QString userId;                        // set for authenticated routes

    QString param(const QString &name) const { return params.value(name); }
    QByteArray header(const QByteArray &lowerName) const { return headers.value(lowerName); }
    // The body as a JSON object; throws the bad-request error when it is not one. An empty body
    // counts as an empty object (DELETE and some POSTs carry none).
    QJsonObject jsonBody() const;
};

struct HttpResponse
{
    int status = 200;
    QByteArray contentType;
    QByteArray body;
    QList<QPair<QByteArray, QByteArray>> headers;

    static HttpResponse json(const QJsonDocument &document, int status = 200);
    static HttpResponse json(const QJsonObject &object, int status = 200) { return json(QJsonDocument(object), status); }
    static HttpResponse json(const QJsonArray &array, int status = 200);
    static HttpResponse noContent() { return HttpResponse{204, {}, {}, {}}; }
};

// Path routing with {placeholders}. Literal segments win over placeholders, so
// /channels/categories and /channels/{channelId} can live side by side.
class HttpRouter
{
public:
    enum class Access { Public, Authenticated };
    using Handler = std::function<HttpResponse(HttpRequest &)>;

    void add(const QByteArray &method, const QString &pattern, Access access, Handler handler);

    struct Match
    {
        const Handler *handler = nullptr;
        Access access = Access::Public;
        bool pathKnown = false; // some route has this path, with another method
    };
    Match match(HttpRequest &request) const;

private:
    struct Route
    {
        QByteArray method;
        QStringList segments;
        Access access;
        Handler handler;
        int literalCount;
    };
    QList<Route> m_routes;
};

} // namespace velmora::devserver
