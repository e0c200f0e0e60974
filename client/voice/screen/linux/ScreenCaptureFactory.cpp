#include "PortalScreenCast.h"
#include "X11ScreenCapture.h"

#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcScreenCapture, "velmora.voice.screen")

namespace velmora::voice {

namespace {

// How long the portal may take to answer whether it offers screen casting: it is started on
// demand, which takes a moment on a desktop's first use.
constexpr int kPortalProbeTimeoutMs = 3000;

} // namespace

std::unique_ptr<ScreenCaptureBackend> createScreenCaptureBackend(QString* unsupportedReason)
{
    QString portalReason;
    const QDBusConnection bus = QDBusConnection::sessionBus();
    if (PortalScreenCast::isOffered(bus, kPortalProbeTimeoutMs, &portalReason)) {
        qCInfo(lcScreenCapture) << "screens are chosen through the desktop portal";
        return std::make_unique<PortalScreenCast>(bus);
    }
    auto x11 = std::make_unique<X11ScreenCapture>();
    if (x11->isConnected()) {
        qCInfo(lcScreenCapture) << "screens are chosen on X11:" << portalReason;
        return x11;
    }
    const QString reason = QStringLiteral("%1, and no X display can be reached").arg(portalReason);
    qCInfo(lcScreenCapture) << "no screen capture:" << reason;
    if (unsupportedReason)
        *unsupportedReason = reason;
    return nullptr;
}

} // namespace velmora::voice
