import QtQuick
import QtQuick.Controls.Basic
import Velmora.Core
import Velmora.Messaging
import Velmora.Theme

// The bottom rail's notification button: toggles the centre; its bell fills when something is
// unread and carries the unread count ("99+" above 99).
Item {
    id: launcher
    objectName: "notificationLauncher"
    implicitWidth: 44
    implicitHeight: 44

    readonly property NotificationCentre centre: Inbox.centre
    readonly property bool hasUnread: Inbox.notifications.unreadCount > 0

    Accessible.role: Accessible.Button
    Accessible.name: "Bildirimleri aç" // a fixed Turkish label of the launcher
    activeFocusOnTab: true
    Keys.onPressed: event => {
        if (event.key === Qt.Key_Return || event.key === Qt.Key_Enter || event.key === Qt.Key_Space) {
            launcher.centre.toggle();
            event.accepted = true;
        }
    }
    FocusRing { shown: launcher.activeFocus; radius: 16 }

    Rectangle {
        objectName: "notificationLauncherButton"
        anchors.fill: parent
        radius: 14
        color: launcher.centre.open ? Theme.accent : (area.containsMouse ? Theme.titleButtonHover : Theme.surfaceRaised)
        border.color: Theme.border

        // The bell: an outline, filled while something is unread.
        Canvas {
            id: bell
            anchors.centerIn: parent
            width: 22
            height: 22
            property bool filled: launcher.hasUnread
            property color ink: launcher.centre.open ? Theme.background : (launcher.hasUnread ? Theme.accent : Theme.textMuted)
            onFilledChanged: requestPaint()
            onInkChanged: requestPaint()
            onPaint: {
                const ctx = getContext("2d");
                ctx.reset();
                ctx.strokeStyle = ink;
                ctx.fillStyle = ink;
                ctx.lineWidth = 1.8;
                ctx.beginPath();
                ctx.moveTo(4, 16);
                ctx.lineTo(18, 16);
                ctx.lineTo(16.5, 13.5);
                ctx.lineTo(16.5, 9);
                ctx.bezierCurveTo(16.5, 5, 14, 3, 11, 3);
                ctx.bezierCurveTo(8, 3, 5.5, 5, 5.5, 9);
                ctx.lineTo(5.5, 13.5);
                ctx.closePath();
                if (filled) ctx.fill(); else ctx.stroke();
                ctx.beginPath();
                ctx.arc(11, 18.5, 2, 0, Math.PI);
                ctx.stroke();
            }
        }

        MouseArea {
            id: area
            anchors.fill: parent
            hoverEnabled: true
            onClicked: launcher.centre.toggle()
        }
        ToolTip.visible: area.containsMouse || launcher.activeFocus
        ToolTip.text: "Bildirimleri aç"
    }

    Rectangle {
        objectName: "notificationLauncherBadge"
        visible: launcher.hasUnread
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.rightMargin: -4
        anchors.topMargin: -4
        height: 18
        width: Math.max(18, badgeText.implicitWidth + 8)
        radius: 9
        color: Theme.danger
        Text {
            id: badgeText
            objectName: "notificationLauncherCount"
            anchors.centerIn: parent
            text: launcher.centre.unreadBadge
            textFormat: Text.PlainText
            color: Theme.background
            font.pixelSize: 11
            font.weight: Font.Bold
        }
    }

    NotificationCentrePanel {
        centre: launcher.centre
        // Over the whole page, not inside the rail.
        parent: launcher.Window.window ? launcher.Window.window.contentItem : launcher
    }
}
