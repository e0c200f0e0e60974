import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Velmora.Core
import Velmora.Messaging
import Velmora.Theme

// The settings dialog's server section: the user's own preferences in the active server (the
// mention notifications switch, shown once the own member record is loaded).
Flickable {
    id: section
    objectName: "serverSettingsSection"
    readonly property var settings: Messaging.profileSettings
    contentHeight: column.implicitHeight
    clip: true
    boundsBehavior: Flickable.StopAtBounds

    ColumnLayout {
        id: column
        width: section.width
        spacing: 14

        Text {
            textFormat: Text.PlainText
            text: I18n.upper("settings.server.kicker")
            color: Theme.accent
            font.pixelSize: 11
            font.letterSpacing: 1.4
            font.weight: Font.DemiBold
        }
        UserText {
            objectName: "serverSettingsTitle"
            Layout.fillWidth: true
            text: Messaging.activeServer.name || ""
            font.pixelSize: Theme.fontSizeTitle
            font.weight: Font.DemiBold
        }

        Rectangle {
            objectName: "mentionsBlock"
            visible: section.settings.mentionsAvailable
            Layout.fillWidth: true
            implicitHeight: row.implicitHeight + 32
            radius: Theme.radius
            color: Theme.surfaceRaised
            border.color: Theme.border
            RowLayout {
                id: row
                anchors.fill: parent
                anchors.margins: 16
                spacing: 12
                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 4
                    Text {
                        textFormat: Text.PlainText
                        Layout.fillWidth: true
                        text: I18n.t("settings.server.mentionsTitle")
                        color: Theme.text
                        font.weight: Font.DemiBold
                        wrapMode: Text.Wrap
                    }
                    Text {
                        textFormat: Text.PlainText
                        Layout.fillWidth: true
                        text: I18n.t("settings.server.mentionsSubtitle")
                        color: Theme.textMuted
                        font.pixelSize: Theme.fontSizeSmall
                        wrapMode: Text.Wrap
                    }
                }
                Switch {
                    objectName: "mentionsSwitch"
                    checked: section.settings.mentionsEnabled
                    Accessible.name: I18n.t("settings.server.mentionsTitle")
                    onToggled: {
                        checked = Qt.binding(() => section.settings.mentionsEnabled);
                        section.settings.toggleServerMentions();
                    }
                }
            }
        }
    }
}
