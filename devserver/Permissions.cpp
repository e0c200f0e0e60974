/*
 * Works out what a user may do in a server and in its channels and categories, on top of the
 * Database class. serverAccess() runs first: it reads ownership, membership and the member's roles
 * into an Access value. channelPermissions() and categoryPermissions() then take that Access and
 * apply the stored override rules through applyRules(). restrictions() reads mute and time-out
 * state separately from permissions. The static helpers convert between the comma-separated column
 * form and lists, and put sets into catalogue order.
 */
#include "Permissions.h"

#include "Database.h"

#include <QDateTime>

namespace velmora::devserver {

Permissions::Permissions(Database &db) : m_db(db) {}

// Built once on first call as a function-local static, so every caller gets a reference to the
// same list; its order is the order ordered() produces.
const QStringList &Permissions::all()
{
    static const QStringList names{
        QStringLiteral("Administrator"),      QStringLiteral("ManageServerSettings"), QStringLiteral("CreateInvites"),
        QStringLiteral("ManageInvites"),      QStringLiteral("CreateChannels"),       QStringLiteral("EditChannels"),
        QStringLiteral("DeleteChannels"),     QStringLiteral("ManageChannelOrder"),   QStringLiteral("ManageRoles"),
        QStringLiteral("KickMembers"),        QStringLiteral("MuteMembers"),          QStringLiteral("MoveMembers"),
        QStringLiteral("ManageMessages"),     QStringLiteral("AddReactions"),         QStringLiteral("ManageReactions"),
        QStringLiteral("ManageCustomEmoji"),  QStringLiteral("UseExternalEmoji"),     QStringLiteral("BanMembers"),
        QStringLiteral("TimeoutMembers"),     QStringLiteral("ViewChannel"),          QStringLiteral("SendMessages"),
        QStringLiteral("ReadMessageHistory"), QStringLiteral("Connect"),              QStringLiteral("Speak"),
        QStringLiteral("Stream"),
    };
    return names;
}

// Returns a fresh list on every call; each name is also in all().
QStringList Permissions::defaultEveryone()
{
    return {QStringLiteral("CreateInvites"), QStringLiteral("AddReactions"),       QStringLiteral("UseExternalEmoji"),
            QStringLiteral("ViewChannel"),   QStringLiteral("SendMessages"),       QStringLiteral("ReadMessageHistory"),
            QStringLiteral("Connect"),       QStringLiteral("Speak"),              QStringLiteral("Stream")};
}

// Splits on commas and drops empty parts, so "" gives an empty list and "Speak,,Stream" gives
// ["Speak", "Stream"]; names are neither trimmed nor checked against the catalogue.
QStringList Permissions::parse(const QString &stored)
{
    return stored.split(QLatin1Char(','), Qt::SkipEmptyParts);
}

QString Permissions::store(const QStringList &permissions)
{
    // Never a null string: the column is NOT NULL and a null QString binds as NULL.
    return permissions.isEmpty() ? QStringLiteral("") : permissions.join(QLatin1Char(','));
}

// Walks the catalogue rather than the set, so the output follows all() and any name outside the
// catalogue is dropped; for example, {"Speak", "Administrator", "Foo"} gives ["Administrator",
// "Speak"].
QStringList Permissions::ordered(const QSet<QString> &permissions)
{
    QStringList result;
    for (const QString &name : all())
        if (permissions.contains(name))
            result.append(name);
    return result;
}

// For an unknown server, the returned Access has only userId set: isMember and isOwner are false
// and both collections are empty.
Permissions::Access Permissions::serverAccess(const QString &serverId, const QString &userId)
{
    Access access;
    access.userId = userId;
    const QSqlRecord server = m_db.selectOne(QStringLiteral("SELECT owner_id FROM servers WHERE id = ?"), {serverId});
    if (server.isEmpty())
        return access;
    access.isOwner = server.value(0).toString() == userId;
    // The owner counts as a member even with no row in members.
    access.isMember = access.isOwner
                      || !m_db.selectOne(QStringLiteral("SELECT 1 FROM members WHERE server_id = ? AND user_id = ?"),
                                         {serverId, userId})
                              .isEmpty();
    if (!access.isMember)
        return access;
    // Selects the server's default role or roles together with every role assigned to this member
    // in member_roles.
    const auto roles = m_db.select(
        QStringLiteral("SELECT r.id, r.permissions, r.is_default FROM roles r WHERE r.server_id = ? AND (r.is_default = 1 "
                       "OR r.id IN (SELECT role_id FROM member_roles WHERE server_id = ? AND user_id = ?))"),
        {serverId, serverId, userId});
    for (const QSqlRecord &role : roles) {
        for (const QString &permission : parse(role.value(1).toString()))
            access.server.insert(permission);
        // Only non-default roles go into roleIds, so Role override rules can match only roles the
        // member was given.
        if (role.value(2).toInt() == 0)
            access.roleIds.append(role.value(0).toString());
    }
    // The owner or an Administrator gets the whole catalogue added, on top of any stored names
    // outside it.
    if (access.isOwner || access.server.contains(QStringLiteral("Administrator")))
        for (const QString &name : all())
            access.server.insert(name);
    return access;
}

bool Permissions::hasOverrides(const QString &channelId, const QString &categoryId)
{
    return !m_db.selectOne(QStringLiteral("SELECT 1 FROM permission_overrides WHERE channel_id = ? OR category_id = ? LIMIT 1"),
                           {channelId, categoryId.isEmpty() ? QStringLiteral("-") : categoryId})
                .isEmpty();
}

// column is pasted into the SQL text, and the callers here pass only "category_id" or
// "channel_id". Rules are applied in three passes over the same result: Everyone, then the
// member's roles, then the member himself.
void Permissions::applyRules(QSet<QString> &permissions, const Access &access, const QString &column,
                             const QString &id)
{
    const auto rules = m_db.select(
        QStringLiteral("SELECT target_type, target_role_id, target_user_id, allow_permissions, deny_permissions "
                       "FROM permission_overrides WHERE %1 = ?")
            .arg(column),
        {id});
    if (rules.isEmpty())
        return;
    // Within one rule, denies are removed before allows are added, so a name that the same rule
    // both denies and allows ends up granted.
    auto applyOne = [&](const QSqlRecord &rule) {
        for (const QString &p : parse(rule.value(4).toString()))
            permissions.remove(p);
        for (const QString &p : parse(rule.value(3).toString()))
            permissions.insert(p);
    };
    for (const QSqlRecord &rule : rules)
        if (rule.value(0).toString() == QLatin1String("Everyone"))
            applyOne(rule);
    // Role rules act together: all denies first, then all allows.
    QSet<QString> roleAllow, roleDeny;
    for (const QSqlRecord &rule : rules) {
        if (rule.value(0).toString() == QLatin1String("Role") && access.roleIds.contains(rule.value(1).toString())) {
            for (const QString &p : parse(rule.value(4).toString()))
                roleDeny.insert(p);
            for (const QString &p : parse(rule.value(3).toString()))
                roleAllow.insert(p);
        }
    }
    // Subtracting all role denies before uniting all role allows means one role allowing what
    // another denies wins. Example: role A denies SendMessages and role B allows it, so
    // SendMessages stays.
    permissions.subtract(roleDeny);
    permissions.unite(roleAllow);
    for (const QSqlRecord &rule : rules)
        if (rule.value(0).toString() == QLatin1String("Member") && rule.value(2).toString() == access.userId)
            applyOne(rule);
}

QSet<QString> Permissions::channelPermissions(const Access &access, const QString &serverId, const QString &channelId,
                                              const QString &categoryId)
{
    // A non-member gets an empty set. The owner and Administrator skip the rules and receive the
    // full server set.
    Q_UNUSED(serverId)
    if (!access.isMember)
        return {};
    if (access.isOwner || access.server.contains(QStringLiteral("Administrator")))
        return access.server;
    QSet<QString> permissions = access.server;
    // Category rules are applied before channel rules, so a channel rule has the last word over
    // its category's rule.
    if (!categoryId.isEmpty())
        applyRules(permissions, access, QStringLiteral("category_id"), categoryId);
    applyRules(permissions, access, QStringLiteral("channel_id"), channelId);
    return permissions;
}

QSet<QString> Permissions::categoryPermissions(const Access &access, const QString &categoryId)
{
    if (!access.isMember)
        return {};
    if (access.isOwner || access.server.contains(QStringLiteral("Administrator")))
        return access.server;
    QSet<QString> permissions = access.server;
    applyRules(permissions, access, QStringLiteral("category_id"), categoryId);
    return permissions;
}

// Both flags stay false when the user is not a member of this server (no joined row) or is its
// owner.
Permissions::Restrictions Permissions::restrictions(const QString &serverId, const QString &userId)
{
    Restrictions result;
    const QSqlRecord row = m_db.selectOne(
        QStringLiteral("SELECT m.is_text_muted, m.timed_out_until, s.owner_id FROM members m JOIN servers s ON s.id = m.server_id "
                       "WHERE m.server_id = ? AND m.user_id = ?"),
        {serverId, userId});
    if (row.isEmpty() || row.value(2).toString() == userId)
        return result;
    result.textMuted = row.value(0).toInt() != 0;
    // A null or unparsable time gives an invalid QDateTime and so no time-out. A stored time in
    // the past also counts as over, even though the column is left as it is.
    const QDateTime until = QDateTime::fromString(row.value(1).toString(), Qt::ISODateWithMs);
    result.timedOut = until.isValid() && until > QDateTime::currentDateTimeUtc();
    return result;
}

} // namespace velmora::devserver
