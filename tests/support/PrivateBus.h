#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QProcess>
#include <QUuid>

// A D-Bus session bus of a test's own: a dbus-daemon child with the standard session
// configuration, ended with the test. Connections to it are named uniquely per instance.
class PrivateBus {
public:
    PrivateBus()
    {
        m_daemon.start(QStringLiteral("dbus-daemon"),
                       {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
        if (!m_daemon.waitForStarted(10000))
            return;
        // The address is the daemon's first line; waiting for it is waiting for the bus to listen.
        while (!m_daemon.canReadLine() && m_daemon.waitForReadyRead(10000)) {
        }
        m_address = QString::fromUtf8(m_daemon.readLine()).trimmed();
    }
    ~PrivateBus()
    {
        for (const QString& name : m_connections)
            QDBusConnection::disconnectFromBus(name);
        m_daemon.terminate();
        if (!m_daemon.waitForFinished(5000)) {
            m_daemon.kill();
            m_daemon.waitForFinished(5000);
        }
    }
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;

    QString address() const { return m_address; }
    bool isRunning() const { return !m_address.isEmpty(); }

    // A new connection to this bus.
    QDBusConnection connect(const QString& label)
    {
        const QString name = label + QLatin1Char('-') + QUuid::createUuid().toString(QUuid::Id128);
        m_connections.append(name);
        return QDBusConnection::connectToBus(m_address, name);
    }

private:
    QProcess m_daemon;
    QString m_address;
    QStringList m_connections;
};
