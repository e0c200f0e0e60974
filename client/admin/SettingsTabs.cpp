/*
 * Keeps the fixed table of settings tabs and filters it for one user. settingsTabs() builds the
 * catalogue once. visibleSettingsTabs() keeps the tabs for which the user holds at least one
 * permission from shownWith in the given server. initialSettingsTab() picks the opening key from
 * that filtered list. The three chain: the catalogue feeds the filter, and the filter's result
 * feeds the chooser.
 */
#include "SettingsTabs.h"

#include "PermissionChecks.h"

namespace velmora::admin {

const QList<SettingsTab>& settingsTabs()
{
    // Side-bar order: general, permissions, roles, emojis, moderation, bans, invites.
    const QStringList moderation{QStringLiteral("ManageRoles"), QStringLiteral("KickMembers"), QStringLiteral("MuteMembers"),
                                 QStringLiteral("BanMembers"), QStringLiteral("TimeoutMembers")};
    // The table is built on the first call only, as a function-local static. The moderation list
    // is copied into both the moderation and bans entries, so these two tabs show for the same
    // five permissions.
    static const QList<SettingsTab> tabs{
        {QStringLiteral("general"), QStringLiteral("serverSettings.nav.general"), QStringLiteral("GeneralTab.qml"),
         {QStringLiteral("ManageServerSettings")}},
        {QStringLiteral("permissions"), QStringLiteral("serverSettings.nav.permissions"), QStringLiteral("PermissionsTab.qml"),
         {QStringLiteral("EditChannels")}},
        {QStringLiteral("roles"), QStringLiteral("serverSettings.nav.roles"), QStringLiteral("RolesTab.qml"),
         {QStringLiteral("ManageRoles")}},
        {QStringLiteral("emojis"), QStringLiteral("serverSettings.nav.emojis"), QStringLiteral("EmojisTab.qml"),
         {QStringLiteral("ManageCustomEmoji")}},
        {QStringLiteral("moderation"), QStringLiteral("serverSettings.nav.moderation"), QStringLiteral("LogsTab.qml"), moderation},
        {QStringLiteral("bans"), QStringLiteral("serverSettings.nav.bans"), QStringLiteral("BansTab.qml"), moderation},
        {QStringLiteral("invites"), QStringLiteral("serverSettings.nav.invites"), QStringLiteral("InvitesTab.qml"),
         {QStringLiteral("CreateInvites"), QStringLiteral("ManageInvites")}},
    };
    return tabs;
}

QList<SettingsTab> visibleSettingsTabs(const QList<SettingsTab>& catalogue, const messaging::Server* server,
                                       const QString& userId)
{
    QList<SettingsTab> visible;
    // A null server gives an empty list, and initialSettingsTab() then answers "general".
    if (!server)
        return visible;
    for (const SettingsTab& tab : catalogue) {
        // A tab is added on the first permission that passes, and the break keeps it from being
        // added again when several match. A tab whose shownWith is empty is never added.
        for (const QString& permission : tab.shownWith) {
            if (messaging::hasServerPermission(server, permission, userId)) {
                visible.append(tab);
                break;
            }
        }
    }
    return visible;
}

QString initialSettingsTab(const QList<SettingsTab>& visible)
{
    // Bans is not in this order. For example, with visible = {roles, bans}, general and
    // permissions are not found, roles matches, and "roles" is returned.
    static const QStringList preference{QStringLiteral("general"),  QStringLiteral("permissions"),
                                        QStringLiteral("roles"),    QStringLiteral("emojis"),
                                        QStringLiteral("moderation"), QStringLiteral("invites")};
    for (const QString& key : preference)
        for (const SettingsTab& tab : visible)
            if (tab.key == key)
                return key;
    // Reached when no preferred key is visible, such as an empty list or one holding only bans.
    // "general" is returned even though that tab is not in `visible` then.
    return QStringLiteral("general");
}

} // namespace velmora::admin
