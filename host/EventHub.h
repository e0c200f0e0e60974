#pragma once

#include "host/HostBridge.h"

#include <QObject>
#include <QString>

#include <map>

namespace velmora::host {

using core::HostEventHandler;
using core::ListenerRemover;

// Host-to-client events by name. An event is delivered to every listener of its name at the moment
// of delivery; with no listener it is lost (nothing is queued for later listeners).
class EventHub : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    // Letters, digits, '-', '/', ':' and '_' only; anything else (a space, say) is refused.
    static bool isValidEventName(QStringView name);

    // The handler runs on this hub's thread. The remover may be called from that thread at any time,
    // also from inside a handler and after the hub is gone.
    ListenerRemover listen(const QString& event, HostEventHandler handler);

    // Safe from any thread; delivery happens on the hub's thread. Returns false when the name fails
    // the check and the event was dropped.
    bool emitEvent(const QString& event, const QJsonValue& payload);

    int listenerCount(const QString& event) const;

private:
    void deliver(const QString& event, const QJsonValue& payload);

    struct Listener {
        QString event;
        HostEventHandler handler;
    };
    std::map<quint64, Listener> m_listeners;
    quint64 m_nextId = 1;
};

} // namespace velmora::host
