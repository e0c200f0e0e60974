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
#include <memory>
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

class DeferredResponse;

struct HttpResponse
{
    int status = 200;
    QByteArray contentType;
    QByteArray body;
    QList<QPair<QByteArray, QByteArray>> headers;
    // Set when the handler answers later (it waits on the network): the rest is unused and the
    // server writes what the handler passes to deferred->finish().
    std::shared_ptr<DeferredResponse> deferred;

    static HttpResponse json(const QJsonDocument &document, int status = 200);
    static HttpResponse json(const QJsonObject &object, int status = 200) { return json(QJsonDocument(object), status); }
    static HttpResponse json(const QJsonArray &array, int status = 200);
    static HttpResponse noContent() { return HttpResponse{204, {}, {}, {}, {}}; }
    static HttpResponse later(std::shared_ptr<DeferredResponse> deferred)
    {
        HttpResponse response;
        response.deferred = std::move(deferred);
        return response;
    }
};

// An answer given after the handler returned, so that waiting for it never holds the event loop.
// The handler keeps it (shared) until it calls finish() once; later calls are ignored.
class DeferredResponse
{
public:
    void finish(HttpResponse response)
    {
        if (m_finished)
            return;
        m_finished = true;
        if (m_deliver)
            m_deliver(std::move(response));
        else
            m_early = std::move(response);
    }
    bool isFinished() const { return m_finished; }

    // For the server: where the answer goes (at once, when it is already there).
    void deliverTo(std::function<void(HttpResponse)> deliver)
    {
        m_deliver = std::move(deliver);
        if (m_early) {
            HttpResponse response = std::move(*m_early);
            m_early.reset();
            m_deliver(std::move(response));
        }
    }

private:
    std::function<void(HttpResponse)> m_deliver;
    std::optional<HttpResponse> m_early;
    bool m_finished = false;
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
