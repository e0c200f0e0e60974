/*
 * Sends JSON requests to the service and delivers the answers as futures. request() wraps each
 * call in a shared Call, waits for the session's valid access token when a session is set, then
 * start() sends it and finish() settles it. After a 401, finish() asks the session for one refresh
 * and resends the same Call; a platform-wide ban signs the account out. sendPlain() bypasses the
 * session, token and retry entirely. parseReply() is the one rule both paths use to turn a reply
 * into a value or an ApiError.
 */
#include "api/ApiClient.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QLoggingCategory>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPromise>

Q_LOGGING_CATEGORY(lcApi, "velmora.api")

namespace velmora::core {

namespace {

QByteArray verbName(HttpVerb verb)
{
    switch (verb) {
    case HttpVerb::Get:
        return "GET";
    case HttpVerb::Post:
        return "POST";
    case HttpVerb::Put:
        return "PUT";
    case HttpVerb::Patch:
        return "PATCH";
    case HttpVerb::Delete:
        return "DELETE";
    }
    // Only reached for a value outside the enumerators.
    return "GET";
}

QNetworkReply* sendRequest(QNetworkAccessManager* network, HttpVerb verb, const QUrl& url, const QJsonValue& body,
                           const QString& bearer)
{
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    request.setRawHeader("Accept", "application/json");
    if (!bearer.isEmpty())
        request.setRawHeader("Authorization", "Bearer " + bearer.toUtf8());
    QByteArray payload;
    // With an undefined body no payload is sent. Any body other than an object or array is sent as
    // the literal null.
    if (!body.isUndefined()) {
        payload = body.isObject()  ? QJsonDocument(body.toObject()).toJson(QJsonDocument::Compact)
                  : body.isArray() ? QJsonDocument(body.toArray()).toJson(QJsonDocument::Compact)
                                   : QByteArray("null");
    }
    // GET uses get(); every other verb, POST included, goes through sendCustomRequest with its
    // name.
    if (verb == HttpVerb::Get)
        return network->get(request);
    return network->sendCustomRequest(request, verbName(verb), payload);
}

// A ban that holds on every server of the platform, recognised by the service's message in either
// of its languages.
bool isPlatformBan(const ApiError& error)
{
    const QString message = error.message();
    // Both the 403 status and one of the two phrases are needed; a 403 with other text stays an
    // ordinary error.
    return error.status() == 403
           && (message.contains(QLatin1String("platform-wide")) || message.contains(QLatin1String("platform genelinde")));
}

} // namespace

QJsonValue parseReply(QNetworkReply* reply, std::optional<ApiError>& error)
{
    const QVariant statusAttribute = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const QByteArray data = reply->readAll();
    // No HTTP status means no answer arrived at all, so this is reported as unreachable rather
    // than as a status.
    if (!statusAttribute.isValid()) {
        error = ApiError::unreachable(reply->errorString());
        return {};
    }
    const int status = statusAttribute.toInt();
    QJsonParseError parseError{};
    const QJsonDocument document = QJsonDocument::fromJson(data, &parseError);
    // The error body's object is taken as is: a non-JSON body gives an empty object, not a parse
    // failure.
    if (status < 200 || status > 299) {
        error = ApiError(status, document.object(), false, reply->errorString());
        return {};
    }
    // An empty successful body, such as one from a 204, resolves to JSON null instead of failing
    // to parse.
    if (data.trimmed().isEmpty())
        return QJsonValue(QJsonValue::Null);
    if (parseError.error != QJsonParseError::NoError) {
        error = ApiError(status, {}, false, QStringLiteral("answer is not JSON: %1").arg(parseError.errorString()));
        return {};
    }
    return document.isArray() ? QJsonValue(document.array()) : QJsonValue(document.object());
}

struct ApiClient::Call {
    HttpVerb verb;
    QUrl url;
    QJsonValue body;
    bool retried = false;
    QPromise<QJsonValue> promise;
};

ApiClient::ApiClient(QUrl apiOrigin, QNetworkAccessManager* network, QObject* parent)
    : QObject(parent)
    , m_baseUrl(apiOrigin.resolved(QUrl(QStringLiteral("/api"))))
    , m_network(network)
{
}

QUrl ApiClient::urlFor(const QString& path, const QueryItems& query) const
{
    // The path is appended to the base path, so "/users/me" becomes <origin>/api/users/me. Query
    // items whose value is empty are left out.
    QUrl url = m_baseUrl;
    url.setPath(m_baseUrl.path() + path);
    QUrlQuery urlQuery;
    for (const auto& [name, value] : query)
        if (value)
            urlQuery.addQueryItem(name, QString::fromLatin1(QUrl::toPercentEncoding(*value)));
    if (!urlQuery.isEmpty())
        url.setQuery(urlQuery);
    return url;
}

QFuture<QJsonValue> ApiClient::request(HttpVerb verb, const QString& path, const QJsonValue& body,
                                       const QueryItems& query)
{
    // The Call is shared by every continuation, so its promise and retried flag live until the
    // last one runs.
    auto call = std::make_shared<Call>(Call{verb, urlFor(path, query), body, false, {}});
    call->promise.start();
    QFuture<QJsonValue> future = call->promise.future();
    if (!m_session) {
        start(call, {});
        return future;
    }
    // The send waits for a token that stays valid for at least kTokenMarginSeconds more.
    m_session->validAccessToken(kTokenMarginSeconds).then(this, [this, call](const QString& token) {
        start(call, token);
    });
    return future;
}

void ApiClient::start(std::shared_ptr<Call> call, const QString& token)
{
    QNetworkReply* reply = sendRequest(m_network, call->verb, call->url, call->body, token);
    connect(reply, &QNetworkReply::finished, this, [this, call, reply] { finish(call, reply); });
}

void ApiClient::finish(std::shared_ptr<Call> call, QNetworkReply* reply)
{
    // The reply is deleted later, not at once, because this runs inside its own finished signal.
    reply->deleteLater();
    std::optional<ApiError> error;
    const QJsonValue answer = parseReply(reply, error);
    if (!error) {
        call->promise.addResult(answer);
        call->promise.finish();
        return;
    }

    // One refresh and one resend after a 401; never for the refresh request itself.
    if (error->status() == 401 && !call->retried && m_session
        && !call->url.path().contains(QLatin1String("/auth/refresh"))) {
        call->retried = true;
        m_session->refreshForRetry().then(this, [this, call](const QString& token) {
            if (!token.isEmpty()) {
                start(call, token);
                return;
            }
            // The session is over: sign out; the caller gets no answer.
            qCInfo(lcApi) << "[app] refresh failed after 401, signing out";
            m_session->forceSignOut();
            // The future ends canceled, with no result and no exception.
            call->promise.future().cancel();
            call->promise.finish();
        });
        return;
    }
    // After a platform ban the account is signed out, and the caller still receives the error.
    if (m_session && isPlatformBan(*error))
        m_session->signOutBannedAccount();
    call->promise.setException(*error);
    call->promise.finish();
}

QFuture<QJsonValue> ApiClient::sendPlain(HttpVerb verb, const QUrl& url, const QJsonValue& body, const QString& bearer)
{
    // The lambda holds the promise through the shared pointer, which keeps it alive until the
    // reply finishes.
    auto promise = std::make_shared<QPromise<QJsonValue>>();
    promise->start();
    QNetworkReply* reply = sendRequest(m_network, verb, url, body, bearer);
    connect(reply, &QNetworkReply::finished, this, [promise, reply] {
        reply->deleteLater();
        std::optional<ApiError> error;
        const QJsonValue answer = parseReply(reply, error);
        if (error)
            promise->setException(*error);
        else
            promise->addResult(answer);
        promise->finish();
    });
    return promise->future();
}

} // namespace velmora::core
