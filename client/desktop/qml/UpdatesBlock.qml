import QtQuick
import QtQuick.Layouts
import Velmora.Core
import Velmora.Desktop
import Velmora.Theme

// The settings dialog's updates block below the current version: the release a check found, and
// the buttons to check and to install it. Progress shows only on the start-up screen.
ColumnLayout {
    id: block
    objectName: "updatesControls"
    spacing: 10

    readonly property UpdateSettings updates: Desktop.updates
    readonly property var found: updates.availableUpdate
    readonly property bool busy: updates.checking || updates.installing

    Rectangle {
        objectName: "availableUpdateRow"
        visible: !!block.found.version
        Layout.fillWidth: true
        implicitHeight: foundColumn.implicitHeight + 20
        radius: 8
        color: Theme.surfaceRaised
        border.color: Theme.border

        ColumnLayout {
            id: foundColumn
            anchors.fill: parent
            anchors.margins: 10
            spacing: 4
            Text {
                objectName: "availableUpdateTitle"
                Layout.fillWidth: true
                textFormat: Text.PlainText
                text: I18n.t("settings.profile.availableUpdate", { version: block.found.version || "" })
                color: Theme.text
                font.weight: Font.DemiBold
            }
            // Release notes come from the manifest: plain text.
            UserText {
                objectName: "availableUpdateSummary"
                Layout.fillWidth: true
                text: block.found.summary || ""
                color: Theme.textMuted
                font.pixelSize: Theme.fontSizeSmall
                wrapMode: Text.Wrap
            }
        }
    }

    RowLayout {
        spacing: 8
        ThemedButton {
            objectName: "checkUpdatesButton"
            enabled: !block.busy
            text: block.updates.checking ? I18n.t("settings.profile.checkingUpdates") : I18n.t("settings.profile.checkUpdates")
            onClicked: block.updates.check()
        }
        ThemedButton {
            objectName: "installUpdateButton"
            visible: !!block.found.version
            enabled: !block.busy
            highlighted: true
            text: block.updates.installing ? I18n.t("settings.profile.installingUpdate")
                                           : I18n.t("settings.profile.installUpdate", { version: block.found.version || "" })
            onClicked: block.updates.install()
        }
    }
}
