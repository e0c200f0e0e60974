/*
 * Keeps an ordered list of handlers for each hub event name and calls them when that event
 * arrives. Registration through on or onPayload goes through add, which refuses names outside
 * serverEvents and tags each entry with a fresh id. The remover it returns later finds the entry
 * by that id. Each entry holds one of two callables, a QJsonObject Handler or a PayloadHandler,
 * and the two dispatch overloads turn the payload into whichever form the entry wants. Each
 * remover holds a weak reference to m_alive, so a remover run after this object is gone does
 * nothing.
 */
#include "realtime/RealtimeHandlers.h"

#include <QLoggingCategory>

#include <algorithm>
#include <optional>

Q_DECLARE_LOGGING_CATEGORY(lcRealtime)

namespace velmora::core {

const QStringList& RealtimeHandlers::serverEvents()
{
    // Built once on first call and returned by reference; add checks membership with a linear
    // search of this list.
    static const QStringList events{
        QStringLiteral("NewMessage"),
        QStringLiteral("MessageUpdated"),
        QStringLiteral("MessageReactionUpdated"),
        QStringLiteral("MessageDeleted"),
        QStringLiteral("TypingStarted"),
        QStringLiteral("PresenceChanged"),
        QStringLiteral("FriendPresenceChanged"),
        QStringLiteral("UserProfileUpdated"),
        QStringLiteral("FriendshipUpdated"),
        QStringLiteral("FriendshipRemoved"),
        QStringLiteral("UserBlockUpdated"),
        QStringLiteral("ChannelLayoutChanged"),
        QStringLiteral("ServerRolesChanged"),
        QStringLiteral("ServerMembersChanged"),
        QStringLiteral("ServerUpdated"),
        QStringLiteral("ServerRemoved"),
        QStringLiteral("PlatformAccessRevoked"),
        QStringLiteral("ServerMuteStateChanged"),
        QStringLiteral("VoiceChannelMoveRequested"),
        QStringLiteral("ServerTextMuteStateChanged"),
        QStringLiteral("ServerTimeoutStateChanged"),
        QStringLiteral("ServerBanStateChanged"),
        QStringLiteral("NotificationCreated"),
        QStringLiteral("NotificationCountsUpdated"),
        QStringLiteral("ConversationUpdated"),
        QStringLiteral("ConversationMessageCreated"),
        QStringLiteral("ConversationMessageUpdated"),
        QStringLiteral("ConversationMessageReactionUpdated"),
        QStringLiteral("ConversationMessageDeleted"),
        QStringLiteral("ConversationTypingStarted"),
        QStringLiteral("VoiceStateChanged"),
        QStringLiteral("ConversationVoiceStateChanged"),
        QStringLiteral("ConversationVoicePingReceived"),
    };
    return events;
}

Remover RealtimeHandlers::on(const QString& event, Handler handler)
{
    // The id 0 is only a placeholder; add overwrites it.
    return add(event, {0, std::move(handler), {}});
}

Remover RealtimeHandlers::onPayload(const QString& event, PayloadHandler handler)
{
    return add(event, {0, {}, std::move(handler)});
}

Remover RealtimeHandlers::add(const QString& event, Entry entry)
{
    if (!serverEvents().contains(event)) {
        qCWarning(lcRealtime).noquote() << "[signalr] refused a handler for an unknown hub event" << event;
        // A refused registration still gets a callable remover that does nothing, so callers can
        // always invoke what they got back.
        return [] {};
    }
    // Ids start at 1 and only grow, so a remover never deletes an entry registered later under the
    // same event. Example: three registrations get ids 1, 2 and 3; calling the second remover
    // leaves 1 and 3.
    const quint64 id = entry.id = ++m_nextId;
    m_handlers[event].append(std::move(entry));
    // The lambda captures `this` as a raw pointer, so it checks this weak reference before
    // touching m_handlers.
    std::weak_ptr<bool> alive = m_alive;
    return [this, alive, event, id] {
        if (alive.expired())
            return;
        auto it = m_handlers.find(event);
        if (it == m_handlers.end())
            return;
        // Matching by id makes a second call of the same remover find nothing and change nothing.
        it->removeIf([id](const Entry& item) { return item.id == id; });
        // Erasing the emptied list keeps hasHandlers true only while at least one handler remains
        // for the event.
        if (it->isEmpty())
            m_handlers.erase(it);
    };
}

bool RealtimeHandlers::hasJsonHandlers(const QString& event) const
{
    const auto it = m_handlers.constFind(event);
    // Only entries with a QJsonObject Handler count here; PayloadHandler entries do not.
    return it != m_handlers.constEnd()
           && std::any_of(it->cbegin(), it->cend(), [](const Entry& entry) { return bool(entry.json); });
}

int RealtimeHandlers::dispatch(const QString& event, const QJsonObject& payload) const
{
    const auto it = m_handlers.constFind(event);
    if (it == m_handlers.constEnd())
        return 0;
    // The copy shares the list's data, and a change to m_handlers during the loop detaches it, so
    // the loop runs over the handlers present when dispatch began.
    const QList<Entry> handlers = *it; // a handler may remove itself
    for (const Entry& entry : handlers) {
        // A PayloadHandler entry gets the object wrapped in an EventPayload.
        if (entry.json)
            entry.json(payload);
        else
            entry.payload(EventPayload(payload));
    }
    // Counts the entries in the snapshot, that is, the handlers registered when the dispatch
    // started.
    return int(handlers.size());
}

int RealtimeHandlers::dispatch(const QString& event, const EventPayload& payload) const
{
    // A payload that already holds a QJsonObject goes through the first overload, which serves
    // both kinds of handler from it.
    if (const QJsonObject* json = payload.json())
        return dispatch(event, *json);
    const auto it = m_handlers.constFind(event);
    if (it == m_handlers.constEnd())
        return 0;
    const QList<Entry> handlers = *it; // a handler may remove itself
    // Built lazily, at most once per dispatch, and only if a Handler is reached. Example: two
    // PayloadHandlers and one Handler make one conversion; only PayloadHandlers make none.
    std::optional<QJsonObject> json;
    for (const Entry& entry : handlers) {
        if (entry.payload) {
            entry.payload(payload);
            continue;
        }
        if (!json)
            json = payload.raw()->toJsonObject();
        entry.json(*json);
    }
    return int(handlers.size());
}

} // namespace velmora::core
