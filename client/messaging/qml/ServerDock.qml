import QtQuick
import QtQuick.Controls.Basic
import Velmora.Core
import Velmora.Messaging
import Velmora.Theme

// The server dock of the bottom rail: home, one button per server (icon or initials), and "+"
// for the create/join dialog. Right-click on a server opens its menu. Given less width than all
// the servers need, the servers scroll sideways between home and "+" (wheel or drag), so the rest
// of the rail keeps its place.
Item {
    id: dock
    objectName: "serverDock"
    implicitWidth: row.fixedWidth + serverList.contentWidth
    implicitHeight: 44

    readonly property bool serverWorkspace: Client.workspace.activeWorkspace === "server"

    Accessible.role: Accessible.List
    Accessible.name: I18n.t("serverSidebar.dockLabel")

    Row {
        id: row
        // Everything but the server list, with the spacing around it.
        readonly property real fixedWidth: homeButton.width + separator.width + addServerButton.width + 3 * spacing
        anchors.verticalCenter: parent.verticalCenter
        spacing: 8

        DockButton {
            id: homeButton
            objectName: "homeButton"
            active: Client.workspace.activeWorkspace === "friends"
            accessibleName: I18n.t("serverSidebar.homeAria")
            toolTipText: Client.productName
            onActivated: Messaging.friends.goHome()
            Image {
                anchors.centerIn: parent
                source: Theme.mark
                sourceSize: Qt.size(26, 26)
            }
            // Unread notifications plus unread channel messages.
            Rectangle {
                objectName: "homeBadge"
                visible: Inbox.homeBadge !== ""
                anchors.right: parent.right
                anchors.top: parent.top
                anchors.rightMargin: -4
                anchors.topMargin: -4
                height: 18
                width: Math.max(18, homeBadgeText.implicitWidth + 8)
                radius: 9
                color: Theme.danger
                Text {
                    id: homeBadgeText
                    textFormat: Text.PlainText
                    objectName: "homeBadgeText"
                    anchors.centerIn: parent
                    text: Inbox.homeBadge
                    color: Theme.background
                    font.pixelSize: 11
                    font.weight: Font.Bold
                }
            }
        }

        Rectangle {
            id: separator
            width: 1; height: 32
            anchors.verticalCenter: parent.verticalCenter
            color: Theme.border
        }

        ListView {
            id: serverList
            objectName: "serverButtons"
            width: Math.max(0, Math.min(contentWidth, dock.width - row.fixedWidth))
            height: 44
            orientation: ListView.Horizontal
            spacing: 8
            clip: true
            boundsBehavior: Flickable.StopAtBounds
            model: Messaging.servers
            delegate: DockButton {
                required property string serverId
                required property string name
                required property string initials
                required property string iconUrl
                objectName: "serverButton_" + serverId
                active: dock.serverWorkspace && Messaging.store.activeServerId === serverId
                accessibleName: name
                toolTipText: name
                onActivated: Messaging.selection.openServer(serverId)
                onContextRequested: (x, y) => {
                    serverMenu.serverId = serverId;
                    serverMenu.entries = dock.menuEntries(serverId);
                    serverMenu.openAt(this, x, y, 212, 96);
                }
                Image {
                    id: icon
                    anchors.fill: parent
                    anchors.margins: 2
                    visible: status === Image.Ready
                    source: iconUrl
                    fillMode: Image.PreserveAspectCrop
                }
                Text {
                    anchors.centerIn: parent
                    visible: icon.status !== Image.Ready
                    text: initials
                    textFormat: Text.PlainText
                    color: Theme.text
                    font.pixelSize: 14
                    font.weight: Font.DemiBold
                }
            }
        }

        DockButton {
            id: addServerButton
            objectName: "addServerButton"
            accessibleName: I18n.t("serverSidebar.addServer")
            toolTipText: accessibleName
            onActivated: Messaging.openDialog("createJoin")
            Text {
                textFormat: Text.PlainText
                anchors.centerIn: parent
                text: "+"
                color: Theme.accent
                font.pixelSize: 22
            }
        }
    }

    function menuEntries(serverId) {
        Messaging.permissionsChanged; // re-read after server records change
        const list = [];
        if (Messaging.dockOffersSettings(serverId))
            list.push({ key: "settings", text: I18n.t("serverSidebar.menu.settings") });
        if (Messaging.isOwner(serverId))
            list.push({ key: "delete", text: I18n.t("serverSidebar.menu.delete"), danger: true });
        else
            list.push({ key: "leave", text: I18n.t("serverSidebar.menu.leave"), danger: true });
        return list;
    }

    ContextMenu {
        id: serverMenu
        objectName: "serverMenu"
        property string serverId
        onTriggered: key => {
            if (key === "settings") {
                Messaging.selection.openServer(serverId);
                Messaging.requestAdminView("serverSettings", { serverId: serverId });
            } else
                Messaging.openDialog("serverManage", { serverId: serverId, fromSidebar: false });
        }
    }

    component DockButton: Rectangle {
        id: button
        property bool active: false
        property string accessibleName
        property string toolTipText
        signal activated()
        signal contextRequested(real x, real y)

        width: 44; height: 44; radius: 14
        anchors.verticalCenter: parent ? parent.verticalCenter : undefined
        color: active ? Theme.accent : (area.containsMouse ? Theme.titleButtonHover : Theme.surfaceRaised)
        border.color: active ? Theme.accentStrong : Theme.border
        Accessible.role: Accessible.Button
        Accessible.name: accessibleName
        // Tab reaches it; Enter or Space presses it, the menu key opens its menu.
        activeFocusOnTab: true
        Keys.onPressed: event => {
            if (event.key === Qt.Key_Return || event.key === Qt.Key_Enter || event.key === Qt.Key_Space) {
                button.activated();
                event.accepted = true;
            } else if (event.key === Qt.Key_Menu || (event.key === Qt.Key_F10 && (event.modifiers & Qt.ShiftModifier))) {
                button.contextRequested(button.width / 2, button.height / 2);
                event.accepted = true;
            }
        }
        FocusRing { shown: button.activeFocus }

        MouseArea {
            id: area
            anchors.fill: parent
            hoverEnabled: true
            acceptedButtons: Qt.LeftButton | Qt.RightButton
            onClicked: mouse => {
                if (mouse.button === Qt.RightButton)
                    button.contextRequested(mouse.x, mouse.y);
                else
                    button.activated();
            }
        }
        UserToolTip {
            visible: (area.containsMouse || button.activeFocus) && button.toolTipText.length > 0
            text: button.toolTipText
        }
    }
}
