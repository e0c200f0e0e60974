#pragma once

#include "Facilities.h"

#include <QDBusConnection>
#include <QHash>
#include <QPromise>

#include <memory>

#include <optional>

namespace velmora::host {

// Desktop notifications through the freedesktop notification service
// (`org.freedesktop.Notifications` on the session bus). Every call is asynchronous: the service
// may live in this very process (tests) or answer slowly, and the window must not wait on it.
class LinuxNotifications final : public NotificationFacility {
    Q_OBJECT

public:
    static constexpr QLatin1StringView kService{"org.freedesktop.Notifications"};
    static constexpr QLatin1StringView kPath{"/org/freedesktop/Notifications"};
    static constexpr QLatin1StringView kInterface{"org.freedesktop.Notifications"};

    // On the given bus (the session bus by default).
    explicit LinuxNotifications(QDBusConnection bus = QDBusConnection::sessionBus());

    QString name() const override { return QStringLiteral("notification"); }
    // Supported while the service runs or the bus can start it.
    FacilitySupport support() const override;
    QFuture<QJsonValue> show(const DesktopNotice& notice) override;

    // "&", "<" and ">" as entities: what a service that reads body markup needs to show text as it is.
    static QString escapeBodyMarkup(const QString& text);

private Q_SLOTS:
    void onActionInvoked(uint id, const QString& actionKey);
    void onNotificationClosed(uint id, uint reason);

private:
    QFuture<QStringList> capabilities();
    void sendNotify(const DesktopNotice& notice, const QStringList& capabilities,
                    std::shared_ptr<QPromise<QJsonValue>> promise);

    QDBusConnection m_bus;
    // Read once from the service; a service that failed to answer is asked again next time.
    std::optional<QStringList> m_capabilities;
    // Our notifications still on screen, by the service's id.
    QHash<uint, DesktopNotice> m_shown;
};

} // namespace velmora::host
