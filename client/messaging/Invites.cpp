#include "Invites.h"

#include "ClientContext.h"
#include "MessagingModule.h"
#include "PermissionChecks.h"
#include "ServerActions.h"
#include "api/ApiError.h"

#include <QLoggingCategory>

#include <algorithm>

Q_LOGGING_CATEGORY(lcInvites, "velmora.messaging.invites")

namespace velmora::messaging {

namespace {

bool failedWithCode(const std::exception_ptr& failure, const QString& code)
{
    try {
        std::rethrow_exception(failure);
    } catch (const core::ApiError& error) {
        return error.code() == code;
    } catch (...) {
        return false;
    }
}

const QString kAlreadyMember = QStringLiteral("invites.already_member");

} // namespace

QString inviteLink(const QUrl& webOrigin, const QString& codeOrLink, const QString& language)
{
    QString origin = webOrigin.toString(QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment);
    while (origin.endsWith(QLatin1Char('/')))
        origin.chop(1);
    const QString lang = language == QLatin1String("tr") ? QStringLiteral("tr") : QStringLiteral("en");
    return origin + QLatin1Char('/') + lang + QStringLiteral("/invite/")
           + QString::fromLatin1(QUrl::toPercentEncoding(inviteCodeFromInput(codeOrLink)));
}

QString inviteLifetimeText(const core::Localization& i18n, const QJsonObject& invite, const QDateTime& now)
{
    const QJsonValue expiresAt = invite.value(QLatin1String("expiresAt"));
    if (!expiresAt.isString() || expiresAt.toString().isEmpty())
        return i18n.translate(QStringLiteral("serverSettings.invites.lifetimeUnlimited"));
    const QDateTime expiry = QDateTime::fromString(expiresAt.toString(), Qt::ISODateWithMs);
    const qint64 remainingMs = now.msecsTo(expiry);
    if (!expiry.isValid() || remainingMs <= 0)
        return i18n.translate(QStringLiteral("serverSettings.invites.lifetimeExpired"));
    const qint64 minutes = (remainingMs + 59'999) / 60'000;
    const qint64 days = minutes / 1440, hours = (minutes % 1440) / 60, rest = minutes % 60;
    if (days > 0)
        return i18n.translate(QStringLiteral("serverSettings.invites.lifetimeDaysHours"),
                              QJsonObject{{QStringLiteral("days"), double(days)}, {QStringLiteral("hours"), double(hours)}});
    if (hours > 0)
        return i18n.translate(QStringLiteral("serverSettings.invites.lifetimeHoursMinutes"),
                              QJsonObject{{QStringLiteral("hours"), double(hours)}, {QStringLiteral("minutes"), double(rest)}});
    return i18n.translate(QStringLiteral("serverSettings.invites.lifetimeMinutes"), QJsonObject{{QStringLiteral("minutes"), double(rest)}});
}

InviteActions::InviteActions(core::ClientContext& client, MessagingModule& module)
    : QObject(&module)
    , m_client(client)
    , m_module(module)
{
}

QFuture<void> InviteActions::activate(const QJsonObject& serverRecord, const QString& serverId)
{
    ServersStore* store = m_module.store();
    if (!serverRecord.isEmpty()) {
        const Server server = Server::fromJson(serverRecord);
        if (store->server(server.id))
            store->updateServer(server);
        else
            store->addServer(server);
    } else if (!store->server(serverId)) {
        return m_client.api().servers.getServer(serverId).then(this, [this, serverId](const QJsonValue& answer) {
            m_module.store()->addServer(Server::fromJson(answer.toObject()));
            m_module.selection()->selectServer(serverId);
            Q_EMIT inviteOpened(serverId);
        });
    }
    m_module.selection()->selectServer(serverId);
    Q_EMIT inviteOpened(serverId);
    return QtFuture::makeReadyFuture();
}

QFuture<void> InviteActions::joinInvite(const QString& code)
{
    return m_client.api()
        .invites.join(code)
        .then(this,
              [this](const QJsonValue& answer) {
                  const QJsonObject record = answer.toObject();
                  m_client.toasts()->success(m_client.i18n()->translate(QStringLiteral("app.invite.accepted")));
                  return activate(record, record.value(QLatin1String("id")).toString());
              })
        .onFailed(this, [this, code] {
            const std::exception_ptr joinFailure = std::current_exception();
            if (!failedWithCode(joinFailure, kAlreadyMember))
                std::rethrow_exception(joinFailure);
            // Already a member: look the invite up and open its server instead.
            return m_client.api()
                .invites.get(code)
                .then(this,
                      [this](const QJsonValue& preview) {
                          return activate({}, preview.toObject().value(QLatin1String("serverId")).toString());
                      })
                .unwrap()
                .then(this, [this] { m_client.toasts()->info(m_client.i18n()->translate(QStringLiteral("app.invite.alreadyOpened"))); })
                .onFailed(this, [joinFailure] {
                    qCWarning(lcInvites) << "[app] invite lookup after join conflict failed";
                    std::rethrow_exception(joinFailure);
                });
        })
        .unwrap();
}

void InviteActions::openInvite(const QString& rawCode)
{
    const QString code = inviteCodeFromInput(rawCode);
    if (code.isEmpty() || m_tried.contains(code))
        return;
    m_tried.insert(code);
    auto run = [this, code] {
        joinInvite(code).onCanceled(this, [] {}).onFailed(this, [this, code] {
            m_tried.remove(code);
            m_client.toastError(std::current_exception(), QStringLiteral("app.invite.openFailed"));
        });
    };
    // Right after sign-in the page still loads its server list and opens the first server; the
    // invite's server opens after that, not under it.
    if (!m_client.page()->loading()) {
        run();
        return;
    }
    auto connection = std::make_shared<QMetaObject::Connection>();
    *connection = connect(m_client.page(), &core::ApplicationPage::loadingChanged, this, [this, connection, run] {
        if (m_client.page()->loading())
            return;
        disconnect(*connection);
        run();
    });
}

void InviteActions::joinFromCard(const QString& code)
{
    joinInvite(code).onCanceled(this, [] {}).onFailed(this, [this] {
        m_client.toastError(std::current_exception(), QStringLiteral("app.invite.openFailed"));
    });
}

QVariantList InviteActions::invitableServers(const QString& userId) const
{
    QVariantList list;
    const QString me = m_client.auth()->user() ? m_client.auth()->user()->id : QString();
    for (const Server& server : m_module.store()->servers()) {
        if (!hasServerPermission(&server, QStringLiteral("CreateInvites"), me))
            continue;
        const QList<ServerMember> members = m_module.store()->members(server.id);
        if (std::any_of(members.begin(), members.end(), [&](const ServerMember& m) { return m.userId == userId; }))
            continue;
        list.append(QVariantMap{{QStringLiteral("id"), server.id},
                                {QStringLiteral("name"), server.name},
                                {QStringLiteral("memberCount"), server.memberCount}});
    }
    core::Localization* i18n = m_client.i18n();
    std::stable_sort(list.begin(), list.end(), [i18n](const QVariant& a, const QVariant& b) {
        return i18n->compare(a.toMap().value(QStringLiteral("name")).toString(), b.toMap().value(QStringLiteral("name")).toString()) < 0;
    });
    return list;
}

void InviteActions::inviteUser(const QString& serverId, const QString& userId, const QString& displayName)
{
    const Server* server = m_module.store()->server(serverId);
    const QString serverName = server ? server->name : QString();
    const QJsonObject names{{QStringLiteral("member"), displayName}, {QStringLiteral("server"), serverName}};
    const QList<ServerMember> members = m_module.store()->members(serverId);
    if (std::any_of(members.begin(), members.end(), [&](const ServerMember& m) { return m.userId == userId; })) {
        m_client.toasts()->info(m_client.i18n()->translate(QStringLiteral("app.page.inviteMemberAlreadyThere"), names));
        return;
    }
    m_client.api()
        .servers.sendDirectInvite(serverId, userId)
        .then(this,
              [this, names](const QJsonValue& answer) {
                  const QString conversationId = answer.toObject().value(QLatin1String("conversationId")).toString();
                  FriendsWorkspace* friends = m_module.friends();
                  friends->reloadOverview();
                  friends->reloadConversation(conversationId).then(this, [friends, conversationId] {
                      friends->selectConversation(conversationId);
                  });
                  m_client.toasts()->success(m_client.i18n()->translate(QStringLiteral("app.page.serverInviteSent"), names));
              })
        .onCanceled(this, [] {})
        .onFailed(this, [this] { m_client.toastError(std::current_exception(), QStringLiteral("social.serverInviteSendFailed")); });
}

InviteDialog::InviteDialog(core::ClientContext& client, MessagingModule& module)
    : QObject(&module)
    , m_client(client)
    , m_module(module)
{
    m_copiedTimer.setSingleShot(true);
    m_copiedTimer.setInterval(2000);
    connect(&m_copiedTimer, &QTimer::timeout, this, [this] {
        m_copied.clear();
        Q_EMIT changed();
    });
    // The link follows the language; the rights follow the server records.
    connect(client.i18n(), &core::Localization::languageChanged, this, &InviteDialog::changed);
    connect(&module, &MessagingModule::permissionsChanged, this, [this] {
        if (isOpen() && !m_busy && m_invite.isEmpty() && canCreate())
            refresh();
        Q_EMIT changed();
    });
}

bool InviteDialog::canCreate() const { return isOpen() && m_module.can(m_serverId, QStringLiteral("CreateInvites")); }
bool InviteDialog::canManage() const { return isOpen() && m_module.can(m_serverId, QStringLiteral("ManageInvites")); }

QString InviteDialog::link() const
{
    if (m_invite.isEmpty())
        return {};
    return inviteLink(m_client.service().webOrigin, m_invite.value(QLatin1String("code")).toString(), m_client.i18n()->language());
}

void InviteDialog::openFor(const QString& serverId)
{
    m_serverId = serverId;
    m_permanent = false;
    m_copied.clear();
    refresh();
}

void InviteDialog::close()
{
    ++m_generation;
    m_serverId.clear();
    m_invite = {};
    m_error.clear();
    m_busy = false;
    Q_EMIT changed();
}

void InviteDialog::setPermanent(bool permanent)
{
    // Permanent invites need both rights; the switch is not offered otherwise.
    if (m_permanent == permanent || !isOpen() || (permanent && !(canCreate() && canManage())))
        return;
    m_permanent = permanent;
    refresh();
}

void InviteDialog::refresh()
{
    const quint64 generation = ++m_generation;
    m_invite = {};
    m_error.clear();
    if (!canCreate()) {
        m_busy = false;
        m_error = m_client.i18n()->translate(QStringLiteral("inviteModal.noPermission"));
        Q_EMIT changed();
        return;
    }
    m_busy = true;
    Q_EMIT changed();
    m_client.api()
        .servers.createInvite(m_serverId, m_permanent && canManage())
        .then(this,
              [this, generation](const QJsonValue& answer) {
                  if (generation != m_generation)
                      return;
                  m_busy = false;
                  m_invite = answer.toObject();
                  Q_EMIT changed();
              })
        .onCanceled(this, [] {})
        .onFailed(this, [this, generation] {
            if (generation != m_generation)
                return;
            m_busy = false;
            m_error = m_client.errorText(std::current_exception(), QStringLiteral("invite.error.prepareFailed"));
            Q_EMIT changed();
        });
}

QString InviteDialog::copy(const QString& kind)
{
    if (m_invite.isEmpty())
        return {};
    const QString text = kind == QLatin1String("link") ? link() : m_invite.value(QLatin1String("code")).toString();
    m_copied = kind;
    m_copiedTimer.start();
    Q_EMIT changed();
    return text;
}

} // namespace velmora::messaging
