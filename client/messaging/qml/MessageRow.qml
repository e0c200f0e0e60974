import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Velmora.Core
import Velmora.Messaging
import Velmora.Theme

// One message of the timeline: an optional day separator, then either a header (avatar, author,
// time) or a continuation (time in the side column on hover), then the body: pinned badge, reply
// preview, text (always escaped, links and mention pills), link card, attachments. Actions show
// while the row is hovered; the list decides which row that is.
Item {
    id: row
    objectName: "message_" + messageId

    required property string messageId
    required property string authorId
    required property string authorName
    required property string authorInitial
    required property string authorAvatarUrl
    required property string contentHtml
    required property bool hasContent
    required property string createdAt
    required property bool edited
    required property bool deleted
    required property bool pinned
    required property bool hasHeader
    required property bool daySeparator
    required property bool isOwn
    required property var reply
    required property var attachments
    required property var linkPreview
    required property string content
    required property var reactions

    property TimelineController timeline
    property bool highlighted: false
    // "is-unread-recent": written by someone else after the first unread message; the first such
    // row also carries the "new messages" divider.
    property bool recentUnread: false
    property bool unreadDivider: false
    property bool hovered: false
    // The list's keyboard cursor is on this row: it shows its actions as on hover.
    property bool keyboardCurrent: false
    readonly property bool showActions: (hovered || keyboardCurrent) && !editing
    property bool canManage: false
    property bool editing: false
    readonly property bool busy: timeline.busyMessageIds.indexOf(messageId) >= 0
    // A conversation message that carries a server invite shows its card instead of the text.
    readonly property string inviteCode: timeline.isConversation && !deleted ? Messaging.friends.inviteCode(content) : ""

    // The author's member popout beside `item` in a server channel, the profile modal in a
    // conversation.
    function openAuthor(item) {
        if (authorId === "")
            return;
        if (timeline.isConversation)
            Client.profileModal.openProfile(authorId, "");
        else
            Messaging.openMemberPopout(Messaging.store.activeServerId, authorId, item.mapToItem(null, 0, 0, item.width, item.height),
                                       "message-author");
    }
    // A mention pill: the same at the pointer.
    function openMention(userId, item, point) {
        if (timeline.isConversation)
            Client.profileModal.openProfile(userId, "");
        else
            Messaging.openMemberPopout(Messaging.store.activeServerId, userId, item.mapToItem(null, point.x, point.y, 1, 1),
                                       "message-mention");
    }
    // The member context menu of the author (server channels only), at the window point.
    function openAuthorMenu(item, mouse) {
        if (authorId === "" || timeline.isConversation)
            return;
        const at = item.mapToItem(null, mouse.x, mouse.y);
        Messaging.requestAdminView("memberMenu", { serverId: Messaging.store.activeServerId, userId: authorId,
                                                  x: at.x, y: at.y, source: "message-author" });
    }

    signal deleteRequested(string id)
    signal reportRequested(string id)
    signal imageOpened(var data)
    signal reactionPickerRequested(string id, Item anchor)
    signal reactionDetailsRequested(string id, var entry)
    signal replyStarted()
    // Escape in the actions: the keyboard goes back to the list.
    signal leaveActions()

    // Keyboard focus to the first action shown; false when there is none.
    function focusActions() {
        for (let i = 0; i < actionRow.children.length; ++i) {
            const action = actionRow.children[i]
            if (action.visible && action.enabled && action.objectName !== "") {
                action.forceActiveFocus(Qt.TabFocusReason)
                return true
            }
        }
        return false
    }
    // The next shown action from `from` in direction `step`, wrapping around.
    function moveActionFocus(from, step) {
        const shown = []
        for (let i = 0; i < actionRow.children.length; ++i)
            if (actionRow.children[i].visible && actionRow.children[i].enabled && actionRow.children[i].objectName !== "")
                shown.push(actionRow.children[i])
        const at = shown.indexOf(from)
        if (shown.length > 0)
            shown[((at + step) % shown.length + shown.length) % shown.length].forceActiveFocus(Qt.TabFocusReason)
    }

    // A screen reader reads the message under the keyboard as author and text.
    Accessible.role: Accessible.ListItem
    Accessible.name: authorName + ": " + (deleted ? I18n.t("chat.deletedMessage") : (content, timeline.editableText(messageId)))
    Accessible.selected: keyboardCurrent

    // "is-own", "has-header"/"is-continuation", "is-highlighted" as item states.
    state: highlighted ? "highlighted" : (recentUnread ? "unreadRecent" : "")
    states: [State { name: "highlighted" }, State { name: "unreadRecent" }]

    // Positioners, not layouts, stack the row: a layout keeps the height a wrapped text had at
    // the width it was first measured with (tall, at the narrow width of a new row) when the text
    // reflows during the layout's own pass, which left rows with empty space under one line.
    implicitHeight: column.y + column.height + 6
    height: implicitHeight

    Rectangle {
        anchors.fill: parent
        color: row.highlighted ? "#1f3b4d" : row.hovered || row.keyboardCurrent ? Theme.surfaceRaised : row.recentUnread ? "#12233a" : "transparent"
        radius: 6
        FocusRing { shown: row.keyboardCurrent; inset: 0 }
    }
    Rectangle {
        objectName: "recentUnreadMark_" + row.messageId
        visible: row.recentUnread
        anchors.left: parent.left
        anchors.top: parent.top
        anchors.bottom: parent.bottom
        anchors.topMargin: column.anchors.topMargin + (unreadLine.visible ? unreadLine.height : 0)
        width: 3
        radius: 1
        color: Theme.accent
    }

    Connections {
        target: row.timeline
        function onEditFinished(id, saved) {
            if (id === row.messageId && saved)
                row.editing = false
        }
    }

    // Hover actions: reply, react, pin, report, edit, delete (first among the row's children, so
    // that Tab goes on from them to the row's reactions). The keyboard reaches them from the
    // list (Tab), moves with the arrows or Tab, presses with Enter or Space, leaves with Escape.
    Row {
        id: actionRow
        objectName: "messageActions_" + row.messageId
        anchors.right: parent.right
        anchors.rightMargin: 8
        anchors.top: parent.top
        anchors.topMargin: row.hasHeader ? 4 : -6
        visible: row.showActions
        spacing: 2
        z: 2

        component ActionButton: ToolButton {
            id: action
            property string label
            width: 30
            height: 28
            // Only the keyboard focuses an action; a click leaves the focus where it was.
            focusPolicy: Qt.TabFocus
            UserToolTip {
                visible: action.hovered || action.visualFocus
                text: action.label
            }
            Accessible.role: Accessible.Button
            Accessible.name: label
            Keys.onLeftPressed: row.moveActionFocus(action, -1)
            Keys.onRightPressed: row.moveActionFocus(action, 1)
            Keys.onReturnPressed: action.clicked()
            Keys.onEnterPressed: action.clicked()
            Keys.onEscapePressed: {
                action.focus = false
                row.leaveActions()
            }
            // Focus that left the list is not handed back to a hidden action when it returns (the
            // check runs later, when the row may be gone: it reads only the button).
            readonly property bool keepsFocus: row.keyboardCurrent
            onActiveFocusChanged: {
                const self = action
                if (!activeFocus)
                    Qt.callLater(function() { if (self && !self.activeFocus && !self.keepsFocus) self.focus = false })
            }
            FocusRing { shown: action.visualFocus; inset: -1 }
            contentItem: Text {
                textFormat: Text.PlainText
                text: action.text
                color: Theme.text
                horizontalAlignment: Text.AlignHCenter
                verticalAlignment: Text.AlignVCenter
            }
            background: Rectangle { radius: 6; color: action.hovered ? Theme.titleButtonHover : Theme.surfaceRaised; border.color: Theme.border }
        }

        ActionButton {
            objectName: "replyButton_" + row.messageId
            text: "\u21A9"
            label: I18n.t("chat.action.reply")
            onClicked: {
                row.timeline.reply(row.messageId)
                row.replyStarted()
            }
        }
        ActionButton {
            id: reactButton
            objectName: "reactButton_" + row.messageId
            visible: !row.deleted && row.timeline.reactions.canReact
            text: "\u263A"
            label: I18n.t("chat.action.react")
            onClicked: row.reactionPickerRequested(row.messageId, reactButton)
        }
        ActionButton {
            objectName: "pinButton_" + row.messageId
            visible: row.canManage
            enabled: !row.busy
            text: "\uD83D\uDCCC"
            label: I18n.t(row.pinned ? "chat.action.unpin" : "chat.action.pin")
            onClicked: row.timeline.togglePin(row.messageId)
        }
        ActionButton {
            objectName: "reportButton_" + row.messageId
            visible: !row.isOwn && !row.deleted
            text: "\u2691"
            label: I18n.t("chat.action.report")
            onClicked: row.reportRequested(row.messageId)
        }
        ActionButton {
            objectName: "editButton_" + row.messageId
            visible: row.isOwn
            text: "\u270E"
            label: I18n.t("chat.action.edit")
            onClicked: {
                editBox.text = row.timeline.editableText(row.messageId)
                row.editing = true
                editBox.forceActiveFocus()
                editBox.cursorPosition = editBox.length
            }
        }
        ActionButton {
            objectName: "deleteButton_" + row.messageId
            visible: row.isOwn
            text: "\uD83D\uDDD1"
            label: I18n.t("chat.action.delete")
            onClicked: row.deleteRequested(row.messageId)
        }
    }

    Column {
        id: column
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.topMargin: row.hasHeader ? 8 : 1
        spacing: 2

        // Where the unread stretch begins.
        RowLayout {
            id: unreadLine
            objectName: "newMessagesDivider_" + row.messageId
            visible: row.unreadDivider
            Layout.fillWidth: true
            Layout.bottomMargin: 4
            Rectangle { Layout.fillWidth: true; height: 2; radius: 1; color: Theme.danger }
            Rectangle { width: 8; height: 8; radius: 4; color: Theme.danger }
        }

        // Day separator.
        RowLayout {
            objectName: "daySeparator_" + row.messageId
            visible: row.daySeparator
            width: parent.width
            height: implicitHeight + 6
            Rectangle { Layout.fillWidth: true; height: 1; color: Theme.border }
            Text {
                textFormat: Text.PlainText
                text: I18n.formatDate(row.createdAt)
                color: Theme.textMuted
                font.pixelSize: Theme.fontSizeSmall
            }
            Rectangle { Layout.fillWidth: true; height: 1; color: Theme.border }
        }

        Item {
            width: parent.width
            height: Math.max(side.height, body.height)

            // Side column: the avatar on a header row, the time on a hovered continuation.
            Item {
                id: side
                width: 40
                height: row.hasHeader ? 40 : sideTime.implicitHeight
                Rectangle {
                    visible: row.hasHeader
                    width: 40
                    height: 40
                    radius: 20
                    color: Theme.surfaceRaised
                    border.color: Theme.border
                    clip: true
                    Text {
                        textFormat: Text.PlainText
                        anchors.centerIn: parent
                        text: row.authorInitial
                        color: Theme.accent
                        font.pixelSize: Theme.fontSize
                        font.weight: Font.Bold
                    }
                    Image {
                        objectName: "messageAvatar_" + row.messageId
                        anchors.fill: parent
                        visible: status === Image.Ready
                        source: row.authorAvatarUrl
                        fillMode: Image.PreserveAspectCrop
                        asynchronous: true
                    }
                    MouseArea {
                        id: avatarArea
                        anchors.fill: parent
                        cursorShape: Qt.PointingHandCursor
                        acceptedButtons: Qt.LeftButton | Qt.RightButton
                        onClicked: mouse => mouse.button === Qt.RightButton ? row.openAuthorMenu(avatarArea, mouse) : row.openAuthor(avatarArea)
                    }
                }
                Text {
                    id: sideTime
                    textFormat: Text.PlainText
                    visible: !row.hasHeader && (row.hovered || row.keyboardCurrent)
                    anchors.right: parent.right
                    anchors.top: parent.top
                    anchors.topMargin: 3
                    text: I18n.formatTime(row.createdAt)
                    color: Theme.textMuted
                    font.pixelSize: 10
                }
            }

            Column {
                id: body
                x: side.width + 10
                width: parent.width - x
                spacing: 3

                RowLayout {
                    visible: row.hasHeader
                    width: parent.width
                    spacing: 8
                    UserText {
                        objectName: "messageAuthor_" + row.messageId
                        text: row.authorName
                        color: row.isOwn ? Theme.accent : Theme.text
                        font.pixelSize: Theme.fontSize
                        font.weight: Font.DemiBold
                        MouseArea {
                            id: authorArea
                            anchors.fill: parent
                            cursorShape: Qt.PointingHandCursor
                            acceptedButtons: Qt.LeftButton | Qt.RightButton
                            onClicked: mouse => mouse.button === Qt.RightButton ? row.openAuthorMenu(authorArea, mouse) : row.openAuthor(authorArea)
                        }
                    }
                    Text {
                        textFormat: Text.PlainText
                        text: I18n.formatTime(row.createdAt)
                        color: Theme.textMuted
                        font.pixelSize: Theme.fontSizeSmall
                    }
                }

                Text {
                    objectName: "pinnedBadge_" + row.messageId
                    textFormat: Text.PlainText
                    visible: row.pinned
                    text: "\uD83D\uDCCC " + I18n.t("chat.pinnedBadge")
                    color: Theme.accent
                    font.pixelSize: Theme.fontSizeSmall
                }

                // Reply preview.
                RowLayout {
                    objectName: "replyPreview_" + row.messageId
                    visible: !!row.reply.id
                    width: parent.width
                    spacing: 6
                    Rectangle { width: 3; Layout.fillHeight: true; radius: 1; color: Theme.border }
                    UserText {
                        objectName: "replyAuthor_" + row.messageId
                        text: row.reply.authorDisplayName || ""
                        color: Theme.textMuted
                        font.pixelSize: Theme.fontSizeSmall
                        font.weight: Font.DemiBold
                    }
                    UserText {
                        objectName: "replyText_" + row.messageId
                        Layout.fillWidth: true
                        text: row.reply.isDeleted ? I18n.t("chat.deletedMessage") : (row.reply.text || "")
                        color: Theme.textMuted
                        font.pixelSize: Theme.fontSizeSmall
                        font.italic: !!row.reply.isDeleted
                        elide: Text.ElideRight
                    }
                }

                // Text; the rich text comes escaped from the model.
                Text {
                    id: contentText
                    objectName: "messageContent_" + row.messageId
                    visible: row.hasContent && !row.editing && row.inviteCode === ""
                    width: parent.width
                    textFormat: Text.RichText
                    wrapMode: Text.Wrap
                    text: row.contentHtml + (row.edited ? " <span style=\"color:" + Theme.textMuted + ";font-size:11px\">" + I18n.t("chat.edited") + "</span>" : "")
                    color: Theme.text
                    font.pixelSize: Theme.fontSize
                    onLinkActivated: function(link) {
                        if (link.startsWith("http:") || link.startsWith("https:"))
                            row.timeline.openLink(link, link)
                        else if (link.startsWith("user:") && link.length > 5)
                            row.openMention(link.substring(5), contentText, contentHover.point.position)
                    }
                    HoverHandler {
                        id: contentHover
                        cursorShape: parent.hoveredLink.startsWith("http") || parent.hoveredLink.startsWith("user:")
                                     ? Qt.PointingHandCursor : Qt.ArrowCursor
                    }
                }

                Loader {
                    active: row.inviteCode !== ""
                    visible: active
                    sourceComponent: InviteCard { code: row.inviteCode }
                }

                // Edit box.
                ColumnLayout {
                    visible: row.editing
                    width: parent.width
                    spacing: 2
                    TextArea {
                        id: editBox
                        objectName: "editBox_" + row.messageId
                        Layout.fillWidth: true
                        wrapMode: TextEdit.Wrap
                        color: Theme.text
                        font.pixelSize: Theme.fontSize
                        background: Rectangle { color: Theme.background; radius: 6; border.color: Theme.accentStrong }
                        Keys.onPressed: function(event) {
                            if ((event.key === Qt.Key_Return || event.key === Qt.Key_Enter) && !(event.modifiers & Qt.ShiftModifier)) {
                                event.accepted = true
                                if (!row.timeline.saveEdit(row.messageId, editBox.text))
                                    row.editing = false
                            } else if (event.key === Qt.Key_Escape) {
                                event.accepted = true
                                row.editing = false
                            }
                        }
                    }
                    Text {
                        textFormat: Text.PlainText
                        text: I18n.t("chat.editHint")
                        color: Theme.textMuted
                        font.pixelSize: 11
                    }
                }

                // Link preview card.
                Rectangle {
                    objectName: "linkCard_" + row.messageId
                    visible: !!row.linkPreview.url
                    width: Math.min(parent.width, 420)
                    height: Math.max(cardImage.height, cardText.height) + 16
                    radius: 8
                    color: Theme.background
                    border.color: Theme.border
                    Item {
                        anchors.fill: parent
                        anchors.margins: 8
                        Rectangle {
                            id: cardImage
                            width: 56
                            height: 56
                            radius: 6
                            color: Theme.surfaceRaised
                            clip: true
                            Text { textFormat: Text.PlainText; anchors.centerIn: parent; text: "\uD83D\uDD17"; color: Theme.textMuted }
                            Image {
                                anchors.fill: parent
                                source: row.linkPreview.imageUrl || ""
                                visible: status === Image.Ready
                                fillMode: Image.PreserveAspectCrop
                                asynchronous: true
                            }
                        }
                        Column {
                            id: cardText
                            x: cardImage.width + 10
                            width: parent.width - x
                            spacing: 1
                            UserText { width: parent.width; text: row.linkPreview.siteLine || ""; color: Theme.accent; font.pixelSize: 11 }
                            UserText { width: parent.width; text: row.linkPreview.title || ""; font.weight: Font.DemiBold }
                            UserText { width: parent.width; visible: !!row.linkPreview.description; text: row.linkPreview.description || ""; color: Theme.textMuted; font.pixelSize: Theme.fontSizeSmall; maximumLineCount: 2; wrapMode: Text.Wrap }
                            UserText { width: parent.width; text: row.linkPreview.url || ""; color: Theme.textMuted; font.pixelSize: 11; elide: Text.ElideMiddle }
                        }
                    }
                    MouseArea {
                        anchors.fill: parent
                        cursorShape: Qt.PointingHandCursor
                        onClicked: row.timeline.openLink(row.linkPreview.url, row.linkPreview.title)
                    }
                }

                // Attachments: images inline, other files as rows with a save button.
                Repeater {
                    model: row.attachments
                    delegate: Loader {
                        required property var modelData
                        sourceComponent: modelData.isImage ? imageAttachment : fileAttachment

                        Component {
                            id: imageAttachment
                            Rectangle {
                                id: imageBox
                                objectName: "imageAttachment_" + modelData.id
                                // A button that opens the preview; the keyboard reaches it on the
                                // message under it.
                                Accessible.role: Accessible.Button
                                Accessible.name: I18n.t("chat.imagePreviewButtonAria", { fileName: modelData.fileName })
                                activeFocusOnTab: row.showActions
                                Keys.onPressed: event => {
                                    if (event.key === Qt.Key_Return || event.key === Qt.Key_Enter || event.key === Qt.Key_Space) {
                                        imageArea.clicked(null)
                                        event.accepted = true
                                    }
                                }
                                FocusRing { shown: imageBox.activeFocus; inset: 0 }
                                implicitWidth: 260
                                implicitHeight: 200
                                width: 260
                                radius: 8
                                color: Theme.background
                                border.color: Theme.border
                                clip: true
                                property string freshUrl: ""
                                Component.onCompleted: row.timeline.resolveImageUrl(row.messageId, modelData.id)
                                Connections {
                                    target: row.timeline
                                    function onImageUrlResolved(messageId, attachmentId, url) {
                                        if (messageId === row.messageId && attachmentId === modelData.id)
                                            imageBox.freshUrl = url
                                    }
                                }
                                Image {
                                    anchors.fill: parent
                                    anchors.bottomMargin: 26
                                    // The stored address may be a path of the service's API that needs the session; the
                                    // image waits for the fresh, signed address.
                                    source: imageBox.freshUrl
                                    fillMode: Image.PreserveAspectCrop
                                    asynchronous: true
                                    sourceSize.width: 520
                                }
                                Text {
                                    anchors.left: parent.left
                                    anchors.right: parent.right
                                    anchors.bottom: parent.bottom
                                    anchors.margins: 6
                                    textFormat: Text.PlainText
                                    text: modelData.fileName + " · " + modelData.sizeText
                                    color: Theme.textMuted
                                    font.pixelSize: 11
                                    elide: Text.ElideMiddle
                                }
                                MouseArea {
                                    id: imageArea
                                    anchors.fill: parent
                                    cursorShape: Qt.PointingHandCursor
                                    onClicked: {
                                        const data = Object.assign({}, modelData)
                                        data.messageId = row.messageId
                                        row.imageOpened(data)
                                    }
                                }
                            }
                        }
                        Component {
                            id: fileAttachment
                            Rectangle {
                                id: fileBox
                                objectName: "fileAttachment_" + modelData.id
                                implicitWidth: 340
                                width: 340
                                implicitHeight: 48
                                radius: 8
                                color: Theme.background
                                border.color: Theme.border
                                readonly property bool saving: row.timeline.savingAttachmentIds.indexOf(modelData.id) >= 0
                                RowLayout {
                                    anchors.fill: parent
                                    anchors.margins: 8
                                    spacing: 8
                                    Text { textFormat: Text.PlainText; text: "\uD83D\uDCC4"; font.pixelSize: 18 }
                                    ColumnLayout {
                                        Layout.fillWidth: true
                                        spacing: 0
                                        Text { Layout.fillWidth: true; textFormat: Text.PlainText; text: modelData.fileName; color: Theme.text; elide: Text.ElideMiddle }
                                        Text { textFormat: Text.PlainText; objectName: "fileSize_" + modelData.id; text: modelData.sizeText; color: Theme.textMuted; font.pixelSize: 11 }
                                    }
                                    ThemedButton {
                                        objectName: "saveAttachment_" + modelData.id
                                        enabled: !fileBox.saving
                                        text: fileBox.saving ? I18n.t("chat.savingFile")
                                                                   : I18n.t(Client.isDesktopHost ? "common.save" : "common.download")
                                        onClicked: row.timeline.saveAttachment(row.messageId, modelData.id)
                                    }
                                }
                            }
                        }
                    }
                }

                // Reactions: a pill per emoji, who reacted, the add button.
                ReactionTray {
                    width: parent.width
                    messageId: row.messageId
                    entries: row.reactions
                    reactions: row.timeline.reactions
                    deleted: row.deleted
                    conversation: row.timeline.isConversation
                    keyboardReachable: row.showActions
                    onPickerRequested: function(anchor) { row.reactionPickerRequested(row.messageId, anchor) }
                    onDetailsRequested: function(entry) { row.reactionDetailsRequested(row.messageId, entry) }
                }
            }
        }
    }
}
