/*
 * Sends one HTTP request that carries the session's bearer token and resolves to the status code.
 * authorizedFetch first asks the session for a token valid for at least minValiditySeconds and
 * sends through sendOnce. On a 401 it forces one token refresh and resends. Every continuation
 * uses the session as its context object, so each runs on the session's thread.
 */
#include "realtime/AuthorizedFetch.h"

#include "session/Session.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPromise>

namespace velmora::core {

namespace {

// Resolves to the reply's HTTP status attribute, which converts to 0 when no HTTP answer arrived,
// for example on a connection error. An undefined body sends an empty payload with no content
// type.
QFuture<int> sendOnce(QNetworkAccessManager* network, const QByteArray& verb, const QUrl& url, const QJsonValue& body,
                      const QString& token)
{
    QNetworkRequest request(url);
    request.setRawHeader("Authorization", "Bearer " + token.toUtf8());
    QByteArray payload;
    if (!body.isUndefined()) {
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
        payload = body.isObject() ? QJsonDocument(body.toObject()).toJson(QJsonDocument::Compact)
                                  : QJsonDocument(body.toArray()).toJson(QJsonDocument::Compact);
    }
    // The promise is shared with the finished handler so it outlives this function. The reply is
    // only scheduled for deletion because it is still the sender while the handler runs.
    auto promise = std::make_shared<QPromise<int>>();
    promise->start();
    QNetworkReply* reply = network->sendCustomRequest(request, verb, payload);
    QObject::connect(reply, &QNetworkReply::finished, reply, [reply, promise] {
        reply->deleteLater();
        promise->addResult(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt());
        promise->finish();
    });
    return promise->future();
}

} // namespace

QFuture<int> authorizedFetch(Session& session, QNetworkAccessManager* network, const QByteArray& verb, const QUrl& url,
                             const QJsonValue& body, AuthorizedFetchOptions options)
{
    // Each then() here yields a future of a future, hence the unwrap() after it. The first token
    // request does not force a refresh.
    return session.getValidAccessToken(false, options.minValiditySeconds)
        .then(&session,
              [&session, network, verb, url, body, options](const QString& token) {
                  if (token.isEmpty())
                      return QtFuture::makeReadyFuture(0);
                  return sendOnce(network, verb, url, body, token)
                      .then(&session, [&session, network, verb, url, body, options](int status) {
                          // Example: a 200 or a 403 is returned as is. Only a 401 with
                          // retryUnauthorized set goes on to a forced refresh with no minimum
                          // validity.
                          if (status != 401 || !options.retryUnauthorized)
                              return QtFuture::makeReadyFuture(status);
                          return session.getValidAccessToken(true, 0, options.restartRealtimeOnRefresh)
                              .then(&session, [network, verb, url, body, status](const QString& fresh) {
                                  // An empty refreshed token keeps the original 401 as the result.
                                  if (fresh.isEmpty())
                                      return QtFuture::makeReadyFuture(status);
                                  return sendOnce(network, verb, url, body, fresh);
                              })
                              .unwrap();
                      })
                      .unwrap();
              })
        .unwrap()
        // Qt 6.4 reads the result of a cancelled future in onFailed; answer cancellation first
        // (the client being torn down mid-request).
        .onCanceled([] { return 0; })
        .onFailed([] { return 0; });
}

} // namespace velmora::core
