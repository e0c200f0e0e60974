/*
 * Keeps the session tokens in the credential store, the user record in local storage and the
 * signed-in state in AuthStore. It hands out access tokens, refreshing through ApiClient when one
 * nears expiry. Concurrent refreshes share one RefreshFlight: the first call sends the request,
 * and later calls add their own promise to its waiters, all settled with one outcome. m_epoch
 * counts sessions; setAuth and clearSession advance it through beginEpoch, so an answer for an
 * older epoch is dropped, not stored. The sign-out paths run the stop hook and the registered
 * steps around clearSession.
 */
#include "session/Session.h"

#include "session/AuthStore.h"
#include "session/CredentialStore.h"
#include "storage/LocalStorage.h"
#include "storage/SessionStorage.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QLoggingCategory>
#include <QPromise>

Q_LOGGING_CATEGORY(lcSession, "velmora.session")

namespace velmora::core {

Session::Session(LocalStorage& local, CredentialStore& credentials, SessionStorage& sessionStorage, AuthStore& auth,
                 ApiClient& api, QObject* parent)
    : QObject(parent)
    , m_local(local)
    , m_credentials(credentials)
    , m_sessionStorage(sessionStorage)
    , m_auth(auth)
    , m_api(api)
    , m_now([] { return QDateTime::currentSecsSinceEpoch(); })
{
}

void Session::migrateTokensFromLocalStorage()
{
    // A token is moved only if present; a blank one is removed from local storage without being
    // written.
    for (const QString& key : {kAccessTokenKey, kRefreshTokenKey}) {
        const std::optional<QString> value = m_local.getItem(key);
        if (!value)
            continue;
        if (!value->trimmed().isEmpty())
            m_credentials.setValue(key, value->trimmed());
        // Removed without waiting for the credential write to finish.
        m_local.removeItem(key);
        qCInfo(lcSession) << "[app] moved a session token from local storage into the credential store";
    }
}

QString Session::storedAccessToken() const { return m_credentials.value(kAccessTokenKey); }
QString Session::storedRefreshToken() const { return m_credentials.value(kRefreshTokenKey); }

bool Session::initFromStorage()
{
    const std::optional<QString> userJson = m_local.getItem(kUserKey);
    // The refresh token is not checked here.
    if (!userJson || storedAccessToken().isEmpty())
        return false;
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(userJson->toUtf8(), &error);
    // The decision rests on the document being an object, so valid JSON that is an array also
    // fails.
    if (!document.isObject()) {
        // An unreadable user record counts as no session at all.
        qCWarning(lcSession) << "[app] stored user record is unreadable; signing in again is required";
        return false;
    }
    m_auth.setSignedIn(User::fromJson(document.object()));
    return true;
}

QFuture<QString> Session::getValidAccessToken(bool forceRefresh, int minValiditySeconds, bool restartRealtime)
{
    const QString token = storedAccessToken();
    if (token.isEmpty())
        return QtFuture::makeReadyFuture(QString());
    if (!forceRefresh) {
        const std::optional<qint64> expiry = tokenExpiry(token);
        // A token whose expiry cannot be read is used as is; otherwise it must outlive the margin
        // strictly. With expiry 1000 and a margin of 60, it is used at time 939 (61 left) but
        // refreshed at 940 (60 left).
        if (!expiry || *expiry - m_now() > minValiditySeconds)
            return QtFuture::makeReadyFuture(token);
    }
    return refreshSession(restartRealtime).then(this, [](const std::optional<TokenPair>& pair) {
        return pair ? pair->accessToken : QString();
    });
}

QFuture<std::optional<TokenPair>> Session::refreshSession(bool restartRealtime)
{
    const QString refreshToken = storedRefreshToken();
    // With no refresh token the call resolves empty at once: no request, and refreshCount is
    // unchanged.
    if (refreshToken.isEmpty())
        return QtFuture::makeReadyFuture(std::optional<TokenPair>());
    // The flag outlives this call: whoever joins the refresh in flight still gets the restart.
    if (restartRealtime)
        m_restartRealtimeRequested = true;

    // A QFuture carries one continuation only, so every caller waits on a promise of its own and
    // the one refresh in flight fulfils them all.
    auto waiter = std::make_shared<QPromise<std::optional<TokenPair>>>();
    waiter->start();
    // A caller joining a flight already set the restart flag above, so its restart request still
    // takes effect.
    if (m_refresh) {
        m_refresh->waiters.push_back(waiter);
        return waiter->future();
    }
    auto flight = std::make_shared<RefreshFlight>();
    // The epoch is recorded so the answer can be checked against the session the request was sent
    // for.
    flight->epoch = m_epoch;
    flight->waiters.push_back(waiter);
    m_refresh = flight;

    ++m_refreshCount;
    // Clears m_refresh only if it still points to this flight, since beginEpoch may have reset it
    // and a newer flight may have started. std::exchange empties the waiter list, so a second
    // settle finishes nobody twice.
    auto settle = [this, flight](const std::optional<TokenPair>& outcome) {
        if (m_refresh == flight)
            m_refresh.reset();
        for (const auto& promise : std::exchange(flight->waiters, {})) {
            promise->addResult(outcome);
            promise->finish();
        }
    };
    m_api.sendPlain(HttpVerb::Post, m_api.urlFor(QStringLiteral("/auth/refresh")),
                    QJsonObject{{QStringLiteral("token"), refreshToken}})
        .then(this,
              [this, flight, settle](const QJsonValue& answer) {
                  if (flight->epoch != m_epoch) {
                      // The user signed out (or someone else signed in) while the refresh was
                      // out: storing its pair would sign the old session in again.
                      qCInfo(lcSession) << "[app] a refresh answered after its session ended; its tokens are dropped";
                      settle(std::nullopt);
                      return;
                  }
                  const std::optional<TokenPair> pair = TokenPair::fromJson(answer.toObject());
                  if (!pair) {
                      // Clears the restart request so a later refresh does not restart the
                      // realtime layer on behalf of this failed one.
                      m_restartRealtimeRequested = false;
                      settle(std::nullopt);
                      return;
                  }
                  storeSession(*pair);
                  // Reading and clearing the flag together gives all joined callers a single
                  // restart. The restart runs after the new tokens are stored.
                  const bool restart = std::exchange(m_restartRealtimeRequested, false);
                  if (restart && m_restartRealtime)
                      m_restartRealtime();
                  settle(pair);
              })
        .onFailed(this, [this, flight, settle](const ApiError& error) {
            // After a new epoch the flag belongs to the new session and is left alone.
            if (flight->epoch == m_epoch)
                m_restartRealtimeRequested = false;
            qCInfo(lcSession) << "[app] session refresh refused, status" << error.status();
            settle(std::nullopt);
        })
        .onFailed(this, [this, flight, settle] {
            if (flight->epoch == m_epoch)
                m_restartRealtimeRequested = false;
            settle(std::nullopt);
        });
    return waiter->future();
}

void Session::beginEpoch()
{
    ++m_epoch;
    // Detaches the old flight without settling it; its waiters are still settled when its answer
    // arrives, and they get nothing because the epoch differs.
    m_refresh.reset();
    m_restartRealtimeRequested = false;
}

void Session::setAuth(const TokenPair& pair)
{
    // The epoch advances first, so an older refresh answering later cannot overwrite these tokens.
    beginEpoch();
    storeSession(pair);
}

void Session::storeSession(const TokenPair& pair)
{
    m_credentials.setValue(kAccessTokenKey, pair.accessToken);
    m_credentials.setValue(kRefreshTokenKey, pair.refreshToken);
    // Stored as compact JSON, the form initFromStorage reads back.
    m_local.setItem(kUserKey, QString::fromUtf8(QJsonDocument(pair.user.toJson()).toJson(QJsonDocument::Compact)));
    m_auth.setSignedIn(pair.user);
}

void Session::updateUser(const QJsonObject& partial)
{
    // This check also guards the dereference of m_auth.user() when the record is rewritten below.
    if (!m_auth.user())
        return;
    m_auth.mergeUser(partial);
    m_local.setItem(kUserKey, QString::fromUtf8(QJsonDocument(m_auth.user()->toJson()).toJson(QJsonDocument::Compact)));
}

void Session::clearSession()
{
    // AuthStore is left as is: logout signs out afterwards, and forceSignOut asks for a reload
    // instead.
    beginEpoch();
    m_credentials.remove(kAccessTokenKey);
    m_credentials.remove(kRefreshTokenKey);
    m_local.removeItem(kUserKey);
    m_sessionStorage.removeItem(kVoiceResumeKey);
}

void Session::logout()
{
    for (const auto& step : m_signOutSteps)
        step();
    stopRealtime();
    clearSession();
    for (const auto& step : m_resetSteps)
        step();
    // The signed-out state comes last, after every reset step has run.
    m_auth.setSignedOut();
}

void Session::setRealtimeHooks(std::function<void()> restart, std::function<void()> stop)
{
    m_restartRealtime = std::move(restart);
    m_stopRealtime = std::move(stop);
}

void Session::stopRealtime()
{
    if (m_stopRealtime)
        m_stopRealtime();
}

QFuture<QString> Session::validAccessToken(int minValiditySeconds)
{
    return getValidAccessToken(false, minValiditySeconds, false);
}

QFuture<QString> Session::refreshForRetry()
{
    // A request of a session that ended while it waited gets no answer at all: neither the next
    // session's token nor a forced sign-out of the next session.
    auto promise = std::make_shared<QPromise<QString>>();
    promise->start();
    const quint64 epoch = m_epoch;
    // Asks for a realtime restart along with the refresh.
    refreshSession(true).then(this, [this, promise, epoch](const std::optional<TokenPair>& pair) {
        if (epoch != m_epoch) {
            // Cancelled then finished, the future carries no result, so the caller gets no token
            // at all from a session that has ended.
            promise->future().cancel();
        } else {
            promise->addResult(pair ? pair->accessToken : QString());
        }
        promise->finish();
    });
    return promise->future();
}

void Session::forceSignOut()
{
    stopRealtime();
    clearSession();
    // Emitted after the storage is cleared, so the rebuilt client finds no session to restore.
    Q_EMIT reloadRequested();
}

void Session::signOutBannedAccount()
{
    qCInfo(lcSession) << "[app] account banned platform-wide; signing out";
    forceSignOut();
}

} // namespace velmora::core
