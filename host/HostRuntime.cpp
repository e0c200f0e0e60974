#include "HostRuntime.h"

#include "BuildConfig.h"
#include "HostCommands.h"
#include "qml/ClientRegistry.h"

#include <QLoggingCategory>

#include <VelmoraQmlPlugins.h>

Q_LOGGING_CATEGORY(lcRuntime, "velmora.host.runtime")

namespace velmora::host {

const QUrl& HostRuntime::rootUrl()
{
    static const QUrl url(QStringLiteral("qrc:/qt/qml/Velmora/Core/qml/Root.qml"));
    return url;
}

HostRuntime::HostRuntime(const core::ServiceConfig& service)
    : m_networkFactory(NetworkPolicy(service.origins(), core::BuildConfig::isDevelopmentBuild()))
    , m_client(service, &m_bridge)
{
    installOwnCommands(m_bridge);
    installShellCommands(m_bridge);
    m_engine.setNetworkAccessManagerFactory(&m_networkFactory);
    core::attachClient(&m_engine, &m_client);
    m_window = std::make_unique<MainWindow>(&m_engine, &m_bridge.events());
    installWindowCommands(m_bridge, *m_window);
}

HostRuntime::~HostRuntime()
{
    m_window.reset();
    m_bridge.waitForWorkers();
}

bool HostRuntime::loadClient()
{
    m_window->setSource(rootUrl());
    if (m_window->status() != QQuickView::Error)
        return true;
    for (const QQmlError& error : m_window->errors())
        qCCritical(lcRuntime).noquote() << error.toString();
    return false;
}

} // namespace velmora::host
