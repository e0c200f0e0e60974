import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Velmora.Core
import Velmora.Messaging
import Velmora.Theme

// The notification centre: a dialog over the page with the header (title, unread chip, subtitle,
// "mark as read", close) and the list, newest first. Escape or a click outside closes it; a click
// on an entry opens what it points at.
Popup {
    id: panel

    required property NotificationCentre centre
    readonly property int unread: Inbox.notifications.unreadCount

    x: 16
    y: parent ? parent.height - height - 84 : 0
    width: 420
    height: Math.min(560, parent ? parent.height - 140 : 560)
    modal: true
    dim: false
    padding: 0
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    onClosed: centre.open = false
    Connections {
        target: panel.centre
        function onOpenChanged() {
            if (panel.centre.open) panel.open(); else panel.close();
        }
    }

    background: Rectangle {
        color: Theme.surface
        radius: Theme.radius
        border.color: Theme.border
    }

    contentItem: ColumnLayout {
        objectName: "notificationCentre"
        spacing: 0
        Accessible.role: Accessible.Dialog
        Accessible.name: I18n.t("notifications.center.aria")

        // Header
        ColumnLayout {
            Layout.fillWidth: true
            Layout.margins: 14
            spacing: 6
            RowLayout {
                Layout.fillWidth: true
                spacing: 8
                Text {
                    text: I18n.t("notifications.center.title")
                    color: Theme.text
                    font.pixelSize: Theme.fontSizeLarge
                    font.weight: Font.DemiBold
                }
                Rectangle {
                    objectName: "notificationUnreadChip"
                    visible: panel.unread > 0
                    implicitWidth: chipText.implicitWidth + 16
                    implicitHeight: 22
                    radius: 11
                    color: Theme.surfaceRaised
                    border.color: Theme.accentStrong
                    Text {
                        id: chipText
                        anchors.centerIn: parent
                        text: I18n.t("notifications.center.unreadCount", { count: panel.unread })
                        color: Theme.accent
                        font.pixelSize: Theme.fontSizeSmall
                    }
                }
                Item { Layout.fillWidth: true }
                ThemedButton {
                    objectName: "closeNotificationsButton"
                    text: "\u2715"
                    Accessible.name: I18n.t("notifications.center.closeAria")
                    onClicked: panel.centre.open = false
                }
            }
            // The subtitle wraps beside the button, so long translations stay inside the panel.
            RowLayout {
                Layout.fillWidth: true
                spacing: 10
                Text {
                    objectName: "notificationSubtitle"
                    Layout.fillWidth: true
                    text: I18n.t(panel.unread > 0 ? "notifications.center.subtitleUnread" : "notifications.center.subtitleEmpty")
                    color: Theme.textMuted
                    font.pixelSize: Theme.fontSizeSmall
                    wrapMode: Text.WordWrap
                }
                ThemedButton {
                    objectName: "markAllReadButton"
                    Layout.alignment: Qt.AlignVCenter
                    text: I18n.t("notifications.center.markAllRead")
                    enabled: list.count > 0 && panel.unread > 0
                    onClicked: panel.centre.markAllRead()
                }
            }
        }
        Rectangle { Layout.fillWidth: true; height: 1; color: Theme.border }

        ListView {
            id: list
            objectName: "notificationList"
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            model: Inbox.notifications
            spacing: 2
            ScrollBar.vertical: ScrollBar {}

            delegate: NotificationEntry {
                width: ListView.view.width
                centre: panel.centre
            }

            ColumnLayout {
                objectName: "notificationsEmpty"
                anchors.centerIn: parent
                width: parent.width - 48
                visible: list.count === 0
                spacing: 6
                Text {
                    Layout.alignment: Qt.AlignHCenter
                    text: I18n.t("notifications.center.emptyTitle")
                    color: Theme.text
                    font.pixelSize: Theme.fontSizeLarge
                    font.weight: Font.DemiBold
                }
                Text {
                    Layout.fillWidth: true
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.WordWrap
                    text: I18n.t("notifications.center.emptyBody")
                    color: Theme.textMuted
                }
            }
        }
    }

    // One entry: the unread dot, avatar or initial, kind and time, headline, preview, context.
    component NotificationEntry: Rectangle {
        id: entry
        required property string notificationId
        required property var record
        required property bool isRead
        property NotificationCentre centre
        readonly property var view: { I18n.locale; return centre.entryView(record) }

        objectName: "notification_" + notificationId
        // "is-unread" as a named state.
        state: isRead ? "" : "unread"
        states: State { name: "unread" }
        implicitHeight: entryRow.implicitHeight + 20
        color: hover.hovered ? Theme.surfaceRaised : (isRead ? "transparent" : "#132640")
        radius: 8

        HoverHandler { id: hover }
        TapHandler { onTapped: entry.centre.openNotification(entry.notificationId) }

        RowLayout {
            id: entryRow
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            anchors.leftMargin: 10
            anchors.rightMargin: 12
            spacing: 10

            Rectangle {
                objectName: "unreadDot"
                Layout.preferredWidth: 8
                Layout.preferredHeight: 8
                radius: 4
                color: entry.isRead ? "transparent" : Theme.accent
            }
            Rectangle {
                Layout.preferredWidth: 36
                Layout.preferredHeight: 36
                Layout.alignment: Qt.AlignTop
                radius: 18
                color: Theme.accentStrong
                clip: true
                UserText {
                    anchors.centerIn: parent
                    text: entry.view.initial
                    color: Theme.background
                    font.weight: Font.Bold
                }
                Image {
                    anchors.fill: parent
                    visible: status === Image.Ready
                    source: entry.record.actorAvatarUrl || ""
                    fillMode: Image.PreserveAspectCrop
                    asynchronous: true
                }
            }
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 2
                RowLayout {
                    Layout.fillWidth: true
                    spacing: 6
                    Text {
                        text: (entry.record.type === "reaction" ? "\u263A " : "") + entry.view.kindLabel
                        textFormat: Text.PlainText
                        color: Theme.accent
                        font.pixelSize: 11
                        font.weight: Font.DemiBold
                    }
                    Text {
                        objectName: "notificationTime"
                        text: entry.view.time
                        textFormat: Text.PlainText
                        color: Theme.textMuted
                        font.pixelSize: 11
                    }
                }
                UserText {
                    objectName: "notificationHeadline_" + entry.notificationId
                    Layout.fillWidth: true
                    text: entry.view.headline
                    font.weight: entry.isRead ? Font.Normal : Font.DemiBold
                }
                UserText {
                    objectName: "notificationPreview_" + entry.notificationId
                    Layout.fillWidth: true
                    text: entry.view.preview
                    color: Theme.textMuted
                    font.pixelSize: Theme.fontSizeSmall
                    maximumLineCount: 2
                    wrapMode: Text.Wrap
                }
                UserText {
                    objectName: "notificationContext_" + entry.notificationId
                    Layout.fillWidth: true
                    text: entry.view.context
                    color: Theme.textMuted
                    font.pixelSize: 11
                }
            }
        }
    }
}
