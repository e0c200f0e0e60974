#pragma once

#include "BuildConfig.h"
#include "ServiceConfig.h"
#include "api/ApiFamilies.h"
#include "host/HostBridge.h"
#include "host/WindowControls.h"
#include "i18n/Localization.h"
#include "realtime/ConnectionBanner.h"
#include "realtime/ConnectionStore.h"
#include "realtime/Presence.h"
#include "realtime/RealtimeClient.h"
#include "session/AuthStore.h"
#include "session/SignInController.h"
#include "shell/ApplicationPage.h"
#include "shell/ProfileModalStore.h"
#include "shell/SettingsStore.h"
#include "shell/StartupPhase.h"
#include "shell/ToastStore.h"
#include "shell/WorkspaceStore.h"

#include <QObject>

#include <functional>
#include <memory>

class QNetworkAccessManager;

namespace velmora::core {

class CredentialStore;
class LocalStorage;
class Scheduler;
class Session;
class SessionStorage;

// What the host hands a new client: where the service is, the bridge (null outside the host), the
// local storage file, the session map that survives soft reloads, and the credential store's name.
struct ClientEnvironment {
    ServiceConfig service = ServiceConfig::fromBuild();
    HostBridge* bridge = nullptr;
    QString localStoragePath;                // empty: the application data folder
    SessionStorage* sessionStorage = nullptr; // required; owned by the host
    QString credentialService;               // empty: the application identifier
    Scheduler* scheduler = nullptr;          // timers of the realtime layer; null: the event loop's
    // The updater's build settings (tests give their own).
    QString updateManifestUrl = BuildConfig::updateManifestUrl();
    QString updaterPublicKey = BuildConfig::updaterPublicKey();
};

// Everything one running client owns: storage, stores, the API client, the session and feature
// controllers. Nothing of a client is process-wide, so two clients can run side by side in one
// process (tests) and a soft reload is "destroy the context, build a new one".
class ClientContext : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isDesktopHost READ isDesktopHost CONSTANT)
    Q_PROPERTY(QString productName READ productName CONSTANT)
    Q_PROPERTY(QString version READ version CONSTANT)
    Q_PROPERTY(bool started READ started NOTIFY startedChanged)
    Q_PROPERTY(velmora::core::WindowControls* window READ window CONSTANT)
    Q_PROPERTY(velmora::core::Localization* i18n READ i18n CONSTANT)
    Q_PROPERTY(velmora::core::SettingsStore* settings READ settings CONSTANT)
    Q_PROPERTY(velmora::core::ToastStore* toasts READ toasts CONSTANT)
    Q_PROPERTY(velmora::core::AuthStore* auth READ auth CONSTANT)
    Q_PROPERTY(velmora::core::WorkspaceStore* workspace READ workspace CONSTANT)
    Q_PROPERTY(velmora::core::SignInController* signIn READ signIn CONSTANT)
    Q_PROPERTY(velmora::core::ApplicationPage* page READ page CONSTANT)
    Q_PROPERTY(velmora::core::ConnectionStore* connection READ connection CONSTANT)
    Q_PROPERTY(velmora::core::ConnectionBanner* connectionBanner READ connectionBanner CONSTANT)
    Q_PROPERTY(velmora::core::PresenceStore* presenceStore READ presenceStore CONSTANT)
    Q_PROPERTY(velmora::core::Presence* presence READ presence CONSTANT)
    Q_PROPERTY(velmora::core::ProfileModalStore* profileModal READ profileModal CONSTANT)
    Q_PROPERTY(QVariantMap views READ views NOTIFY viewsChanged)
    Q_PROPERTY(bool updaterAvailable READ updaterAvailable CONSTANT)
    Q_PROPERTY(velmora::core::StartupPhase* startupPhase READ startupPhase CONSTANT)

