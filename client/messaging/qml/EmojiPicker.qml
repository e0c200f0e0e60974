import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Velmora.Core
import Velmora.Messaging
import Velmora.Theme

// The emoji picker: recently used, the 48 Unicode emojis and the custom emojis of the scope (the
// server's, external ones marked with their server; in conversations the user's own), with a
// search over the custom names. It closes on a press outside, on Escape and after a pick.
Popup {
    id: picker
    objectName: "emojiPicker"

    property MessageReactions reactions
    property string title: I18n.t("chat.reactionPicker.title")
    property string subtitle: I18n.t("chat.reactionPicker.subtitle")
    // The message a reaction is for (empty when the composer uses the picker).
    property string messageId: ""
    signal picked(var emoji)

    // Opens beside an item of the window, kept inside the window.
    function openAt(anchor) {
        const host = parent
        const point = anchor ? anchor.mapToItem(host, 0, anchor.height + 4) : Qt.point((host.width - width) / 2, (host.height - height) / 2)
        x = Math.max(8, Math.min(point.x, host.width - width - 8))
        y = point.y + height > host.height - 8 ? Math.max(8, point.y - height - (anchor ? anchor.height + 8 : 0)) : point.y
        search.text = ""
        cursor = 0
        open()
        search.forceActiveFocus(Qt.PopupFocusReason)
        if (reactions)
            reactions.loadCustomEmojis()
    }
    function choose(emoji) {
        picked(emoji)
        close()
    }

    width: 360
    height: 420
    padding: 12
    modal: false
    focus: true
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    background: Rectangle { color: Theme.surface; border.color: Theme.border; radius: Theme.radius }

    readonly property string filter: search.text.trim().toLowerCase()
    readonly property var customList: {
        const list = reactions ? reactions.customEmojis : []
        return filter === "" ? list : list.filter(e => (e.name || "").toLowerCase().indexOf(filter) >= 0)
    }

    // The keyboard's cursor over every emoji shown, in reading order: recently used and Unicode
    // (while nothing is typed), then the server's. Typing filters, the arrows move (Up and Down
    // by a row of the section), Enter picks, Escape closes.
    // Sections: [first cell, count, columns of its grid].
    readonly property var sections: {
        const list = []
        let at = 0
        if (filter === "" && reactions) {
            list.push([at, reactions.recentEmojis.length, 8]); at += reactions.recentEmojis.length
            list.push([at, reactions.unicodeEmojis.length, 8]); at += reactions.unicodeEmojis.length
        }
        list.push([at, customList.length, 4])
        return list.filter(section => section[1] > 0)
    }
    readonly property var cells: {
        const all = []
        if (filter === "" && reactions) {
            for (const e of reactions.recentEmojis) all.push({ unicodeEmoji: e })
            for (const e of reactions.unicodeEmojis) all.push({ unicodeEmoji: e })
        }
        for (const e of customList)
            all.push({ customEmojiId: e.id, name: e.name, imageUrl: e.imageUrl })
        return all
    }
    property int cursor: 0
    onFilterChanged: cursor = 0
    // Up and Down go a row up or down inside a section, and across to the neighbouring
    // section's nearest row in the same column.
    function moveVertically(down) {
        const at = sections.findIndex(section => cursor >= section[0] && cursor < section[0] + section[1])
        if (at < 0)
            return
        const [first, count, columns] = sections[at]
        const inside = cursor - first
        const rows = Math.ceil(count / columns)
        const row = Math.floor(inside / columns)
        const column = inside % columns
        if (down && row + 1 < rows)
            cursor = first + Math.min(inside + columns, count - 1)
        else if (!down && row > 0)
            cursor = first + inside - columns
        else if (down && at + 1 < sections.length)
            cursor = sections[at + 1][0] + Math.min(column, sections[at + 1][1] - 1)
        else if (!down && at > 0) {
            const [prevFirst, prevCount, prevColumns] = sections[at - 1]
            const lastRow = Math.floor((prevCount - 1) / prevColumns) * prevColumns
            cursor = prevFirst + Math.min(lastRow + column, prevCount - 1)
        }
    }
    // Keeps the cell under the cursor in view.
    function reveal(cell) {
        const flick = scroller.contentItem
        const y = cell.mapToItem(flick.contentItem, 0, 0).y
        if (y < flick.contentY)
            flick.contentY = y
        else if (y + cell.height > flick.contentY + flick.height)
            flick.contentY = y + cell.height - flick.height
    }
    function keyPressed(event) {
        if (event.key === Qt.Key_Right) cursor = Math.min(cells.length - 1, cursor + 1)
        else if (event.key === Qt.Key_Left) cursor = Math.max(0, cursor - 1)
        else if (event.key === Qt.Key_Down) moveVertically(true)
        else if (event.key === Qt.Key_Up) moveVertically(false)
        else if (event.key === Qt.Key_Return || event.key === Qt.Key_Enter) {
            if (cursor < cells.length)
                choose(cells[cursor])
        } else
            return
        event.accepted = true
    }

    component EmojiCell: Rectangle {
        id: cell
        property string glyph: ""
        property string imageUrl: ""
        property string label: ""
        property var emoji: ({})
        // Its place in `cells`, for the keyboard cursor.
        property int cellIndex: -1
        readonly property bool current: cellIndex === picker.cursor
        onCurrentChanged: if (current && picker.opened) picker.reveal(cell)
        width: 38
        height: 38
        radius: 8
        color: cellArea.containsMouse || current ? Theme.titleButtonHover : "transparent"
        Accessible.role: Accessible.Button
        Accessible.name: label
        Accessible.focused: current
        FocusRing { shown: cell.current; inset: 0 }
        Text {
            visible: cell.imageUrl === ""
            anchors.centerIn: parent
            textFormat: Text.PlainText
            text: cell.glyph
            font.family: Theme.emojiFontFamily
            font.pixelSize: 22
        }
        Image {
            visible: cell.imageUrl !== ""
            anchors.centerIn: parent
            width: 26
            height: 26
            source: cell.imageUrl
            fillMode: Image.PreserveAspectFit
            asynchronous: true
        }
        MouseArea {
            id: cellArea
            anchors.fill: parent
            hoverEnabled: true
            cursorShape: Qt.PointingHandCursor
            onClicked: picker.choose(cell.emoji)
        }
        UserToolTip { visible: cellArea.containsMouse && cell.label !== ""; text: cell.label }
    }

    contentItem: ColumnLayout {
        spacing: 8
        RowLayout {
            Layout.fillWidth: true
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 0
                Text { textFormat: Text.PlainText; text: picker.title; color: Theme.text; font.pixelSize: Theme.fontSize; font.weight: Font.DemiBold }
                Text {
                    Layout.fillWidth: true
                    textFormat: Text.PlainText
                    text: picker.subtitle
                    color: Theme.textMuted
                    font.pixelSize: Theme.fontSizeSmall
                    wrapMode: Text.WordWrap
                }
            }
            ToolButton {
                objectName: "emojiPickerClose"
                background: Rectangle { implicitWidth: 30; implicitHeight: 30; radius: 6; color: parent.hovered ? Theme.titleButtonHover : "transparent" }
                contentItem: Text { textFormat: Text.PlainText; text: "\u2715"; color: Theme.textMuted; horizontalAlignment: Text.AlignHCenter; verticalAlignment: Text.AlignVCenter }
                text: "\u2715"
                Accessible.name: I18n.t("common.close")
                onClicked: picker.close()
            }
        }
        ThemedTextField {
            id: search
            objectName: "emojiPickerSearch"
            Layout.fillWidth: true
            placeholder: I18n.t("chat.reactionPicker.search")
            Accessible.name: I18n.t("chat.reactionPicker.search")
            Keys.onPressed: event => picker.keyPressed(event)
        }
        ScrollView {
            id: scroller
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            contentWidth: availableWidth
            Column {
                width: parent.width
                spacing: 6
                Text {
                    visible: picker.filter === "" && picker.reactions && picker.reactions.recentEmojis.length > 0
                    textFormat: Text.PlainText
                    text: I18n.t("chat.reactionPicker.recentTitle")
                    color: Theme.textMuted
                    font.pixelSize: Theme.fontSizeSmall
                    font.weight: Font.Bold
                }
                Flow {
                    objectName: "emojiPickerRecent"
                    visible: picker.filter === ""
                    width: parent.width
                    Repeater {
                        model: picker.reactions ? picker.reactions.recentEmojis : []
                        delegate: EmojiCell {
                            required property string modelData
                            required property int index
                            cellIndex: index
                            objectName: "recentEmoji_" + modelData
                            glyph: modelData
                            label: I18n.t("chat.reactionPicker.pickEmoji", { emoji: modelData })
                            emoji: ({ unicodeEmoji: modelData })
                        }
                    }
                }
                Text {
                    visible: picker.filter === ""
                    textFormat: Text.PlainText
                    text: I18n.t("chat.reactionPicker.unicodeTitle")
                    color: Theme.textMuted
                    font.pixelSize: Theme.fontSizeSmall
                    font.weight: Font.Bold
                }
                Flow {
                    objectName: "emojiPickerUnicode"
                    visible: picker.filter === ""
                    width: parent.width
                    Accessible.name: I18n.t("chat.reactionPicker.unicodeAria")
                    Repeater {
                        model: picker.reactions ? picker.reactions.unicodeEmojis : []
                        delegate: EmojiCell {
                            required property string modelData
                            required property int index
                            cellIndex: (picker.reactions ? picker.reactions.recentEmojis.length : 0) + index
                            objectName: "pickEmoji_" + modelData
                            glyph: modelData
                            label: I18n.t("chat.reactionPicker.pickEmoji", { emoji: modelData })
                            emoji: ({ unicodeEmoji: modelData })
                        }
                    }
                }
                Text {
                    textFormat: Text.PlainText
                    text: I18n.t("chat.reactionPicker.customTitle")
                    color: Theme.textMuted
                    font.pixelSize: Theme.fontSizeSmall
                    font.weight: Font.Bold
                }
                Text {
                    objectName: "emojiPickerCustomState"
                    visible: !!picker.reactions && (picker.reactions.customEmojisLoading || picker.customList.length === 0)
                    width: parent.width
                    textFormat: Text.PlainText
                    text: picker.reactions && picker.reactions.customEmojisLoading ? I18n.t("chat.reactionPicker.loading")
                                                                                 : I18n.t("chat.reactionPicker.empty")
                    color: Theme.textMuted
                    font.pixelSize: Theme.fontSizeSmall
                    wrapMode: Text.WordWrap
                }
                Flow {
                    objectName: "emojiPickerCustom"
                    width: parent.width
                    spacing: 4
                    Accessible.name: I18n.t("chat.reactionPicker.customAria")
                    Repeater {
                        model: picker.customList
                        delegate: Rectangle {
                            id: customCell
                            required property var modelData
                            required property int index
                            readonly property bool current: picker.cells.length - picker.customList.length + index === picker.cursor
                            onCurrentChanged: if (current && picker.opened) picker.reveal(customCell)
                            objectName: "pickCustomEmoji_" + modelData.name
                            width: 78
                            height: 64
                            radius: 8
                            color: customArea.containsMouse || current ? Theme.titleButtonHover : Theme.surfaceRaised
                            Accessible.role: Accessible.Button
                            Accessible.name: modelData.name
                            Accessible.focused: current
                            FocusRing { shown: customCell.current; inset: 0 }
                            Column {
                                anchors.centerIn: parent
                                width: parent.width - 6
                                spacing: 1
                                Image {
                                    anchors.horizontalCenter: parent.horizontalCenter
                                    width: 26
                                    height: 26
                                    source: customCell.modelData.imageUrl || ""
                                    fillMode: Image.PreserveAspectFit
                                    asynchronous: true
                                }
                                UserText {
                                    width: parent.width
                                    horizontalAlignment: Text.AlignHCenter
                                    text: customCell.modelData.name
                                    font.pixelSize: 11
                                }
                                UserText {
                                    visible: customCell.modelData.isExternal === true && !!customCell.modelData.sourceServerName
                                    width: parent.width
                                    horizontalAlignment: Text.AlignHCenter
                                    text: customCell.modelData.sourceServerName || ""
                                    color: Theme.textMuted
                                    font.pixelSize: 10
                                }
                            }
                            MouseArea {
                                id: customArea
                                anchors.fill: parent
                                hoverEnabled: true
                                cursorShape: Qt.PointingHandCursor
                                onClicked: picker.choose({ customEmojiId: customCell.modelData.id, name: customCell.modelData.name,
                                                           imageUrl: customCell.modelData.imageUrl })
                            }
                            UserToolTip {
                                visible: customArea.containsMouse
                                text: customCell.modelData.name + (customCell.modelData.isExternal && customCell.modelData.sourceServerName
                                                                   ? " \u2022 " + customCell.modelData.sourceServerName : "")
                            }
                        }
                    }
                }
            }
        }
    }
}
