#pragma once

#include "EmojiCatalogue.h"
#include "MemberPopout.h"
#include "Moderation.h"
#include "ModerationRecords.h"
#include "OverrideEditor.h"
#include "PermissionsTab.h"
#include "RolesEditor.h"
#include "ServerCustomisation.h"
#include "ServerInvites.h"
#include "SettingsTabs.h"

#include <QObject>
#include <QVariantList>
#include <QVariantMap>

namespace velmora::core {
class ClientContext;
}
namespace velmora::messaging {
class MessagingModule;
}

namespace velmora::admin {

// Everything of server administration for one client: the server settings dialog and its tabs.
// Parented to the client context; QML reaches it as the per-engine singleton `Admin`.
class AdminModule : public QObject {
    Q_OBJECT
    // The server whose settings are open ("" while the dialog is closed).
    Q_PROPERTY(QString settingsServerId READ settingsServerId NOTIFY serverSettingsChanged)
    Q_PROPERTY(QString settingsServerName READ settingsServerName NOTIFY serverSettingsChanged)
    // The side bar: {key, labelKey, source} per tab the user may open, in order.
    Q_PROPERTY(QVariantList settingsTabs READ settingsTabList NOTIFY serverSettingsChanged)
    Q_PROPERTY(QString settingsTab READ settingsTab NOTIFY serverSettingsChanged)
    // The shown tab's QML file ("" when that tab is not listed).
    Q_PROPERTY(QUrl settingsTabSource READ settingsTabSource NOTIFY serverSettingsChanged)
    Q_PROPERTY(QStringList permissionCatalogue READ permissionCatalogue CONSTANT)
    Q_PROPERTY(velmora::admin::Moderation* moderation READ moderation CONSTANT)
    Q_PROPERTY(velmora::admin::ModerationRecords* records READ records CONSTANT)
    Q_PROPERTY(velmora::admin::RolesEditor* rolesEditor READ rolesEditor CONSTANT)
    Q_PROPERTY(velmora::admin::OverrideEditor* overrides READ overrides CONSTANT)
    // The General, Emojis and Invites tabs; each follows the server whose settings are open.
    Q_PROPERTY(velmora::admin::ServerCustomisation* customisation READ customisation CONSTANT)
    Q_PROPERTY(velmora::admin::EmojiCatalogue* emojis READ emojis CONSTANT)
    Q_PROPERTY(velmora::admin::ServerInvites* invites READ invites CONSTANT)
    Q_PROPERTY(velmora::admin::MemberPopout* popout READ popout CONSTANT)
    Q_PROPERTY(velmora::admin::PermissionsTab* permissionsTab READ permissionsTab CONSTANT)

public:
    AdminModule(core::ClientContext& client, messaging::MessagingModule& messaging);

    core::ClientContext& client() const { return m_client; }
    messaging::MessagingModule& messaging() const { return m_messaging; }
    QString currentUserId() const;
    Moderation* moderation() const { return m_moderation; }
    ModerationRecords* records() const { return m_records; }
    RolesEditor* rolesEditor() const { return m_rolesEditor; }
    OverrideEditor* overrides() const { return m_overrides; }
    ServerCustomisation* customisation() const { return m_customisation; }
    EmojiCatalogue* emojis() const { return m_emojis; }
    ServerInvites* invites() const { return m_invites; }
    MemberPopout* popout() const { return m_popout; }
    PermissionsTab* permissionsTab() const { return m_permissionsTab; }
    static QStringList permissionCatalogue();
    Q_INVOKABLE static QString permissionLabelKey(const QString& permission);
    Q_INVOKABLE static QString permissionDescriptionKey(const QString& permission);

    QString settingsServerId() const { return m_settingsServerId; }
    QString settingsServerName() const;
    QVariantList settingsTabList() const;
    QString settingsTab() const { return m_settingsTab; }
    QUrl settingsTabSource() const;

    // Opens the dialog on `serverId` at `tab`, or at the initial tab when `tab` is not listed.
    Q_INVOKABLE void openServerSettings(const QString& serverId, const QString& tab = {});
    Q_INVOKABLE void closeServerSettings();
    Q_INVOKABLE void showSettingsTab(const QString& key);
    // Reloads the open server's structure (after a change made in a tab).
    Q_INVOKABLE void reloadSettingsServer();

    static QUrl viewUrl(const QString& file);

Q_SIGNALS:
    void serverSettingsChanged();

private:
    // The visible tabs are worked out again when the server's rights change; when the list
    // changes, the initial tab is chosen again (a tab that went away cannot stay shown).
    void refreshTabs(bool chooseInitial);

    core::ClientContext& m_client;
    messaging::MessagingModule& m_messaging;
    QString m_settingsServerId;
    QList<SettingsTab> m_visibleTabs;
    QString m_settingsTab;
    Moderation* m_moderation;
    ModerationRecords* m_records;
    RolesEditor* m_rolesEditor;
    OverrideEditor* m_overrides;
    ServerCustomisation* m_customisation;
    EmojiCatalogue* m_emojis;
    ServerInvites* m_invites;
    MemberPopout* m_popout;
    PermissionsTab* m_permissionsTab;
};

// Builds the module for a client and fills its view slot. The host calls it right after the
// messaging module is installed.
AdminModule* installModule(core::ClientContext& client, messaging::MessagingModule& messaging);

} // namespace velmora::admin
