#pragma once

#include "ClientContext.h"
#include "CommandBridge.h"
#include "MainWindow.h"
#include "NetworkPolicy.h"

#include <QQmlEngine>

#include <memory>

namespace velmora::host {

// One running host: command bridge, the client's QML engine under the content policy, the client
// context and the main window, built in start order and torn down in reverse (window first).
class HostRuntime {
public:
    explicit HostRuntime(const core::ServiceConfig& service);
    ~HostRuntime();

    // Loads the client root into the window. On failure the QML errors are logged and false returned.
    bool loadClient();

    CommandBridge& bridge() { return m_bridge; }
    QQmlEngine& engine() { return m_engine; }
    core::ClientContext& client() { return m_client; }
    MainWindow& window() { return *m_window; }

    static const QUrl& rootUrl();

private:
    CommandBridge m_bridge;
    QQmlEngine m_engine;
    PolicyNetworkAccessManagerFactory m_networkFactory;
    core::ClientContext m_client;
    std::unique_ptr<MainWindow> m_window; // destroyed before the client it shows
};

} // namespace velmora::host
