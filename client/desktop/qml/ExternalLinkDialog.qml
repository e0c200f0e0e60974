import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Velmora.Core
import Velmora.Desktop
import Velmora.Theme

// Every external link passes through here before it leaves the app: who it claims to be, where it
// really goes, and an explicit "Open link".
Item {
    id: dialog
    objectName: "externalLinkDialog"

    readonly property ExternalLinks links: Desktop.links
    readonly property var link: links.store.pendingLink

    anchors.fill: parent
    visible: links.store.hasPendingLink

    // The backdrop: a click cancels, except while the link is being opened.
    Rectangle {
        anchors.fill: parent
        color: "#b3000000"
        MouseArea {
            anchors.fill: parent
            objectName: "externalLinkBackdrop"
            onClicked: if (!dialog.links.opening) dialog.links.store.clearPendingLink()
        }
    }

    Rectangle {
        objectName: "externalLinkCard"
        anchors.centerIn: parent
        width: Math.min(480, parent.width - 48)
        implicitHeight: content.implicitHeight + 48
        height: implicitHeight
        radius: 16
        color: Theme.surface
        border.color: Theme.border
        Accessible.role: Accessible.Dialog
        Accessible.name: I18n.t("externalLink.modal.title")

        MouseArea { anchors.fill: parent } // clicks on the card do not reach the backdrop

        ColumnLayout {
            id: content
            anchors.fill: parent
            anchors.margins: 24
            spacing: 12

            Text {
                textFormat: Text.PlainText
                text: I18n.upper("externalLink.modal.kicker")
                color: Theme.accent
                font.pixelSize: 11
                font.letterSpacing: 1.4
                font.weight: Font.DemiBold
            }
            Text {
                textFormat: Text.PlainText
                Layout.fillWidth: true
                text: I18n.t("externalLink.modal.title")
                color: Theme.text
                font.pixelSize: Theme.fontSizeLarge
                font.weight: Font.Bold
                wrapMode: Text.Wrap
            }
            Text {
                textFormat: Text.PlainText
                Layout.fillWidth: true
                text: I18n.t("externalLink.modal.body")
                color: Theme.textMuted
                wrapMode: Text.Wrap
            }
            Rectangle {
                Layout.fillWidth: true
                implicitHeight: linkColumn.implicitHeight + 24
                radius: 10
                color: Theme.background
                border.color: Theme.border
                RowLayout {
                    anchors.fill: parent
                    anchors.margins: 12
                    spacing: 12
                    Text { textFormat: Text.PlainText; text: "🔗"; font.pixelSize: 18 }
                    ColumnLayout {
                        id: linkColumn
                        Layout.fillWidth: true
                        spacing: 2
                        Text {
                            objectName: "externalLinkHeading"
                            Layout.fillWidth: true
                            text: dialog.link.title || dialog.link.host || I18n.t("externalLink.modal.defaultTitle")
                            textFormat: Text.PlainText
                            color: Theme.text
                            font.weight: Font.Bold
                            elide: Text.ElideRight
                        }
                        Text {
                            objectName: "externalLinkHost"
                            visible: !!dialog.link.host
                            Layout.fillWidth: true
                            text: dialog.link.host || ""
                            textFormat: Text.PlainText
                            color: Theme.textMuted
                            elide: Text.ElideRight
                        }
                        Text {
                            objectName: "externalLinkUrl"
                            Layout.fillWidth: true
                            text: dialog.link.url || ""
                            textFormat: Text.PlainText
                            font.family: "monospace"
                            font.pixelSize: Theme.fontSizeSmall
                            color: Theme.info
                            wrapMode: Text.WrapAnywhere
                        }
                    }
                    Text { textFormat: Text.PlainText; text: "↗"; color: Theme.textMuted; font.pixelSize: 18 }
                }
            }
            RowLayout {
                Layout.alignment: Qt.AlignRight
                spacing: 10
                Button {
                    objectName: "externalLinkCancel"
                    text: I18n.t("common.cancel")
                    enabled: !dialog.links.opening
                    onClicked: dialog.links.store.clearPendingLink()
                }
                PrimaryButton {
                    objectName: "externalLinkOpen"
                    text: I18n.t(dialog.links.opening ? "externalLink.modal.opening" : "externalLink.modal.open")
                    enabled: !dialog.links.opening
                    onClicked: dialog.links.confirmPendingLink()
                }
            }
        }
    }
}
