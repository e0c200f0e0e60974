import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Dialogs
import QtQuick.Layouts
import Velmora.Core
import Velmora.Messaging
import Velmora.Theme

// The message input of the open text channel. All rules live in the Composer object; this view
// mirrors its text and caret, forwards edits and keys, and draws the suggestion list, the reply
// and command bars, the attachment chips and the buttons.
Rectangle {
    id: root
    objectName: "composer"

    // The channel composer unless a view hands it another one (a conversation's).
    property ComposerLogic composer: Messaging.composer
    // The emojis the picker offers (the server's in a channel, the user's own in a conversation).
    property MessageReactions reactions: Messaging.timeline.reactions
    readonly property bool busy: composer.sending

    function t(key, params) { return Client.i18n.translate(key, params || {}) }
    function focusInput() { input.forceActiveFocus() }

    implicitHeight: column.implicitHeight + 20
    color: Theme.surface
    radius: Theme.radius
    border.color: input.activeFocus ? Theme.accentStrong : Theme.border

    Connections {
        target: root.composer
        function onTextChanged() {
            // Assigning the text moves the cursor (and reports that back), so take the caret first.
            const caret = root.composer.caret
            if (input.text !== root.composer.text)
                input.text = root.composer.text
            input.cursorPosition = caret
        }
        function onFocusRequested() { root.focusInput() }
    }

    // Mention or command suggestions, floating above the box.
    Rectangle {
        id: suggestionPanel
        objectName: "suggestionList"
        Accessible.role: Accessible.List
        Accessible.name: root.composer.suggestionKind === "command" ? root.t("chat.slashSuggestions.aria") : ""
        visible: root.composer.suggestions.length > 0
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.top
        anchors.bottomMargin: 6
        height: suggestionColumn.implicitHeight + 12
        radius: Theme.radius
        color: Theme.surfaceRaised
        border.color: Theme.border
        z: 10

        Column {
            id: suggestionColumn
            anchors.fill: parent
            anchors.margins: 6
            spacing: 2

            Text {
                textFormat: Text.PlainText
                visible: root.composer.suggestionKind === "command"
                text: Client.i18n.toUpper(root.t("chat.slashSuggestions.title"), "")
                color: Theme.textMuted
                font.pixelSize: Theme.fontSizeSmall
                font.weight: Font.DemiBold
                leftPadding: 6
                bottomPadding: 2
            }

            Repeater {
                model: root.composer.suggestions
                delegate: Column {
                    id: entry
                    required property var modelData
                    required property int index
                    width: suggestionColumn.width

                    Text {
                        textFormat: Text.PlainText
                        visible: (entry.modelData.section || "") !== ""
                        text: Client.i18n.toUpper(entry.modelData.section || "", "")
                        color: Theme.textMuted
                        font.pixelSize: Theme.fontSizeSmall
                        font.weight: Font.DemiBold
                        leftPadding: 6
                        topPadding: entry.index > 0 ? 6 : 0
                        bottomPadding: 2
                    }

                    Rectangle {
                        objectName: "suggestionRow_" + entry.index
                        readonly property bool highlighted: entry.index === root.composer.highlightedIndex
                        width: parent.width
                        height: 36
                        radius: 6
                        color: highlighted ? Theme.titleButtonHover : rowMouse.containsMouse ? Theme.surface : "transparent"

                        Row {
                            anchors.verticalCenter: parent.verticalCenter
                            anchors.left: parent.left
                            anchors.leftMargin: 8
                            spacing: 10

                            Rectangle {
                                width: 24; height: 24; radius: 12
                                anchors.verticalCenter: parent.verticalCenter
                                color: entry.modelData.kind === "role" ? "transparent" : Theme.border
                                border.color: entry.modelData.color || Theme.border
                                Text {
                                    textFormat: Text.PlainText
                                    anchors.centerIn: parent
                                    text: entry.modelData.kind === "role" ? "@" : entry.modelData.initial
                                    color: entry.modelData.color || Theme.text
                                    font.pixelSize: Theme.fontSizeSmall
                                    font.weight: Font.DemiBold
                                }
                                Rectangle {
                                    visible: entry.modelData.kind === "user"
                                    width: 8; height: 8; radius: 4
                                    anchors.right: parent.right
                                    anchors.bottom: parent.bottom
                                    border.color: Theme.surfaceRaised
                                    color: entry.modelData.status === "online" ? Theme.success
                                         : entry.modelData.status === "idle" ? "#facc15"
                                         : entry.modelData.status === "dnd" ? Theme.danger : Theme.textMuted
                                }
                            }
                            UserText {
                                objectName: "suggestionLabel_" + entry.index
                                anchors.verticalCenter: parent.verticalCenter
                                text: entry.modelData.label
                                color: entry.modelData.color || Theme.text
                                font.pixelSize: Theme.fontSize
                                font.weight: Font.DemiBold
                            }
                            UserText {
                                objectName: "suggestionDetail_" + entry.index
                                anchors.verticalCenter: parent.verticalCenter
                                text: root.composer.suggestionKind === "command"
                                      ? entry.modelData.botDisplayName + "  " + entry.modelData.syntax + "  " + entry.modelData.description
                                      : entry.modelData.secondary
                                color: Theme.textMuted
                                font.pixelSize: Theme.fontSizeSmall
                                elide: Text.ElideRight
                            }
                        }
                        MouseArea {
                            id: rowMouse
                            anchors.fill: parent
                            hoverEnabled: true
                            onClicked: root.composer.applySuggestion(entry.index)
                        }
                    }
                }
            }
        }
    }

    ColumnLayout {
        id: column
        anchors.fill: parent
        anchors.margins: 10
        spacing: 8

        // Replying to
        RowLayout {
            objectName: "replyBar"
            visible: root.composer.replyTarget.id !== undefined
            Layout.fillWidth: true
            spacing: 8
            Rectangle { width: 3; Layout.fillHeight: true; radius: 2; color: Theme.accent }
            Text {
                textFormat: Text.PlainText
                text: root.t("chat.replying")
                color: Theme.textMuted
                font.pixelSize: Theme.fontSizeSmall
            }
            UserText {
                objectName: "replyAuthor"
                text: root.composer.replyTarget.authorDisplayName || ""
                color: Theme.text
                font.pixelSize: Theme.fontSizeSmall
                font.weight: Font.DemiBold
            }
            UserText {
                objectName: "replyPreview"
                Layout.fillWidth: true
                text: root.composer.replyTarget.preview || ""
                color: Theme.textMuted
                font.pixelSize: Theme.fontSizeSmall
                elide: Text.ElideRight
            }
            ToolButton {
                objectName: "clearReplyButton"
                text: "×"
                Accessible.name: root.t("chat.clearReply")
                UserToolTip {
                    visible: parent.hovered
                    text: root.t("chat.clearReply")
                }
                onClicked: root.composer.clearReplyTarget()
                FocusRing { shown: parent.visualFocus; inset: 0 }
                contentItem: Text { textFormat: Text.PlainText; text: parent.text; color: Theme.textMuted; font.pixelSize: Theme.fontSize; horizontalAlignment: Text.AlignHCenter; verticalAlignment: Text.AlignVCenter }
                background: Rectangle { radius: 6; color: parent.hovered ? Theme.titleButtonHover : "transparent" }
            }
        }

        // The chosen bot command
        Rectangle {
            objectName: "commandBar"
            visible: root.composer.chosenCommand.syntax !== undefined
            Layout.fillWidth: true
            implicitHeight: commandText.implicitHeight + 12
            radius: 6
            color: Theme.surfaceRaised
            UserText {
                id: commandText
                objectName: "commandText"
                anchors.fill: parent
                anchors.margins: 6
                text: (root.composer.chosenCommand.botDisplayName || "") + "  ·  " + (root.composer.chosenCommand.syntax || "")
                      + "  —  " + (root.composer.chosenCommand.description || "")
                color: Theme.text
                font.pixelSize: Theme.fontSizeSmall
                elide: Text.ElideRight
            }
        }

        // Files to attach
        Flow {
            objectName: "attachmentList"
            Accessible.role: Accessible.List
            Accessible.name: root.t("chat.attachmentsAria")
            visible: root.composer.attachments.count > 0
            Layout.fillWidth: true
            spacing: 8

            Repeater {
                model: root.composer.attachments
                delegate: Rectangle {
                    id: chip
                    required property int index
                    required property string fileName
                    required property string sizeText
                    required property string status
                    required property string error
                    required property url previewUrl
                    required property bool isImage
                    required property real progress
                    objectName: "attachmentChip_" + index
                    width: 240
                    height: 56
                    radius: 8
                    color: Theme.surfaceRaised
                    border.color: status === "error" ? Theme.danger : Theme.border

                    readonly property string statusText: status === "uploading" ? root.t("chat.attachment.uploading")
                                                       : status === "uploaded" ? root.t("chat.attachment.ready")
                                                       : status === "error" ? error : ""

                    Rectangle {
                        id: thumb
                        x: 8; width: 40; height: 40; radius: 6
                        anchors.verticalCenter: parent.verticalCenter
                        color: Theme.surface
                        clip: true
                        Image {
                            anchors.fill: parent
                            visible: chip.isImage
                            source: chip.isImage ? chip.previewUrl : ""
                            fillMode: Image.PreserveAspectCrop
                            sourceSize: Qt.size(80, 80)
                            asynchronous: true
                        }
                        UserText {
                            anchors.centerIn: parent
                            visible: !chip.isImage
                            readonly property int dot: chip.fileName.lastIndexOf(".")
                            text: dot > 0 ? chip.fileName.slice(dot + 1, dot + 5).toUpperCase() : "FILE"
                            font.pixelSize: 10
                            font.weight: Font.Bold
                            color: Theme.accent
                        }
                    }
                    Column {
                        anchors.left: thumb.right
                        anchors.leftMargin: 8
                        anchors.right: chipButtons.left
                        anchors.rightMargin: 4
                        anchors.verticalCenter: parent.verticalCenter
                        spacing: 2
                        UserText {
                            objectName: "attachmentName_" + chip.index
                            width: parent.width
                            text: chip.fileName
                            color: Theme.text
                            font.pixelSize: Theme.fontSizeSmall
                            font.weight: Font.DemiBold
                            elide: Text.ElideMiddle
                        }
                        Text {
                            objectName: "attachmentStatus_" + chip.index
                            textFormat: Text.PlainText
                            width: parent.width
                            text: chip.sizeText + (chip.statusText !== "" ? " - " + chip.statusText : "")
                            color: chip.status === "error" ? Theme.danger : Theme.textMuted
                            font.pixelSize: Theme.fontSizeSmall
                            elide: Text.ElideRight
                        }
                    }
                    // Uploading shows as a bar along the chip's bottom edge that fills as the file goes out.
                    Rectangle {
                        objectName: "attachmentProgress_" + chip.index
                        visible: chip.status === "uploading"
                        anchors.bottom: parent.bottom
                        anchors.left: parent.left
                        anchors.right: parent.right
                        anchors.margins: 2
                        height: 3
                        radius: 1.5
                        color: Theme.border
                        Accessible.role: Accessible.ProgressBar
                        Accessible.name: root.t("chat.attachment.uploading") + " " + Math.round(chip.progress * 100) + "%"
                        Rectangle {
                            objectName: "attachmentProgressFill_" + chip.index
                            anchors.left: parent.left
                            anchors.top: parent.top
                            anchors.bottom: parent.bottom
                            width: parent.width * Math.max(0, Math.min(1, chip.progress))
                            radius: parent.radius
                            color: Theme.accent
                        }
                    }
                    Row {
                        id: chipButtons
                        anchors.right: parent.right
                        anchors.rightMargin: 4
                        anchors.verticalCenter: parent.verticalCenter
                        ToolButton {
                            objectName: "retryAttachment_" + chip.index
                            visible: chip.status === "error"
                            enabled: !root.busy
                            text: "↻"
                            Accessible.name: root.t("chat.send")
                            onClicked: root.composer.send()
                            contentItem: Text { textFormat: Text.PlainText; text: parent.text; color: Theme.accent; font.pixelSize: Theme.fontSize; horizontalAlignment: Text.AlignHCenter; verticalAlignment: Text.AlignVCenter }
                            background: Rectangle { radius: 6; color: parent.hovered ? Theme.titleButtonHover : "transparent" }
                        }
                        ToolButton {
                            objectName: "removeAttachment_" + chip.index
                            enabled: !root.busy
                            text: "×"
                            Accessible.name: root.t("chat.removeAttachment")
                            UserToolTip {
                                visible: parent.hovered
                                text: root.t("chat.removeAttachment")
                            }
                            onClicked: root.composer.removeAttachment(chip.index)
                            contentItem: Text { textFormat: Text.PlainText; text: parent.text; color: parent.enabled ? Theme.text : Theme.textMuted; font.pixelSize: Theme.fontSize; horizontalAlignment: Text.AlignHCenter; verticalAlignment: Text.AlignVCenter }
                            background: Rectangle { radius: 6; color: parent.hovered ? Theme.titleButtonHover : "transparent" }
                        }
                    }
                }
            }
        }

        RowLayout {
            Layout.fillWidth: true
            spacing: 6

            component ToolGlyph: ToolButton {
                id: glyph
                implicitWidth: 36
                implicitHeight: 36
                UserToolTip {
                    visible: glyph.hovered && glyph.Accessible.name !== ""
                    text: glyph.Accessible.name
                }
                contentItem: Text {
                    textFormat: Text.PlainText
                    text: glyph.text
                    color: glyph.enabled ? Theme.text : Theme.textMuted
                    font.pixelSize: Theme.fontSize
                    font.weight: Font.DemiBold
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                }
                background: Rectangle { radius: 8; color: glyph.hovered && glyph.enabled ? Theme.titleButtonHover : "transparent" }
                FocusRing { shown: glyph.visualFocus; inset: 0 }
            }

            ToolGlyph {
                objectName: "attachButton"
                text: "+"
                enabled: root.composer.canAttach
                Accessible.name: root.t("chat.attachFile")
                onClicked: fileDialog.open()
            }

            ScrollView {
                Layout.fillWidth: true
                Layout.preferredHeight: Math.min(Math.max(input.implicitHeight, 36), 160)
                TextArea {
                    id: input
                    objectName: "composerInput"
                    Accessible.role: Accessible.EditableText
                    Accessible.name: root.composer.lockedText || root.composer.placeholder
                    // A time-out locks the input; its placeholder then says why.
                    enabled: !root.busy && root.composer.lockedText === ""
                    wrapMode: TextEdit.Wrap
                    Component.onCompleted: Theme.plainPlaceholder(input, () => root.composer.lockedText || root.composer.placeholder)
                    placeholderTextColor: Theme.textMuted
                    color: Theme.text
                    selectionColor: Theme.accentStrong
                    font.pixelSize: Theme.fontSize
                    background: null
                    verticalAlignment: TextEdit.AlignVCenter
                    onTextChanged: root.composer.edit(text, cursorPosition)
                    onCursorPositionChanged: root.composer.moveCaret(cursorPosition)
                    Keys.onPressed: (event) => {
                        const enter = event.key === Qt.Key_Return || event.key === Qt.Key_Enter
                        if (root.composer.suggestions.length > 0) {
                            if (event.key === Qt.Key_Down) { root.composer.moveHighlight(1); event.accepted = true }
                            else if (event.key === Qt.Key_Up) { root.composer.moveHighlight(-1); event.accepted = true }
                            else if (enter || event.key === Qt.Key_Tab) { root.composer.applyHighlighted(); event.accepted = true }
                            else if (event.key === Qt.Key_Escape) { root.composer.hideSuggestions(); event.accepted = true }
                        } else if (enter && !(event.modifiers & Qt.ShiftModifier)) {
                            root.composer.send()
                            event.accepted = true
                        } else if (event.key === Qt.Key_Tab || event.key === Qt.Key_Backtab) {
                            // A message holds no tab characters: Tab moves on, as in every field.
                            const forward = event.key === Qt.Key_Tab && !(event.modifiers & Qt.ShiftModifier)
                            const next = input.nextItemInFocusChain(forward)
                            if (next)
                                next.forceActiveFocus(forward ? Qt.TabFocusReason : Qt.BacktabFocusReason)
                            event.accepted = true
                        }
                    }
                }
            }

            ToolGlyph {
                objectName: "gifButton"
                text: "GIF"
                enabled: !root.busy
                Accessible.name: root.t("chat.addGif")
            }
            ToolGlyph {
                id: emojiButton
                objectName: "emojiButton"
                text: "☺"
                enabled: !root.busy
                Accessible.name: root.t("chat.emoji")
                onClicked: emojiPicker.openAt(emojiButton)
            }
            Button {
                id: sendButton
                objectName: "sendButton"
                enabled: root.composer.canSend
                text: root.busy ? root.t("chat.sending") : root.t("chat.send")
                Accessible.name: text
                implicitHeight: 36
                onClicked: root.composer.send()
                contentItem: Text {
                    textFormat: Text.PlainText
                    text: "➤"
                    color: sendButton.enabled ? Theme.background : Theme.textMuted
                    font.pixelSize: Theme.fontSize
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                }
                background: Rectangle {
                    implicitWidth: 44
                    radius: 8
                    color: sendButton.enabled ? (sendButton.hovered ? Qt.lighter(Theme.accent, 1.08) : Theme.accent) : Theme.surfaceRaised
                }
                FocusRing { shown: sendButton.visualFocus }
            }
        }

    }

    // The emoji button's picker: a Unicode emoji goes into the text at the caret, a custom one as
    // its :name:.
    EmojiPicker {
        id: emojiPicker
        parent: root.Window.window ? root.Window.window.contentItem : root
        reactions: root.reactions
        title: root.t("chat.emoji")
        onPicked: function(emoji) {
            const text = emoji.unicodeEmoji ? emoji.unicodeEmoji : ":" + emoji.name + ":"
            input.insert(input.cursorPosition, text)
            input.forceActiveFocus()
        }
        // Closed without a pick (Escape, a press elsewhere): the keyboard is back in the input.
        onClosed: if (!input.activeFocus && input.enabled) input.forceActiveFocus()
    }

    FileDialog {
        id: fileDialog
        title: root.t("chat.attachFile")
        fileMode: FileDialog.OpenFiles
        onAccepted: {
            const files = []
            for (let i = 0; i < selectedFiles.length; ++i)
                files.push(selectedFiles[i].toString())
            root.composer.addFiles(files)
        }
    }
}
