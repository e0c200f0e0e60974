/*
 * Holds the state of the server settings dialog (which server is open, which tabs the user may
 * open, which tab is shown) and owns the objects behind the admin views. Requests from the
 * messaging module arrive through adminViewRequested and are routed to the dialog, the override
 * editor or the moderation menu. Permission and server-list changes rerun refreshTabs. Every
 * change to the dialog state is announced through the single serverSettingsChanged signal, which
 * also pushes the open server id into the General, Emojis and Invites objects. A tab can be shown
 * only after openServerSettings, because showSettingsTab picks only among the tabs that
 * refreshTabs listed.
 */
#include "AdminModule.h"

#include "ClientContext.h"
#include "MessagingModule.h"
#include "PermissionRules.h"

#include <QUrl>

namespace velmora::admin {

// The children that take *this depend on m_client and m_messaging being declared, and so
// initialised, before the child pointers. MemberPopout's constructor already calls messaging() on
// this module.
AdminModule::AdminModule(core::ClientContext& client, messaging::MessagingModule& messaging)
    : QObject(&client)
    , m_client(client)
    , m_messaging(messaging)
    , m_moderation(new Moderation(client, messaging, this))
    , m_records(new ModerationRecords(client, messaging, this))
    , m_rolesEditor(new RolesEditor(*this))
    , m_overrides(new OverrideEditor(*this))
    , m_customisation(new ServerCustomisation(client, messaging, this))
    , m_emojis(new EmojiCatalogue(client, messaging, this))
    , m_invites(new ServerInvites(client, messaging, this))
    , m_popout(new MemberPopout(*this))
    , m_permissionsTab(new PermissionsTab(*this))
{
    // The tabs' objects follow the server whose settings are open; a saved name closes the dialog.
    connect(this, &AdminModule::serverSettingsChanged, this, [this] {
        // On close the id is "", so these three objects are reset to no server as well.
        m_customisation->setServerId(m_settingsServerId);
        m_emojis->setServerId(m_settingsServerId);
        m_invites->setServerId(m_settingsServerId);
    });
    connect(m_customisation, &ServerCustomisation::nameSaved, this, &AdminModule::closeServerSettings);
    messaging.setMemberPopoutShown(true);
    // Voice members are dragged between channels only when the hierarchy lets the user move them.
    messaging.voiceMoves()->setMoveRule([this](const QString& serverId, const QString& userId) {
        const messaging::Server* server = m_messaging.store()->server(serverId);
        const QList<messaging::ServerMember> members = m_messaging.store()->members(serverId);
        const QString me = currentUserId();
        // own stays null when the current user is missing from the list and is still passed to
        // canMoveMember, while a missing target refuses the move at once.
        const messaging::ServerMember* own = nullptr;
        const messaging::ServerMember* target = nullptr;
        for (const messaging::ServerMember& member : members) {
            if (member.userId == me)
                own = &member;
            if (member.userId == userId)
                target = &member;
        }
        return target && canMoveMember(server, me, own, target, m_messaging.store()->roles(serverId));
    });
    connect(&messaging, &messaging::MessagingModule::adminViewRequested, this,
            [this](const QString& view, const QVariantMap& arguments) {
                // Unknown view names match no branch and are ignored. The override editor is
                // opened on the store's active server, not on this serverId.
                const QString serverId = arguments.value(QStringLiteral("serverId")).toString();
                if (view == QLatin1String("serverSettings"))
                    openServerSettings(serverId, arguments.value(QStringLiteral("tab")).toString());
                else if (view == QLatin1String("channelPermissions") || view == QLatin1String("categoryPermissions"))
                    m_overrides->open(m_messaging.store()->activeServerId(),
                                      view == QLatin1String("channelPermissions") ? QStringLiteral("channel") : QStringLiteral("category"),
                                      arguments.value(QStringLiteral("id")).toString());
                else if (view == QLatin1String("memberMenu"))
                    m_moderation->openMenu(serverId, arguments.value(QStringLiteral("userId")).toString(),
                                           arguments.value(QStringLiteral("x")).toReal(),
                                           arguments.value(QStringLiteral("y")).toReal(),
                                           arguments.value(QStringLiteral("source")).toString());
            });
    connect(&messaging, &messaging::MessagingModule::permissionsChanged, this, [this] { refreshTabs(false); });
    // Passing false keeps the shown tab unless the list of visible tab keys actually changed.
    connect(messaging.store(), &messaging::ServersStore::serversChanged, this, [this] {
        // A server that went away (left, deleted, banned) takes its dialog with it.
        if (!m_settingsServerId.isEmpty() && !m_messaging.store()->server(m_settingsServerId))
            closeServerSettings();
        else
            refreshTabs(false);
    });
}

QString AdminModule::currentUserId() const
{
    // Empty when no user is signed in.
    return m_client.auth()->user() ? m_client.auth()->user()->id : QString();
}

QStringList AdminModule::permissionCatalogue()
{
    return admin::permissionCatalogue();
}

QString AdminModule::permissionLabelKey(const QString& permission)
{
    return admin::permissionLabelKey(permission);
}

QString AdminModule::permissionDescriptionKey(const QString& permission)
{
    return admin::permissionDescriptionKey(permission);
}

QString AdminModule::settingsServerName() const
{
    const messaging::Server* server = m_messaging.store()->server(m_settingsServerId);
    return server ? server->name : QString();
}

QVariantList AdminModule::settingsTabList() const
{
    QVariantList list;
    for (const SettingsTab& tab : m_visibleTabs)
        list.append(QVariantMap{{QStringLiteral("key"), tab.key},
                                {QStringLiteral("labelKey"), tab.labelKey},
                                {QStringLiteral("source"), viewUrl(tab.view)}});
    return list;
}

QUrl AdminModule::settingsTabSource() const
{
    for (const SettingsTab& tab : m_visibleTabs)
        if (tab.key == m_settingsTab)
            return viewUrl(tab.view);
    // A user who may open no tab still sees the General tab, with every control disabled.
    if (m_visibleTabs.isEmpty() && !m_settingsServerId.isEmpty())
        return viewUrl(QStringLiteral("GeneralTab.qml"));
    // A closed dialog, or a shown key that is no longer listed, gives an empty URL.
    return {};
}

QUrl AdminModule::viewUrl(const QString& file)
{
    return QUrl(QStringLiteral("qrc:/qt/qml/Velmora/Admin/qml/") + file);
}

void AdminModule::openServerSettings(const QString& serverId, const QString& tab)
{
    // An id the store does not know leaves the dialog as it was, open or closed, and emits
    // nothing.
    if (!m_messaging.store()->server(serverId))
        return;
    m_settingsServerId = serverId;
    // With the tab cleared and refreshTabs forced with true, the initial tab is chosen even when
    // the visible list equals the previous server's.
    m_settingsTab.clear();
    refreshTabs(true);
    // A requested tab wins only when it is listed, so asking for one the user may not open leaves
    // the initial tab shown. One call emits serverSettingsChanged two or three times.
    if (!tab.isEmpty())
        showSettingsTab(tab);
    Q_EMIT serverSettingsChanged();
}

void AdminModule::closeServerSettings()
{
    // Closing an already closed dialog emits nothing.
    if (m_settingsServerId.isEmpty())
        return;
    m_settingsServerId.clear();
    m_visibleTabs.clear();
    m_settingsTab.clear();
    Q_EMIT serverSettingsChanged();
}

void AdminModule::showSettingsTab(const QString& key)
{
    for (const SettingsTab& tab : m_visibleTabs) {
        // A key that is not in m_visibleTabs, or the tab already shown, changes nothing and emits
        // nothing.
        if (tab.key == key && m_settingsTab != key) {
            m_settingsTab = key;
            Q_EMIT serverSettingsChanged();
            return;
        }
    }
}

void AdminModule::reloadSettingsServer()
{
    // Does nothing while the dialog is closed, and the resync's result is not awaited.
    if (!m_settingsServerId.isEmpty())
        m_messaging.selection()->resyncServer(m_settingsServerId);
}

void AdminModule::refreshTabs(bool chooseInitial)
{
    if (m_settingsServerId.isEmpty())
        return;
    const QList<SettingsTab> visible =
        visibleSettingsTabs(settingsTabs(), m_messaging.store()->server(m_settingsServerId), currentUserId());
    QStringList before, after;
    for (const SettingsTab& tab : m_visibleTabs)
        before.append(tab.key);
    for (const SettingsTab& tab : visible)
        after.append(tab.key);
    // Example: rights change but the user still sees the same keys in the same order, so the shown
    // tab stays. If any key is added, removed or moved, the initial tab replaces the shown one,
    // even when that tab is still listed.
    if (before == after && !chooseInitial)
        return;
    m_visibleTabs = visible;
    m_settingsTab = initialSettingsTab(m_visibleTabs);
    Q_EMIT serverSettingsChanged();
}

AdminModule* installModule(core::ClientContext& client, messaging::MessagingModule& messaging)
{
    // The constructor parents the module to the client context, which owns it from then on.
    auto* module = new AdminModule(client, messaging);
    client.setView(QStringLiteral("adminOverlay"), AdminModule::viewUrl(QStringLiteral("AdminOverlay.qml")));
    return module;
}

} // namespace velmora::admin