public:
    explicit ClientContext(ClientEnvironment environment, QObject* parent = nullptr);
    ~ClientContext() override;

    // The root's start-up steps, run once after its first frame: restore a stored session from the
    // credential store (moving tokens an earlier client left in local storage), then show the stage.
    Q_INVOKABLE void startUp();
    bool started() const { return m_started; }

    bool isDesktopHost() const { return m_environment.bridge != nullptr; }
    // Inside the host, with both updater settings given.
    bool updaterAvailable() const
    {
        return isDesktopHost() && !m_environment.updateManifestUrl.trimmed().isEmpty()
               && !m_environment.updaterPublicKey.trimmed().isEmpty();
    }
    QString updateManifestUrl() const { return m_environment.updateManifestUrl; }
    QString updaterPublicKey() const { return m_environment.updaterPublicKey; }
    StartupPhase* startupPhase() const { return m_startupPhase; }
    // The start-up update gate, run among the start-up steps once the stored session is restored
    // (the desktop layer installs it).
    void setStartupGate(std::function<void()> gate) { m_startupGate = std::move(gate); }
    HostBridge* bridge() const { return m_environment.bridge; }
    const ServiceConfig& service() const { return m_environment.service; }
    QString productName() const;
    QString version() const;

    WindowControls* window() const { return m_window; }
    Localization* i18n() const { return m_i18n; }
    SettingsStore* settings() const { return m_settings; }
    ToastStore* toasts() const { return m_toasts; }
    AuthStore* auth() const { return m_auth; }
    WorkspaceStore* workspace() const { return m_workspace; }
    SignInController* signIn() const { return m_signIn; }
    ApplicationPage* page() const { return m_page; }
    ConnectionStore* connection() const { return m_connection; }
    ConnectionBanner* connectionBanner() const { return m_connectionBanner; }
    PresenceStore* presenceStore() const { return m_presenceStore; }
    Presence* presence() const { return m_presence; }
    ProfileModalStore* profileModal() const { return m_profileModal; }
    RealtimeClient& realtime() const { return *m_realtime; }
    RealtimeHandlers& realtimeHandlers() const { return *m_realtimeHandlers; }
    Scheduler& scheduler() const { return *m_scheduler; }
    LocalStorage& localStorage() const { return *m_localStorage; }
    // Survives a soft reload, not a restart (the voice room to rejoin).
    SessionStorage& sessionStorage() const { return *m_environment.sessionStorage; }
    CredentialStore& credentials() const { return *m_credentials; }
    Session& session() const { return *m_session; }
    ApiClient& apiClient() const { return *m_apiClient; }
    ServiceApi& api() const { return *m_api; }

    // Shows a failure as an error toast, with the text chosen by the one error rule.
    void toastError(const std::exception_ptr& failure, const QString& fallbackKey);
    QString errorText(const std::exception_ptr& failure, const QString& fallbackKey,
                      const QJsonObject& params = {}) const;

    // Views that modules above the core contribute to the shell's slots ("channelSidebar",
    // "memberPanel", "channelContent", "serverDock", "notificationCentre", "overlay", "adminOverlay", "profileModal", "settingsProfile", "settingsServer"):
    // slot name -> QML file URL (an empty URL empties the slot). The shell shows its placeholder
    // for a slot nobody filled.
    QVariantMap views() const { return m_views; }
    void setView(const QString& slot, const QUrl& url);

    // Sign-out from the user dock or the tray.
    Q_INVOKABLE void logout();

Q_SIGNALS:
    void startedChanged();
    void viewsChanged();
    // The host must rebuild the client (forced sign-out, platform-wide ban).
    void reloadRequested();

private:
    void setUpRealtime();

    ClientEnvironment m_environment;
    LocalStorage* m_localStorage;
    CredentialStore* m_credentials;
    QNetworkAccessManager* m_network;
    ApiClient* m_apiClient;
    std::unique_ptr<ServiceApi> m_api;
    WindowControls* m_window;
    Localization* m_i18n;
    SettingsStore* m_settings;
    ToastStore* m_toasts;
    AuthStore* m_auth;
    WorkspaceStore* m_workspace;
    Session* m_session;
    SignInController* m_signIn;
    ApplicationPage* m_page;
    Scheduler* m_scheduler;
    ConnectionStore* m_connection;
    PresenceStore* m_presenceStore;
    ProfileModalStore* m_profileModal;
    std::unique_ptr<RealtimeHandlers> m_realtimeHandlers;
    Presence* m_presence = nullptr;
    RealtimeClient* m_realtime = nullptr;
    ConnectionBanner* m_connectionBanner = nullptr;
    QVariantMap m_views;
    StartupPhase* m_startupPhase;
    std::function<void()> m_startupGate;
    bool m_started = false;
    bool m_startRequested = false;
};

} // namespace velmora::core
