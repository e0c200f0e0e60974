/*
 * Loads, edits and saves the permission rules of one channel or category of a server. open()
 * fetches the rules and puts an Everyone rule first, making an empty one when the answer has none;
 * the adders, toggles and removeRule change that in-memory list, and rules() turns it into maps,
 * looking up titles in the store on every read. save() sends only the rules that allow or deny
 * something, then closes or reopens according to the AfterSave mode. A generation counter, raised
 * by open() and close(), makes answers that arrive after the editor moved on skip their state
 * changes.
 */
#include "OverrideEditor.h"

#include "AdminModule.h"
#include "PermissionRules.h"

#include "ClientContext.h"
#include "MessagingModule.h"

#include <QJsonArray>

namespace velmora::admin {

OverrideEditor::OverrideEditor(AdminModule& admin, AfterSave afterSave)
    : QObject(&admin)
    , m_admin(admin)
    , m_afterSave(afterSave)
{
    // Titles follow role names and member labels.
    connect(admin.messaging().store(), &messaging::ServersStore::rolesChanged, this, &OverrideEditor::rulesChanged);
    // rules() keeps no titles of its own, so any change to roles or members must be announced as
    // rulesChanged for the titles to refresh.
    connect(admin.messaging().store(), &messaging::ServersStore::membersChanged, this, &OverrideEditor::rulesChanged);
}

void OverrideEditor::open(const QString& serverId, const QString& kind, const QString& targetId)
{
    // Any earlier state is dropped, so open() can be called while another surface is open.
    m_serverId = serverId;
    m_kind = kind;
    m_targetId = targetId;
    m_rules.clear();
    m_error.clear();
    m_loading = true;
    // Clearing m_saving lets a reopen after a save start clean; a save still in flight sets
    // m_saving false itself when it answers.
    m_saving = false;
    // Captured by both callbacks and compared on arrival. Example: open A (generation 1), then
    // open B (generation 2); A's answer carries 1, which differs from 2, so it is dropped.
    const int generation = ++m_generation;
    Q_EMIT openChanged();
    Q_EMIT rulesChanged();
    auto& api = m_admin.client().api().servers;
    // Any kind other than "category" loads channel permissions.
    QFuture<QJsonValue> load = kind == QLatin1String("category") ? api.getCategoryPermissions(serverId, targetId)
                                                                  : api.getChannelPermissions(serverId, targetId);
    load.then(this, [this, generation](const QJsonValue& answer) {
            if (generation != m_generation)
                return;
            QList<Rule> rules;
            bool everyone = false;
            for (const QJsonValue& value : answer.toArray()) {
                const QJsonObject o = value.toObject();
                // The service's own id becomes the rule key, so loaded rules keep keys that differ
                // from the "role:" or "member:" keys of added ones.
                Rule rule{o.value(QStringLiteral("id")).toString(), o.value(QStringLiteral("targetType")).toString(),
                          o.value(QStringLiteral("targetRoleId")).toString(), o.value(QStringLiteral("targetUserId")).toString(),
                          {}, {}};
                for (const QJsonValue& p : o.value(QStringLiteral("allowPermissions")).toArray())
                    rule.allow.append(p.toString());
                for (const QJsonValue& p : o.value(QStringLiteral("denyPermissions")).toArray())
                    rule.deny.append(p.toString());
                // Everyone rules are prepended; with two of them, the later one ends up first.
                if (rule.targetType == QLatin1String("Everyone")) {
                    everyone = true;
                    rules.prepend(rule);
                } else {
                    rules.append(rule);
                }
            }
            // The added rule has key "everyone" and no permissions, so save() leaves it out unless
            // something is toggled on it.
            if (!everyone)
                rules.prepend(Rule{QStringLiteral("everyone"), QStringLiteral("Everyone"), {}, {}, {}, {}});
            m_rules = rules;
            m_loading = false;
            Q_EMIT rulesChanged();
        })
        .onFailed(this, [this, generation] {
            // Taken first, while the handler is still handling the exception, so it can be passed
            // to toastError at the end.
            const std::exception_ptr failure = std::current_exception();
            if (generation != m_generation)
                return;
            m_loading = false;
            // After a failed load the editor still opens, showing only an empty Everyone rule.
            m_rules = {Rule{QStringLiteral("everyone"), QStringLiteral("Everyone"), {}, {}, {}, {}}};
            Q_EMIT rulesChanged();
            m_admin.client().toastError(failure, QStringLiteral("serverSettings.permissionsLoadFailed"));
        });
}

void OverrideEditor::close()
{
    // Does nothing when already closed or while a save runs; m_serverId and m_error are kept.
    if (m_kind.isEmpty() || m_saving)
        return;
    // Makes any pending load answer return early, and any pending save answer skip its close,
    // reopen or error text.
    ++m_generation;
    m_kind.clear();
    m_targetId.clear();
    m_rules.clear();
    Q_EMIT openChanged();
    Q_EMIT rulesChanged();
}

QVariantList OverrideEditor::rules() const
{
    const QList<messaging::Role> roles = m_admin.messaging().store()->roles(m_serverId);
    const QList<messaging::ServerMember> members = m_admin.messaging().store()->members(m_serverId);
    QVariantList list;
    // A role or member missing from the store keeps the generic title "Role" or "Member". Any
    // target type other than Everyone and Role is shown as a member rule.
    for (const Rule& rule : m_rules) {
        QString title;
        QString subtitle;
        if (rule.targetType == QLatin1String("Everyone")) {
            title = QStringLiteral("@everyone");
            subtitle = QStringLiteral("channelSidebar.permissions.baseAccess");
        } else if (rule.targetType == QLatin1String("Role")) {
            title = QStringLiteral("Role");
            for (const messaging::Role& role : roles)
                if (role.id == rule.roleId)
                    title = role.name;
            subtitle = QStringLiteral("channelSidebar.permissions.roleRule");
        } else {
            title = QStringLiteral("Member");
            for (const messaging::ServerMember& member : members)
                if (member.userId == rule.userId)
                    title = member.label();
            subtitle = QStringLiteral("channelSidebar.permissions.memberRule");
        }
        // removable is false only for Everyone, the same rule removeRule refuses.
        list.append(QVariantMap{{QStringLiteral("key"), rule.key},
                                {QStringLiteral("targetType"), rule.targetType},
                                {QStringLiteral("targetRoleId"), rule.roleId},
                                {QStringLiteral("targetUserId"), rule.userId},
                                {QStringLiteral("title"), title},
                                {QStringLiteral("subtitleKey"), subtitle},
                                {QStringLiteral("allow"), rule.allow},
                                {QStringLiteral("deny"), rule.deny},
                                {QStringLiteral("removable"), rule.targetType != QLatin1String("Everyone")}});
    }
    return list;
}

QVariantList OverrideEditor::roleChoices() const
{
    core::Localization* i18n = m_admin.client().i18n();
    QVariantList list;
    // Equal positions fall back to the interface language's collation; the default role is never
    // offered.
    for (const messaging::Role& role :
         inRoleOrder(m_admin.messaging().store()->roles(m_serverId), [i18n](const QString& a, const QString& b) { return i18n->compare(a, b) < 0; }))
        if (!role.isSystemDefault)
            list.append(QVariantMap{{QStringLiteral("id"), role.id}, {QStringLiteral("name"), role.name}});
    return list;
}

QVariantList OverrideEditor::memberChoices() const
{
    QList<messaging::ServerMember> members = m_admin.messaging().store()->members(m_serverId);
    core::Localization* i18n = m_admin.client().i18n();
    // Sorted by label with the interface collation; members that already have a rule are still
    // listed, and addMemberRule ignores them.
    std::sort(members.begin(), members.end(), [i18n](const auto& a, const auto& b) { return i18n->compare(a.label(), b.label()) < 0; });
    QVariantList list;
    for (const messaging::ServerMember& member : members)
        list.append(QVariantMap{{QStringLiteral("id"), member.userId}, {QStringLiteral("name"), member.label()}});
    return list;
}

// The pointer goes into m_rules and holds only until the list is appended to or shrunk, so callers
// use it at once.
OverrideEditor::Rule* OverrideEditor::find(const QString& key)
{
    for (Rule& rule : m_rules)
        if (rule.key == key)
            return &rule;
    return nullptr;
}

void OverrideEditor::addRoleRule(const QString& roleId)
{
    if (roleId.isEmpty())
        return;
    // Duplicates are found by targetType and roleId, not by key, because loaded rules carry
    // service ids as keys.
    for (const Rule& rule : m_rules)
        if (rule.targetType == QLatin1String("Role") && rule.roleId == roleId)
            return;
    m_rules.append(Rule{QStringLiteral("role:") + roleId, QStringLiteral("Role"), roleId, {}, {}, {}});
    Q_EMIT rulesChanged();
}

void OverrideEditor::addMemberRule(const QString& userId)
{
    if (userId.isEmpty())
        return;
    // Same duplicate check as for roles, by targetType "Member" and userId.
    for (const Rule& rule : m_rules)
        if (rule.targetType == QLatin1String("Member") && rule.userId == userId)
            return;
    m_rules.append(Rule{QStringLiteral("member:") + userId, QStringLiteral("Member"), {}, userId, {}, {}});
    Q_EMIT rulesChanged();
}

void OverrideEditor::removeRule(const QString& key)
{
    // Only the first rule with the key is removed; an Everyone rule is never removed.
    for (int i = 0; i < m_rules.size(); ++i) {
        if (m_rules.at(i).key == key && m_rules.at(i).targetType != QLatin1String("Everyone")) {
            m_rules.removeAt(i);
            Q_EMIT rulesChanged();
            return;
        }
    }
}

void OverrideEditor::toggleAllow(const QString& key, const QString& permission)
{
    Rule* rule = find(key);
    if (!rule)
        return;
    // Each permission is allowed, denied or neither. Allowing removes a deny; toggling an allowed
    // one clears it. Example: deny [SendMessages], toggleAllow SendMessages gives allow
    // [SendMessages], deny [].
    if (rule->allow.contains(permission)) {
        rule->allow.removeAll(permission);
    } else {
        rule->allow.append(permission);
        rule->deny.removeAll(permission);
    }
    Q_EMIT rulesChanged();
}

void OverrideEditor::toggleDeny(const QString& key, const QString& permission)
{
    Rule* rule = find(key);
    if (!rule)
        return;
    // Mirrors toggleAllow: denying removes an allow, and toggling a denied one clears it.
    if (rule->deny.contains(permission)) {
        rule->deny.removeAll(permission);
    } else {
        rule->deny.append(permission);
        rule->allow.removeAll(permission);
    }
    Q_EMIT rulesChanged();
}

void OverrideEditor::save()
{
    // Ignored when closed, while loading and while a save already runs.
    if (m_kind.isEmpty() || m_loading || m_saving)
        return;
    QJsonArray overrides;
    for (const Rule& rule : m_rules) {
        // A rule with neither list is not sent, so an untouched added rule or the empty Everyone
        // rule stays out of the request.
        if (rule.allow.isEmpty() && rule.deny.isEmpty())
            continue;
        overrides.append(QJsonObject{
            {QStringLiteral("targetType"), rule.targetType},
            {QStringLiteral("targetRoleId"), rule.roleId.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(rule.roleId)},
            {QStringLiteral("targetUserId"), rule.userId.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(rule.userId)},
            {QStringLiteral("allowPermissions"), QJsonArray::fromStringList(rule.allow)},
            {QStringLiteral("denyPermissions"), QJsonArray::fromStringList(rule.deny)}});
    }
    m_saving = true;
    m_error.clear();
    Q_EMIT rulesChanged();
    auto& api = m_admin.client().api().servers;
    // Copied so that the success callback resyncs the server of this save, even if open() has
    // switched servers by then.
    const QString serverId = m_serverId;
    QFuture<void> call = m_kind == QLatin1String("category") ? api.replaceCategoryPermissions(serverId, m_targetId, overrides)
                                                              : api.replaceChannelPermissions(serverId, m_targetId, overrides);
    // Read without incrementing: a later open() or close() changes it, and the callbacks then stop
    // after resetting m_saving and toasting.
    const int generation = m_generation;
    call.then(this, [this, serverId, generation] {
            m_saving = false;
            m_admin.messaging().selection()->resyncServer(serverId);
            m_admin.client().toasts()->success(m_admin.client().i18n()->translate(QStringLiteral("serverSettings.permissions.updateSuccess")));
            if (generation != m_generation)
                return;
            // Close mode shuts the editor; Reload mode opens the same surface again, which fetches
            // the saved rules and clears m_error.
            if (m_afterSave == AfterSave::Close)
                close();
            else
                open(m_serverId, m_kind, m_targetId);
        })
        .onFailed(this, [this, generation] {
            const std::exception_ptr failure = std::current_exception();
            m_saving = false;
            // Only Reload mode toasts; in Close mode the error text is the only report.
            if (m_afterSave == AfterSave::Reload)
                m_admin.client().toastError(failure, QStringLiteral("serverSettings.permissionsUpdateFailed"));
            if (generation != m_generation)
                return;
            // The edited rules stay as they are, so the user can save again.
            m_error = m_admin.client().i18n()->translate(QStringLiteral("serverSettings.permissionsUpdateFailed"));
            Q_EMIT rulesChanged();
        });
}

} // namespace velmora::admin
