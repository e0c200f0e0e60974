#pragma once

#include "api/ApiError.h"

#include <QFuture>
#include <QJsonValue>
#include <QObject>
#include <QUrl>
#include <QUrlQuery>

#include <optional>

class QNetworkAccessManager;
class QNetworkReply;

namespace velmora::core {

// What the API client needs from the session: a token valid for a margin, one shared refresh
// after a 401, and the two ways a session ends from the outside.
class ApiSession {
public:
    virtual ~ApiSession() = default;
    // Resolves to the access token, or an empty string when there is none (the request then goes
    // without a bearer header).
    virtual QFuture<QString> validAccessToken(int minValiditySeconds) = 0;
    // Refreshes (joining a refresh in flight) and asks for the realtime hub to restart; resolves to
    // the new access token, or an empty string when the refresh failed.
    virtual QFuture<QString> refreshForRetry() = 0;
    virtual void forceSignOut() = 0;
    virtual void signOutBannedAccount() = 0;
};

enum class HttpVerb { Get, Post, Put, Patch, Delete };

// Query values that are absent (nullopt) are left out of the query string.
using QueryItems = QList<std::pair<QString, std::optional<QString>>>;

// The one HTTP client of the service's REST API ("{origin}/api"): JSON bodies, the bearer token with
// a 45 s margin, one shared refresh and one resend after a 401, the platform-wide ban on 403.
// Every call resolves to the parsed JSON answer (null for an empty body) or fails with ApiError.
class ApiClient : public QObject {
    Q_OBJECT

public:
    static constexpr int kTokenMarginSeconds = 45;

    ApiClient(QUrl apiOrigin, QNetworkAccessManager* network, QObject* parent = nullptr);

    void setSession(ApiSession* session) { m_session = session; }
    QUrl baseUrl() const { return m_baseUrl; }
    QNetworkAccessManager* network() const { return m_network; }

    QFuture<QJsonValue> request(HttpVerb verb, const QString& path, const QJsonValue& body = QJsonValue::Undefined,
                                const QueryItems& query = {});

    QFuture<QJsonValue> get(const QString& path, const QueryItems& query = {})
    {
        return request(HttpVerb::Get, path, QJsonValue::Undefined, query);
    }
    QFuture<QJsonValue> post(const QString& path, const QJsonValue& body = QJsonObject{})
    {
        return request(HttpVerb::Post, path, body);
    }
    QFuture<QJsonValue> put(const QString& path, const QJsonValue& body = QJsonObject{})
    {
        return request(HttpVerb::Put, path, body);
    }
    QFuture<QJsonValue> patch(const QString& path, const QJsonValue& body) { return request(HttpVerb::Patch, path, body); }
    QFuture<QJsonValue> del(const QString& path, const QJsonValue& body = QJsonValue::Undefined)
    {
        return request(HttpVerb::Delete, path, body);
    }

    // Sends once, with no interceptors (used for the refresh itself). Resolves to the JSON answer
    // or fails with ApiError.
    QFuture<QJsonValue> sendPlain(HttpVerb verb, const QUrl& url, const QJsonValue& body, const QString& bearer = {});

    QUrl urlFor(const QString& path, const QueryItems& query = {}) const;

private:
    struct Call;
    void start(std::shared_ptr<Call> call, const QString& token);
    void finish(std::shared_ptr<Call> call, QNetworkReply* reply);

    QUrl m_baseUrl;
    QNetworkAccessManager* m_network;
    ApiSession* m_session = nullptr;
};

// Turns a finished reply into the JSON answer or an ApiError. Shared by the API client and the
// session's own refresh request.
QJsonValue parseReply(QNetworkReply* reply, std::optional<ApiError>& error);

} // namespace velmora::core
