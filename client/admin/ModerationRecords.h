#pragma once

#include <QObject>
#include <QVariantList>

namespace velmora::core {
class ClientContext;
}
namespace velmora::messaging {
class MessagingModule;
}

namespace velmora::admin {

// What the Logs and Bans tabs show for one server: the ban records (active and lifted), the
// moderation log, and the members whose time-out is running; with lifting a ban and clearing a
// time-out from there.
class ModerationRecords : public QObject {
    Q_OBJECT
    // Each: id, userId, username, displayName, actorDisplayName, isActive, createdAt, liftedAt, reason.
    Q_PROPERTY(QVariantList bans READ bans NOTIFY bansChanged)
    Q_PROPERTY(bool bansLoading READ bansLoading NOTIFY bansChanged)
    Q_PROPERTY(int activeBanCount READ activeBanCount NOTIFY bansChanged)
    // Each: id, actionType, labelKey ("" for an unknown action, shown as it is), actorDisplayName,
    // targetDisplayName, createdAt, reason.
    Q_PROPERTY(QVariantList logs READ logs NOTIFY logsChanged)
    Q_PROPERTY(bool logsLoading READ logsLoading NOTIFY logsChanged)
    // The user id whose ban is being lifted or whose time-out is being cleared ("" when none).
    Q_PROPERTY(QString pendingUserId READ pendingUserId NOTIFY pendingChanged)

public:
    ModerationRecords(core::ClientContext& client, messaging::MessagingModule& messaging, QObject* parent = nullptr);

    QVariantList bans() const { return m_bans; }
    bool bansLoading() const { return m_bansLoading; }
    int activeBanCount() const;
    QVariantList logs() const { return m_logs; }
    bool logsLoading() const { return m_logsLoading; }
    QString pendingUserId() const { return m_pendingUserId; }

    Q_INVOKABLE void loadBans(const QString& serverId);
    Q_INVOKABLE void liftBan(const QString& serverId, const QString& userId);
    Q_INVOKABLE void loadLogs(const QString& serverId);
    // The server's loaded members whose time-out is running, soonest end first: userId, label,
    // username, timedOutUntil.
    Q_INVOKABLE QVariantList activeTimeouts(const QString& serverId) const;
    Q_INVOKABLE void clearTimeout(const QString& serverId, const QString& userId);

Q_SIGNALS:
    void bansChanged();
    void logsChanged();
    void pendingChanged();

private:
    void setPending(const QString& userId);

    core::ClientContext& m_client;
    messaging::MessagingModule& m_messaging;
    QVariantList m_bans;
    bool m_bansLoading = false;
    QVariantList m_logs;
    bool m_logsLoading = false;
    QString m_pendingUserId;
};

} // namespace velmora::admin
