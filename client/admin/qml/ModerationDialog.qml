import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Velmora.Admin
import Velmora.Core
import Velmora.Theme

// The kick, time-out and ban confirmations. Cancel or a click beside the dialog closes it unless
// its call is in flight; it stays open with the error shown as a toast when the call fails.
Item {
    id: dialogRoot
    objectName: "moderationDialogLayer"
    anchors.fill: parent

    readonly property var dialog: Admin.moderation.dialog
    readonly property string kind: dialog.kind || ""
    readonly property bool busy: Admin.moderation.busy
    visible: kind !== ""
    property int minutes: 60
    property string customEnd: ""

    onKindChanged: {
        if (kind === "timeout") {
            minutes = 60;
            customEnd = Admin.moderation.defaultCustomEnd();
            customField.text = customEnd;
        }
        reasonField.text = "";
        if (kind !== "")
            card.forceActiveFocus();
    }

    readonly property var presets: [
        { value: 30, key: "moderation.timeoutPreset.30m" },
        { value: 60, key: "moderation.timeoutPreset.1h" },
        { value: 360, key: "moderation.timeoutPreset.6h" },
        { value: 1440, key: "moderation.timeoutPreset.24h" },
        { value: 4320, key: "moderation.timeoutPreset.3d" },
        { value: 10080, key: "moderation.timeoutPreset.7d" },
        { value: 0, key: "moderation.timeoutPreset.custom" }
    ]

    Rectangle {
        anchors.fill: parent
        color: "#a0060b14"
        MouseArea {
            anchors.fill: parent
            onClicked: Admin.moderation.closeDialog()
        }
    }

    Rectangle {
        id: card
        objectName: "moderationDialog"
        anchors.centerIn: parent
        width: Math.min(dialogRoot.width - 40, 440)
        height: column.implicitHeight + 40
        radius: 14
        color: Theme.surface
        border.color: Theme.border
        Keys.onEscapePressed: Admin.moderation.closeDialog()
        MouseArea { anchors.fill: parent }

        ColumnLayout {
            id: column
            anchors.fill: parent
            anchors.margins: 20
            spacing: 10

            Text {
                textFormat: Text.PlainText
                text: I18n.upper("moderation.dialog.kicker")
                color: Theme.accent
                font.pixelSize: 11
                font.letterSpacing: 1.4
                font.weight: Font.DemiBold
            }
            Text {
                objectName: "moderationDialogTitle"
                Layout.fillWidth: true
                textFormat: Text.PlainText
                text: I18n.t(dialogRoot.kind === "kick" ? "moderation.dialog.kickTitle"
                             : dialogRoot.kind === "ban" ? "moderation.dialog.banTitle" : "moderation.dialog.timeoutTitle")
                color: Theme.text
                font.pixelSize: Theme.fontSizeLarge
                font.weight: Font.DemiBold
            }
            Text {
                Layout.fillWidth: true
                textFormat: Text.PlainText
                text: I18n.t(dialogRoot.kind === "kick" ? "moderation.dialog.kickBody"
                             : dialogRoot.kind === "ban" ? "moderation.dialog.banBody" : "moderation.dialog.timeoutBody")
                color: Theme.textMuted
                wrapMode: Text.Wrap
            }
            RowLayout {
                spacing: 6
                UserText {
                    objectName: "moderationDialogMember"
                    text: dialogRoot.dialog.label || ""
                    font.weight: Font.DemiBold
                }
                UserText {
                    text: "@" + (dialogRoot.dialog.username || "")
                    color: Theme.textMuted
                }
            }

            GridLayout {
                visible: dialogRoot.kind === "timeout"
                Layout.fillWidth: true
                columns: 4
                columnSpacing: 6
                rowSpacing: 6
                Repeater {
                    model: dialogRoot.presets
                    delegate: ThemedButton {
                        required property var modelData
                        readonly property int preset: modelData.value
                        objectName: "timeoutPreset_" + preset
                        Layout.fillWidth: true
                        text: I18n.t(modelData.key)
                        highlighted: dialogRoot.minutes === preset
                        onClicked: dialogRoot.minutes = preset
                    }
                }
            }
            ColumnLayout {
                visible: dialogRoot.kind === "timeout" && dialogRoot.minutes === 0
                Layout.fillWidth: true
                spacing: 4
                Text {
                    textFormat: Text.PlainText
                    text: I18n.t("moderation.dialog.timeoutCustomEnd")
                    color: Theme.textMuted
                    font.pixelSize: Theme.fontSizeSmall
                }
                ThemedTextField {
                    id: customField
                    objectName: "timeoutCustomEnd"
                    Layout.fillWidth: true
                    placeholder: "YYYY-MM-DD HH:MM"
                    inputMask: "9999-99-99 99:99"
                    onTextEdited: dialogRoot.customEnd = text
                }
            }
            ColumnLayout {
                visible: dialogRoot.kind !== "kick"
                Layout.fillWidth: true
                spacing: 4
                Text {
                    textFormat: Text.PlainText
                    text: I18n.t(dialogRoot.kind === "ban" ? "moderation.dialog.banReason" : "moderation.dialog.reason")
                    color: Theme.textMuted
                    font.pixelSize: Theme.fontSizeSmall
                }
                ThemedTextField {
                    id: reasonField
                    objectName: "moderationReason"
                    Layout.fillWidth: true
                    maximumLength: 512
                    placeholder: I18n.t(dialogRoot.kind === "ban" ? "moderation.dialog.banReasonPlaceholder"
                                                             : "moderation.dialog.timeoutReasonPlaceholder")
                }
            }

            RowLayout {
                Layout.fillWidth: true
                Layout.topMargin: 6
                spacing: 8
                Item { Layout.fillWidth: true }
                ThemedButton {
                    objectName: "moderationCancel"
                    text: I18n.t("common.cancel")
                    enabled: !dialogRoot.busy
                    onClicked: Admin.moderation.closeDialog()
                }
                ThemedButton {
                    objectName: "moderationConfirm"
                    destructive: dialogRoot.kind !== "timeout"
                    highlighted: dialogRoot.kind === "timeout"
                    enabled: !dialogRoot.busy
                    text: dialogRoot.kind === "kick" ? I18n.t(dialogRoot.busy ? "moderation.dialog.kickBusy" : "moderation.menu.kick")
                        : dialogRoot.kind === "ban" ? I18n.t(dialogRoot.busy ? "moderation.dialog.banBusy" : "moderation.menu.ban")
                        : I18n.t(dialogRoot.busy ? "moderation.dialog.timeoutBusy" : "moderation.menu.timeoutApply")
                    onClicked: {
                        if (dialogRoot.kind === "kick")
                            Admin.moderation.kick();
                        else if (dialogRoot.kind === "ban")
                            Admin.moderation.ban(reasonField.text);
                        else
                            Admin.moderation.applyTimeout(dialogRoot.minutes, customField.text, reasonField.text);
                    }
                }
            }
        }
    }
}
