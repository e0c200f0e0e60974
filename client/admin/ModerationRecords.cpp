/*
 * Keeps the server settings' ban list and moderation log, loaded from the server API into variant
 * lists for the UI, and lists the members whose time-out is still running from the messaging
 * store. Lifting a ban and clearing a time-out share one pending user id, so only one of them runs
 * at a time, and each clears it when its call ends. A successful lift patches the loaded ban
 * entries in place rather than reloading them, while a successful time-out clearing updates the
 * store, resyncs the server and reloads the log.
 */
#include "ModerationRecords.h"

#include "Moderation.h"

#include "ClientContext.h"
#include "MessagingModule.h"

#include <QDateTime>
#include <QJsonArray>

#include <algorithm>

namespace velmora::admin {

ModerationRecords::ModerationRecords(core::ClientContext& client, messaging::MessagingModule& messaging, QObject* parent)
    : QObject(parent)
    , m_client(client)
    , m_messaging(messaging)
{
}

int ModerationRecords::activeBanCount() const
{
    // Counts entries whose isActive is true; an entry without that key counts as inactive.
    return int(std::count_if(m_bans.begin(), m_bans.end(),
                             [](const QVariant& ban) { return ban.toMap().value(QStringLiteral("isActive")).toBool(); }));
}

void ModerationRecords::setPending(const QString& userId)
{
    // Emits only when the pending user changes.
    if (m_pendingUserId == userId)
        return;
    m_pendingUserId = userId;
    Q_EMIT pendingChanged();
}

void ModerationRecords::loadBans(const QString& serverId)
{
    // Loading is announced before the call; the old list stays until an answer arrives and is kept
    // on failure.
    m_bansLoading = true;
    Q_EMIT bansChanged();
    m_client.api().servers.getBans(serverId)
        .then(this, [this](const QJsonValue& answer) {
            // An answer that is not an array gives an empty list.
            m_bans = answer.toArray().toVariantList();
            m_bansLoading = false;
            Q_EMIT bansChanged();
        })
        .onFailed(this, [this] {
            const std::exception_ptr failure = std::current_exception();
            m_bansLoading = false;
            Q_EMIT bansChanged();
            m_client.toastError(failure, QStringLiteral("serverSettings.bansLoadFailed"));
        });
}

void ModerationRecords::liftBan(const QString& serverId, const QString& userId)
{
    // A second lift or clearing while one is pending is dropped, not queued.
    if (!m_pendingUserId.isEmpty())
        return;
    setPending(userId);
    m_client.api().servers.clearMemberBan(serverId, userId)
        .then(this, [this, serverId, userId] {
            setPending(QString());
            QString name;
            // Every active entry for the user is marked lifted with the current UTC time; name
            // comes from the last such entry and stays "" when none is loaded.
            for (QVariant& entry : m_bans) {
                QVariantMap ban = entry.toMap();
                if (ban.value(QStringLiteral("userId")) == userId && ban.value(QStringLiteral("isActive")).toBool()) {
                    ban.insert(QStringLiteral("isActive"), false);
                    ban.insert(QStringLiteral("liftedAt"), QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs));
                    name = ban.value(QStringLiteral("displayName")).toString();
                    entry = ban;
                }
            }
            Q_EMIT bansChanged();
            m_client.toasts()->success(m_client.i18n()->translate(QStringLiteral("serverSettings.bans.liftSuccess"),
                                                                 QVariantMap{{QStringLiteral("name"), name}}));
            // Resyncs the server so the store takes the service's state after the lift.
            m_messaging.selection()->resyncServer(serverId);
        })
        .onFailed(this, [this] {
            const std::exception_ptr failure = std::current_exception();
            setPending(QString());
            m_client.toastError(failure, QStringLiteral("serverSettings.banLiftFailed"));
        });
}

