/*
 * Stands in for the desktop's GlobalShortcuts portal on a test's D-Bus connection. After start
 * registers the object under the portal path and claims the portal's service name, handleMessage
 * answers each call: a Properties Get, a Session Close, CreateSession and BindShortcuts. The last
 * two reply with a request path built from the caller's unique name and its handle_token, then
 * emit Response on that path after the reply. The test sets bindResponse and dropFromAnswer before
 * the calls, reads bindings, sessions and closedSessions afterwards, and calls activate to fire
 * Activated or Deactivated for a recorded binding.
 */
#pragma once

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVirtualObject>
#include <QHash>
#include <QStringList>
#include <QVariantMap>

// One shortcut as the portal reads and answers it: a(sa{sv}).
struct FakePortalShortcut {
    // The shortcut's id as the caller names it.
    QString id;
    // Read for preferred_trigger when binding; answered with only trigger_description.
    QVariantMap properties;
};
Q_DECLARE_METATYPE(FakePortalShortcut)

inline QDBusArgument& operator<<(QDBusArgument& argument, const FakePortalShortcut& shortcut)
{
    // Marshalled as the struct (sa{sv}); the read below must take the fields in the same order.
    argument.beginStructure();
    argument << shortcut.id << shortcut.properties;
    argument.endStructure();
    return argument;
}
inline const QDBusArgument& operator>>(const QDBusArgument& argument, FakePortalShortcut& shortcut)
{
    argument.beginStructure();
    argument >> shortcut.id >> shortcut.properties;
    argument.endStructure();
    return argument;
}

// A small desktop portal with the GlobalShortcuts interface on a test's bus: sessions made and
// closed, shortcuts bound (or the binding refused as a user would), requests answered through
// Response on the path the caller announced, and Activated/Deactivated sent on the test's word.
class FakeShortcutPortal : public QDBusVirtualObject {
public:
    static constexpr QLatin1StringView kPath{"/org/freedesktop/portal/desktop"};
    static constexpr QLatin1StringView kInterface{"org.freedesktop.portal.GlobalShortcuts"};

    // One shortcut recorded as bound: the session path it was bound in, its id and the trigger the
    // caller preferred.
    struct Binding {
        QString session;
        QString id;
        QString preferredTrigger;
    };

    // With `shortcutsInterface` false the portal is there but has no global shortcuts.
    explicit FakeShortcutPortal(QDBusConnection bus, bool shortcutsInterface = true)
        : m_bus(std::move(bus))
        , m_shortcutsInterface(shortcutsInterface)
    {
        // Registering both the struct and its list lets qdbus_cast read the wanted shortcuts and
        // QVariant::fromValue send the bound ones as a(sa{sv}).
        qDBusRegisterMetaType<FakePortalShortcut>();
        qDBusRegisterMetaType<QList<FakePortalShortcut>>();
    }

    bool start()
    {
        // SubPath also delivers calls on paths below kPath, which is how a Session Close on a
        // session/... path reaches handleMessage.
        return m_bus.registerVirtualObject(QString(kPath), this, QDBusConnection::SubPath)
               && m_bus.registerService(QStringLiteral("org.freedesktop.portal.Desktop"));
    }

    // 0 binds, 1 is the user's cancellation, 2 another end.
    uint bindResponse = 0;
    // Leave the bound shortcut out of the answer (the user bound nothing).
    bool dropFromAnswer = false;

    // Filled only when bindResponse is 0, one entry per wanted shortcut.
    QList<Binding> bindings;
    QStringList sessions;
    QStringList closedSessions;

    void activate(const Binding& binding, bool pressed)
    {
        QDBusMessage signal = QDBusMessage::createSignal(QString(kPath), QString(kInterface),
                                                         pressed ? QStringLiteral("Activated") : QStringLiteral("Deactivated"));
        // Arguments are the session path, the shortcut id, a fixed timestamp of 1234 and empty
        // options.
        signal << QVariant::fromValue(QDBusObjectPath(binding.session)) << binding.id << qulonglong(1234) << QVariantMap{};
        m_bus.send(signal);
    }

