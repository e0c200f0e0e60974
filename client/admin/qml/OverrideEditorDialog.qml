import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Velmora.Admin
import Velmora.Core
import Velmora.Theme

// The permission rules of a channel or category, opened from the sidebar's Permissions entry:
// rule cards with an allow and a deny list of every permission, and adders for role and member
// rules. Saving keeps only the rules that allow or deny something.
Item {
    id: editorRoot
    objectName: "overrideEditorLayer"
    anchors.fill: parent
    readonly property var editor: Admin.overrides
    visible: editor.kind !== ""

    Rectangle {
        anchors.fill: parent
        color: "#a0060b14"
        MouseArea { anchors.fill: parent; onClicked: editorRoot.editor.close() }
    }

    Rectangle {
        id: card
        objectName: "overrideEditor"
        anchors.centerIn: parent
        width: Math.min(editorRoot.width - 40, 720)
        height: Math.min(editorRoot.height - 40, 680)
        radius: 14
        color: Theme.surface
        border.color: Theme.border
        focus: editorRoot.visible
        Keys.onEscapePressed: editorRoot.editor.close()
        MouseArea { anchors.fill: parent }

        ColumnLayout {
            anchors.fill: parent
            anchors.margins: 20
            spacing: 10

            Text {
                textFormat: Text.PlainText
                text: I18n.t("common.permissions")
                color: Theme.text
                font.pixelSize: Theme.fontSizeLarge
                font.weight: Font.DemiBold
            }
            Text {
                Layout.fillWidth: true
                textFormat: Text.PlainText
                text: I18n.t(editorRoot.editor.kind === "category" ? "channelSidebar.modal.permissionsBodyCategory"
                                                              : "channelSidebar.modal.permissionsBodyChannel")
                color: Theme.textMuted
                wrapMode: Text.Wrap
            }

            OverrideRules {
                Layout.fillWidth: true
                Layout.fillHeight: true
                editor: editorRoot.editor
            }

            Text {
                objectName: "overrideError"
                visible: editorRoot.editor.error !== ""
                Layout.fillWidth: true
                textFormat: Text.PlainText
                text: editorRoot.editor.error
                color: Theme.danger
                wrapMode: Text.Wrap
            }
            RowLayout {
                Layout.fillWidth: true
                Item { Layout.fillWidth: true }
                ThemedButton {
                    text: I18n.t("common.cancel")
                    enabled: !editorRoot.editor.saving
                    onClicked: editorRoot.editor.close()
                }
                ThemedButton {
                    objectName: "overrideSave"
                    highlighted: true
                    enabled: !editorRoot.editor.saving && !editorRoot.editor.loading
                    text: I18n.t(editorRoot.editor.saving ? "common.processing" : "common.save")
                    onClicked: editorRoot.editor.save()
                }
            }
        }
    }
}
