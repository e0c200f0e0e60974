import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Velmora.Core
import Velmora.Theme

// The user settings dialog: a wide modal with a close button, a side bar with the sections, and the
// chosen section beside it. Sections come from the modules as views ("settingsAudio", ...); the
// server section is offered only while a server is active. A click on the backdrop closes it.
Popup {
    id: dialog
    objectName: "settingsDialog"
    // "profile", "server" or "audio"
    property string section: "audio"
    readonly property bool serverAvailable: !!Client.views.settingsServer

    // Opens on a section ("audio" when none is given; "server" without one falls back to profile).
    function openOn(wanted) {
        section = wanted === "server" && !serverAvailable ? "profile" : (wanted || "audio");
        open();
    }

    modal: true
    dim: true
    anchors.centerIn: parent
    width: Math.min(parent ? parent.width - 80 : 1000, 1040)
    height: Math.min(parent ? parent.height - 80 : 720, 760)
    padding: 0
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    onServerAvailableChanged: if (!serverAvailable && section === "server") section = "profile"

    background: Rectangle {
        color: Theme.surface
        radius: Theme.radius + 4
        border.color: Theme.border
    }

    component NavButton: Button {
        id: nav
        property string key
        objectName: "settingsNav_" + key
        Layout.fillWidth: true
        implicitHeight: 38
        checked: dialog.section === key
        onClicked: dialog.section = key
        contentItem: Text {
            textFormat: Text.PlainText
            text: nav.text
            color: nav.checked ? Theme.text : Theme.textMuted
            font.pixelSize: Theme.fontSize
            font.weight: nav.checked ? Font.DemiBold : Font.Normal
            verticalAlignment: Text.AlignVCenter
            leftPadding: 8
        }
        background: Rectangle {
            radius: 8
            color: nav.checked ? Theme.surfaceRaised : nav.hovered ? Theme.titleButtonHover : "transparent"
            border.color: nav.checked ? Theme.border : "transparent"
        }
    }

    RowLayout {
        anchors.fill: parent
        spacing: 0

        // Side bar
        Rectangle {
            Layout.preferredWidth: 250
            Layout.fillHeight: true
            color: Theme.titleBar
            radius: Theme.radius + 4
            ColumnLayout {
                anchors.fill: parent
                anchors.margins: 20
                spacing: 6
                Text {
                    textFormat: Text.PlainText
                    text: I18n.upper("settings.kicker")
                    color: Theme.accent
                    font.pixelSize: 11
                    font.letterSpacing: 1.4
                    font.weight: Font.DemiBold
                }
                Text {
                    textFormat: Text.PlainText
                    text: I18n.t("settings.title")
                    color: Theme.text
                    font.pixelSize: Theme.fontSizeLarge
                    font.weight: Font.DemiBold
                }
                Text {
                    textFormat: Text.PlainText
                    Layout.fillWidth: true
                    Layout.bottomMargin: 14
                    text: I18n.t("settings.subtitle")
                    color: Theme.textMuted
                    font.pixelSize: Theme.fontSizeSmall
                    wrapMode: Text.Wrap
                }
                NavButton { key: "profile"; text: I18n.t("settings.nav.profile") }
                NavButton { key: "server"; text: I18n.t("settings.nav.server"); visible: dialog.serverAvailable }
                NavButton { key: "audio"; text: I18n.t("settings.nav.audio") }
                Item { Layout.fillHeight: true }
            }
        }

        // The chosen section
        Item {
            Layout.fillWidth: true
            Layout.fillHeight: true
            Loader {
                objectName: "settingsSection"
                anchors.fill: parent
                anchors.margins: 24
                active: dialog.opened
                source: dialog.section === "audio" ? (Client.views.settingsAudio || "")
                      : dialog.section === "server" ? (Client.views.settingsServer || "")
                      : (Client.views.settingsProfile || "")
            }
            Text {
                textFormat: Text.PlainText
                anchors.centerIn: parent
                visible: dialog.section === "profile" && !Client.views.settingsProfile
                text: I18n.t("settings.nav.profile")
                color: Theme.textMuted
            }
            Button {
                objectName: "settingsClose"
                anchors.top: parent.top
                anchors.right: parent.right
                anchors.margins: 12
                text: "✕"
                flat: true
                Accessible.name: I18n.t("settings.close")
                UserToolTip {
                    visible: parent.hovered
                    text: I18n.t("settings.close")
                }
                onClicked: dialog.close()
            }
        }
    }
}
