import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Velmora.Admin
import Velmora.Core
import Velmora.Theme

// The server settings dialog: a wide card over a backdrop, the side column with the server's name
// and one navigation button per tab the user may open, and the chosen tab beside it. A click on
// the backdrop, the close button or Escape closes it. Tabs come from the module's table; each is a
// QML file loaded into the content area.
Item {
    id: dialog
    objectName: "serverSettingsDialog"
    anchors.fill: parent

    Rectangle {
        objectName: "serverSettingsBackdrop"
        anchors.fill: parent
        color: "#b0060b14"
        MouseArea {
            anchors.fill: parent
            onClicked: Admin.closeServerSettings()
        }
    }

    Rectangle {
        id: card
        objectName: "serverSettingsCard"
        anchors.centerIn: parent
        width: Math.min(dialog.width - 48, 1080)
        height: Math.min(dialog.height - 48, 760)
        radius: 16
        color: Theme.background
        border.color: Theme.border
        focus: true
        Component.onCompleted: forceActiveFocus()
        Keys.onEscapePressed: Admin.closeServerSettings()
        MouseArea { anchors.fill: parent } // presses inside do not reach the backdrop

        RowLayout {
            anchors.fill: parent
            spacing: 0

            Rectangle {
                objectName: "serverSettingsNav"
                Layout.preferredWidth: 260
                Layout.fillHeight: true
                color: Theme.surface
                radius: 16

                ColumnLayout {
                    anchors.fill: parent
                    anchors.margins: 20
                    spacing: 8

                    Text {
                        textFormat: Text.PlainText
                        text: I18n.upper("serverSettings.modal.kicker")
                        color: Theme.accent
                        font.pixelSize: 11
                        font.letterSpacing: 1.4
                        font.weight: Font.DemiBold
                    }
                    UserText {
                        objectName: "serverSettingsServerName"
                        Layout.fillWidth: true
                        text: Admin.settingsServerName
                        font.pixelSize: Theme.fontSizeLarge
                        font.weight: Font.DemiBold
                    }
                    Text {
                        Layout.fillWidth: true
                        textFormat: Text.PlainText
                        text: I18n.t("serverSettings.modal.body")
                        color: Theme.textMuted
                        font.pixelSize: Theme.fontSizeSmall
                        wrapMode: Text.Wrap
                    }
                    Item { Layout.preferredHeight: 8 }

                    Repeater {
                        model: Admin.settingsTabs
                        delegate: Button {
                            id: navButton
                            required property var modelData
                            readonly property bool active: modelData.key === Admin.settingsTab
                            objectName: "settingsTab_" + modelData.key
                            state: active ? "active" : ""
                            Layout.fillWidth: true
                            implicitHeight: 38
                            hoverEnabled: true
                            text: I18n.t(modelData.labelKey)
                            onClicked: Admin.showSettingsTab(modelData.key)
                            contentItem: Text {
                                textFormat: Text.PlainText
                                text: navButton.text
                                color: navButton.active ? Theme.text : Theme.textMuted
                                font.pixelSize: Theme.fontSize
                                font.weight: navButton.active ? Font.DemiBold : Font.Normal
                                verticalAlignment: Text.AlignVCenter
                                elide: Text.ElideRight
                            }
                            background: Rectangle {
                                radius: 8
                                color: navButton.active ? Theme.surfaceRaised : navButton.hovered ? Theme.titleButtonHover : "transparent"
                                border.width: navButton.active ? 1 : 0
                                border.color: Theme.accent
                            }
                        }
                    }
                    Item { Layout.fillHeight: true }
                }
            }

            Loader {
                id: tabLoader
                objectName: "serverSettingsContent"
                Layout.fillWidth: true
                Layout.fillHeight: true
                Layout.margins: 24
                source: Admin.settingsTabSource
            }
        }

        Button {
            id: closeButton
            objectName: "serverSettingsClose"
            anchors.top: parent.top
            anchors.right: parent.right
            anchors.margins: 12
            width: 32; height: 32
            hoverEnabled: true
            Accessible.name: I18n.t("serverSettings.modal.closeAria")
            ToolTip.visible: hovered
            ToolTip.text: I18n.t("serverSettings.modal.closeAria")
            onClicked: Admin.closeServerSettings()
            contentItem: Text {
                textFormat: Text.PlainText
                text: "✕"
                color: Theme.textMuted
                horizontalAlignment: Text.AlignHCenter
                verticalAlignment: Text.AlignVCenter
            }
            background: Rectangle {
                radius: 8
                color: closeButton.hovered ? Theme.titleButtonHover : "transparent"
            }
        }
    }
}
