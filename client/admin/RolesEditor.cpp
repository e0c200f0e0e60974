/*
 * Presents the roles of the server whose settings are open as a list of maps for the view, and
 * sends the create, update, delete and reorder calls for them. Each read rebuilds a fresh snapshot
 * from the messaging store: the server, the user's own membership and the role list. As a result,
 * roles() and canCreate() reflect the store at the moment they are called. Create, save and delete
 * share m_busy and exclude one another. Reorder has its own m_reordering, which also blocks save.
 * Both flags are cleared on success and on failure, and both report through busyChanged.
 */
#include "RolesEditor.h"

#include "AdminModule.h"
#include "PermissionRules.h"

#include "ClientContext.h"
#include "MessagingModule.h"

#include <QJsonArray>

namespace velmora::admin {

RolesEditor::RolesEditor(AdminModule& admin)
    : QObject(&admin)
    , m_admin(admin)
{
    // A different settings server swaps the whole list. Role, member and permission changes alter
    // entries and their editable flags. For that reason all four sources feed rolesChanged, and
    // the view reads everything again.
    connect(&admin, &AdminModule::serverSettingsChanged, this, &RolesEditor::rolesChanged);
    connect(admin.messaging().store(), &messaging::ServersStore::rolesChanged, this, &RolesEditor::rolesChanged);
    connect(admin.messaging().store(), &messaging::ServersStore::membersChanged, this, &RolesEditor::rolesChanged);
    connect(&admin.messaging(), &messaging::MessagingModule::permissionsChanged, this, &RolesEditor::rolesChanged);
}

namespace {
// Snapshot built afresh for each call; own stays empty when no member of the server carries the
// user's id, and callers then pass a null pointer to the rule checks.
struct Context {
    const messaging::Server* server = nullptr;
    std::optional<messaging::ServerMember> own;
    QList<messaging::Role> roles;
    QString userId;
};

Context contextOf(const AdminModule& admin)
{
    Context c;
    const QString serverId = admin.settingsServerId();
    c.server = admin.messaging().store()->server(serverId);
    c.userId = admin.currentUserId();
    c.roles = admin.messaging().store()->roles(serverId);
    // Linear scan of the members; should two entries match, the later one overwrites the earlier.
    for (const messaging::ServerMember& member : admin.messaging().store()->members(serverId))
        if (member.userId == c.userId)
            c.own = member;
    return c;
}

// Returns a "sorts before" predicate built on the client's localized comparison, so names
// tie-break in the user's language; it holds the raw Localization pointer and is only used within
// one roles() call.
NameLess collation(const AdminModule& admin)
{
    core::Localization* i18n = admin.client().i18n();
    return [i18n](const QString& a, const QString& b) { return i18n->compare(a, b) < 0; };
}
} // namespace

QVariantList RolesEditor::roles() const
{
    const Context c = contextOf(m_admin);
    QVariantList list;
    QVariantMap everyone;
    // Entries keep the order inRoleOrder gives, except default roles, which are held back: an
    // order Admin, @everyone, Mod comes out as Admin, Mod, @everyone.
    for (const messaging::Role& role : inRoleOrder(c.roles, collation(m_admin))) {
        QVariantMap entry{{QStringLiteral("id"), role.id},
                          {QStringLiteral("name"), role.name},
                          {QStringLiteral("colorHex"), role.colorHex},
                          {QStringLiteral("permissions"), role.permissions},
                          {QStringLiteral("position"), role.position},
                          {QStringLiteral("isDefault"), role.isSystemDefault},
                          {QStringLiteral("displaySeparately"), role.displaySeparately},
                          {QStringLiteral("mentionable"), role.mentionable},
                          {QStringLiteral("editable"), canEditRole(c.server, c.userId, c.own ? &*c.own : nullptr, role, c.roles)}};
        if (role.isSystemDefault)
            everyone = entry;
        else
            list.append(entry);
    }
    // An empty map means no role carried the default flag, and then nothing is appended.
    if (!everyone.isEmpty())
        list.append(everyone);
    return list;
}

bool RolesEditor::canCreate() const
{
    const Context c = contextOf(m_admin);
    return canCreateRole(c.server, c.userId, c.own ? &*c.own : nullptr, c.roles);
}

void RolesEditor::setBusy(bool busy)
{
    // Emits only on a real change, so repeated calls with the same value stay silent.
    if (m_busy == busy)
        return;
    m_busy = busy;
    Q_EMIT busyChanged();
}

void RolesEditor::create()
{
    // Ignored while a create, save or delete is still waiting, or when the rules refuse creation.
    if (m_busy || !canCreate())
        return;
    const QString serverId = m_admin.settingsServerId();
    setBusy(true);
    m_admin.client().api().servers.createRole(serverId)
        .then(this, [this, serverId](const QJsonValue& answer) {
            // The new role's id comes from the answer's "id"; an answer without it yields an empty
            // id.
            const QString id = answer.toObject().value(QStringLiteral("id")).toString();
            // Busy stays set until the resync finishes, so created(id) fires only once the store
            // can hold the new role and the view can select it; a failed resync clears busy
            // without emitting created.
            m_admin.messaging().selection()->resyncServer(serverId).then(this, [this, id] {
                setBusy(false);
                Q_EMIT created(id);
            }).onFailed(this, [this] { setBusy(false); });
            // The success toast follows the service's answer at once, before and independent of
            // the resync.
            m_admin.client().toasts()->success(m_admin.client().i18n()->translate(QStringLiteral("serverSettings.roles.createSuccess")));
        })
        .onFailed(this, [this] {
            // Taken first, while the failure is still the current exception inside the handler,
            // then handed to toastError.
            const std::exception_ptr failure = std::current_exception();
            setBusy(false);
            m_admin.client().toastError(failure, QStringLiteral("serverSettings.roleCreateFailed"));
        });
}

void RolesEditor::save(const QString& roleId, const QVariantMap& draft)
{
    // Also refused while a reorder is running.
    if (m_busy || m_reordering)
        return;
    const QString serverId = m_admin.settingsServerId();
    // Colour normalised before sending: " #ab12cd " becomes "#AB12CD"; a blank colour becomes JSON
    // null.
    const QString color = draft.value(QStringLiteral("colorHex")).toString().trimmed().toUpper();
    // The name is trimmed and cut to 64 characters; missing draft keys give an empty name and list
    // and false for the two flags.
    const core::Json body{{"name", draft.value(QStringLiteral("name")).toString().trimmed().left(64)},
                          {"colorHex", color.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(color)},
                          {"permissions", QJsonArray::fromStringList(draft.value(QStringLiteral("permissions")).toStringList())},
                          {"displaySeparately", draft.value(QStringLiteral("displaySeparately")).toBool()},
                          {"mentionable", draft.value(QStringLiteral("mentionable")).toBool()}};
    setBusy(true);
    m_admin.client().api().servers.updateRole(serverId, roleId, body)
        .then(this, [this, serverId](const QJsonValue& answer) {
            // The saved role from the answer replaces its entry in the store right away, so the
            // view updates before the resync; when no id matches, the list is stored back
            // unchanged.
            QList<messaging::Role> roles = m_admin.messaging().store()->roles(serverId);
            const messaging::Role saved = messaging::Role::fromJson(answer.toObject());
            for (messaging::Role& role : roles)
                if (role.id == saved.id)
                    role = saved;
            m_admin.messaging().store()->setRoles(serverId, roles);
            setBusy(false);
            m_admin.client().toasts()->success(m_admin.client().i18n()->translate(QStringLiteral("serverSettings.roles.updateSuccess")));
            // The resync's outcome is not watched here.
            m_admin.messaging().selection()->resyncServer(serverId);
        })
        .onFailed(this, [this] {
            const std::exception_ptr failure = std::current_exception();
            setBusy(false);
            m_admin.client().toastError(failure, QStringLiteral("serverSettings.roleUpdateFailed"));
        });
}

void RolesEditor::remove(const QString& roleId)
{
    // Only m_busy gates deletion; the store learns of it through the resync below.
    if (m_busy)
        return;
    const QString serverId = m_admin.settingsServerId();
    setBusy(true);
    m_admin.client().api().servers.deleteRole(serverId, roleId)
        .then(this, [this, serverId] {
            setBusy(false);
            m_admin.client().toasts()->success(m_admin.client().i18n()->translate(QStringLiteral("serverSettings.roles.deleteSuccess")));
            m_admin.messaging().selection()->resyncServer(serverId);
        })
        .onFailed(this, [this] {
            const std::exception_ptr failure = std::current_exception();
            setBusy(false);
            m_admin.client().toastError(failure, QStringLiteral("serverSettings.roleDeleteFailed"));
        });
}

// Ignored while another reorder is pending; m_busy does not block it.
void RolesEditor::reorder(const QString& roleId, int slot)
{
    if (m_reordering)
        return;
    QStringList ids;
    int locked = 0;
    int from = -1;
    bool editable = false;
    // Rebuilds the non-default ids in displayed order, counting every role the user may not edit
    // wherever it sits, and finds the moved role's index.
    for (const QVariant& value : roles()) {
        const QVariantMap role = value.toMap();
        if (role.value(QStringLiteral("isDefault")).toBool())
            continue;
        if (!role.value(QStringLiteral("editable")).toBool())
            ++locked;
        if (role.value(QStringLiteral("id")).toString() == roleId) {
            from = int(ids.size());
            editable = role.value(QStringLiteral("editable")).toBool();
        }
        ids.append(role.value(QStringLiteral("id")).toString());
    }
    // Unknown id or a role the user may not edit: nothing is sent.
    if (from < 0 || !editable)
        return;
    const QStringList order = moveRole(ids, from, slot, locked);
    // When moveRole returns the same order, no call is made and no flag changes.
    if (order == ids)
        return;
    const QString serverId = m_admin.settingsServerId();
    // Shares busyChanged with m_busy, so the view re-reads both busy and reordering.
    m_reordering = true;
    Q_EMIT busyChanged();
    m_admin.client().api().servers.reorderRoles(serverId, order)
        .then(this, [this, serverId] {
            m_reordering = false;
            Q_EMIT busyChanged();
            m_admin.client().toasts()->success(m_admin.client().i18n()->translate(QStringLiteral("serverSettings.roles.reorderSuccess")));
            m_admin.messaging().selection()->resyncServer(serverId);
        })
        .onFailed(this, [this] {
            const std::exception_ptr failure = std::current_exception();
            m_reordering = false;
            Q_EMIT busyChanged();
            m_admin.client().toastError(failure, QStringLiteral("serverSettings.roleReorderFailed"));
        });
}

} // namespace velmora::admin
