/*
 * Owns the command bridge, session storage, network factory and main window for the whole process,
 * and rebuilds the client on demand. The constructor wires the bridge and storage into the
 * environment and installs the commands. loadClient creates a fresh client context with its
 * modules, a QML engine and the root item. destroyClient tears these down in the reverse order,
 * and reloadClient runs both in turn.
 */
#include "HostRuntime.h"

#include "AdminModule.h"
#include "BuildConfig.h"
#include "ExternalLinks.h"
#include "HostCommands.h"
#include "MessagingModule.h"
#include "VoiceModule.h"
#include "qml/ClientRegistry.h"

#include <QLoggingCategory>
#include <QQmlComponent>
#include <QTimer>

#include <VelmoraQmlPlugins.h>

Q_LOGGING_CATEGORY(lcRuntime, "velmora.host.runtime")

namespace velmora::host {

const QUrl& HostRuntime::rootUrl()
{
    static const QUrl url(QStringLiteral("qrc:/qt/qml/Velmora/Core/qml/Root.qml"));
    return url;
}

HostRuntime::HostRuntime(core::ClientEnvironment environment)
    : m_environment(std::move(environment))
    , m_networkFactory(NetworkPolicy(m_environment.service.origins(), core::BuildConfig::isDevelopmentBuild()))
{
    // Pointers are set after the move into m_environment, so every client built later sees this
    // runtime's bridge and storage.
    m_environment.bridge = &m_bridge;
    m_environment.sessionStorage = &m_sessionStorage;
    installOwnCommands(m_bridge);
    installShellCommands(m_bridge);
    // The window is created after the command install because the window commands need it.
    m_window = std::make_unique<MainWindow>(&m_bridge.events());
    installWindowCommands(m_bridge, *m_window);
}

HostRuntime::~HostRuntime()
{
    // The client goes before the window, and the window before waiting for the bridge's workers.
    destroyClient();
    m_window.reset();
    m_bridge.waitForWorkers();
}

void HostRuntime::destroyClient()
{
    // Detaches the root from the window first, so the window never holds an item that is about to
    // be deleted.
    m_window->setClientRoot(nullptr);
    m_root.reset();
    m_engine.reset();
    m_client.reset();
}

bool HostRuntime::loadClient()
{
    m_client = std::make_unique<core::ClientContext>(m_environment);
    desktop::installDesktopModule(*m_client);
    // Messaging is installed first because the voice and admin modules are given it.
    messaging::MessagingModule* messaging = messaging::installModule(*m_client);
    voice::installModule(*m_client, *messaging);
    admin::installModule(*m_client, *messaging);
    m_engine = std::make_unique<QQmlEngine>();
    m_engine->setNetworkAccessManagerFactory(&m_networkFactory);
    core::attachClient(m_engine.get(), m_client.get());
    // A reload asked for by the client runs once the current event (a network answer, say) is done.
    connect(m_client.get(), &core::ClientContext::reloadRequested, this,
            [this] { QTimer::singleShot(0, this, [this] { reloadClient(); }); });

    QQmlComponent component(m_engine.get(), rootUrl());
    // The created object is ours. The unique pointer deletes it if it is not a QQuickItem.
    std::unique_ptr<QObject> object(component.create());
    auto* root = qobject_cast<QQuickItem*>(object.get());
    if (!root) {
        for (const QQmlError& error : component.errors())
            qCCritical(lcRuntime).noquote() << error.toString();
        return false;
    }
    // Ownership moves to m_root without deleting the object.
    object.release();
    m_root.reset(root);
    m_window->setClientRoot(root);
    return true;
}

bool HostRuntime::reloadClient()
{
    qCInfo(lcRuntime) << "[app] reloading the client";
    destroyClient();
    const bool loaded = loadClient();
    // Emitted whether or not the new client loaded.
    Q_EMIT clientReloaded();
    return loaded;
}

} // namespace velmora::host
