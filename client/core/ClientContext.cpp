#include "ClientContext.h"

#include "BuildConfig.h"
#include "hub/Scheduler.h"
#include "realtime/AuthorizedFetch.h"
#include "session/CredentialStore.h"
#include "session/Session.h"
#include "session/SignInController.h"
#include "shell/ApplicationPage.h"
#include "shell/ErrorMessages.h"
#include "storage/LocalStorage.h"

#include <QLoggingCategory>
#include <QNetworkAccessManager>
#include <QPointer>

Q_LOGGING_CATEGORY(lcClient, "velmora.client")

namespace velmora::core {

ClientContext::ClientContext(ClientEnvironment environment, QObject* parent)
    : QObject(parent)
    , m_environment(std::move(environment))
    , m_localStorage(new LocalStorage(m_environment.localStoragePath.isEmpty() ? LocalStorage::defaultFilePath()
                                                                                : m_environment.localStoragePath,
                                      this))
    , m_credentials(new CredentialStore(m_environment.credentialService.isEmpty() ? BuildConfig::bundleIdentifier()
                                                                                   : m_environment.credentialService,
                                        this))
    , m_network(new QNetworkAccessManager(this))
    , m_apiClient(new ApiClient(m_environment.service.apiOrigin, m_network, this))
    , m_api(std::make_unique<ServiceApi>(*m_apiClient))
    , m_window(new WindowControls(m_environment.bridge, this))
    , m_i18n(new Localization(this))
    // Rehydrated synchronously, before anything renders.
    , m_settings(new SettingsStore(m_localStorage, this))
    , m_toasts(new ToastStore(this))
    , m_auth(new AuthStore(this))
    , m_workspace(new WorkspaceStore(this))
    , m_scheduler(m_environment.scheduler ? m_environment.scheduler : &SystemScheduler::instance())
    , m_connection(new ConnectionStore(this))
    , m_presenceStore(new PresenceStore(*m_localStorage, this))
    , m_profileModal(new ProfileModalStore(this))
    , m_startupPhase(new StartupPhase(this))
{
    Q_ASSERT(m_environment.sessionStorage);
    m_session = new Session(*m_localStorage, *m_credentials, *m_environment.sessionStorage, *m_auth, *m_apiClient, this);
    m_apiClient->setSession(m_session);
    m_signIn = new SignInController(this);
    m_page = new ApplicationPage(this);

    m_i18n->setPreference(m_settings->localePreference());
    connect(m_settings, &SettingsStore::localePreferenceChanged, this,
            [this] { m_i18n->setPreference(m_settings->localePreference()); });
    // With an updater the gate's check comes first: nothing of the stages shows before it.
    if (updaterAvailable())
        m_startupPhase->set({QStringLiteral("checking"), {}, m_i18n->translate(QStringLiteral("app.updater.startupChecking")),
                             std::nullopt, 0, std::nullopt});
    connect(m_session, &Session::reloadRequested, this, &ClientContext::reloadRequested);
    m_session->addResetStep([this] {
        m_workspace->reset();
        m_profileModal->reset();
    });
    setUpRealtime();
}

ClientContext::~ClientContext()
{
    // Children go in the reverse order of their creation, like members, and before the members
    // below them (the API facade, the event handlers) are destroyed: requests still open are
    // cancelled when the network manager goes, and whatever continuation still runs then finds the
    // objects created before it alive. Objects created later are gone, so their continuations do
    // not run at all.
    QList<QPointer<QObject>> children;
    for (QObject* child : this->children())
        children.append(child);
    for (auto it = children.crbegin(); it != children.crend(); ++it)
        delete it->data();
}

QString ClientContext::productName() const { return BuildConfig::productName(); }
QString ClientContext::version() const { return BuildConfig::version(); }

void ClientContext::startUp()
{
    if (std::exchange(m_startRequested, true))
        return;
    m_session->migrateTokensFromLocalStorage();
    m_credentials->load({Session::kAccessTokenKey, Session::kRefreshTokenKey}).then(this, [this] {
        // Tokens migrated just now are already in the cache, whatever the store answered.
        m_session->initFromStorage();
        if (m_startupGate)
            m_startupGate();
        m_started = true;
        Q_EMIT startedChanged();
    });
}

QString ClientContext::errorText(const std::exception_ptr& failure, const QString& fallbackKey,
                                 const QJsonObject& params) const
{
    try {
        std::rethrow_exception(failure);
    } catch (const ApiError& error) {
        return resolveErrorMessage(*m_i18n, &error, fallbackKey, params);
    } catch (...) {
        return resolveErrorMessage(*m_i18n, nullptr, fallbackKey, params);
    }
}

void ClientContext::toastError(const std::exception_ptr& failure, const QString& fallbackKey)
{
    m_toasts->error(errorText(failure, fallbackKey));
}

void ClientContext::setUpRealtime()
{
    m_realtimeHandlers = std::make_unique<RealtimeHandlers>();
    const QUrl usersMe = m_apiClient->urlFor(QStringLiteral("/users/me"));
    m_presence = new Presence({*m_presenceStore, *m_auth, *m_session, *m_connection, *m_api, *m_realtimeHandlers,
                               *m_toasts, *m_i18n,
                               [this, usersMe](const QString& status) {
                                   return authorizedFetch(*m_session, m_network, "PATCH", usersMe,
                                                          QJsonObject{{QStringLiteral("status"), status}});
                               }},
                              this);
    m_realtime = new RealtimeClient({*m_session, *m_auth, *m_connection, *m_presence, *m_realtimeHandlers, *m_toasts,
                                     *m_i18n, m_network, *m_scheduler,
                                     m_environment.service.apiOrigin.resolved(QUrl(QStringLiteral("/hubs/chat")))},
                                    this);
    m_connectionBanner = new ConnectionBanner(*m_connection, [this] { return m_realtime->restartSignalR(); }, this);

    // A refresh restarts the hub only when the page started it: before the page's bootstrap (or
    // after it left) there is nothing to restart, and the page starts it itself.
    m_session->setRealtimeHooks(
        [this] {
            if (m_realtime->isActive())
                m_realtime->restartSignalR();
        },
        [this] { m_realtime->stopSignalR(); });
    m_session->addResetStep([this] {
        m_presenceStore->reset();
        m_connection->reset();
    });
    m_page->hooks().startRealtime = [this] { return m_realtime->startSignalR(); };
    m_page->hooks().stopRealtime = [this] { m_realtime->stopSignalR(); };
}

void ClientContext::logout() { m_session->logout(); }

void ClientContext::setView(const QString& slot, const QUrl& url)
{
    if (url.isEmpty()) {
        if (m_views.remove(slot) > 0)
            Q_EMIT viewsChanged();
        return;
    }
    if (m_views.value(slot).toUrl() == url)
        return;
    m_views.insert(slot, url);
    Q_EMIT viewsChanged();
}

} // namespace velmora::core
