#pragma once

#include "ServiceConfig.h"
#include "host/HostBridge.h"
#include "host/WindowControls.h"
#include "i18n/Localization.h"

#include <QObject>

namespace velmora::core {


// Everything one running client owns: stores, the API client, the hub, timers. Nothing of a client
// is process-wide, so two clients can run side by side in one process (tests) and a soft reload is
// "destroy the context, build a new one".
class ClientContext : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isDesktopHost READ isDesktopHost CONSTANT)
    Q_PROPERTY(QString productName READ productName CONSTANT)
    Q_PROPERTY(QString version READ version CONSTANT)
    Q_PROPERTY(velmora::core::WindowControls* window READ window CONSTANT)
    Q_PROPERTY(velmora::core::Localization* i18n READ i18n CONSTANT)

public:
    // The bridge may be null (headless runs, tests); it must outlive the context.
    ClientContext(ServiceConfig service, HostBridge* bridge, QObject* parent = nullptr);
    ~ClientContext() override;

    bool isDesktopHost() const { return m_bridge != nullptr; }
    HostBridge* bridge() const { return m_bridge; }
    const ServiceConfig& service() const { return m_service; }
    QString productName() const;
    QString version() const;
    WindowControls* window() const { return m_window; }
    Localization* i18n() const { return m_i18n; }

private:
    ServiceConfig m_service;
    HostBridge* m_bridge;
    WindowControls* m_window;
    Localization* m_i18n;
};

} // namespace velmora::core
