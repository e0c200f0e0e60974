/*
 * Keeps the invite history of the server whose settings are open, together with the last invite
 * created here. It also handles create, delete and copy. A generation counter rises on every
 * server switch and every load, and list answers that arrive after a newer load or switch are
 * discarded. Create and delete compare the server id they captured instead. Invites are kept as
 * raw JSON and decorated on each read. Because of that, a language change only has to re-emit
 * invitesChanged.
 */
#include "ServerInvites.h"

#include "ClientContext.h"
#include "Invites.h"
#include "MessagingModule.h"

#include <QDateTime>

namespace velmora::admin {

ServerInvites::ServerInvites(core::ClientContext& client, messaging::MessagingModule& messaging, QObject* parent)
    : QObject(parent)
    , m_client(client)
    , m_messaging(messaging)
{
    // One mark at a time; each copy restarts the timer, so the mark lasts two seconds from the
    // latest copy.
    m_copiedTimer.setSingleShot(true);
    m_copiedTimer.setInterval(2000);
    connect(&m_copiedTimer, &QTimer::timeout, this, [this] {
        m_copied.clear();
        Q_EMIT copiedChanged();
    });
    // Links carry the language; remaining lives are read again with the list.
    connect(client.i18n(), &core::Localization::languageChanged, this, &ServerInvites::invitesChanged);
    // Rights are always re-announced. A reload happens only once the tab has asked for the list
    // and the manage right differs from the last load. For example, losing ManageInvites empties
    // the history through load()'s no-right branch.
    connect(&messaging, &messaging::MessagingModule::permissionsChanged, this, [this] {
        Q_EMIT rightsChanged();
        if (m_shown && canManage() != m_managed)
            load();
    });
}

void ServerInvites::setServerId(const QString& serverId)
{
    if (m_serverId == serverId)
        return;
    m_serverId = serverId;
    // Invalidates load answers still in flight for the old server. Pending create and delete keep
    // their flags. Their handlers clear those flags, then drop results meant for the old server.
    ++m_generation;
    m_invites = {};
    m_latest = {};
    m_loading = false;
    m_shown = false;
    // Each server starts again with 24-hour invites.
    m_permanent = false;
    m_copied.clear();
    m_copiedTimer.stop();
    Q_EMIT invitesChanged();
    Q_EMIT rightsChanged();
    Q_EMIT copiedChanged();
}

bool ServerInvites::canCreate() const
{
    return !m_serverId.isEmpty() && m_messaging.can(m_serverId, QStringLiteral("CreateInvites"));
}

bool ServerInvites::canManage() const
{
    return !m_serverId.isEmpty() && m_messaging.can(m_serverId, QStringLiteral("ManageInvites"));
}

void ServerInvites::setPermanent(bool permanent)
{
    if (m_permanent == permanent)
        return;
    m_permanent = permanent;
    Q_EMIT rightsChanged();
}

QVariantMap ServerInvites::decorate(const QJsonObject& invite) const
{
    QVariantMap map = invite.toVariantMap();
    map.insert(QStringLiteral("link"), messaging::inviteLink(m_client.service().webOrigin, invite.value(QLatin1String("code")).toString(),
                                                            m_client.i18n()->language()));
    // True only when maxUses is a JSON number; null or absent gives false.
    map.insert(QStringLiteral("hasUseLimit"), invite.value(QLatin1String("maxUses")).isDouble());
    // Computed against the current UTC time at each read, so the text stays fixed until the list
    // is read again.
    map.insert(QStringLiteral("lifetime"), messaging::inviteLifetimeText(*m_client.i18n(), invite, QDateTime::currentDateTimeUtc()));
    return map;
}

QVariantList ServerInvites::invites() const
{
    QVariantList list;
    for (const QJsonValue& invite : m_invites)
        list.append(decorate(invite.toObject()));
    return list;
}

QVariantMap ServerInvites::latest() const
{
    // The invite created here wins; otherwise the first in the service's order, else {}.
    if (!m_latest.isEmpty())
        return decorate(m_latest);
    return m_invites.isEmpty() ? QVariantMap() : decorate(m_invites.first().toObject());
}

QJsonObject ServerInvites::findInvite(const QString& inviteId) const
{
    // Checked first because the latest invite may be absent from the history, for instance when
    // the history was never loaded without the manage right.
    if (m_latest.value(QLatin1String("id")).toString() == inviteId)
        return m_latest;
    for (const QJsonValue& invite : m_invites)
        if (invite.toObject().value(QLatin1String("id")).toString() == inviteId)
            return invite.toObject();
    return {};
}

void ServerInvites::load()
{
    m_shown = true;
    m_managed = canManage();
    const quint64 generation = ++m_generation;
    // Without the right, the list is cleared at once and no request is made.
    if (!m_managed) {
        // Without the manage right there is no history to show.
        m_invites = {};
        m_loading = false;
        Q_EMIT invitesChanged();
        return;
    }
    m_loading = true;
    Q_EMIT invitesChanged();
    m_client.api()
        .servers.getInvites(m_serverId)
        .then(this,
              [this, generation](const QJsonValue& answer) {
                  if (generation != m_generation)
                      return;
                  // An answer that is not an array leaves the history empty.
                  m_invites = answer.toArray();
                  m_loading = false;
                  Q_EMIT invitesChanged();
              })
        .onFailed(this, [this, generation] {
            if (generation != m_generation)
                return;
            m_loading = false;
            Q_EMIT invitesChanged();
            m_client.toastError(std::current_exception(), QStringLiteral("serverSettings.invitesLoadFailed"));
        });
}

void ServerInvites::create()
{
    if (m_creating || !canCreate())
        return;
    // permanent() already requires both rights, so a leftover m_permanent cannot ask for a
    // permanent invite without them.
    const bool permanentInvite = permanent();
    const QString serverId = m_serverId;
    m_creating = true;
    Q_EMIT busyChanged();
    m_client.api()
        .servers.createInvite(serverId, permanentInvite)
        .then(this,
              [this, serverId, permanentInvite](const QJsonValue& answer) {
                  m_creating = false;
                  Q_EMIT busyChanged();
                  // The creating flag clears even after a server switch; only the result is
                  // dropped.
                  if (serverId != m_serverId)
                      return;
                  m_latest = answer.toObject();
                  Q_EMIT invitesChanged();
                  m_client.toasts()->success(m_client.i18n()->translate(
                      permanentInvite ? QStringLiteral("serverSettings.invites.createUnlimitedSuccess")
                                      : QStringLiteral("serverSettings.invites.create24hSuccess")));
                  // Reloads the history so the new invite appears there too; latest keeps pointing
                  // at it.
                  if (canManage())
                      load();
              })
        .onFailed(this, [this] {
            m_creating = false;
            Q_EMIT busyChanged();
            m_client.toastError(std::current_exception(), QStringLiteral("serverSettings.inviteCreateFailed"));
        });
}

void ServerInvites::remove(const QString& inviteId)
{
    // One deletion at a time; deletingId names it so the view can mark that row.
    if (!m_deletingId.isEmpty() || !canManage())
        return;
    const QString serverId = m_serverId;
    m_deletingId = inviteId;
    Q_EMIT busyChanged();
    m_client.api()
        .servers.deleteInvite(serverId, inviteId)
        .then(this,
              [this, serverId, inviteId] {
                  m_deletingId.clear();
                  Q_EMIT busyChanged();
                  if (serverId != m_serverId)
                      return;
                  // Walks backwards so removeAt does not skip entries, removing every entry with
                  // that id.
                  for (qsizetype i = m_invites.size() - 1; i >= 0; --i)
                      if (m_invites.at(i).toObject().value(QLatin1String("id")).toString() == inviteId)
                          m_invites.removeAt(i);
                  // Clearing latest makes latest() fall back to the first history entry.
                  if (m_latest.value(QLatin1String("id")).toString() == inviteId)
                      m_latest = {};
                  Q_EMIT invitesChanged();
                  m_client.toasts()->info(m_client.i18n()->translate(QStringLiteral("serverSettings.invites.deleteSuccess")));
              })
        .onFailed(this, [this] {
            m_deletingId.clear();
            Q_EMIT busyChanged();
            m_client.toastError(std::current_exception(), QStringLiteral("serverSettings.inviteDeleteFailed"));
        });
}

QString ServerInvites::copy(const QString& inviteId, const QString& kind)
{
    const QJsonObject invite = findInvite(inviteId);
    if (invite.isEmpty())
        return {};
    const QString code = invite.value(QLatin1String("code")).toString();
    // For example, copy("42", "code") sets the mark "42:code" and returns the code; any kind other
    // than "link" returns the code.
    m_copied = inviteId + QLatin1Char(':') + kind;
    m_copiedTimer.start();
    Q_EMIT copiedChanged();
    return kind == QLatin1String("link") ? messaging::inviteLink(m_client.service().webOrigin, code, m_client.i18n()->language()) : code;
}

} // namespace velmora::admin
