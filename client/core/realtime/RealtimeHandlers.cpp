#include "realtime/RealtimeHandlers.h"

#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcRealtime)

namespace velmora::core {

const QStringList& RealtimeHandlers::serverEvents()
{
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
    if (!serverEvents().contains(event)) {
        qCWarning(lcRealtime).noquote() << "[signalr] refused a handler for an unknown hub event" << event;
        return [] {};
    }
    const quint64 id = ++m_nextId;
    m_handlers[event].emplace_back(id, std::move(handler));
    std::weak_ptr<bool> alive = m_alive;
    return [this, alive, event, id] {
        if (alive.expired())
            return;
        auto it = m_handlers.find(event);
        if (it == m_handlers.end())
            return;
        std::erase_if(*it, [id](const auto& item) { return item.first == id; });
        if (it->empty())
            m_handlers.erase(it);
    };
}

int RealtimeHandlers::dispatch(const QString& event, const QJsonObject& payload) const
{
    const auto it = m_handlers.constFind(event);
    if (it == m_handlers.constEnd())
        return 0;
    const auto handlers = *it; // a handler may remove itself
    for (const auto& [id, handler] : handlers)
        handler(payload);
    return int(handlers.size());
}

} // namespace velmora::core
