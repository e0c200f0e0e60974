import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Velmora.Core
import Velmora.Messaging
import Velmora.Theme

// A timeline as the channel and the conversation views show it: the message list (load more at
// the top keeping the visible rows, jump highlight, at-bottom reporting), the typing line, and the
// delete confirmation, report prompt and image preview. The controller says which channel or
// conversation it shows.
ColumnLayout {
    id: view
    objectName: "timelinePane"
    spacing: Theme.spacing

    property TimelineController timeline
    property MessagesStore store
    readonly property TimelineModel messages: timeline.model
    // Above the rows once the oldest message is loaded (the conversation lead).
    property Component lead: null
    // The empty list's texts.
    property string emptyKicker: I18n.upper("chat.empty.kicker")
    property string emptyTitle: I18n.t("chat.empty.title")
    property string emptyBody: I18n.t("chat.empty.body")
    // What a screen reader calls the message list (the channel or conversation it shows).
    property string listName: ""
    // A reply was started from a row's actions: the view holding the composer moves focus there.
    signal replyStarted()

    // The message list, oldest at the top.
    Rectangle {
        Layout.fillWidth: true
        Layout.fillHeight: true
        radius: Theme.radius
        color: Theme.surface
        border.color: Theme.border
        clip: true

        ListView {
            id: list
            objectName: "messageList"
            anchors.fill: parent
            anchors.margins: 6
            model: view.messages
            spacing: 0
            boundsBehavior: Flickable.StopAtBounds
            ScrollBar.vertical: ScrollBar {}

            // Keyboard: Tab reaches the list, which starts on the newest row in view; the arrows
            // (Home, End) move between messages, and the current row shows its actions as on
            // hover. Tab, Enter or Right go into those actions; Escape there comes back.
            activeFocusOnTab: true
            keyNavigationEnabled: true
            highlightMoveDuration: 0
            Accessible.role: Accessible.List
            Accessible.name: view.listName
            // Entering the list starts on the newest message in view; coming back from a row's
            // picker or dialog returns to that row.
            property int returnIndex: -1
            function holdCurrent() {
                if (activeFocus)
                    returnIndex = currentIndex
            }
            // A closed popup leaves the focus on the window; the row it came from takes it back.
            function takeBackFocus() {
                if (returnIndex >= 0)
                    forceActiveFocus(Qt.PopupFocusReason)
            }
            onActiveFocusChanged: {
                if (!activeFocus || count === 0)
                    return
                const back = returnIndex
                returnIndex = -1
                if (back >= 0 && back < count) {
                    currentIndex = back
                    return
                }
                const bottom = indexAt(20, contentY + height - 10)
                currentIndex = bottom >= 0 ? bottom : count - 1
            }
            Keys.onPressed: function(event) {
                if (!currentItem || event.modifiers & (Qt.ControlModifier | Qt.AltModifier))
                    return
                if (event.key === Qt.Key_Home || event.key === Qt.Key_End) {
                    currentIndex = event.key === Qt.Key_Home ? 0 : count - 1
                    event.accepted = true
                } else if ((event.key === Qt.Key_Tab && !(event.modifiers & Qt.ShiftModifier)) || event.key === Qt.Key_Return
                           || event.key === Qt.Key_Enter || event.key === Qt.Key_Right) {
                    event.accepted = currentItem.focusActions()
                }
            }

            readonly property bool loading: view.messages.loading
            property bool atBottom: true
            property bool jumped: false
            property int anchorIndex: -1
            readonly property string highlightId: view.store.highlightedMessageId
            // The row under the pointer. Only a real pointer move picks a row; when rows move
            // under a resting pointer (a message arrives, the list scrolls) the hover is dropped
            // instead of passing from row to row, so nothing restarts on every append.
            property string hoveredId: ""
            property point hoverPoint: Qt.point(-1, -1)

            function pointerMoved(p) {
                if (p.x === hoverPoint.x && p.y === hoverPoint.y)
                    return
                hoverPoint = p
                const item = itemAt(p.x + contentX, p.y + contentY)
                hoveredId = item && item.messageId ? item.messageId : ""
            }
            HoverHandler {
                onPointChanged: list.pointerMoved(point.position)
                onHoveredChanged: {
                    if (!hovered) {
                        list.hoveredId = ""
                        list.hoverPoint = Qt.point(-1, -1)
                    }
                }
            }

            function computeAtBottom() {
                if (count === 0)
                    return !loading
                return contentHeight - (contentY - originY) - height < 120
            }
            function report() {
                atBottom = computeAtBottom()
                view.timeline.reportViewport(atBottom)
            }
            function loadOlder() {
                if (loading || !view.messages.hasMore)
                    return
                anchorIndex = indexAt(10, contentY + 10)
                view.timeline.loadOlder()
            }

            onContentYChanged: {
                hoveredId = ""
                atBottom = computeAtBottom()
                if (contentY - originY < 100 && count > 0 && !atBottom)
                    loadOlder()
            }
            onAtBottomChanged: view.timeline.reportViewport(atBottom)
            // A row that grows at the bottom (reactions added, a picture loaded) stays in view.
            onContentHeightChanged: {
                if (atBottom && !highlightId && !jumped && count > 0 && !moving)
                    Qt.callLater(positionViewAtEnd)
            }
            onCountChanged: {
                if (atBottom && !highlightId && !jumped)
                    Qt.callLater(positionViewAtEnd)
                Qt.callLater(report)
            }
            onHighlightIdChanged: {
                if (highlightId) {
                    jumped = true
                    Qt.callLater(centreHighlight)
                }
                Qt.callLater(report)
            }
            function centreHighlight() {
                const row = view.messages.rowOf(highlightId)
                if (row < 0)
                    return
                positionViewAtIndex(row, ListView.Center)
                view.store.setJumpLoading(false)
                highlightTimer.restart()
            }

            Connections {
                target: view.messages
                function onPrepended(added) {
                    const keep = list.anchorIndex < 0 ? added : list.anchorIndex + added
                    Qt.callLater(function() { list.positionViewAtIndex(keep, ListView.Beginning) })
                    list.anchorIndex = -1
                }
                function onModelReset() {
                    list.jumped = !!list.highlightId
                    if (!list.jumped)
                        Qt.callLater(list.positionViewAtEnd)
                    Qt.callLater(list.report)
                }
            }
            Timer {
                id: highlightTimer
                interval: 2600
                onTriggered: view.store.setHighlightedMessageId("")
            }

            header: Item {
                width: list.width
                height: view.messages.hasMore ? 44 : leadSlot.active ? leadSlot.implicitHeight + 12 : 0
                Loader {
                    id: leadSlot
                    objectName: "timelineLead"
                    anchors.left: parent.left
                    anchors.right: parent.right
                    anchors.top: parent.top
                    anchors.topMargin: 6
                    active: !!view.lead && !view.messages.hasMore && !list.loading && list.count > 0
                    sourceComponent: view.lead
                }
                ThemedButton {
                    objectName: "loadMoreButton"
                    anchors.centerIn: parent
                    visible: view.messages.hasMore && !list.loading
                    text: I18n.t("common.loadMore")
                    onClicked: list.loadOlder()
                }
                Text {
                    objectName: "loadingChip"
                    textFormat: Text.PlainText
                    anchors.centerIn: parent
                    visible: view.messages.hasMore && list.loading
                    text: I18n.t("common.loading")
                    color: Theme.textMuted
                    font.pixelSize: Theme.fontSizeSmall
                }
            }

            delegate: MessageRow {
                width: ListView.view.width
                timeline: view.timeline
                highlighted: messageId === list.highlightId
                recentUnread: { Inbox.unread.markerRevision; list.count; return Inbox.tracker.isRecentUnread(messageId) }
                unreadDivider: { Inbox.unread.markerRevision; list.count; return Inbox.tracker.startsUnreadStretch(messageId) }
                hovered: messageId === list.hoveredId
                keyboardCurrent: ListView.isCurrentItem && list.activeFocus
                onReplyStarted: view.replyStarted()
                onLeaveActions: list.forceActiveFocus(Qt.OtherFocusReason)
                canManage: view.timeline.canManageMessages
                onDeleteRequested: function(id) { list.holdCurrent(); deleteDialog.ask(id) }
                onReportRequested: function(id) { list.holdCurrent(); reportDialog.ask(id) }
                onImageOpened: function(data) { list.holdCurrent(); imagePreview.show(data) }
                onReactionPickerRequested: function(id, anchor) {
                    list.holdCurrent()
                    reactionPicker.messageId = id
                    reactionPicker.openAt(anchor)
                }
                onReactionDetailsRequested: function(id, entry) { reactionDetails.show(id, entry) }
            }
        }

        // Empty channel.
        ColumnLayout {
            objectName: "emptyTimeline"
            anchors.centerIn: parent
            width: Math.min(parent.width - 40, 420)
            visible: list.count === 0 && !list.loading
            spacing: 6
            Text {
                textFormat: Text.PlainText
                Layout.alignment: Qt.AlignHCenter
                text: view.emptyKicker
                color: Theme.accent
                font.pixelSize: Theme.fontSizeSmall
                font.weight: Font.Bold
            }
            Text {
                textFormat: Text.PlainText
                Layout.fillWidth: true
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.WordWrap
                text: view.emptyTitle
                color: Theme.text
                font.pixelSize: Theme.fontSizeLarge
                font.weight: Font.DemiBold
            }
            Text {
                textFormat: Text.PlainText
                Layout.fillWidth: true
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.WordWrap
                text: view.emptyBody
                color: Theme.textMuted
                font.pixelSize: Theme.fontSize
            }
        }

        // Back to the newest messages after a jump.
        RoundButton {
            objectName: "returnToPresentButton"
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            anchors.margins: 14
            visible: list.jumped && !list.atBottom
            text: "\u2193"
            onClicked: {
                list.jumped = false
                view.timeline.returnToPresent()
            }
        }
    }

    Text {
        objectName: "typingLine"
        textFormat: Text.PlainText
        Layout.fillWidth: true
        Layout.leftMargin: 8
        Layout.preferredHeight: 16
        text: { typingWatch.revision; I18n.locale; return view.timeline.typingText() }
        color: Theme.textMuted
        font.pixelSize: Theme.fontSizeSmall
        font.italic: true
        elide: Text.ElideRight
        QtObject {
            id: typingWatch
            property int revision: 0
        }
        Connections {
            target: view.timeline
            function onTypingChanged() { typingWatch.revision++ }
            function onChannelChanged() { typingWatch.revision++ }
        }
    }

    // The reaction picker of the hover action and the trays' add buttons.
    EmojiPicker {
        id: reactionPicker
        parent: view.Window.window ? view.Window.window.contentItem : view
        reactions: view.timeline.reactions
        onPicked: function(emoji) { view.timeline.reactions.toggle(reactionPicker.messageId, emoji) }
        onClosed: list.takeBackFocus()
    }

    ReactionDetailsDialog {
        id: reactionDetails
        parent: view.Window.window ? view.Window.window.contentItem : view
        reactions: view.timeline.reactions
        conversation: view.timeline.isConversation
    }

    // Confirmation before deleting.
    Dialog {
        id: deleteDialog
        objectName: "deleteConfirmDialog"
        property string messageId: ""
        function ask(id) { messageId = id; open() }
        onClosed: list.takeBackFocus()
        // The keyboard lands on Cancel: Tab reaches Delete, Escape cancels.
        focus: true
        onOpened: deleteCancel.forceActiveFocus(Qt.TabFocusReason)
        parent: view.Window.window ? view.Window.window.contentItem : view
        anchors.centerIn: parent
        modal: true
        width: 380
        background: Rectangle { color: Theme.surfaceRaised; radius: Theme.radius; border.color: Theme.border }
        contentItem: Text {
            textFormat: Text.PlainText
            text: I18n.t("chat.deleteConfirm")
            color: Theme.text
            wrapMode: Text.WordWrap
            font.pixelSize: Theme.fontSize
        }
        footer: RowLayout {
            spacing: Theme.spacing
            Item { Layout.fillWidth: true }
            ThemedButton {
                id: deleteCancel
                objectName: "deleteCancelButton"
                text: I18n.t("common.cancel")
                onClicked: deleteDialog.close()
            }
            ThemedButton {
                objectName: "deleteConfirmButton"
                Layout.rightMargin: 12
                Layout.bottomMargin: 12
                destructive: true
                text: I18n.t("common.delete")
                onClicked: {
                    view.timeline.deleteMessage(deleteDialog.messageId)
                    deleteDialog.close()
                }
            }
        }
    }

    // The report reason prompt; cancelling sends nothing.
    Dialog {
        id: reportDialog
        objectName: "reportDialog"
        property string messageId: ""
        function ask(id) { messageId = id; reasonField.text = ""; open() }
        onClosed: list.takeBackFocus()
        // The keyboard starts in the reason; Enter sends, Escape cancels.
        focus: true
        onOpened: reasonField.forceActiveFocus()
        parent: view.Window.window ? view.Window.window.contentItem : view
        anchors.centerIn: parent
        modal: true
        width: 420
        background: Rectangle { color: Theme.surfaceRaised; radius: Theme.radius; border.color: Theme.border }
        contentItem: ColumnLayout {
            spacing: Theme.spacing
            Text {
                textFormat: Text.PlainText
                Layout.fillWidth: true
                text: I18n.t("chat.reportPrompt")
                color: Theme.text
                wrapMode: Text.WordWrap
                font.pixelSize: Theme.fontSize
            }
            ThemedTextField {
                id: reasonField
                objectName: "reportReasonField"
                Layout.fillWidth: true
                Accessible.name: I18n.t("chat.reportPrompt")
                onAccepted: reportSubmit.clicked()
            }
        }
        footer: RowLayout {
            spacing: Theme.spacing
            Item { Layout.fillWidth: true }
            ThemedButton {
                objectName: "reportCancelButton"
                text: I18n.t("common.cancel")
                onClicked: reportDialog.close()
            }
            ThemedButton {
                id: reportSubmit
                objectName: "reportSubmitButton"
                Layout.rightMargin: 12
                Layout.bottomMargin: 12
                highlighted: true
                text: I18n.t("chat.action.report")
                onClicked: {
                    view.timeline.reportMessage(reportDialog.messageId, reasonField.text)
                    reportDialog.close()
                }
            }
        }
    }

    // Full-window image preview.
    Popup {
        id: imagePreview
        objectName: "imagePreview"
        property var data: ({})
        property string freshUrl: ""
        function show(d) { data = d; freshUrl = ""; open(); view.timeline.resolveImageUrl(d.messageId, d.id) }
        onClosed: list.takeBackFocus()
        focus: true
        parent: view.Window.window ? view.Window.window.contentItem : view
        x: 0
        y: 0
        width: parent ? parent.width : 0
        height: parent ? parent.height : 0
        modal: true
        closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
        background: Rectangle { color: "#d9050a14" }
        Connections {
            target: view.timeline
            function onImageUrlResolved(messageId, attachmentId, url) {
                if (imagePreview.opened && attachmentId === imagePreview.data.id)
                    imagePreview.freshUrl = url
            }
        }
        MouseArea {
            anchors.fill: parent
            onClicked: imagePreview.close()
        }
        ColumnLayout {
            anchors.centerIn: parent
            width: Math.min(parent.width - 80, 900)
            spacing: Theme.spacing
            Accessible.role: Accessible.Dialog
            Accessible.name: I18n.t("chat.imagePreviewDialogAria", { fileName: imagePreview.data.fileName || "" })
            RowLayout {
                Layout.fillWidth: true
                UserText {
                    objectName: "imagePreviewTitle"
                    Layout.fillWidth: true
                    text: (imagePreview.data.fileName || "") + "  ·  " + (imagePreview.data.sizeText || "")
                    color: Theme.text
                    elide: Text.ElideMiddle
                }
                ThemedButton {
                    objectName: "imagePreviewSave"
                    enabled: view.timeline.savingAttachmentIds.indexOf(imagePreview.data.id || "") < 0
                    text: enabled ? I18n.t(Client.isDesktopHost ? "common.save" : "common.download") : I18n.t("chat.savingFile")
                    onClicked: view.timeline.saveAttachment(imagePreview.data.messageId, imagePreview.data.id)
                }
                ThemedButton {
                    objectName: "imagePreviewClose"
                    text: I18n.t("chat.imagePreviewClose")
                    onClicked: imagePreview.close()
                }
            }
            Image {
                Layout.fillWidth: true
                Layout.preferredHeight: Math.min(view.height - 120, 640)
                fillMode: Image.PreserveAspectFit
                source: imagePreview.freshUrl || imagePreview.data.url || ""
                asynchronous: true
                MouseArea { anchors.fill: parent }
                Text {
                    textFormat: Text.PlainText
                    anchors.centerIn: parent
                    visible: parent.status !== Image.Ready
                    text: I18n.t("chat.imageLoading")
                    color: Theme.textMuted
                }
            }
        }
    }
}