    QString introspect(const QString&) const override { return {}; }

    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override
    {
        const QString member = message.member();
        const QString interface = message.interface();
        if (interface == QLatin1String("org.freedesktop.DBus.Properties") && member == QLatin1String("Get")) {
            // Any property name on the interface is answered with version 1.
            if (m_shortcutsInterface && message.arguments().value(0).toString() == QString(kInterface))
                connection.send(message.createReply(QVariant::fromValue(QDBusVariant(uint(1)))));
            else
                connection.send(message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.InvalidArgs"),
                                                         QStringLiteral("No such interface")));
            return true;
        }
        if (interface == QLatin1String("org.freedesktop.portal.Session") && member == QLatin1String("Close")) {
            // The session being closed is the object path the call was sent to.
            closedSessions.append(message.path());
            connection.send(message.createReply());
            return true;
        }
        if (interface != QString(kInterface) || !m_shortcutsInterface) {
            connection.send(message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod"),
                                                     QStringLiteral("No such method")));
            return true;
        }
        // A unique name such as ":1.42" becomes "1_42" for use in request and session paths.
        QString sender = message.service().mid(1);
        sender.replace(QLatin1Char('.'), QLatin1Char('_'));
        if (member == QLatin1String("CreateSession")) {
            const QVariantMap options = qdbus_cast<QVariantMap>(message.arguments().value(0));
            const QString request = requestPath(sender, options);
            // With token "s1" this gives /org/freedesktop/portal/desktop/session/1_42/s1;
            // CreateSession always succeeds, so every session is recorded.
            const QString session = QStringLiteral("%1/session/%2/%3")
                                        .arg(QString(kPath), sender, options.value(QStringLiteral("session_handle_token")).toString());
            sessions.append(session);
            connection.send(message.createReply(QVariant::fromValue(QDBusObjectPath(request))));
            respond(request, 0, {{QStringLiteral("session_handle"), session}});
            return true;
        }
        if (member == QLatin1String("BindShortcuts")) {
            // Argument 2, the parent window, is not read.
            const QString session = qdbus_cast<QDBusObjectPath>(message.arguments().value(0)).path();
            const QList<FakePortalShortcut> wanted = qdbus_cast<QList<FakePortalShortcut>>(message.arguments().value(1));
            const QVariantMap options = qdbus_cast<QVariantMap>(message.arguments().value(3));
            const QString request = requestPath(sender, options);
            QList<FakePortalShortcut> bound;
            for (const FakePortalShortcut& shortcut : wanted) {
                const QString trigger = shortcut.properties.value(QStringLiteral("preferred_trigger")).toString();
                // With any other response nothing is recorded and Response carries empty results.
                if (bindResponse == 0)
                    bindings.append({session, shortcut.id, trigger});
                // dropFromAnswer empties only the answer; the bindings above are still recorded.
                if (!dropFromAnswer)
                    bound.append({shortcut.id, {{QStringLiteral("trigger_description"), trigger}}});
            }
            // The reply carrying the request path goes out before Response is emitted on it.
            connection.send(message.createReply(QVariant::fromValue(QDBusObjectPath(request))));
            respond(request, bindResponse, bindResponse == 0 ? QVariantMap{{QStringLiteral("shortcuts"), QVariant::fromValue(bound)}}
                                                             : QVariantMap{});
            return true;
        }
        connection.send(message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod"),
                                                 QStringLiteral("No such method")));
        return true;
    }

private:
    static QString requestPath(const QString& sender, const QVariantMap& options)
    {
        // For sender "1_42" and handle_token "t1" this is
        // /org/freedesktop/portal/desktop/request/1_42/t1; a missing token leaves the last segment
        // empty.
        return QStringLiteral("%1/request/%2/%3").arg(QString(kPath), sender, options.value(QStringLiteral("handle_token")).toString());
    }
    void respond(const QString& request, uint response, const QVariantMap& results)
    {
        QDBusMessage signal = QDBusMessage::createSignal(request, QStringLiteral("org.freedesktop.portal.Request"),
                                                         QStringLiteral("Response"));
        // Response carries the code (0 success, 1 cancelled, 2 other) and the results map.
        signal << response << results;
        m_bus.send(signal);
    }

    QDBusConnection m_bus;
    bool m_shortcutsInterface;
};
