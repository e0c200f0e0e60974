#pragma once

#include "api/ApiClient.h"
#include "session/User.h"

#include <QFuture>
#include <QPromise>
#include <QObject>

#include <functional>
#include <optional>

namespace velmora::core {

class AuthStore;
class CredentialStore;
class LocalStorage;
class SessionStorage;

// The signed-in session: the token pair in the credential store and the user under `user` in local
// storage; tokens checked against a validity margin before use; one shared refresh at a time; and
// the three ways a session ends (sign-out in place, forced sign-out, the platform-wide ban).
class Session : public QObject, public ApiSession {
    Q_OBJECT

public:
    static inline const QString kAccessTokenKey = QStringLiteral("accessToken");
    static inline const QString kRefreshTokenKey = QStringLiteral("refreshToken");
    static inline const QString kUserKey = QStringLiteral("user");
    static inline const QString kVoiceResumeKey = QStringLiteral("velmora.voice.resume");

    // Seconds a token must still be valid before it is used.
    static constexpr int kDefaultMarginSeconds = 60;
    static constexpr int kHubMarginSeconds = 60;
    static constexpr int kHubRestartMarginSeconds = 30;

    Session(LocalStorage& local, CredentialStore& credentials, SessionStorage& sessionStorage, AuthStore& auth,
            ApiClient& api, QObject* parent = nullptr);

    // Seconds since the epoch; tests replace it.
    void setClock(std::function<qint64()> now) { m_now = std::move(now); }

    // Tokens an earlier client left in local storage move into the credential store.
    void migrateTokensFromLocalStorage();
    // Marks the user signed in from storage alone (both `user` and the access token present and the
    // user readable). Nothing is asked of the service.
    bool initFromStorage();

    QString storedAccessToken() const;
    QString storedRefreshToken() const;

    // The stored access token when it stays valid for the margin; otherwise a refreshed one; empty
    // when there is no token or the refresh failed.
    QFuture<QString> getValidAccessToken(bool forceRefresh = false, int minValiditySeconds = kDefaultMarginSeconds,
                                         bool restartRealtime = false);
    // One refresh at a time; callers during a refresh share its outcome. Nothing on failure.
    QFuture<std::optional<TokenPair>> refreshSession(bool restartRealtime = false);

    // Stores a new pair and marks the user signed in (sign-in, registration, handoff). A refresh
    // still out for an earlier session is dropped when it answers.
    void setAuth(const TokenPair& pair);
    void updateUser(const QJsonObject& partial);
    void clearSession();
    // Sign-out in place, in order: leave voice and stop the hub (before-clear steps), clear the
    // session, reset every store (reset steps), then signed out. Nothing is sent to the service.
    void logout();

    // Hooks the realtime and voice layers install.
    void setRealtimeHooks(std::function<void()> restart, std::function<void()> stop);
    void addSignOutStep(std::function<void()> step) { m_signOutSteps.push_back(std::move(step)); }
    void addResetStep(std::function<void()> step) { m_resetSteps.push_back(std::move(step)); }

    // ApiSession
    QFuture<QString> validAccessToken(int minValiditySeconds) override;
    QFuture<QString> refreshForRetry() override;
    void forceSignOut() override;
    void signOutBannedAccount() override;

    int refreshCount() const { return m_refreshCount; }

Q_SIGNALS:
    // The client must be rebuilt from scratch (the equivalent of reloading the page).
    void reloadRequested();

private:
    // One refresh on the wire and everyone waiting for it; `epoch` is the session it belongs to.
    struct RefreshFlight {
        quint64 epoch = 0;
        std::vector<std::shared_ptr<QPromise<std::optional<TokenPair>>>> waiters;
    };
    void stopRealtime();
    // A sign-in or a cleared session starts a new epoch: what is in flight belongs to the old one.
    void beginEpoch();
    // The three storage keys, then the signed-in user.
    void storeSession(const TokenPair& pair);

    LocalStorage& m_local;
    CredentialStore& m_credentials;
    SessionStorage& m_sessionStorage;
    AuthStore& m_auth;
    ApiClient& m_api;
    std::function<qint64()> m_now;
    quint64 m_epoch = 0;
    // The refresh in flight for the current session; none when no refresh runs.
    std::shared_ptr<RefreshFlight> m_refresh;
    bool m_restartRealtimeRequested = false;
    std::function<void()> m_restartRealtime;
    std::function<void()> m_stopRealtime;
    std::vector<std::function<void()>> m_signOutSteps;
    std::vector<std::function<void()>> m_resetSteps;
    int m_refreshCount = 0;
};

} // namespace velmora::core
