import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Velmora.Core
import Velmora.Messaging
import Velmora.Theme

// The pinned messages of the open channel; each jumps to its message, and those who manage
// messages can unpin from here.
Rectangle {
    id: panel
    objectName: "pinsPanel"
    property PinsPanel pins: Messaging.pins
    property bool canUnpin: Messaging.timeline.canManageMessages

    radius: Theme.radius
    color: Theme.surface
    border.color: Theme.border

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 12
        spacing: 8

        RowLayout {
            Layout.fillWidth: true
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 0
                Text { textFormat: Text.PlainText; text: I18n.upper("chat.pins.kicker"); color: Theme.accent; font.pixelSize: Theme.fontSizeSmall; font.weight: Font.Bold }
                Text { textFormat: Text.PlainText; text: I18n.t("chat.pins.panelTitle"); color: Theme.text; font.pixelSize: Theme.fontSize; font.weight: Font.DemiBold }
                Text {
                    objectName: "pinsSummary"
                    textFormat: Text.PlainText
                    text: panel.pins.loading ? I18n.t("common.loading") : I18n.t("chat.pins.count", { count: panel.pins.messages.length })
                    color: Theme.textMuted
                    font.pixelSize: Theme.fontSizeSmall
                }
            }
            ToolButton {
                objectName: "pinsPanelClose"
                background: Rectangle { implicitWidth: 30; implicitHeight: 30; radius: 6; color: parent.hovered ? Theme.titleButtonHover : "transparent" }
                contentItem: Text { textFormat: Text.PlainText; text: "\u2715"; color: Theme.textMuted; horizontalAlignment: Text.AlignHCenter; verticalAlignment: Text.AlignVCenter }
                text: "\u2715"
                Accessible.name: I18n.t("chat.pins.closeAria")
                onClicked: panel.pins.open = false
            }
        }

        Text {
            objectName: "pinsState"
            Layout.fillWidth: true
            visible: text !== ""
            textFormat: Text.PlainText
            wrapMode: Text.WordWrap
            text: panel.pins.loading ? I18n.t("chat.pins.loading")
                  : panel.pins.error !== "" ? I18n.t("chat.pins.errorTitle")
                  : panel.pins.messages.length === 0 ? I18n.t("chat.pins.empty") : ""
            color: Theme.textMuted
            font.pixelSize: Theme.fontSizeSmall
        }
        Text {
            Layout.fillWidth: true
            visible: panel.pins.error !== ""
            textFormat: Text.PlainText
            wrapMode: Text.WordWrap
            text: panel.pins.error
            color: Theme.danger
            font.pixelSize: Theme.fontSizeSmall
        }

        ListView {
            objectName: "pinnedMessages"
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            spacing: 6
            model: panel.pins.messages
            delegate: Rectangle {
                id: pinned
                required property var modelData
                objectName: "pinnedMessage_" + modelData.id
                width: ListView.view.width
                height: pinColumn.implicitHeight + 14
                radius: 8
                color: pinArea.containsMouse ? Theme.titleButtonHover : Theme.surfaceRaised
                MouseArea {
                    id: pinArea
                    anchors.fill: parent
                    hoverEnabled: true
                    cursorShape: Qt.PointingHandCursor
                    onClicked: panel.pins.openMessage(pinned.modelData.id)
                }
                Column {
                    id: pinColumn
                    x: 8
                    y: 7
                    width: parent.width - 16 - (unpinButton.visible ? unpinButton.width + 6 : 0)
                    spacing: 2
                    Row {
                        spacing: 8
                        UserText { text: pinned.modelData.authorName; font.weight: Font.DemiBold; font.pixelSize: Theme.fontSizeSmall }
                        Text { textFormat: Text.PlainText; text: pinned.modelData.time; color: Theme.textMuted; font.pixelSize: 11 }
                    }
                    UserText {
                        width: parent.width
                        text: pinned.modelData.excerpt
                        wrapMode: Text.Wrap
                        maximumLineCount: 4
                        font.pixelSize: Theme.fontSizeSmall
                    }
                }
                ToolButton {
                    id: unpinButton
                    objectName: "unpin_" + pinned.modelData.id
                    anchors.right: parent.right
                    anchors.top: parent.top
                    anchors.margins: 4
                    visible: panel.canUnpin
                    text: "\u2715"
                    Accessible.name: I18n.t("chat.action.unpin")
                    UserToolTip { visible: unpinButton.hovered; text: I18n.t("chat.action.unpin") }
                    onClicked: panel.pins.unpin(pinned.modelData.id)
                }
            }
        }
    }
}
