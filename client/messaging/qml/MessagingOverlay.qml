import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Velmora.Core
import Velmora.Messaging
import Velmora.Theme

// The dialogs of servers and channels over the page: create or join a server, the typed
// delete/leave confirmation, and the channel and category dialogs of the sidebar. A dialog closes
// on success and stays open with its error on failure; Escape or a click on the backdrop cancels.
Item {
    id: overlay
    objectName: "messagingOverlay"
    anchors.fill: parent

    readonly property var dialog: Messaging.dialog
    readonly property string kind: Messaging.inviteDialog.open ? "createInvite" : (dialog.kind || "")
    visible: kind !== ""

    Rectangle {
        anchors.fill: parent
        color: "#a0060b14"
        MouseArea {
            anchors.fill: parent
            onClicked: {
                if (Messaging.inviteDialog.open)
                    Messaging.inviteDialog.close();
                else if (!Messaging.actions.busy && !Messaging.layout.busy)
                    Messaging.closeDialog();
            }
        }
    }

    Loader {
        id: loader
        anchors.centerIn: parent
        width: Math.min(overlay.width - 40, 460)
        focus: true
        sourceComponent: {
            switch (overlay.kind) {
            case "createInvite": return createInvite;
            case "createJoin": return createJoin;
            case "serverManage": return serverManage;
            case "createChannel": case "createCategory": case "editChannel": case "editCategory": return channelEditor;
            case "deleteChannel": case "deleteCategory": return deleteItem;
            default: return null;
            }
        }
        onLoaded: item.forceActiveFocus()
    }

    component DialogCard: Rectangle {
        id: card
        property string kicker
        property string title
        property string body
        default property alias content: column.data
        implicitHeight: column.implicitHeight + 40
        radius: 14
        color: Theme.surface
        border.color: Theme.border
        Keys.onEscapePressed: {
            if (Messaging.inviteDialog.open)
                Messaging.inviteDialog.close();
            else
                Messaging.closeDialog();
        }
        MouseArea { anchors.fill: parent } // presses inside do not reach the backdrop
        ColumnLayout {
            id: column
            anchors.fill: parent
            anchors.margins: 20
            spacing: 10
            Text {
                textFormat: Text.PlainText
                visible: card.kicker.length > 0
                text: Client.i18n.toUpper(card.kicker, "")
                color: Theme.accent
                font.pixelSize: 11
                font.letterSpacing: 1.4
                font.weight: Font.DemiBold
            }
            Text {
                Layout.fillWidth: true
                text: card.title
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                color: Theme.text
                font.pixelSize: Theme.fontSizeLarge
                font.weight: Font.DemiBold
            }
            Text {
                Layout.fillWidth: true
                visible: card.body.length > 0
                text: card.body
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                color: Theme.textMuted
            }
        }
    }

    component ErrorText: Text {
        Layout.fillWidth: true
        visible: text.length > 0
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        color: Theme.danger
    }

    // A fresh invite of the server: its code and web link to copy; permanent with both rights.
    Component {
        id: createInvite
        DialogCard {
            id: card
            objectName: "inviteDialog"
            readonly property var dialogState: Messaging.inviteDialog
            readonly property var invite: dialogState.invite
            readonly property bool hasInvite: !!invite.code
            kicker: I18n.t("inviteModal.kicker")
            title: Messaging.serverRecord(dialogState.serverId).name || ""
            body: !dialogState.canCreate ? I18n.t("inviteModal.noPermission")
                  : I18n.t(dialogState.canManage ? "inviteModal.manageBody" : "inviteModal.createOnlyBody")

            Rectangle {
                Layout.fillWidth: true
                implicitHeight: codeColumn.implicitHeight + 24
                radius: 10
                color: Theme.surfaceRaised
                border.color: Theme.border
                ColumnLayout {
                    id: codeColumn
                    anchors.fill: parent
                    anchors.margins: 12
                    spacing: 6
                    Text {
                        textFormat: Text.PlainText
                        text: I18n.t("inviteModal.codeLabel")
                        color: Theme.textMuted
                        font.pixelSize: 12
                    }
                    Text {
                        objectName: "inviteCode"
                        Layout.fillWidth: true
                        textFormat: Text.PlainText
                        text: card.hasInvite ? card.invite.code : I18n.t("inviteModal.preparingCode")
                        color: Theme.text
                        font.pixelSize: 22
                        font.family: "monospace"
                        font.weight: Font.DemiBold
                        elide: Text.ElideRight
                    }
                    Text {
                        objectName: "inviteExpiry"
                        Layout.fillWidth: true
                        textFormat: Text.PlainText
                        wrapMode: Text.Wrap
                        color: Theme.textMuted
                        text: !card.hasInvite ? I18n.t("inviteModal.preparingBody")
                              : card.invite.expiresAt ? I18n.t("inviteModal.expiryAt", { value: Client.i18n.formatDateTime(card.invite.expiresAt) })
                              : I18n.t("inviteModal.expiryUnlimited")
                    }
                    RowLayout {
                        spacing: 6
                        Repeater {
                            model: [I18n.t(card.dialogState.permanent ? "inviteModal.chipUnlimited" : "inviteModal.chip24h"),
                                    card.hasInvite && card.invite.maxUses ? I18n.t("inviteModal.maxUses", { count: Client.i18n.formatNumber(card.invite.maxUses) })
                                                                          : I18n.t("inviteModal.unlimitedUses")]
                            delegate: Rectangle {
                                required property string modelData
                                implicitWidth: chipText.implicitWidth + 16
                                implicitHeight: chipText.implicitHeight + 6
                                radius: height / 2
                                color: "transparent"
                                border.color: Theme.accent
                                Text {
                                    id: chipText
                                    anchors.centerIn: parent
                                    textFormat: Text.PlainText
                                    text: modelData
                                    color: Theme.accent
                                    font.pixelSize: 11
                                }
                            }
                        }
                    }
                }
            }
            RowLayout {
                Layout.fillWidth: true
                visible: card.dialogState.canCreate && card.dialogState.canManage
                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 2
                    Text {
                        textFormat: Text.PlainText
                        text: I18n.t("inviteModal.toggleTitle")
                        color: Theme.text
                        font.weight: Font.DemiBold
                    }
                    Text {
                        Layout.fillWidth: true
                        textFormat: Text.PlainText
                        wrapMode: Text.Wrap
                        text: I18n.t("inviteModal.toggleBody")
                        color: Theme.textMuted
                        font.pixelSize: 12
                    }
                }
                Switch {
                    objectName: "invitePermanentSwitch"
                    checked: card.dialogState.permanent
                    enabled: !card.dialogState.busy
                    onToggled: card.dialogState.permanent = checked
                }
            }
            Text {
                textFormat: Text.PlainText
                text: I18n.t("inviteModal.linkLabel")
                color: Theme.textMuted
                font.pixelSize: 12
            }
            Text {
                objectName: "inviteLink"
                Layout.fillWidth: true
                textFormat: Text.PlainText
                text: card.hasInvite ? card.dialogState.link : I18n.t("inviteModal.preparingLink")
                color: Theme.text
                elide: Text.ElideMiddle
            }
            ErrorText { objectName: "inviteError"; text: card.dialogState.canCreate ? card.dialogState.error : "" }
            // The clipboard is reached through a text editor that is never shown.
            TextEdit {
                id: clipboard
                visible: false
                textFormat: TextEdit.PlainText
                function put(value) {
                    if (value === "") return;
                    text = value;
                    selectAll();
                    copy();
                }
            }
            RowLayout {
                Layout.fillWidth: true
                ThemedButton {
                    objectName: "inviteCopyLink"
                    enabled: card.hasInvite
                    text: I18n.t(card.dialogState.copied === "link" ? "serverSettings.invites.copied" : "serverSettings.invites.copyLink")
                    onClicked: clipboard.put(card.dialogState.copy("link"))
                }
                ThemedButton {
                    objectName: "inviteCopyCode"
                    enabled: card.hasInvite
                    text: I18n.t(card.dialogState.copied === "code" ? "serverSettings.invites.copied" : "serverSettings.invites.copyCode")
                    onClicked: clipboard.put(card.dialogState.copy("code"))
                }
            }
            RowLayout {
                Layout.fillWidth: true
                Item { Layout.fillWidth: true }
                ThemedButton {
                    objectName: "inviteClose"
                    enabled: !card.dialogState.busy
                    text: I18n.t("inviteModal.closeWindow")
                    onClicked: card.dialogState.close()
                }
            }
        }
    }

    // Create by name, or join with a code or invite link.
    Component {
        id: createJoin
        DialogCard {
            id: card
            objectName: "createJoinDialog"
            property bool joining: false
            property string error: ""
            kicker: I18n.t(joining ? "createServer.modal.joinKicker" : "createServer.modal.createKicker")
            title: I18n.t(joining ? "createServer.modal.joinTitle" : "createServer.modal.createTitle")
            body: I18n.t(joining ? "createServer.modal.joinBody" : "createServer.modal.createBody")

            Connections {
                target: Messaging.actions
                function onCreateFinished(error) { if (error === "") Messaging.closeDialog(); else card.error = error; }
                function onJoinFinished(error) { if (error === "") Messaging.closeDialog(); else card.error = error; }
            }
            RowLayout {
                spacing: 6
                ThemedButton {
                    objectName: "createTab"
                    text: I18n.t("createServer.modal.tabCreate")
                    highlighted: !card.joining
                    onClicked: { card.joining = false; card.error = ""; }
                }
                ThemedButton {
                    objectName: "joinTab"
                    text: I18n.t("createServer.modal.tabJoin")
                    highlighted: card.joining
                    onClicked: { card.joining = true; card.error = ""; }
                }
            }
            Text {
                textFormat: Text.PlainText
                text: I18n.t(card.joining ? "createServer.modal.joinCodeLabel" : "createServer.modal.nameLabel")
                color: Theme.textMuted
            }
            ThemedTextField {
                id: field
                objectName: card.joining ? "inviteCodeField" : "serverNameField"
                Layout.fillWidth: true
                focus: true
                maximumLength: card.joining ? 32767 : 100
                placeholder: I18n.t(card.joining ? "createServer.modal.joinCodePlaceholder" : "createServer.modal.namePlaceholder")
                onAccepted: submit.clicked()
                Connections {
                    target: card
                    function onJoiningChanged() { field.text = ""; }
                }
            }
            ErrorText { objectName: "createJoinError"; text: card.error }
            RowLayout {
                Layout.alignment: Qt.AlignRight
                ThemedButton {
                    text: I18n.t("common.cancel")
                    onClicked: Messaging.closeDialog()
                }
                ThemedButton {
                    id: submit
                    objectName: "createJoinSubmit"
                    highlighted: true
                    enabled: !Messaging.actions.busy
                             && (card.joining ? Messaging.actions.inviteCode(field.text) !== "" : field.text.trim() !== "")
                    text: card.joining
                          ? (Messaging.actions.busy ? I18n.t("createServer.modal.validating") : I18n.t("createServer.modal.joinSubmit"))
                          : (Messaging.actions.busy ? I18n.t("common.creating") : I18n.t("createServer.modal.createSubmit"))
                    onClicked: {
                        if (!enabled) return;
                        card.error = "";
                        if (card.joining) Messaging.actions.joinServer(field.text);
                        else Messaging.actions.createServer(field.text);
                    }
                }
            }
        }
    }

    // Delete (owner, typed name) or leave.
    Component {
        id: serverManage
        DialogCard {
            id: card
            objectName: "serverManageDialog"
            readonly property var server: Messaging.serverRecord(overlay.dialog.serverId || "")
            readonly property bool deleting: Messaging.isOwner(overlay.dialog.serverId || "")
            readonly property bool confirmed: !deleting || Messaging.actions.deleteConfirmed(confirm.text, server.name || "")
            kicker: I18n.t("serverManage.kicker")
            title: I18n.t(deleting ? "serverManage.title.delete" : "serverManage.title.leave")
            body: I18n.t(deleting ? "serverManage.body.delete" : "serverManage.body.leave")

            function submit() {
                if (confirmed && !Messaging.actions.busy)
                    Messaging.actions.deleteOrLeave(overlay.dialog.serverId, !!overlay.dialog.fromSidebar);
            }
            Connections {
                target: Messaging.actions
                function onRemoveFinished(ok) { if (ok) Messaging.closeDialog(); }
            }
            Text {
                Layout.fillWidth: true
                text: I18n.t(card.deleting ? "serverManage.detail.delete" : "serverManage.detail.leave")
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                color: Theme.text
            }
            Text {
                textFormat: Text.PlainText
                visible: card.deleting
                text: I18n.t("serverManage.confirmLabel")
                color: Theme.textMuted
            }
            ThemedTextField {
                id: confirm
                objectName: "confirmField"
                visible: card.deleting
                Layout.fillWidth: true
                focus: card.deleting
                placeholder: card.server.name || ""
                onAccepted: card.submit()
                Keys.onEscapePressed: Messaging.closeDialog()
            }
            Text {
                visible: card.deleting
                Layout.fillWidth: true
                text: I18n.t("serverManage.confirmHint", { name: card.server.name || "" })
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                color: Theme.textMuted
                font.pixelSize: Theme.fontSizeSmall
            }
            Keys.onReturnPressed: card.submit()
            RowLayout {
                Layout.alignment: Qt.AlignRight
                ThemedButton { text: I18n.t("common.cancel"); onClicked: Messaging.closeDialog() }
                ThemedButton {
                    objectName: "serverManageSubmit"
                    destructive: true
                    enabled: card.confirmed && !Messaging.actions.busy
                    text: Messaging.actions.busy ? I18n.t("common.processing")
                                                 : I18n.t(card.deleting ? "serverManage.action.delete" : "serverManage.action.leave")
                    onClicked: card.submit()
                }
            }
        }
    }

    // Create or edit a channel or category.
    Component {
        id: channelEditor
        DialogCard {
            id: card
            objectName: "channelEditorDialog"
            readonly property bool creating: overlay.kind.startsWith("create")
            readonly property bool category: overlay.kind.endsWith("Category")
            readonly property var record: creating || category ? ({}) : Messaging.channelRecord(overlay.dialog.id)
            kicker: I18n.t(category ? "channelSidebar.modal.categoryKicker" : "channelSidebar.modal.channelKicker")
            title: creating ? I18n.t(category ? "channelSidebar.modal.createCategoryTitle" : "channelSidebar.modal.createChannelTitle")
                            : (category ? overlay.dialog.name || "" : card.record.name || "")
            body: creating ? I18n.t(category ? "channelSidebar.modal.createCategoryBody"
                                             : (overlay.dialog.categoryId ? "channelSidebar.modal.createChannelInCategoryBody"
                                                                          : "channelSidebar.modal.createChannelBody"))
                           : I18n.t(category ? "channelSidebar.modal.editBodyCategory" : "channelSidebar.modal.editBodyChannel")

            function submit() {
                if (name.text.trim() === "" || Messaging.layout.busy) return;
                const index = overlay.dialog.index === undefined ? -1 : overlay.dialog.index;
                if (creating && category) Messaging.layout.createCategory(name.text, index);
                else if (creating) Messaging.layout.createChannel(name.text, topic.text, voiceType.checked ? "voice" : "text",
                                                                   overlay.dialog.categoryId || "", index);
                else if (category) Messaging.layout.updateCategory(overlay.dialog.id, name.text);
                else Messaging.layout.updateChannel(overlay.dialog.id, name.text, topic.text);
            }
            Connections {
                target: Messaging.layout
                function onFinished(operation, ok) { if (ok) Messaging.closeDialog(); }
            }
            Text { textFormat: Text.PlainText; text: I18n.t("channelSidebar.modal.nameLabel"); color: Theme.textMuted }
            ThemedTextField {
                id: name
                objectName: "itemNameField"
                Layout.fillWidth: true
                focus: true
                text: card.creating ? "" : (card.category ? overlay.dialog.name || "" : card.record.name || "")
                placeholder: I18n.t(card.category ? "channelSidebar.modal.categoryNamePlaceholder" : "channelSidebar.modal.channelNamePlaceholder")
                // Enter submits in the category dialogs only.
                onAccepted: if (card.category) card.submit()
                Keys.onEscapePressed: Messaging.closeDialog()
            }
            Text { textFormat: Text.PlainText; visible: card.creating && !card.category; text: I18n.t("channelSidebar.modal.typeLabel"); color: Theme.textMuted }
            RowLayout {
                visible: card.creating && !card.category
                ThemedRadioButton { objectName: "textType"; checked: true; text: I18n.t("channelSidebar.modal.typeText") }
                ThemedRadioButton { id: voiceType; objectName: "voiceType"; text: I18n.t("channelSidebar.modal.typeVoice") }
            }
            Text { textFormat: Text.PlainText; visible: !card.category; text: I18n.t("channelSidebar.modal.topicLabel"); color: Theme.textMuted }
            ThemedTextField {
                id: topic
                objectName: "topicField"
                visible: !card.category
                Layout.fillWidth: true
                maximumLength: 120
                text: card.creating ? "" : (card.record.topic || "")
                placeholder: I18n.t("channelSidebar.modal.topicPlaceholder")
            }
            Text {
                textFormat: Text.PlainText
                visible: !card.category
                Layout.alignment: Qt.AlignRight
                text: topic.text.trim().length + " / 120"
                color: Theme.textMuted
                font.pixelSize: 11
            }
            RowLayout {
                Layout.alignment: Qt.AlignRight
                ThemedButton { text: I18n.t("common.cancel"); onClicked: Messaging.closeDialog() }
                ThemedButton {
                    objectName: "itemSubmit"
                    highlighted: true
                    enabled: name.text.trim() !== "" && !Messaging.layout.busy
                    text: Messaging.layout.busy ? I18n.t("common.processing") : I18n.t(card.creating ? "common.create" : "common.save")
                    onClicked: card.submit()
                }
            }
        }
    }

    // Delete a channel or category.
    Component {
        id: deleteItem
        DialogCard {
            id: card
            objectName: "deleteItemDialog"
            readonly property bool category: overlay.kind === "deleteCategory"
            kicker: I18n.t("channelSidebar.modal.deleteTitle")
            title: overlay.dialog.name || (Messaging.channelRecord(overlay.dialog.id).name || "")
            body: I18n.t("channelSidebar.modal.noUndo")
            Connections {
                target: Messaging.layout
                function onFinished(operation, ok) { if (ok) Messaging.closeDialog(); }
            }
            Text {
                textFormat: Text.PlainText
                Layout.fillWidth: true
                text: I18n.t(card.category ? "channelSidebar.modal.deleteBodyCategory" : "channelSidebar.modal.deleteBodyChannel")
                wrapMode: Text.Wrap
                color: Theme.text
            }
            RowLayout {
                Layout.alignment: Qt.AlignRight
                ThemedButton { text: I18n.t("common.cancel"); onClicked: Messaging.closeDialog() }
                ThemedButton {
                    objectName: "deleteSubmit"
                    destructive: true
                    enabled: !Messaging.layout.busy
                    text: Messaging.layout.busy ? I18n.t("common.processing") : I18n.t("common.delete")
                    onClicked: card.category ? Messaging.layout.deleteCategory(overlay.dialog.id)
                                             : Messaging.layout.deleteChannel(overlay.dialog.id)
                }
            }
        }
    }
}
