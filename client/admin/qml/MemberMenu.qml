import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Velmora.Admin
import Velmora.Core
import Velmora.Messaging
import Velmora.Theme

// The member context menu of a member card, a message author or a voice user: the profile, a
// message (not oneself, not bots), and for another member this user's own playback of them (mute
// only for me, the volume from 0 to 200 %, kept in the settings and applied at once to a call);
// then role assignment and the time-out, server mute, ban and kick this user may apply to them. A
// press outside, Escape or a window resize closes it.
Item {
    id: menuRoot
    objectName: "memberMenuLayer"
    anchors.fill: parent

    readonly property var menu: Admin.moderation.menu
    // The menu's point arrives in window coordinates.
    readonly property point at: open ? mapFromItem(null, menu.x || 0, menu.y || 0) : Qt.point(0, 0)
    readonly property bool open: menu.userId !== undefined
    property bool rolesOpen: false
    property bool inviteOpen: false
    readonly property bool playbackControls: open && !menu.isSelf
    readonly property bool other: open && !menu.isSelf && !menu.isBot
    // Servers the member can be invited to (the user creates invites there, the member is not in it).
    readonly property var inviteServers: other ? Messaging.invites.invitableServers(menu.userId) : []
    readonly property bool blocked: {
        Messaging.friends.friendsStore.blockedUsers;
        return other && Messaging.friends.friendsStore.isBlocked(menu.userId);
    }
    readonly property string blockBusy: {
        const busy = Messaging.friends.busyActions;
        if (!other)
            return "";
        return busy.indexOf("block:" + menu.userId) >= 0 ? "block" : busy.indexOf("unblock:" + menu.userId) >= 0 ? "unblock" : "";
    }
    property bool locallyMuted: false
    property int volume: 100
    visible: open
    onOpenChanged: {
        rolesOpen = false;
        inviteOpen = false;
    }
    onMenuChanged: {
        // `open` may not have followed the new menu yet here.
        if (menu.userId === undefined)
            return;
        locallyMuted = Client.settings.isMemberLocallyMuted(menu.serverId, menu.userId);
        volume = Client.settings.memberVolume(menu.serverId, menu.userId);
    }
    onWidthChanged: Admin.moderation.closeMenu()
    onHeightChanged: Admin.moderation.closeMenu()

    MouseArea {
        anchors.fill: parent
        acceptedButtons: Qt.AllButtons
        onPressed: Admin.moderation.closeMenu()
        onWheel: Admin.moderation.closeMenu()
    }

    Rectangle {
        id: card
        objectName: "memberMenu"
        width: 232
        height: column.implicitHeight + 12
        x: Math.max(12, Math.min(menuRoot.at.x, menuRoot.width - width - 12))
        y: Math.max(12, Math.min(menuRoot.at.y, menuRoot.height - height - 12))
        radius: 10
        color: Theme.surface
        border.color: Theme.border
        focus: menuRoot.open
        Keys.onEscapePressed: Admin.moderation.closeMenu()
        MouseArea { anchors.fill: parent; acceptedButtons: Qt.AllButtons }

        ColumnLayout {
            id: column
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.top: parent.top
            anchors.margins: 6
            spacing: 2

            UserText {
                Layout.fillWidth: true
                Layout.margins: 6
                text: menuRoot.menu.label || ""
                color: Theme.textMuted
                font.pixelSize: Theme.fontSizeSmall
            }
            MenuEntry {
                objectName: "memberMenuProfile"
                text: I18n.t("channelSidebar.voice.openProfile")
                onActivated: {
                    const target = menuRoot.menu;
                    Admin.moderation.closeMenu();
                    Client.profileModal.openProfile(target.userId, target.serverId);
                }
            }
            MenuEntry {
                objectName: "memberMenu_roles"
                visible: !!menuRoot.menu.roles
                text: I18n.t("moderation.menu.manageRoles")
                trailing: menuRoot.rolesOpen ? "‹" : "›"
                onActivated: {
                    menuRoot.inviteOpen = false;
                    menuRoot.rolesOpen = !menuRoot.rolesOpen;
                }
            }
            MenuEntry {
                objectName: "memberMenu_invite"
                visible: menuRoot.inviteServers.length > 0
                text: I18n.t("moderation.menu.inviteToServer")
                trailing: menuRoot.inviteOpen ? "‹" : "›"
                onActivated: {
                    menuRoot.rolesOpen = false;
                    menuRoot.inviteOpen = !menuRoot.inviteOpen;
                }
            }
            MenuEntry {
                objectName: "memberMenuMessage"
                visible: !menuRoot.menu.isSelf && !menuRoot.menu.isBot
                text: I18n.t("social.actions.message")
                onActivated: {
                    const target = menuRoot.menu;
                    Admin.moderation.closeMenu();
                    Messaging.friends.openDirectMessage({ userId: target.userId, displayName: target.displayName || target.label,
                                                          avatarUrl: target.avatarUrl || "" });
                }
            }
            MenuEntry {
                objectName: "memberMenu_block"
                visible: menuRoot.other
                danger: !menuRoot.blocked
                enabled: menuRoot.blockBusy === ""
                text: menuRoot.blockBusy === "block" ? I18n.t("moderation.menu.blocking")
                      : menuRoot.blockBusy === "unblock" ? I18n.t("moderation.menu.unblocking")
                      : I18n.t(menuRoot.blocked ? "moderation.menu.unblock" : "moderation.menu.block")
                onActivated: {
                    const target = menuRoot.menu;
                    const name = target.displayName || target.label;
                    if (menuRoot.blocked)
                        Messaging.friends.unblockUser(target.userId, name);
                    else
                        Messaging.friends.blockUser(target.userId, name);
                    Admin.moderation.closeMenu();
                }
            }
            Rectangle {
                visible: menuRoot.playbackControls
                Layout.fillWidth: true
                Layout.preferredHeight: 1
                color: Theme.border
            }
            MenuEntry {
                objectName: "memberMenuLocalMute"
                visible: menuRoot.playbackControls
                text: I18n.t("moderation.audio.localMute")
                trailing: menuRoot.locallyMuted ? "✓" : ""
                onActivated: {
                    menuRoot.locallyMuted = !menuRoot.locallyMuted;
                    Messaging.setMemberLocallyMuted(menuRoot.menu.serverId, menuRoot.menu.userId, menuRoot.menu.label,
                                                    menuRoot.locallyMuted);
                }
            }
            RowLayout {
                visible: menuRoot.playbackControls
                Layout.fillWidth: true
                Layout.leftMargin: 8
                Layout.rightMargin: 8
                Text {
                    textFormat: Text.PlainText
                    Layout.fillWidth: true
                    text: I18n.t("moderation.audio.volume")
                    color: Theme.text
                    font.pixelSize: Theme.fontSizeSmall
                }
                Text {
                    objectName: "memberMenuVolumeValue"
                    textFormat: Text.PlainText
                    text: Math.round(volumeSlider.value) + "%"
                    color: Theme.textMuted
                    font.pixelSize: Theme.fontSizeSmall
                }
            }
            Slider {
                id: volumeSlider
                objectName: "memberMenuVolume"
                visible: menuRoot.playbackControls
                Layout.fillWidth: true
                from: 0
                to: 200
                stepSize: 1
                value: menuRoot.volume
                Accessible.name: I18n.t("moderation.audio.volumeAria")
                onMoved: Client.settings.setMemberVolume(menuRoot.menu.serverId, menuRoot.menu.userId, Math.round(value))
            }
            Rectangle {
                visible: !!menuRoot.menu.moderation
                Layout.fillWidth: true
                Layout.preferredHeight: 1
                color: Theme.border
            }
            MenuEntry {
                objectName: "memberMenu_timeout"
                visible: !!menuRoot.menu.timeout
                text: menuRoot.menu.timedOut ? I18n.t("moderation.menu.timeoutClear") : I18n.t("moderation.menu.timeoutApply")
                trailing: menuRoot.menu.timedOut ? "✓" : ""
                onActivated: menuRoot.menu.timedOut ? Admin.moderation.clearTimeout() : Admin.moderation.openDialog("timeout")
            }
            MenuEntry {
                objectName: "memberMenu_serverMute"
                visible: !!menuRoot.menu.serverMute
                text: I18n.t("moderation.menu.serverMute")
                trailing: Admin.moderation.busy ? "…" : menuRoot.menu.muted ? "✓" : ""
                onActivated: Admin.moderation.toggleServerMute()
            }
            MenuEntry {
                objectName: "memberMenu_ban"
                visible: !!menuRoot.menu.ban
                danger: true
                text: I18n.t("moderation.menu.ban")
                onActivated: Admin.moderation.openDialog("ban")
            }
            MenuEntry {
                objectName: "memberMenu_kick"
                visible: !!menuRoot.menu.kick
                danger: true
                text: I18n.t("moderation.menu.kick")
                onActivated: Admin.moderation.openDialog("kick")
            }
        }
    }

    // The roles sub-menu, to the left when it would not fit on the right.
    Rectangle {
        objectName: "memberRolesMenu"
        visible: menuRoot.open && menuRoot.rolesOpen
        width: 260
        height: rolesColumn.implicitHeight + 16
        x: card.x + card.width + 260 + 12 > menuRoot.width ? card.x - width - 4 : card.x + card.width + 4
        y: Math.max(12, Math.min(card.y, menuRoot.height - height - 12))
        radius: 10
        color: Theme.surface
        border.color: Theme.border
        MouseArea { anchors.fill: parent; acceptedButtons: Qt.AllButtons }

        ColumnLayout {
            id: rolesColumn
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.top: parent.top
            anchors.margins: 8
            spacing: 4
            UserText {
                Layout.fillWidth: true
                text: menuRoot.menu.label || ""
                font.weight: Font.DemiBold
            }
            Text {
                Layout.fillWidth: true
                textFormat: Text.PlainText
                text: I18n.t("moderation.menu.rolesHelp")
                color: Theme.textMuted
                font.pixelSize: Theme.fontSizeSmall
                wrapMode: Text.Wrap
            }
            Repeater {
                model: menuRoot.menu.assignable || []
                delegate: MenuEntry {
                    required property var modelData
                    objectName: "memberRole_" + modelData.id
                    enabled: Admin.moderation.savingRoleId === ""
                    swatch: modelData.color || "#5c6578"
                    text: modelData.name
                    textColor: modelData.color || Theme.text
                    trailing: Admin.moderation.savingRoleId === modelData.id ? "…"
                              : modelData.checked ? "✓ " + I18n.t("moderation.menu.roleEnabled") : ""
                    onActivated: Admin.moderation.toggleRole(modelData.id)
                }
            }
        }
    }

    // The invite sub-menu: one row per server, by name, with its member count.
    Rectangle {
        objectName: "memberInviteMenu"
        visible: menuRoot.open && menuRoot.inviteOpen
        width: 260
        height: inviteColumn.implicitHeight + 16
        x: card.x + card.width + 260 + 12 > menuRoot.width ? card.x - width - 4 : card.x + card.width + 4
        y: Math.max(12, Math.min(card.y, menuRoot.height - height - 12))
        radius: 10
        color: Theme.surface
        border.color: Theme.border
        MouseArea { anchors.fill: parent; acceptedButtons: Qt.AllButtons }

        ColumnLayout {
            id: inviteColumn
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.top: parent.top
            anchors.margins: 8
            spacing: 4
            UserText {
                Layout.fillWidth: true
                text: menuRoot.menu.label || ""
                font.weight: Font.DemiBold
            }
            Text {
                Layout.fillWidth: true
                textFormat: Text.PlainText
                text: menuRoot.menu.source === "voice"
                      ? I18n.t("channelSidebar.voice.inviteHint", { name: menuRoot.menu.label || "" })
                      : I18n.t("moderation.menu.inviteHelp")
                color: Theme.textMuted
                font.pixelSize: Theme.fontSizeSmall
                wrapMode: Text.Wrap
            }
            Repeater {
                model: menuRoot.inviteOpen ? menuRoot.inviteServers : []
                delegate: MenuEntry {
                    required property var modelData
                    objectName: "memberInvite_" + modelData.id
                    text: modelData.name
                    trailing: I18n.t("common.membersCount", { count: Client.i18n.formatNumber(modelData.memberCount) })
                    onActivated: {
                        const target = menuRoot.menu;
                        Admin.moderation.closeMenu();
                        Messaging.invites.inviteUser(modelData.id, target.userId, target.displayName || target.label);
                    }
                }
            }
        }
    }

    component MenuEntry: Rectangle {
        id: entry
        property string text
        property string trailing
        property bool danger: false
        property string swatch: ""
        property color textColor: danger ? Theme.danger : Theme.text
        signal activated()
        Layout.fillWidth: true
        implicitHeight: 32
        radius: 6
        color: area.containsMouse && enabled ? Theme.titleButtonHover : "transparent"
        opacity: enabled ? 1 : 0.5
        RowLayout {
            anchors.fill: parent
            anchors.leftMargin: 8
            anchors.rightMargin: 8
            spacing: 8
            Rectangle {
                visible: entry.swatch !== ""
                width: 10; height: 10; radius: 5
                color: entry.swatch || "transparent"
            }
            UserText {
                Layout.fillWidth: true
                text: entry.text
                color: entry.textColor
            }
            Text {
                textFormat: Text.PlainText
                text: entry.trailing
                color: Theme.textMuted
                font.pixelSize: Theme.fontSizeSmall
            }
        }
        MouseArea {
            id: area
            anchors.fill: parent
            hoverEnabled: true
            onClicked: if (entry.enabled) entry.activated()
        }
    }
}
