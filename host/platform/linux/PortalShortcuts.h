#pragma once

#include "GlobalShortcuts.h"

#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QHash>
#include <QVariantMap>

namespace velmora::host {

// Shortcuts through the desktop portal's GlobalShortcuts interface (Wayland desktops): one portal
// session per accelerator, bound under the accelerator as its id with the accelerator as the
// preferred trigger; the portal may ask the user and may bind another trigger. Activated and
// Deactivated of our sessions are the press and the release. Every call is asynchronous: the
// portal may show a dialog, and in tests it lives in this very process.
class PortalShortcuts final : public ShortcutBackend, protected QDBusContext {
    Q_OBJECT

public:
    static constexpr QLatin1StringView kService{"org.freedesktop.portal.Desktop"};
    static constexpr QLatin1StringView kPath{"/org/freedesktop/portal/desktop"};
    static constexpr QLatin1StringView kInterface{"org.freedesktop.portal.GlobalShortcuts"};

    explicit PortalShortcuts(QDBusConnection bus = QDBusConnection::sessionBus());
    ~PortalShortcuts() override;

    // Whether the portal's name is on the bus at all (its interfaces are asked by probe()).
    bool portalPresent() const;

    QString kind() const override { return QStringLiteral("portal"); }
    QFuture<FacilitySupport> probe() override;
    QFuture<void> grab(const QString& accelerator, const Accelerator& parsed) override;
    void release(const QString& accelerator) override;

    // The trigger the portal is offered ("CTRL+ALT+SHIFT+v").
    static QString preferredTrigger(const Accelerator& accelerator);

private Q_SLOTS:
    void onActivated(const QDBusMessage& signal);
    void onDeactivated(const QDBusMessage& signal);
    void onSessionClosed(const QVariantMap& details);

private:
    // A portal method answered through a Request object: the future has the results of a
    // successful Response; a refusal or failure fails it with a HostError.
    QFuture<QVariantMap> request(const QString& method, const QList<QVariant>& arguments, const QString& token);
    QString nextToken();
    void closeSession(const QString& sessionPath);
    void triggeredBy(const QDBusMessage& signal, bool pressed);

    QDBusConnection m_bus;
    int m_tokens = 0;
    // Session path → accelerator, and back.
    QHash<QString, QString> m_sessions;
    QHash<QString, QString> m_pressedSessions;
    // An accelerator asked for again while its session was being made: the older one lost.
    QHash<QString, int> m_generation;
};

} // namespace velmora::host
