import QtQuick
import QtQuick.Controls.Basic
import Velmora.Core
import Velmora.Messaging
import Velmora.Theme

// The reactions under one message: a pill per emoji with its count (the user's own marked), who
// reacted shown on hover, a small button for the details, and the add button. A pill toggles the
// user's own reaction; without the right to react the pills stay but do nothing.
Flow {
    id: tray
    objectName: "reactionTray_" + messageId

    required property string messageId
    required property var entries
    property MessageReactions reactions
    property bool deleted: false
    property bool conversation: false
    // The row is under the keyboard (or the pointer): the pills and the add button take Tab,
    // Enter or Space presses them, D on a pill opens its details.
    property bool keyboardReachable: false

    // Asks for the picker beside the given item, and for the details of an entry.
    signal pickerRequested(Item anchor)
    signal detailsRequested(var entry)

    readonly property var visibleEntries: (entries || []).filter(e => e && e.count > 0)
    readonly property bool canReact: !!reactions && reactions.canReact
    // Under a channel message the add button needs entries (the hover action opens the picker
    // otherwise); under a conversation message it shows whenever the user may react.
    readonly property bool showsAdd: canReact && (conversation || visibleEntries.length > 0)
    visible: !deleted && (canReact && conversation || visibleEntries.length > 0)
    spacing: 4

    // Who reacted with an emoji, loaded once per hover through the details call.
    property string hoverKey: ""
    property string hoverNames: ""
    Connections {
        target: tray.reactions
        function onDetailsLoaded(messageId, key, list, error) {
            if (messageId !== tray.messageId || key !== tray.hoverKey)
                return
            const names = []
            for (const entry of list)
                for (const user of (entry.users || []))
                    names.push(user.displayName)
            tray.hoverNames = error !== "" ? error : names.join(", ")
        }
    }

    Repeater {
        model: tray.visibleEntries
        delegate: Rectangle {
            id: pill
            required property var modelData
            readonly property bool mine: modelData.reactedByCurrentUser === true
            readonly property bool custom: modelData.kind === "custom" && !!modelData.customEmoji
            readonly property string name: tray.reactions ? tray.reactions.entryName(modelData) : ""
            readonly property bool pending: !!tray.reactions && tray.reactions.pendingKeys.indexOf(tray.messageId + "|" + modelData.key) >= 0
            objectName: "reactionPill_" + tray.messageId + "_" + modelData.key
            // "is-current-user"
            state: mine ? "currentUser" : ""
            states: [State { name: "currentUser" }]
            width: pillRow.implicitWidth + 12
            height: 26
            radius: 13
            color: mine ? "#134e4a" : (pillArea.containsMouse ? Theme.titleButtonHover : Theme.surfaceRaised)
            border.color: mine ? Theme.accent : Theme.border
            opacity: pending ? 0.6 : 1
            Accessible.role: Accessible.Button
            Accessible.name: pill.name + " ile tepki verildi, " + modelData.count + " kişi"
            activeFocusOnTab: tray.keyboardReachable
            Keys.onPressed: event => {
                if (event.key === Qt.Key_Return || event.key === Qt.Key_Enter || event.key === Qt.Key_Space) {
                    if (tray.canReact && !pill.pending)
                        tray.reactions.toggle(tray.messageId, pill.modelData)
                    event.accepted = true
                } else if (event.key === Qt.Key_D) {
                    tray.detailsRequested(pill.modelData)
                    event.accepted = true
                }
            }
            FocusRing { shown: pill.activeFocus }
            // Focus that left the list is not handed back here when the list takes it again.
            readonly property bool keepsFocus: tray.keyboardReachable
            onActiveFocusChanged: {
                const self = pill
                if (!activeFocus)
                    Qt.callLater(function() { if (self && !self.activeFocus && !self.keepsFocus) self.focus = false })
            }

            // Under the row, so the details button inside it takes its own clicks.
            MouseArea {
                id: pillArea
                anchors.fill: parent
                hoverEnabled: true
                enabled: true
                cursorShape: tray.canReact ? Qt.PointingHandCursor : Qt.ArrowCursor
                onClicked: if (tray.canReact && !pill.pending) tray.reactions.toggle(tray.messageId, pill.modelData)
                onContainsMouseChanged: {
                    if (containsMouse) {
                        tray.hoverKey = pill.modelData.key
                        tray.hoverNames = ""
                        hoverTimer.restart()
                    } else {
                        hoverTimer.stop()
                    }
                }
                Timer {
                    id: hoverTimer
                    interval: 350
                    onTriggered: tray.reactions.loadDetails(tray.messageId, pill.modelData)
                }
            }
            Row {
                id: pillRow
                anchors.verticalCenter: parent.verticalCenter
                x: 6
                spacing: 4
                Image {
                    visible: pill.custom
                    width: 18
                    height: 18
                    anchors.verticalCenter: parent.verticalCenter
                    source: pill.custom ? (pill.modelData.customEmoji.imageUrl || "") : ""
                    fillMode: Image.PreserveAspectFit
                    asynchronous: true
                }
                Text {
                    visible: !pill.custom
                    anchors.verticalCenter: parent.verticalCenter
                    textFormat: Text.PlainText
                    text: pill.modelData.unicodeEmoji || ""
                    font.family: Theme.emojiFontFamily
                    font.pixelSize: 15
                }
                Text {
                    objectName: "reactionCount_" + tray.messageId + "_" + pill.modelData.key
                    anchors.verticalCenter: parent.verticalCenter
                    textFormat: Text.PlainText
                    text: pill.modelData.count
                    color: pill.mine ? Theme.accent : Theme.text
                    font.pixelSize: Theme.fontSizeSmall
                    font.weight: Font.DemiBold
                }
                // Details: who reacted, with the removal actions.
                Text {
                    objectName: "reactionDetails_" + tray.messageId + "_" + pill.modelData.key
                    anchors.verticalCenter: parent.verticalCenter
                    textFormat: Text.PlainText
                    text: "\u22EF"
                    color: detailsArea.containsMouse ? Theme.text : Theme.textMuted
                    font.pixelSize: Theme.fontSizeSmall
                    Accessible.role: Accessible.Button
                    Accessible.name: pill.name + " tepkisini görüntüle"
                    MouseArea {
                        id: detailsArea
                        anchors.fill: parent
                        anchors.margins: -4
                        hoverEnabled: true
                        z: 2
                        cursorShape: Qt.PointingHandCursor
                        onClicked: tray.detailsRequested(pill.modelData)
                    }
                    UserToolTip { visible: detailsArea.containsMouse; text: "Kimler tepki verdi" }
                }
            }

            UserToolTip {
                objectName: "reactionHover_" + tray.messageId + "_" + pill.modelData.key
                visible: pillArea.containsMouse && !detailsArea.containsMouse
                text: pill.name + (tray.hoverKey === pill.modelData.key && tray.hoverNames !== "" ? "\n" + tray.hoverNames : "")
            }
        }
    }

    // "Tepki ekle"
    Rectangle {
        id: addButton
        objectName: "reactionAdd_" + tray.messageId
        visible: tray.showsAdd
        width: 34
        height: 26
        radius: 13
        color: addArea.containsMouse ? Theme.titleButtonHover : Theme.surfaceRaised
        border.color: Theme.border
        Accessible.role: Accessible.Button
        Accessible.name: "Tepki ekle"
        activeFocusOnTab: tray.keyboardReachable
        Keys.onPressed: event => {
            if (event.key === Qt.Key_Return || event.key === Qt.Key_Enter || event.key === Qt.Key_Space) {
                tray.pickerRequested(addButton)
                event.accepted = true
            }
        }
        FocusRing { shown: addButton.activeFocus }
        readonly property bool keepsFocus: tray.keyboardReachable
        onActiveFocusChanged: {
            const self = addButton
            if (!activeFocus)
                Qt.callLater(function() { if (self && !self.activeFocus && !self.keepsFocus) self.focus = false })
        }
        Text {
            anchors.centerIn: parent
            textFormat: Text.PlainText
            text: "\u263A+"
            color: Theme.textMuted
            font.pixelSize: Theme.fontSizeSmall
        }
        MouseArea {
            id: addArea
            anchors.fill: parent
            hoverEnabled: true
            cursorShape: Qt.PointingHandCursor
            onClicked: tray.pickerRequested(addButton)
        }
        UserToolTip { visible: addArea.containsMouse; text: "Tepki ekle" }
    }
}
