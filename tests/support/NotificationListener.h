/*
 * Stands in for the desktop notification server on a given D-Bus connection, so a test sees what
 * the client sends and plays the user's part. start() must run first: it exports the public slots
 * at the standard path, then claims the service name. Each Notify call is appended to calls with a
 * fresh id and announced through notified(). invokeAction and close send the server's signals back
 * from the same path and interface.
 */
#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QObject>
#include <QStringList>
#include <QVariantMap>

// A small freedesktop notification service for tests: it records every Notify call, answers
// GetCapabilities with what the test sets, and emits ActionInvoked / NotificationClosed on request.
class NotificationListener : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

public:
    // One recorded Notify call, with its arguments in Notify's order plus the id returned to the
    // caller.
    struct Call {
        QString appName;
        uint replacesId = 0;
        QString appIcon;
        QString summary;
        QString body;
        QStringList actions;
        QVariantMap hints;
        int expireTimeout = 0;
        uint id = 0;
    };

    explicit NotificationListener(QDBusConnection bus, QStringList capabilities = {"actions", "body"})
        : m_bus(std::move(bus))
        , capabilities(std::move(capabilities))
    {
    }

    // Registers the object and takes the service name.
    bool start()
    {
        return m_bus.registerObject(QStringLiteral("/org/freedesktop/Notifications"), this, QDBusConnection::ExportAllSlots)
               && m_bus.registerService(QStringLiteral("org.freedesktop.Notifications"));
    }

    void invokeAction(uint id, const QString& actionKey)
    {
        emitSignal(QStringLiteral("ActionInvoked"), {id, actionKey});
    }
    void close(uint id, uint reason = 2) { emitSignal(QStringLiteral("NotificationClosed"), {id, reason}); }

    QList<Call> calls;

public Q_SLOTS:
    QStringList GetCapabilities() { return capabilities; }
    uint Notify(const QString& appName, uint replacesId, const QString& appIcon, const QString& summary,
                const QString& body, const QStringList& actions, const QVariantMap& hints, int expireTimeout)
    {
        // Ids count up from 1 and never repeat within one listener, so a later replacesId can be
        // matched against an earlier call's id.
        const uint id = ++m_lastId;
        calls.append({appName, replacesId, appIcon, summary, body, actions, hints, expireTimeout, id});
        Q_EMIT notified();
        return id;
    }
    // Reason 3 marks a close the client asked for, unlike close()'s default 2, a dismissal by the
    // user.
    void CloseNotification(uint id) { close(id, 3); }
    // QtDBus returns the non-const reference arguments as extra output values after the returned
    // name.
    QString GetServerInformation(QString& vendor, QString& version, QString& specVersion)
    {
        vendor = QStringLiteral("velmora-tests");
        version = QStringLiteral("1");
        specVersion = QStringLiteral("1.2");
        return QStringLiteral("listener");
    }

Q_SIGNALS:
    void notified();

private:
    void emitSignal(const QString& name, const QVariantList& args)
    {
        QDBusMessage signal = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/Notifications"),
                                                         QStringLiteral("org.freedesktop.Notifications"), name);
        signal.setArguments(args);
        m_bus.send(signal);
    }

    QDBusConnection m_bus;
    uint m_lastId = 0;

public:
    // Public so a test can change the advertised capabilities at any time; GetCapabilities reads
    // it on each request.
    QStringList capabilities;
};
