import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Velmora.Core
import Velmora.Messaging
import Velmora.Theme

// The group picker: friends to choose (by display name), an optional name of at most 64
// characters, and the confirm button. "createGroup" makes a new group; "addPeople" adds the chosen
// friends to the open conversation (a direct conversation becomes a group).
Dialog {
    id: picker
    objectName: "groupPicker"

    property FriendsWorkspace workspace
    property string kind: "createGroup"
    property var candidates: []
    property var chosen: ({})
    readonly property int chosenCount: Object.keys(chosen).filter(k => chosen[k]).length
    readonly property bool direct: kind === "addPeople" && !workspace.openConversation.isGroup

    function openFor(what) {
        kind = what
        candidates = what === "addPeople" ? workspace.addPeopleCandidates() : workspace.groupCandidates()
        chosen = ({})
        nameField.text = what === "addPeople" ? (workspace.openConversation.name || "") : ""
        open()
    }
    function toggle(userId) {
        const next = Object.assign({}, chosen)
        next[userId] = !next[userId]
        chosen = next
    }

    // The item it is opened from; the picker centres in that item's window.
    property Item host
    parent: host && host.Window.window ? host.Window.window.contentItem : host
    anchors.centerIn: parent
    modal: true
    width: 440
    closePolicy: workspace.dialogBusy ? Popup.NoAutoClose : (Popup.CloseOnEscape | Popup.CloseOnPressOutside)
    background: Rectangle { color: Theme.surfaceRaised; radius: Theme.radius; border.color: Theme.border }

    Connections {
        target: picker.workspace
        function onDialogFinished(kind, ok) {
            if (kind === picker.kind && ok)
                picker.close()
        }
    }

    contentItem: ColumnLayout {
        spacing: Theme.spacing
        Text {
            textFormat: Text.PlainText
            Layout.fillWidth: true
            wrapMode: Text.WordWrap
            text: I18n.t(picker.kind === "createGroup" ? "app.page.groupModal.title"
                         : picker.direct ? "social.conversationCenter.modal.directToGroupTitle"
                                         : "social.conversationCenter.modal.groupAddMembersTitle")
            color: Theme.text
            font.pixelSize: Theme.fontSizeLarge
            font.weight: Font.DemiBold
        }
        Text {
            textFormat: Text.PlainText
            Layout.fillWidth: true
            visible: picker.kind === "createGroup"
            wrapMode: Text.WordWrap
            text: I18n.t("app.page.groupModal.description")
            color: Theme.textMuted
            font.pixelSize: Theme.fontSizeSmall
        }
        ThemedTextField {
            id: nameField
            objectName: "groupNameField"
            Layout.fillWidth: true
            maximumLength: 64
            placeholder: I18n.t("social.groupPicker.namePlaceholder")
        }
        Text {
            textFormat: Text.PlainText
            text: I18n.t("social.groupPicker.selectedCount", { count: picker.chosenCount })
            color: Theme.accent
            font.pixelSize: Theme.fontSizeSmall
        }
        Text {
            textFormat: Text.PlainText
            visible: picker.candidates.length === 0
            Layout.fillWidth: true
            wrapMode: Text.WordWrap
            text: I18n.t("social.groupPicker.empty")
            color: Theme.textMuted
        }
        ListView {
            Layout.fillWidth: true
            Layout.preferredHeight: Math.min(contentHeight, 260)
            clip: true
            model: picker.candidates
            delegate: CheckDelegate {
                required property var modelData
                objectName: "groupCandidate_" + modelData.userId
                width: ListView.view.width
                checked: !!picker.chosen[modelData.userId]
                onClicked: picker.toggle(modelData.userId)
                contentItem: ColumnLayout {
                    spacing: 0
                    UserText {
                        Layout.fillWidth: true
                        text: modelData.displayName
                        font.weight: Font.DemiBold
                    }
                    UserText {
                        Layout.fillWidth: true
                        text: "@" + modelData.username + "  ·  " + modelData.sharedServerLabel
                        color: Theme.textMuted
                        font.pixelSize: Theme.fontSizeSmall
                    }
                }
            }
        }
    }
    footer: RowLayout {
        Item { Layout.fillWidth: true }
        ThemedButton {
            objectName: "groupPickerCancel"
            Layout.bottomMargin: 12
            enabled: !picker.workspace.dialogBusy
            text: I18n.t("common.cancel")
            onClicked: picker.close()
        }
        ThemedButton {
            objectName: "groupPickerConfirm"
            Layout.rightMargin: 12
            Layout.bottomMargin: 12
            highlighted: true
            enabled: picker.chosenCount > 0 && !picker.workspace.dialogBusy
            text: picker.workspace.dialogBusy ? I18n.t("social.groupPicker.saving")
                  : I18n.t(picker.kind === "createGroup" ? "app.page.groupModal.confirm"
                           : picker.direct ? "social.conversationCenter.modal.directToGroupConfirm"
                                           : "social.conversationCenter.modal.groupAddMembersConfirm")
            onClicked: {
                const ids = Object.keys(picker.chosen).filter(k => picker.chosen[k])
                if (picker.kind === "createGroup")
                    picker.workspace.createGroup(ids, nameField.text)
                else
                    picker.workspace.addMembers(ids, nameField.text)
            }
        }
    }
}
