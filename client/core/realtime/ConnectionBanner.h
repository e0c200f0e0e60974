#pragma once

#include <QFuture>
#include <QObject>

#include <functional>

namespace velmora::core {

class ConnectionStore;

// The banner under the title bar while the hub is not connected: reconnecting (automatic retries
// running) or connection lost (with a button that restarts the hub). Texts are dictionary keys.
class ConnectionBanner : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool shown READ shown NOTIFY changed)
    Q_PROPERTY(QString state READ state NOTIFY changed)
    Q_PROPERTY(QString titleKey READ titleKey NOTIFY changed)
    Q_PROPERTY(QString bodyKey READ bodyKey NOTIFY changed)
    Q_PROPERTY(QString note READ note NOTIFY changed)
    Q_PROPERTY(QString buttonKey READ buttonKey NOTIFY changed)
    Q_PROPERTY(bool buttonEnabled READ buttonEnabled NOTIFY changed)
    Q_PROPERTY(bool busy READ busy NOTIFY changed)

public:
    ConnectionBanner(ConnectionStore& connection, std::function<QFuture<void>()> restart, QObject* parent = nullptr);

    bool shown() const;
    // "is-connecting" or "is-disconnected"; empty while connected.
    QString state() const;
    QString titleKey() const;
    QString bodyKey() const;
    QString note() const;
    QString buttonKey() const;
    bool buttonEnabled() const;
    bool busy() const { return m_busy; }

    // The button: restarts the hub; the button stays busy until the restart ends or the status
    // moves away from connecting.
    Q_INVOKABLE void reconnect();

Q_SIGNALS:
    void changed();

private:
    void setBusy(bool busy);
    bool connecting() const;

    ConnectionStore& m_connection;
    std::function<QFuture<void>()> m_restart;
    bool m_busy = false;
};

} // namespace velmora::core
