#pragma once

#include <QByteArray>
#include <QFuture>
#include <QJsonValue>
#include <QUrl>

class QNetworkAccessManager;

namespace velmora::core {

class Session;

struct AuthorizedFetchOptions {
    int minValiditySeconds = 60;
    bool retryUnauthorized = true;
    bool restartRealtimeOnRefresh = true;
};

// A request outside the API client with the session's bearer token: no token, nothing is sent
// (status 0). A 401 is retried once with a forced refresh unless turned off; a refused refresh
// leaves the 401 as the answer and nothing else happens. Resolves to the HTTP status (0 when no
// answer came); never fails.
QFuture<int> authorizedFetch(Session& session, QNetworkAccessManager* network, const QByteArray& verb, const QUrl& url,
                             const QJsonValue& body = QJsonValue::Undefined, AuthorizedFetchOptions options = {});

} // namespace velmora::core
