import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Velmora.Core
import Velmora.Messaging
import Velmora.Theme

// The open conversation: header (kind, title, subtitle, chips, add people, rename), the member
// pills, the shared timeline and composer in conversation scope; for a draft contact the same
// with the first-message texts; with neither, the choose-a-conversation card.
Item {
    id: centre
    objectName: "conversationCenter"

    property FriendsWorkspace workspace
    readonly property var conversation: workspace.openConversation
    readonly property var pending: workspace.pendingContact
    readonly property bool hasConversation: !!conversation.id
    readonly property bool isDraft: !hasConversation && !!pending.userId
    readonly property string title: hasConversation ? conversation.title
                                    : isDraft ? (pending.displayName || pending.username || "")
                                    : ""

    InfoCard {
        objectName: "conversationEmpty"
        visible: !centre.hasConversation && !centre.isDraft
        anchors.centerIn: parent
        width: Math.min(parent.width - 40, 520)
        kicker: I18n.t("social.conversationCenter.kicker")
        title: I18n.t("social.conversationCenter.title")
        body: I18n.t("social.conversationCenter.subtitle")
        Text {
            textFormat: Text.PlainText
            Layout.fillWidth: true
            wrapMode: Text.WordWrap
            text: I18n.t("social.conversationCenter.emptyTitle") + " — " + I18n.t("social.conversationCenter.emptyBody")
            color: Theme.textMuted
            font.pixelSize: Theme.fontSizeSmall
        }
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: Theme.spacing
        visible: centre.hasConversation || centre.isDraft

        Rectangle {
            objectName: "conversationHeader"
            Layout.fillWidth: true
            implicitHeight: headerColumn.implicitHeight + 20
            radius: Theme.radius
            color: Theme.surface
            border.color: Theme.border

            ColumnLayout {
                id: headerColumn
                anchors.fill: parent
                anchors.margins: 10
                spacing: 6
                RowLayout {
                    Layout.fillWidth: true
                    spacing: 10
                    Rectangle {
                        Layout.preferredWidth: 40
                        Layout.preferredHeight: 40
                        radius: 20
                        color: centre.conversation.isGroup ? Theme.accentStrong : Theme.surfaceRaised
                        border.color: Theme.border
                        UserText {
                            anchors.centerIn: parent
                            text: centre.conversation.isGroup ? "GR" : Client.i18n.toUpper(centre.title.charAt(0), "")
                            color: centre.conversation.isGroup ? Theme.background : Theme.accent
                            font.weight: Font.Bold
                        }
                    }
                    ColumnLayout {
                        Layout.fillWidth: true
                        spacing: 0
                        Text {
                            textFormat: Text.PlainText
                            text: I18n.upper(centre.conversation.isGroup ? "social.conversationCenter.groupConversation"
                                                                         : "social.conversationCenter.directMessage")
                            color: Theme.accent
                            font.pixelSize: 10
                            font.letterSpacing: 1.2
                        }
                        UserText {
                            objectName: "conversationTitle"
                            Layout.fillWidth: true
                            text: centre.title
                            font.pixelSize: Theme.fontSizeLarge
                            font.weight: Font.DemiBold
                        }
                        UserText {
                            objectName: "conversationSubtitle"
                            Layout.fillWidth: true
                            color: Theme.textMuted
                            font.pixelSize: Theme.fontSizeSmall
                            text: centre.isDraft
                                  ? I18n.t("social.conversationCenter.newSubtitle", { username: centre.pending.username || "" })
                                  : centre.conversation.isGroup
                                    ? I18n.t("social.conversationCenter.groupSubtitle", { count: centre.conversation.memberCount })
                                    : centre.conversation.otherUsername
                                      ? I18n.t("social.conversationCenter.directSubtitle", { username: centre.conversation.otherUsername })
                                      : I18n.t("social.conversationCenter.defaultSubtitle")
                        }
                    }
                    ThemedButton {
                        objectName: "addPeopleButton"
                        visible: centre.hasConversation && !!centre.conversation.canAddPeople
                        text: I18n.t("social.actions.addPeople")
                        onClicked: picker.openFor("addPeople")
                    }
                    ThemedButton {
                        objectName: "leaveGroupButton"
                        visible: centre.hasConversation && !!centre.conversation.canLeave
                        enabled: !centre.workspace.dialogBusy
                        destructive: true
                        text: I18n.t("social.actions.leave")
                        onClicked: centre.workspace.leaveGroup()
                    }
                    ThemedButton {
                        objectName: "renameGroupButton"
                        visible: centre.hasConversation && !!centre.conversation.canRename
                        text: I18n.t("social.actions.renameGroup")
                        onClicked: renameDialog.ask()
                    }
                }
                // Member pills (the draft contact's shared-server label instead).
                Flow {
                    objectName: "memberPills"
                    Layout.fillWidth: true
                    spacing: 6
                    Repeater {
                        model: centre.hasConversation ? centre.conversation.members : []
                        delegate: Rectangle {
                            required property var modelData
                            implicitWidth: pill.implicitWidth + 16
                            implicitHeight: 22
                            radius: 11
                            color: Theme.surfaceRaised
                            border.color: Theme.border
                            UserText {
                                id: pill
                                anchors.centerIn: parent
                                text: modelData.displayName + (modelData.isOwner ? I18n.t("social.conversationCenter.ownerSuffix") : "")
                                font.pixelSize: 11
                                color: Theme.textMuted
                            }
                        }
                    }
                    UserText {
                        visible: centre.isDraft
                        text: centre.pending.sharedServerLabel || ""
                        font.pixelSize: 11
                        color: Theme.textMuted
                    }
                }
                // The call: who is in it, call, join or leave (the voice module's view).
                Loader {
                    id: callBar
                    objectName: "conversationCallBarSlot"
                    Layout.fillWidth: true
                    active: centre.hasConversation && !!Client.views.conversationCallBar
                    source: Client.views.conversationCallBar || ""
                    Binding {
                        target: callBar.item
                        property: "conversationId"
                        value: centre.conversation.id || ""
                        when: callBar.status === Loader.Ready
                    }
                    Binding {
                        target: callBar.item
                        property: "isGroup"
                        value: !!centre.conversation.isGroup
                        when: callBar.status === Loader.Ready
                    }
                }
                Text {
                    objectName: "conversationSummary"
                    textFormat: Text.PlainText
                    Layout.fillWidth: true
                    wrapMode: Text.WordWrap
                    text: I18n.t(centre.isDraft ? "social.conversationCenter.summary.new"
                                 : centre.conversation.isGroup ? "social.conversationCenter.summary.group"
                                                               : "social.conversationCenter.summary.direct")
                    color: Theme.textMuted
                    font.pixelSize: 11
                }
            }
        }

        TimelinePane {
            Layout.fillWidth: true
            Layout.fillHeight: true
            timeline: centre.workspace.timeline
            store: centre.workspace.conversationsStore.messages
            listName: centre.title
            onReplyStarted: conversationComposer.focusInput()
            emptyKicker: I18n.upper(centre.isDraft ? "social.conversationCenter.newConversation"
                                    : centre.conversation.isGroup ? "social.conversationCenter.groupConversation"
                                                                  : "social.conversationCenter.directMessage")
            emptyTitle: centre.title
            emptyBody: I18n.t(centre.isDraft ? "social.conversationCenter.lead.new"
                              : centre.conversation.isGroup ? "social.conversationCenter.lead.group"
                                                            : "social.conversationCenter.lead.direct")
            lead: Component {
                ColumnLayout {
                    spacing: 2
                    UserText {
                        Layout.fillWidth: true
                        Layout.leftMargin: 10
                        text: centre.title
                        font.pixelSize: Theme.fontSizeLarge
                        font.weight: Font.DemiBold
                    }
                    Text {
                        textFormat: Text.PlainText
                        Layout.fillWidth: true
                        Layout.leftMargin: 10
                        wrapMode: Text.WordWrap
                        text: I18n.t(centre.conversation.isGroup ? "social.conversationCenter.lead.group"
                                                                 : "social.conversationCenter.lead.direct")
                        color: Theme.textMuted
                        font.pixelSize: Theme.fontSizeSmall
                    }
                }
            }
        }

        Composer {
            id: conversationComposer
            objectName: "conversationComposer"
            Layout.fillWidth: true
            composer: centre.workspace.composer
            reactions: centre.workspace.timeline.reactions
        }
    }

    GroupPicker {
        id: picker
        host: centre
        workspace: centre.workspace
    }

    // Renaming a group: the current name, at most 64 characters.
    Dialog {
        id: renameDialog
        objectName: "renameDialog"
        function ask() { nameField.text = centre.conversation.name || ""; open(); nameField.forceActiveFocus() }
        parent: centre.Window.window ? centre.Window.window.contentItem : centre
        anchors.centerIn: parent
        modal: true
        width: 380
        closePolicy: centre.workspace.dialogBusy ? Popup.NoAutoClose : (Popup.CloseOnEscape | Popup.CloseOnPressOutside)
        background: Rectangle { color: Theme.surfaceRaised; radius: Theme.radius; border.color: Theme.border }
        Connections {
            target: centre.workspace
            function onDialogFinished(kind, ok) {
                if (kind === "rename" && ok)
                    renameDialog.close()
            }
        }
        contentItem: ColumnLayout {
            spacing: Theme.spacing
            Text {
                textFormat: Text.PlainText
                text: I18n.t("social.rename.title")
                color: Theme.text
                font.pixelSize: Theme.fontSizeLarge
                font.weight: Font.DemiBold
            }
            ThemedTextField {
                id: nameField
                objectName: "renameField"
                Layout.fillWidth: true
                maximumLength: 64
                Keys.onReturnPressed: renameSubmit.clicked()
            }
        }
        footer: RowLayout {
            Item { Layout.fillWidth: true }
            ThemedButton {
                id: renameSubmit
                objectName: "renameSubmitButton"
                Layout.rightMargin: 12
                Layout.bottomMargin: 12
                highlighted: true
                enabled: nameField.text.trim().length > 0 && !centre.workspace.dialogBusy
                text: I18n.t(centre.workspace.dialogBusy ? "social.rename.saving" : "social.rename.submit")
                onClicked: centre.workspace.renameGroup(nameField.text)
            }
        }
    }
}
