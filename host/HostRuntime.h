#pragma once

#include "ClientContext.h"
#include "CommandBridge.h"
#include "MainWindow.h"
#include "NetworkPolicy.h"
#include "storage/SessionStorage.h"

#include <QQmlEngine>

#include <memory>

namespace velmora::host {

// One running host: the command bridge, the main window, and the client shown in it (its QML engine
// under the content policy, its context, its root item). The client can be rebuilt in place (a soft
// reload: forced sign-out, a banned account) while the window and the session map stay.
class HostRuntime : public QObject {
    Q_OBJECT

public:
    // `environment.bridge` and `environment.sessionStorage` are filled in by the runtime.
    explicit HostRuntime(core::ClientEnvironment environment);
    ~HostRuntime() override;

    // Builds the client and loads its root into the window. On failure the QML errors are logged
    // and false returned.
    bool loadClient();
    // Destroys the client (engine, context, views) and builds a new one in the same window.
    bool reloadClient();

    CommandBridge& bridge() { return m_bridge; }
    MainWindow& window() { return *m_window; }
    QQmlEngine& engine() { return *m_engine; }
    core::ClientContext& client() { return *m_client; }
    core::SessionStorage& sessionStorage() { return m_sessionStorage; }

    static const QUrl& rootUrl();

Q_SIGNALS:
    void clientReloaded();

private:
    void destroyClient();

    core::ClientEnvironment m_environment;
    CommandBridge m_bridge;
    core::SessionStorage m_sessionStorage;
    PolicyNetworkAccessManagerFactory m_networkFactory;
    std::unique_ptr<MainWindow> m_window;
    // Destroyed in this order: root item, engine, context.
    std::unique_ptr<core::ClientContext> m_client;
    std::unique_ptr<QQmlEngine> m_engine;
    std::unique_ptr<QQuickItem> m_root;
};

} // namespace velmora::host