void ModerationRecords::loadLogs(const QString& serverId)
{
    m_logsLoading = true;
    Q_EMIT logsChanged();
    m_client.api().servers.getModerationLogs(serverId)
        .then(this, [this](const QJsonValue& answer) {
            // Maps each action type to its translation key; an unknown type gets an empty
            // labelKey.
            static const QHash<QString, QString> labels{
                {QStringLiteral("timeout"), QStringLiteral("serverSettings.moderation.action.timeout")},
                {QStringLiteral("timeout_cleared"), QStringLiteral("serverSettings.moderation.action.timeoutCleared")},
                {QStringLiteral("ban"), QStringLiteral("serverSettings.moderation.action.ban")},
                {QStringLiteral("ban_lifted"), QStringLiteral("serverSettings.moderation.action.banLifted")},
                {QStringLiteral("kick"), QStringLiteral("serverSettings.moderation.action.kick")},
                {QStringLiteral("mute"), QStringLiteral("serverSettings.moderation.action.mute")}};
            // Cleared only on success, so a failed reload keeps the entries already shown.
            m_logs.clear();
            for (const QJsonValue& value : answer.toArray()) {
                QVariantMap entry = value.toObject().toVariantMap();
                entry.insert(QStringLiteral("labelKey"), labels.value(entry.value(QStringLiteral("actionType")).toString()));
                m_logs.append(entry);
            }
            m_logsLoading = false;
            Q_EMIT logsChanged();
        })
        .onFailed(this, [this] {
            const std::exception_ptr failure = std::current_exception();
            m_logsLoading = false;
            Q_EMIT logsChanged();
            m_client.toastError(failure, QStringLiteral("serverSettings.auditLogLoadFailed"));
        });
}

QVariantList ModerationRecords::activeTimeouts(const QString& serverId) const
{
    // Keeps only members whose end, as parsed by isTimedOut, lies in the future.
    QList<messaging::ServerMember> timedOut;
    for (const messaging::ServerMember& member : m_messaging.store()->members(serverId))
        if (Moderation::isTimedOut(member.timedOutUntil))
            timedOut.append(member);
    // Soonest end first; every end here parsed as valid, since the filter above requires it.
    std::sort(timedOut.begin(), timedOut.end(), [](const auto& a, const auto& b) {
        return QDateTime::fromString(a.timedOutUntil, Qt::ISODateWithMs) < QDateTime::fromString(b.timedOutUntil, Qt::ISODateWithMs);
    });
    QVariantList list;
    for (const messaging::ServerMember& member : timedOut)
        list.append(QVariantMap{{QStringLiteral("userId"), member.userId},
                                {QStringLiteral("label"), member.label()},
                                {QStringLiteral("username"), member.username},
                                {QStringLiteral("timedOutUntil"), member.timedOutUntil}});
    return list;
}

void ModerationRecords::clearTimeout(const QString& serverId, const QString& userId)
{
    if (!m_pendingUserId.isEmpty())
        return;
    // The name is looked up before the call for the success toast; it stays "" when the member is
    // not loaded.
    QString name;
    for (const messaging::ServerMember& member : m_messaging.store()->members(serverId))
        if (member.userId == userId)
            name = member.label();
    setPending(userId);
    m_client.api().servers.clearMemberTimeout(serverId, userId)
        .then(this, [this, serverId, userId, name] {
            setPending(QString());
            m_messaging.store()->updateMemberTimeout(serverId, userId, QString());
            m_client.toasts()->success(m_client.i18n()->translate(QStringLiteral("serverSettings.moderation.clearTimeoutSuccess"),
                                                                 QVariantMap{{QStringLiteral("name"), name}}));
            m_messaging.selection()->resyncServer(serverId);
            // Reloads the log so it shows the service's current entries after the clearing.
            loadLogs(serverId);
        })
        .onFailed(this, [this] {
            const std::exception_ptr failure = std::current_exception();
            setPending(QString());
            m_client.toastError(failure, QStringLiteral("moderation.timeoutLiftFailed"));
        });
}

} // namespace velmora::admin
