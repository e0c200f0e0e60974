/*
 * Drives the member context menu and the kick, time-out and ban dialogs for one member at a time,
 * reading servers, members and roles from the messaging store and sending changes through the
 * client's server API. The menu and dialog hold only ids and a few fields; menu() rebuilds what
 * the menu offers from capabilities() on each read, and the store connections made in the
 * constructor re-announce or close them when their member changes or leaves. Role and mute toggles
 * write the store before the call and write the old value back on failure. The dialog's confirm
 * calls hold busy while in flight and end in finishDialog or failDialog, both of which resync the
 * server. The expected order is openMenu, then openDialog, then applyTimeout, ban or kick.
 */
#include "Moderation.h"

#include "PermissionRules.h"

#include "ClientContext.h"
#include "MessagingModule.h"

#include <QDateTime>

namespace velmora::admin {

using messaging::ServerMember;

namespace {
// Permission names handed to canModerateMember, one for each moderation item that capabilities()
// can offer.
const QString kTimeout = QStringLiteral("TimeoutMembers");
const QString kMute = QStringLiteral("MuteMembers");
const QString kBan = QStringLiteral("BanMembers");
const QString kKick = QStringLiteral("KickMembers");
} // namespace

Moderation::Moderation(core::ClientContext& client, messaging::MessagingModule& messaging, QObject* parent)
    : QObject(parent)
    , m_client(client)
    , m_messaging(messaging)
{
    // The open menu follows the member and the user's rights; it closes when the member leaves.
    auto follow = [this](const QString& serverId) {
        // Only the menu of the server whose members or roles changed reacts; a member still
        // present just re-emits menuChanged, so menu() recomputes the offered items from the new
        // roles.
        if (!m_menu.isEmpty() && m_menu.value(QStringLiteral("serverId")).toString() == serverId) {
            if (!member(serverId, m_menu.value(QStringLiteral("userId")).toString()))
                closeMenu();
            else
                Q_EMIT menuChanged();
        }
        // A dialog whose member has left is closed, but not while busy, because closeDialog itself
        // refuses then; after a kick or ban, finishDialog clears the dialog instead.
        if (!m_dialog.isEmpty() && !m_busy && m_dialog.value(QStringLiteral("serverId")).toString() == serverId
            && !member(serverId, m_dialog.value(QStringLiteral("userId")).toString()))
            closeDialog();
    };
    // These signals pass a server id, which follow uses to ignore changes in other servers.
    connect(messaging.store(), &messaging::ServersStore::membersChanged, this, follow);
    connect(messaging.store(), &messaging::ServersStore::rolesChanged, this, follow);
    // serversChanged carries no server id, so the menu's own server is checked; the dialog is not
    // revisited here.
    connect(messaging.store(), &messaging::ServersStore::serversChanged, this, [this, follow] {
        if (!m_menu.isEmpty())
            follow(m_menu.value(QStringLiteral("serverId")).toString());
    });
}

QString Moderation::currentUserId() const
{
    // Gives "" when no user is signed in; capabilities() then finds no own member entry.
    return m_client.auth()->user() ? m_client.auth()->user()->id : QString();
}

std::optional<ServerMember> Moderation::member(const QString& serverId, const QString& userId) const
{
    // Linear scan of the server's loaded members; nullopt when the member is not loaded, which
    // callers treat as the member having left.
    for (const ServerMember& candidate : m_messaging.store()->members(serverId))
        if (candidate.userId == userId)
            return candidate;
    return std::nullopt;
}

bool Moderation::isTimedOut(const QString& timedOutUntil)
{
    // An empty or malformed value does not parse and counts as not timed out, as does an end that
    // has already passed.
    const QDateTime until = QDateTime::fromString(timedOutUntil, Qt::ISODateWithMs);
    return until.isValid() && until > QDateTime::currentDateTimeUtc();
}

QVariantMap Moderation::capabilities(const QString& serverId, const QString& userId) const
{
    const messaging::Server* server = m_messaging.store()->server(serverId);
    const QList<messaging::ServerMember> members = m_messaging.store()->members(serverId);
    const QList<messaging::Role> roles = m_messaging.store()->roles(serverId);
    const QString me = currentUserId();
    // One pass finds both the user's own entry and the target; own stays empty when the user is
    // not in the loaded list, and the rule functions then get nullptr.
    std::optional<ServerMember> own, target;
    for (const ServerMember& candidate : members) {
        if (candidate.userId == me)
            own = candidate;
        if (candidate.userId == userId)
            target = candidate;
    }
    // An unknown server or a target missing from the loaded list gives {}, which openMenu and
    // menu() treat as nothing to show.
    if (!server || !target)
        return {};
    const ServerMember* ownPtr = own ? &*own : nullptr;
    const ServerMember* targetPtr = &*target;
    QVariantMap result{{QStringLiteral("serverId"), serverId},
                       {QStringLiteral("userId"), userId},
                       {QStringLiteral("label"), target->label()},
                       {QStringLiteral("username"), target->username},
                       {QStringLiteral("displayName"), target->displayName},
                       {QStringLiteral("avatarUrl"), target->avatarUrl},
                       {QStringLiteral("isSelf"), userId == me},
                       {QStringLiteral("isBot"), target->isBot},
                       {QStringLiteral("timedOut"), isTimedOut(target->timedOutUntil)},
                       {QStringLiteral("muted"), target->isMuted}};
    QVariantList assignable;
    // Roles are listed only when the user may manage this member's roles; each role that
    // assignableRoles allows is listed, with checked telling whether the target already holds it.
    if (canManageMemberRoles(server, me, ownPtr, targetPtr, roles)) {
        for (const messaging::Role& role : assignableRoles(server, me, ownPtr, roles))
            assignable.append(QVariantMap{{QStringLiteral("id"), role.id},
                                          {QStringLiteral("name"), role.name},
                                          {QStringLiteral("color"), role.colorHex},
                                          {QStringLiteral("checked"), target->roleIds.contains(role.id)}});
    }
    result.insert(QStringLiteral("assignable"), assignable);
    // The roles flag follows the list, so a user who may manage roles but has none assignable gets
    // roles false.
    result.insert(QStringLiteral("roles"), !assignable.isEmpty());
    result.insert(QStringLiteral("timeout"), canModerateMember(server, me, ownPtr, targetPtr, roles, kTimeout));
    result.insert(QStringLiteral("serverMute"), canModerateMember(server, me, ownPtr, targetPtr, roles, kMute));
    result.insert(QStringLiteral("ban"), canModerateMember(server, me, ownPtr, targetPtr, roles, kBan));
    result.insert(QStringLiteral("kick"), canModerateMember(server, me, ownPtr, targetPtr, roles, kKick));
    // For example, with only kick allowed and no assignable roles, moderation and any are true
    // while roles is false.
    const bool moderation = result.value(QStringLiteral("timeout")).toBool() || result.value(QStringLiteral("serverMute")).toBool()
                            || result.value(QStringLiteral("ban")).toBool() || result.value(QStringLiteral("kick")).toBool();
    result.insert(QStringLiteral("moderation"), moderation);
    result.insert(QStringLiteral("any"), moderation || !assignable.isEmpty());
    return result;
}

QVariantMap Moderation::menu() const
{
    if (m_menu.isEmpty())
        return {};
    // Recomputed on each read so the offered items follow role and member changes; the stored keys
    // are merged on top, overwriting capability keys of the same name (serverId and userId carry
    // the same values).
    QVariantMap result = capabilities(m_menu.value(QStringLiteral("serverId")).toString(), m_menu.value(QStringLiteral("userId")).toString());
    if (result.isEmpty())
        return {};
    for (auto it = m_menu.begin(); it != m_menu.end(); ++it)
        result.insert(it.key(), it.value());
    return result;
}

void Moderation::openMenu(const QString& serverId, const QString& userId, qreal x, qreal y, const QString& source)
{
    // Everyone gets the menu of a member (profile, message, local playback); the moderation
    // entries come with the rights over that member.
    if (capabilities(serverId, userId).isEmpty()) {
        // An unknown server or unloaded member closes any menu still open rather than leaving it
        // on another member.
        closeMenu();
        return;
    }
    // Only the ids, the point and the source are stored; the offered items come from menu() each
    // time it is read.
    m_menu = QVariantMap{{QStringLiteral("serverId"), serverId}, {QStringLiteral("userId"), userId},
                         {QStringLiteral("x"), x},               {QStringLiteral("y"), y},
                         {QStringLiteral("source"), source}};
    Q_EMIT menuChanged();
}

void Moderation::closeMenu()
{
    // Emits only on a real change, so the repeated closes from follow and openDialog notify once.
    if (m_menu.isEmpty())
        return;
    m_menu.clear();
    Q_EMIT menuChanged();
}

void Moderation::setBusy(bool busy)
{
    // Emits only when the value changes.
    if (m_busy == busy)
        return;
    m_busy = busy;
    Q_EMIT busyChanged();
}

void Moderation::refresh(const QString& serverId)
{
    // Resyncs the server so the store takes the service's own state after a change or a failure.
    m_messaging.selection()->resyncServer(serverId);
}

void Moderation::toggleRole(const QString& roleId)
{
    // One role save at a time, tracked by m_savingRoleId rather than busy, so a role save neither
    // blocks nor is blocked by a mute or a dialog call; it shares busyChanged.
    if (m_menu.isEmpty() || !m_savingRoleId.isEmpty())
        return;
    const QString serverId = m_menu.value(QStringLiteral("serverId")).toString();
    const QString userId = m_menu.value(QStringLiteral("userId")).toString();
    const std::optional<ServerMember> target = member(serverId, userId);
    if (!target)
        return;
    // Toggles the role: with roles [a, b], toggling b gives [a] and toggling c gives [a, b, c];
    // before is kept for the rollback.
    const QStringList before = target->roleIds;
    QStringList after = before;
    if (after.contains(roleId))
        after.removeAll(roleId);
    else
        after.append(roleId);
    m_savingRoleId = roleId;
    Q_EMIT busyChanged();
    // The store takes the new roles before the call so the menu shows them at once; on failure the
    // captured before list is written back.
    m_messaging.store()->updateMemberRoles(serverId, userId, after);
    m_client.api().servers.updateMemberRoles(serverId, userId, after)
        .then(this, [this] {
            m_savingRoleId.clear();
            Q_EMIT busyChanged();
        })
        .onFailed(this, [this, serverId, userId, before] {
            // The failure is captured first and handed to toastError after the saving state and
            // the store are restored.
            const std::exception_ptr failure = std::current_exception();
            m_savingRoleId.clear();
            Q_EMIT busyChanged();
            m_messaging.store()->updateMemberRoles(serverId, userId, before);
            m_client.toastError(failure, QStringLiteral("moderation.memberRolesUpdateFailed"));
            refresh(serverId);
        });
}

void Moderation::toggleServerMute()
{
    if (m_menu.isEmpty() || m_busy)
        return;
    const QString serverId = m_menu.value(QStringLiteral("serverId")).toString();
    const QString userId = m_menu.value(QStringLiteral("userId")).toString();
    const std::optional<ServerMember> target = member(serverId, userId);
    if (!target)
        return;
    // muted is the new state; the failure path writes !muted, the state before the call.
    const bool muted = !target->isMuted;
    // Unlike a role save, a mute holds busy, which also blocks clearTimeout, the dialog calls and
    // closeDialog until it returns.
    setBusy(true);
    m_messaging.store()->updateMemberMute(serverId, userId, muted);
    m_client.api().servers.updateMemberMute(serverId, userId, muted)
        .then(this, [this] { setBusy(false); })
        .onFailed(this, [this, serverId, userId, muted] {
            const std::exception_ptr failure = std::current_exception();
            setBusy(false);
            m_messaging.store()->updateMemberMute(serverId, userId, !muted);
            m_client.toastError(failure, QStringLiteral("moderation.memberMuteUpdateFailed"));
            refresh(serverId);
        });
}

void Moderation::clearTimeout()
{
    if (m_menu.isEmpty() || m_busy)
        return;
    const QString serverId = m_menu.value(QStringLiteral("serverId")).toString();
    const QString userId = m_menu.value(QStringLiteral("userId")).toString();
    const std::optional<ServerMember> target = member(serverId, userId);
    if (!target)
        return;
    // The label is taken before the call so the success toast can name the member.
    const QString name = target->label();
    setBusy(true);
    // Not optimistic: the store's time-out is cleared only after success, and then the menu
    // closes.
    m_client.api().servers.clearMemberTimeout(serverId, userId)
        .then(this, [this, serverId, userId, name] {
            setBusy(false);
            m_messaging.store()->updateMemberTimeout(serverId, userId, QString());
            m_client.toasts()->success(m_client.i18n()->translate(QStringLiteral("moderation.toast.timeoutCleared"),
                                                                 QVariantMap{{QStringLiteral("name"), name}}));
            closeMenu();
            refresh(serverId);
        })
        .onFailed(this, [this, serverId] {
            const std::exception_ptr failure = std::current_exception();
            setBusy(false);
            m_client.toastError(failure, QStringLiteral("moderation.timeoutLiftFailed"));
            refresh(serverId);
        });
}

void Moderation::openDialog(const QString& kind)
{
    if (m_menu.isEmpty())
        return;
    // Reads menu() so the dialog copies the member's current label and username with the ids.
    const QVariantMap target = menu();
    m_dialog = QVariantMap{{QStringLiteral("kind"), kind},
                           {QStringLiteral("serverId"), target.value(QStringLiteral("serverId"))},
                           {QStringLiteral("userId"), target.value(QStringLiteral("userId"))},
                           {QStringLiteral("label"), target.value(QStringLiteral("label"))},
                           {QStringLiteral("username"), target.value(QStringLiteral("username"))}};
    closeMenu();
    Q_EMIT dialogChanged();
}

void Moderation::closeDialog()
{
    // Refuses while busy, so a dialog stays open until its call finishes or fails.
    if (m_dialog.isEmpty() || m_busy)
        return;
    m_dialog.clear();
    Q_EMIT dialogChanged();
}

QString Moderation::defaultCustomEnd()
{
    // Local time one hour ahead, in the same format applyTimeout parses for a custom end.
    const QDateTime end = QDateTime::currentDateTime().addSecs(3600);
    return end.toString(QStringLiteral("yyyy-MM-dd HH:mm"));
}

void Moderation::finishDialog(const QString& toastKey)
{
    // Read before the dialog map is cleared below; the map is cleared directly because closeDialog
    // would refuse while busy.
    const QString serverId = m_dialog.value(QStringLiteral("serverId")).toString();
    const QString name = m_dialog.value(QStringLiteral("label")).toString();
    setBusy(false);
    m_client.toasts()->success(m_client.i18n()->translate(toastKey, QVariantMap{{QStringLiteral("name"), name}}));
    m_dialog.clear();
    Q_EMIT dialogChanged();
    refresh(serverId);
}

void Moderation::failDialog(const std::exception_ptr& failure, const QString& fallbackKey)
{
    // The dialog stays open on failure, so the user can retry or cancel.
    setBusy(false);
    m_client.toastError(failure, fallbackKey);
    refresh(m_dialog.value(QStringLiteral("serverId")).toString());
}

bool Moderation::applyTimeout(int minutes, const QString& customEnd, const QString& reason)
{
    if (m_dialog.value(QStringLiteral("kind")) != QLatin1String("timeout") || m_busy)
        return false;
    QJsonValue duration = QJsonValue::Null;
    QJsonValue until = QJsonValue::Null;
    QDateTime end;
    // A preset sends its duration and no end; with 60 minutes, duration is 60 and end is now (UTC)
    // plus 3600 seconds, used only for the store.
    if (minutes > 0) {
        duration = minutes;
        end = QDateTime::currentDateTimeUtc().addSecs(qint64(minutes) * 60);
    } else {
        // A custom end is parsed in local time and must lie after now; negative minutes are
        // rejected here too. Only its UTC form is sent, with a null duration.
        end = QDateTime::fromString(customEnd.trimmed(), QStringLiteral("yyyy-MM-dd HH:mm"));
        if (!end.isValid() || end <= QDateTime::currentDateTime() || minutes < 0) {
            m_client.toasts()->error(m_client.i18n()->translate(QStringLiteral("moderation.dialog.timeoutInvalid")));
            return false;
        }
        until = end.toUTC().toString(Qt::ISODate);
    }
    const QString serverId = m_dialog.value(QStringLiteral("serverId")).toString();
    const QString userId = m_dialog.value(QStringLiteral("userId")).toString();
    // The store gets the end in the same ISO-with-milliseconds form that isTimedOut parses.
    const QString ends = end.toUTC().toString(Qt::ISODateWithMs);
    setBusy(true);
    m_client.api().servers.applyMemberTimeout(serverId, userId, duration, until, reason.trimmed())
        .then(this, [this, serverId, userId, ends] {
            m_messaging.store()->updateMemberTimeout(serverId, userId, ends);
            finishDialog(QStringLiteral("moderation.toast.timeoutApplied"));
        })
        .onFailed(this, [this] { failDialog(std::current_exception(), QStringLiteral("moderation.timeoutApplyFailed")); });
    // True means the call was sent, not that it succeeded; the outcome arrives through
    // finishDialog or failDialog.
    return true;
}

void Moderation::ban(const QString& reason)
{
    // Acts only on an open ban dialog; the store is not changed here, and the resync in
    // finishDialog brings in the result.
    if (m_dialog.value(QStringLiteral("kind")) != QLatin1String("ban") || m_busy)
        return;
    setBusy(true);
    m_client.api().servers.applyMemberBan(m_dialog.value(QStringLiteral("serverId")).toString(),
                                          m_dialog.value(QStringLiteral("userId")).toString(), reason.trimmed())
        .then(this, [this] { finishDialog(QStringLiteral("moderation.toast.banApplied")); })
        .onFailed(this, [this] { failDialog(std::current_exception(), QStringLiteral("moderation.banApplyFailed")); });
}

void Moderation::kick()
{
    // Acts only on an open kick dialog; as with ban, the member list follows from the resync.
    if (m_dialog.value(QStringLiteral("kind")) != QLatin1String("kick") || m_busy)
        return;
    setBusy(true);
    m_client.api().servers.kickMember(m_dialog.value(QStringLiteral("serverId")).toString(),
                                      m_dialog.value(QStringLiteral("userId")).toString())
        .then(this, [this] { finishDialog(QStringLiteral("moderation.toast.kickSuccess")); })
        .onFailed(this, [this] { failDialog(std::current_exception(), QStringLiteral("moderation.memberKickFailed")); });
}

} // namespace velmora::admin
