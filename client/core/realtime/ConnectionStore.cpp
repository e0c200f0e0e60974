/*
 * Implements the connection store's setters and map conversions, plus pingBadgeFor, which turns
 * status and latency into the badge beside the user's name. The badge is never stored but
 * recomputed from status and latency. setStatus and setLatency compare it before and after, so
 * pingBadgeChanged fires only when the visible badge differs. Typing entries are kept per scope id
 * in arrival order, with at most one entry per user.
 */
#include "realtime/ConnectionStore.h"

namespace velmora::core {

QVariantMap TypingEntry::toVariantMap() const
{
    return {{QStringLiteral("channelId"), channelId},
            {QStringLiteral("userId"), userId},
            {QStringLiteral("username"), username},
            {QStringLiteral("displayName"), displayName}};
}

QVariantMap PingBadge::toVariantMap() const
{
    return {{QStringLiteral("activeBars"), activeBars},
            {QStringLiteral("offline"), offline},
            {QStringLiteral("style"), style},
            {QStringLiteral("tooltip"), tooltip}};
}

PingBadge pingBadgeFor(const QString& status, std::optional<int> latencyMs)
{
    // A lost or failed connection lights all four bars in the offline style, while connecting
    // lights none.
    if (status == ConnectionStore::kDisconnected || status == ConnectionStore::kError)
        return {4, true, QStringLiteral("offline"), QStringLiteral("Ping • bağlantı yok")};
    if (status == ConnectionStore::kConnecting)
        return {0, false, QStringLiteral("neutral"), QStringLiteral("Ping • bağlanıyor")};
    if (!latencyMs)
        return {3, false, QStringLiteral("online"), QStringLiteral("Ping")};
    const int ms = *latencyMs;
    // Example: 80 ms lights 4 bars, 95 ms lights 3, 200 ms lights 2 and 221 ms lights 1.
    const int bars = ms <= 80 ? 4 : ms <= 140 ? 3 : ms <= 220 ? 2 : 1;
    return {bars, false, QStringLiteral("online"), QStringLiteral("Ping • %1 ms").arg(ms)};
}

void ConnectionStore::setStatus(const QString& status)
{
    if (m_status == status)
        return;
    const PingBadge before = pingBadge();
    m_status = status;
    Q_EMIT statusChanged();
    if (pingBadge() != before)
        Q_EMIT pingBadgeChanged();
}

void ConnectionStore::setLatency(std::optional<int> latencyMs)
{
    if (m_latency == latencyMs)
        return;
    // While connected the tooltip carries the milliseconds, so any new latency changes the badge.
    // While connecting, disconnected or in error the badge ignores latency, so only latencyChanged
    // fires.
    const PingBadge before = pingBadge();
    m_latency = latencyMs;
    Q_EMIT latencyChanged();
    if (pingBadge() != before)
        Q_EMIT pingBadgeChanged();
}

void ConnectionStore::setTyping(const QString& scopeId, const TypingEntry& entry)
{
    QList<TypingEntry>& entries = m_typing[scopeId];
    // Repeating the user's latest entry in the scope emits nothing. An equal entry further back in
    // the list is moved to the end and does emit.
    if (!entries.isEmpty() && entries.constLast() == entry)
        return;
    entries.removeIf([&](const TypingEntry& existing) { return existing.userId == entry.userId; });
    entries.append(entry);
    Q_EMIT typingChanged(scopeId);
}

void ConnectionStore::clearTyping(const QString& scopeId, const QString& userId)
{
    auto it = m_typing.find(scopeId);
    if (it == m_typing.end())
        return;
    // removeIf returns how many entries it removed, and when none matched no signal fires. A scope
    // left empty is erased so typingMap no longer lists it.
    if (it->removeIf([&](const TypingEntry& entry) { return entry.userId == userId; }) == 0)
        return;
    if (it->isEmpty())
        m_typing.erase(it);
    Q_EMIT typingChanged(scopeId);
}

void ConnectionStore::reset()
{
    setStatus(kDisconnected);
    setLatency(std::nullopt);
    // The scope keys are copied before clearing so each former scope gets its own typingChanged
    // and the views can empty it.
    const QStringList scopes = m_typing.keys();
    m_typing.clear();
    for (const QString& scope : scopes)
        Q_EMIT typingChanged(scope);
}

QVariantList ConnectionStore::typingFor(const QString& scopeId) const
{
    QVariantList list;
    for (const TypingEntry& entry : m_typing.value(scopeId))
        list.append(entry.toVariantMap());
    return list;
}

QVariantMap ConnectionStore::typingMap() const
{
    QVariantMap map;
    // Each value is that scope's list as typingFor builds it, keyed by scope id.
    for (auto it = m_typing.cbegin(); it != m_typing.cend(); ++it)
        map.insert(it.key(), typingFor(it.key()));
    return map;
}

} // namespace velmora::core
