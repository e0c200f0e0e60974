#pragma once

#include <QException>
#include <QFuture>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <functional>

namespace velmora::core {

// A failed host command. The host answers every failure of its own commands with one complete
// sentence; the bridge's own argument, permission and availability errors use the same type.
class HostError : public QException {
public:
    explicit HostError(QString message) : m_message(std::move(message)) {}

    const QString& message() const { return m_message; }

    void raise() const override { throw *this; }
    HostError* clone() const override { return new HostError(*this); }
    const char* what() const noexcept override { return "velmora host command failed"; }

private:
    QString m_message;
};

// Calling this removes the listener it was returned for. Calling it twice is harmless.
using ListenerRemover = std::function<void()>;
using HostEventHandler = std::function<void(const QJsonValue& payload)>;

// The client's only way into the desktop host: commands by name (one JSON result or a HostError)
// and host events by name. Headless client runs have no bridge at all.
class HostBridge {
public:
    virtual ~HostBridge() = default;

    // Must be called on the client's (GUI) thread; the future finishes on an arbitrary thread, so
    // continuations that touch client objects pass a context object.
    virtual QFuture<QJsonValue> invoke(const QString& command, const QJsonObject& args) = 0;

    // The handler runs on the client's thread, once per event, in arrival order.
    virtual ListenerRemover listen(const QString& event, HostEventHandler handler) = 0;
};

} // namespace velmora::core
