#pragma once

#include "hub/HubConnection.h"
#include "hub/RawJson.h"

#include <QHash>
#include <QJsonObject>
#include <QStringList>

#include <functional>
#include <vector>

namespace velmora::core {

// Where the hub's server events go once the realtime layer has done its own part. The core applies
// what its stores own (typing, its user's profile and status, server removal, sign-out on a revoked
// account); the stores of the modules above it (servers and members, messages, unread counts,
// friends and conversations, notifications, voice, moderation) register here for the events they
// apply. Every event takes one object argument; events without one receive an empty object.
class RealtimeHandlers {
public:
    using Handler = std::function<void(const QJsonObject& payload)>;
    // A handler that reads the payload through JsonFields: for the events the hub decodes on its
    // fast path, it is handed simdjson's view of the record and no QJsonObject is made for it.
    using PayloadHandler = std::function<void(const EventPayload& payload)>;

    // Every server event of the hub, by its method name.
    static const QStringList& serverEvents();

    // Registers a handler; several per event are called in registration order. An event name
    // that is not a hub event is refused (empty remover) so a typo cannot go unnoticed.
    Remover on(const QString& event, Handler handler);
    Remover onPayload(const QString& event, PayloadHandler handler);
    // Calls the handlers of the event; answers how many ran.
    int dispatch(const QString& event, const QJsonObject& payload) const;
    // The same for a payload in either form. A Handler given a raw payload gets the QJsonObject
    // made of it; the realtime client hands raw payloads over only while none is registered.
    int dispatch(const QString& event, const EventPayload& payload) const;
    bool hasHandlers(const QString& event) const { return m_handlers.contains(event); }
    // Whether a Handler (one that needs a QJsonObject) is registered for the event.
    bool hasJsonHandlers(const QString& event) const;

    // Questions the core asks the modules above it when a server goes away. The messaging module
    // answers which server a channel belongs to (empty: unknown); the voice module leaves the
    // voice session when it is in that server.
    std::function<QString(const QString& channelId)> serverOfChannel;
    std::function<void(const QString& serverId)> leaveVoiceInServer;
    // The hub refused to put this connection in a server's group (the server was deleted or left
    // while the client was away): the owner of the server list fetches it again.
    std::function<void(const QString& serverId)> serverRefused;

private:
    struct Entry {
        quint64 id = 0;
        Handler json;
        PayloadHandler payload;
    };
    Remover add(const QString& event, Entry entry);

    quint64 m_nextId = 0;
    // A QList so that a dispatch takes a snapshot for the price of a reference count.
    QHash<QString, QList<Entry>> m_handlers;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace velmora::core
