// Linux back ends of the platform facilities. Each checks what this desktop session offers.

#include "Facilities.h"
#include "LinuxNotifications.h"
#include "PortalShortcuts.h"
#include "X11Shortcuts.h"

#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QStandardPaths>

namespace velmora::host {

namespace {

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

class LinuxUpdater final : public UpdaterFacility {
public:
    QString name() const override { return QStringLiteral("updater"); }
    FacilitySupport support() const override { return {true, {}}; }
};

// X11 sessions grab keys on the display; Wayland ones ask the desktop portal (an X11 grab there
// would only see keys typed into other X11 programs). Whichever the session is, the other way is
// tried when the first is missing.
std::unique_ptr<GlobalShortcutFacility> createGlobalShortcuts()
{
    const bool wayland = QGuiApplication::platformName().startsWith(QLatin1String("wayland"))
                         || qEnvironmentVariable("XDG_SESSION_TYPE") == QLatin1String("wayland");
    const auto x11 = [] () -> std::unique_ptr<ShortcutBackend> {
        if (qEnvironmentVariableIsEmpty("DISPLAY"))
            return nullptr;
        auto backend = std::make_unique<X11Shortcuts>();
        return backend->isConnected() ? std::move(backend) : nullptr;
    };
    const auto portal = [] () -> std::unique_ptr<ShortcutBackend> {
        auto backend = std::make_unique<PortalShortcuts>();
        return backend->portalPresent() ? std::move(backend) : nullptr;
    };
    std::unique_ptr<ShortcutBackend> backend = wayland ? portal() : x11();
    if (!backend)
        backend = wayland ? x11() : portal();
    return std::make_unique<GlobalShortcutFacility>(
        std::move(backend), QStringLiteral("neither an X11 display nor the desktop portal is available"));
}

} // namespace

bool hasHardwareGraphics()
{
    // A usable GPU shows as a DRM render node this user may open.
    const QDir dri(QStringLiteral("/dev/dri"));
    for (const QFileInfo& node : dri.entryInfoList({QStringLiteral("renderD*")}, QDir::System))
        if (node.isReadable() && node.isWritable())
            return true;
    return false;
}

PlatformFacilities PlatformFacilities::create()
{
    PlatformFacilities facilities;
    facilities.deepLinks = std::make_unique<LinuxDeepLinks>();
    facilities.notifications = std::make_unique<LinuxNotifications>();
    facilities.globalShortcuts = createGlobalShortcuts();
    facilities.updater = std::make_unique<LinuxUpdater>();
    return facilities;
}

} // namespace velmora::host
