// Linux back ends of the platform facilities. Each checks what this desktop session offers.

#include "Facilities.h"
#include "LinuxNotifications.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QGuiApplication>
#include <QStandardPaths>

namespace velmora::host {

namespace {

bool sessionBusHas(const QString& service)
{
    const QDBusConnection bus = QDBusConnection::sessionBus();
    return bus.isConnected() && bus.interface() && bus.interface()->isServiceRegistered(service).value();
}

class LinuxDeepLinks final : public DeepLinkFacility {
public:
    QString name() const override { return QStringLiteral("deep-link"); }
    FacilitySupport support() const override
    {
        // The scheme is registered through a .desktop file under the user's applications folder.
        if (QStandardPaths::writableLocation(QStandardPaths::ApplicationsLocation).isEmpty())
            return {false, QStringLiteral("no applications folder for the x-scheme-handler/velmora entry")};
        return {true, {}};
    }
};

class LinuxGlobalShortcuts final : public GlobalShortcutFacility {
public:
    QString name() const override { return QStringLiteral("global-shortcut"); }
    FacilitySupport support() const override
    {
        if (QGuiApplication::platformName() == QLatin1String("xcb"))
            return {true, {}};
        if (sessionBusHas(QStringLiteral("org.freedesktop.portal.Desktop")))
            return {true, {}};
        return {false, QStringLiteral("neither an X11 display nor the desktop portal is available")};
    }
};

class LinuxUpdater final : public UpdaterFacility {
public:
    QString name() const override { return QStringLiteral("updater"); }
    FacilitySupport support() const override { return {true, {}}; }
};

} // namespace

PlatformFacilities PlatformFacilities::create()
{
    PlatformFacilities facilities;
    facilities.deepLinks = std::make_unique<LinuxDeepLinks>();
    facilities.notifications = std::make_unique<LinuxNotifications>();
    facilities.globalShortcuts = std::make_unique<LinuxGlobalShortcuts>();
    facilities.updater = std::make_unique<LinuxUpdater>();
    return facilities;
}

} // namespace velmora::host
