#pragma once

#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QVariant>

#include <optional>

namespace velmora::core {

// Someone typing in a channel or a conversation (`channelId` is the scope id in both cases).
struct TypingEntry {
    QString channelId;
    QString userId;
    QString username;
    QString displayName;

    QVariantMap toVariantMap() const;
    bool operator==(const TypingEntry&) const = default;
};

// The four bars next to the user's name: how many are lit, their style, and the tooltip.
struct PingBadge {
    int activeBars = 0;
    bool offline = false;
    QString style; // "offline", "neutral" or "online"
    QString tooltip;

    QVariantMap toVariantMap() const;
    bool operator==(const PingBadge&) const = default;
};

// status is "disconnected", "connecting", "connected" or "error"; latency in ms, or none before
// the first measurement. Tooltips are Turkish in every language.
PingBadge pingBadgeFor(const QString& status, std::optional<int> latencyMs);

// The hub connection as the user sees it: its state, the last measured round trip, and who is
// typing where. Setters given the value already held emit nothing.
class ConnectionStore : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString status READ status NOTIFY statusChanged)
    Q_PROPERTY(QVariant latencyMs READ latencyVariant NOTIFY latencyChanged)
    Q_PROPERTY(QVariantMap typing READ typingMap NOTIFY typingChanged)
    Q_PROPERTY(QVariantMap pingBadge READ pingBadgeMap NOTIFY pingBadgeChanged)

public:
    static inline const QString kDisconnected = QStringLiteral("disconnected");
    static inline const QString kConnecting = QStringLiteral("connecting");
    static inline const QString kConnected = QStringLiteral("connected");
    static inline const QString kError = QStringLiteral("error");

    using QObject::QObject;

    const QString& status() const { return m_status; }
    std::optional<int> latencyMs() const { return m_latency; }
    QList<TypingEntry> typingIn(const QString& scopeId) const { return m_typing.value(scopeId); }
    PingBadge pingBadge() const { return pingBadgeFor(m_status, m_latency); }

    void setStatus(const QString& status);
    void setLatency(std::optional<int> latencyMs);
    // Replaces the user's previous entry in the scope and appends the new one at the end.
    void setTyping(const QString& scopeId, const TypingEntry& entry);
    void clearTyping(const QString& scopeId, const QString& userId);
    void reset();

    // The entries of one scope, in order, for the views.
    Q_INVOKABLE QVariantList typingFor(const QString& scopeId) const;

Q_SIGNALS:
    void statusChanged();
    void latencyChanged();
    void typingChanged(const QString& scopeId);
    void pingBadgeChanged();

private:
    QVariant latencyVariant() const { return m_latency ? QVariant(*m_latency) : QVariant(); }
    QVariantMap typingMap() const;
    QVariantMap pingBadgeMap() const { return pingBadge().toVariantMap(); }

    QString m_status = kDisconnected;
    std::optional<int> m_latency;
    QHash<QString, QList<TypingEntry>> m_typing;
};

} // namespace velmora::core
