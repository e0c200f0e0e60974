import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Velmora.Core
import Velmora.Messaging
import Velmora.Theme

// Who reacted to a message with one emoji: the people (avatar or initial, name, @username), the
// user's own removal, and for those who manage reactions the removal of others' reactions and
// clearing every reaction of the message.
Popup {
    id: dialog
    objectName: "reactionDetailsDialog"

    property MessageReactions reactions
    property bool conversation: false
    property string messageId: ""
    property var entry: ({})
    property var list: []
    property bool loading: false
    property string error: ""
    property bool awaitingRemoval: false

    readonly property var current: list.length > 0 ? list[0] : entry
    readonly property string name: reactions ? reactions.entryName(current) : ""
    readonly property bool mine: current.reactedByCurrentUser === true

    function show(messageId, entry) {
        dialog.messageId = messageId
        dialog.entry = entry
        dialog.list = []
        open()
        reload()
    }
    function reload() {
        loading = true
        error = ""
        reactions.loadDetails(messageId, entry)
    }

    Connections {
        target: dialog.reactions
        function onDetailsLoaded(messageId, key, list, error) {
            if (!dialog.opened || messageId !== dialog.messageId || key !== dialog.entry.key)
                return
            dialog.loading = false
            dialog.error = error
            dialog.list = list
        }
        function onReactionsCleared(messageId) { if (messageId === dialog.messageId) dialog.close() }
        function onUserReactionRemoved(messageId, key) { if (messageId === dialog.messageId && dialog.opened) dialog.reload() }
    }

    anchors.centerIn: parent
    width: 380
    height: Math.min(480, implicitHeight)
    modal: true
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    padding: 16
    background: Rectangle { color: Theme.surface; border.color: Theme.border; radius: Theme.radius }

    contentItem: ColumnLayout {
        spacing: 10
        RowLayout {
            Layout.fillWidth: true
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 0
                UserText {
                    Layout.fillWidth: true
                    text: dialog.name !== "" ? dialog.name : "Tepki detayları"
                    font.weight: Font.DemiBold
                }
                Text {
                    textFormat: Text.PlainText
                    text: dialog.current.count > 0 ? dialog.current.count + " tepki" : "Tepki listesi"
                    color: Theme.textMuted
                    font.pixelSize: Theme.fontSizeSmall
                }
            }
            ToolButton { text: "\u2715"; Accessible.name: I18n.t("common.close"); onClicked: dialog.close() }
        }
        // Summary: the emoji, its name and the count.
        RowLayout {
            spacing: 10
            Text {
                visible: dialog.current.kind !== "custom"
                textFormat: Text.PlainText
                text: dialog.current.unicodeEmoji || ""
                font.family: Theme.emojiFontFamily
                font.pixelSize: 28
            }
            Image {
                visible: dialog.current.kind === "custom"
                width: 32
                height: 32
                sourceSize.width: 32
                source: dialog.current.kind === "custom" && dialog.current.customEmoji ? (dialog.current.customEmoji.imageUrl || "") : ""
                fillMode: Image.PreserveAspectFit
            }
            ColumnLayout {
                spacing: 0
                UserText { text: dialog.name !== "" ? dialog.name : I18n.t("chat.reaction.emojiFallback") }
                Text {
                    textFormat: Text.PlainText
                    text: I18n.t("chat.reaction.count", { count: dialog.current.count || 0 })
                    color: Theme.textMuted
                    font.pixelSize: Theme.fontSizeSmall
                }
            }
        }
        RowLayout {
            spacing: 8
            ThemedButton {
                objectName: "reactionRemoveOwn"
                visible: dialog.mine
                text: I18n.t("chat.reaction.removeOwn")
                onClicked: {
                    dialog.awaitingRemoval = true
                    dialog.reactions.toggle(dialog.messageId, dialog.entry)
                }
            }
            ThemedButton {
                objectName: "reactionClearAll"
                visible: !!dialog.reactions && dialog.reactions.canManage
                text: I18n.t("chat.reaction.clearAll")
                onClicked: dialog.reactions.clearAll(dialog.messageId)
            }
        }
        // The own removal goes through the toggle; the details follow once it is applied.
        Connections {
            target: dialog.reactions
            function onPendingChanged() {
                if (dialog.opened && dialog.awaitingRemoval
                        && dialog.reactions.pendingKeys.indexOf(dialog.messageId + "|" + dialog.entry.key) < 0) {
                    dialog.awaitingRemoval = false
                    dialog.reload()
                }
            }
        }

        Text {
            textFormat: Text.PlainText
            text: I18n.t("chat.reaction.usersTitle")
            color: Theme.textMuted
            font.pixelSize: Theme.fontSizeSmall
            font.weight: Font.Bold
        }
        Text {
            objectName: "reactionDetailsState"
            Layout.fillWidth: true
            visible: text !== ""
            textFormat: Text.PlainText
            wrapMode: Text.WordWrap
            text: dialog.loading ? I18n.t("chat.reaction.usersLoading")
                                 : dialog.error !== "" ? dialog.error
                                 : users.count === 0 ? I18n.t("chat.reaction.usersEmpty") : ""
            color: dialog.error !== "" ? Theme.danger : Theme.textMuted
            font.pixelSize: Theme.fontSizeSmall
        }
        ListView {
            id: users
            objectName: "reactionUsers"
            Layout.fillWidth: true
            Layout.preferredHeight: Math.min(contentHeight, 240)
            clip: true
            spacing: 4
            model: {
                const people = []
                for (const entry of dialog.list)
                    for (const user of (entry.users || []))
                        people.push(user)
                return people
            }
            delegate: RowLayout {
                id: person
                required property var modelData
                objectName: "reactionUser_" + modelData.userId
                width: ListView.view.width
                // "is-current-user"
                state: modelData.isCurrentUser ? "currentUser" : ""
                states: [State { name: "currentUser" }]
                spacing: 8
                Rectangle {
                    width: 28
                    height: 28
                    radius: 14
                    color: Theme.surfaceRaised
                    clip: true
                    Text {
                        anchors.centerIn: parent
                        textFormat: Text.PlainText
                        text: (person.modelData.displayName || "?").charAt(0).toUpperCase()
                        color: Theme.accent
                    }
                    Image {
                        anchors.fill: parent
                        visible: status === Image.Ready
                        source: person.modelData.avatarUrl || ""
                        fillMode: Image.PreserveAspectCrop
                        asynchronous: true
                    }
                }
                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 0
                    UserText { Layout.fillWidth: true; text: person.modelData.displayName; color: person.modelData.isCurrentUser ? Theme.accent : Theme.text }
                    UserText { Layout.fillWidth: true; text: "@" + person.modelData.username; color: Theme.textMuted; font.pixelSize: Theme.fontSizeSmall }
                }
                ThemedButton {
                    objectName: "reactionRemoveUser_" + person.modelData.userId
                    visible: !dialog.conversation && (person.modelData.isCurrentUser || (!!dialog.reactions && dialog.reactions.canManage))
                    text: person.modelData.isCurrentUser ? I18n.t("chat.reaction.remove") : "\uD83D\uDDD1"
                    Accessible.name: I18n.t("chat.reaction.remove")
                    onClicked: dialog.reactions.removeUser(dialog.messageId, person.modelData.userId, dialog.entry)
                }
            }
        }
    }
}
