#include "SettingsTabs.h"

#include "PermissionChecks.h"

namespace velmora::admin {

const QList<SettingsTab>& settingsTabs()
{
    // Side-bar order: general, permissions, roles, emojis, moderation, bans, invites.
    const QStringList moderation{QStringLiteral("ManageRoles"), QStringLiteral("KickMembers"), QStringLiteral("MuteMembers"),
                                 QStringLiteral("BanMembers"), QStringLiteral("TimeoutMembers")};
    static const QList<SettingsTab> tabs{
        {QStringLiteral("roles"), QStringLiteral("serverSettings.nav.roles"), QStringLiteral("RolesTab.qml"),
         {QStringLiteral("ManageRoles")}},
        {QStringLiteral("moderation"), QStringLiteral("serverSettings.nav.moderation"), QStringLiteral("LogsTab.qml"), moderation},
        {QStringLiteral("bans"), QStringLiteral("serverSettings.nav.bans"), QStringLiteral("BansTab.qml"), moderation},
    };
    return tabs;
}

QList<SettingsTab> visibleSettingsTabs(const QList<SettingsTab>& catalogue, const messaging::Server* server,
                                       const QString& userId)
{
    QList<SettingsTab> visible;
    if (!server)
        return visible;
    for (const SettingsTab& tab : catalogue) {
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
    static const QStringList preference{QStringLiteral("general"),  QStringLiteral("permissions"),
                                        QStringLiteral("roles"),    QStringLiteral("emojis"),
                                        QStringLiteral("moderation"), QStringLiteral("invites")};
    for (const QString& key : preference)
        for (const SettingsTab& tab : visible)
            if (tab.key == key)
                return key;
    return QStringLiteral("general");
}

} // namespace velmora::admin
