/*
 * Keeps host-event listeners under increasing ids and delivers each event to the listeners of
 * exactly its name, on the hub's thread. emitEvent checks the name, then either delivers at once
 * or queues delivery to that thread. The remover returned by listen erases its id through a
 * QPointer, so calling it after the hub is gone does nothing.
 */
#include "EventHub.h"

#include <QLoggingCategory>
#include <QPointer>
#include <QThread>

#include <vector>

Q_LOGGING_CATEGORY(lcEvents, "velmora.host.events")

namespace velmora::host {

bool EventHub::isValidEventName(QStringView name)
{
    if (name.isEmpty())
        return false;
    for (QChar c : name) {
        const bool allowed = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9')
                             || c == u'-' || c == u'/' || c == u':' || c == u'_';
        if (!allowed)
            return false;
    }
    return true;
}

ListenerRemover EventHub::listen(const QString& event, HostEventHandler handler)
{
    // Ids start at 1 and are never reused, so a late remover cannot erase a newer listener.
    const quint64 id = m_nextId++;
    m_listeners.emplace(id, Listener{event, std::move(handler)});
    return [hub = QPointer<EventHub>(this), id] {
        if (hub)
            hub->m_listeners.erase(id);
    };
}

bool EventHub::emitEvent(const QString& event, const QJsonValue& payload)
{
    if (!isValidEventName(event)) {
        qCWarning(lcEvents) << "dropped host event with an invalid name:" << event;
        return false;
    }
    if (QThread::currentThread() == thread())
        deliver(event, payload);
    else
        QMetaObject::invokeMethod(this, [this, event, payload] { deliver(event, payload); }, Qt::QueuedConnection);
    return true;
}

int EventHub::listenerCount(const QString& event) const
{
    int count = 0;
    for (const auto& [id, listener] : m_listeners)
        count += listener.event == event ? 1 : 0;
    return count;
}

void EventHub::deliver(const QString& event, const QJsonValue& payload)
{
    // Handlers may add or remove listeners while we deliver: collect the ids first and skip any
    // listener removed in the meantime.
    std::vector<quint64> ids;
    for (const auto& [id, listener] : m_listeners)
        if (listener.event == event)
            ids.push_back(id);
    for (quint64 id : ids) {
        const auto it = m_listeners.find(id);
        if (it == m_listeners.end())
            continue;
        const HostEventHandler handler = it->second.handler; // the handler may remove itself
        handler(payload);
    }
}

} // namespace velmora::host
