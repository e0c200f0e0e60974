import QtQuick
import QtQuick.Controls.Basic
import Velmora.Theme

// A small menu of entries [{key, text, enabled, danger}]. Entries the user may not use are left
// out of the list by the caller; disabled ones are shown greyed. It closes on Escape, on a press
// elsewhere and when the window loses focus or is resized.
Popup {
    id: menu

    property var entries: []
    signal triggered(string key)

    padding: 6
    modal: false
    focus: true
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside

    // The keyboard starts on the first entry it can use; arrows move, Enter or Space chooses.
    // Closing gives the focus back to what had it (the menu's button).
    property Item focusBefore: null
    onAboutToShow: focusBefore = parent && parent.Window.window ? parent.Window.window.activeFocusItem : null
    onOpened: moveFocus(-1, 1)
    onClosed: {
        if (focusBefore && focusBefore.visible)
            focusBefore.forceActiveFocus(Qt.PopupFocusReason);
        focusBefore = null;
    }
    function moveFocus(from, step) {
        const items = [];
        for (let c = 0; c < entryColumn.children.length; ++c)
            if (entryColumn.children[c].objectName.startsWith("menuEntry_"))
                items.push(entryColumn.children[c]);
        for (let i = 1; i <= items.length; ++i) {
            const next = items[((from + step * i) % items.length + items.length) % items.length];
            if (next && next.enabled) {
                next.forceActiveFocus(Qt.TabFocusReason);
                return;
            }
        }
    }

    // Opens at a point of `item`, its left edge at most windowWidth - clampRight and its top at
    // most windowHeight - clampBottom.
    function openAt(item, px, py, clampRight, clampBottom) {
        const win = item.Window.window;
        const p = item.mapToItem(null, px, py);
        const x = Math.max(0, Math.min(p.x, win ? win.width - clampRight : p.x));
        const y = Math.max(0, Math.min(p.y, win ? win.height - clampBottom : p.y));
        const local = parent.mapFromItem(null, x, y);
        menu.x = local.x;
        menu.y = local.y;
        open();
    }

    Connections {
        target: menu.parent ? menu.parent.Window.window : null
        function onActiveChanged() { if (!menu.parent.Window.window.active) menu.close(); }
        function onWidthChanged() { menu.close(); }
        function onHeightChanged() { menu.close(); }
    }

    background: Rectangle {
        color: Theme.surfaceRaised
        border.color: Theme.border
        radius: Theme.radius
    }

    contentItem: Column {
        id: entryColumn
        spacing: 2
        Accessible.role: Accessible.PopupMenu
        Repeater {
            model: menu.entries
            delegate: ItemDelegate {
                id: entry
                required property var modelData
                required property int index
                Accessible.role: Accessible.MenuItem
                Accessible.name: modelData.text
                Keys.onUpPressed: menu.moveFocus(index, -1)
                Keys.onDownPressed: menu.moveFocus(index, 1)
                Keys.onReturnPressed: clicked()
                Keys.onEnterPressed: clicked()
                objectName: "menuEntry_" + modelData.key
                width: 196
                height: 34
                enabled: modelData.enabled !== false
                text: modelData.text
                contentItem: Text {
                    textFormat: Text.PlainText
                    text: parent.text
                    color: !parent.enabled ? Theme.textMuted : (modelData.danger ? Theme.danger : Theme.text)
                    font.pixelSize: Theme.fontSize
                    verticalAlignment: Text.AlignVCenter
                    elide: Text.ElideRight
                }
                background: Rectangle {
                    radius: 6
                    color: parent.hovered || parent.visualFocus ? Theme.titleButtonHover : "transparent"
                    border.width: parent.visualFocus ? 2 : 0
                    border.color: Theme.accent
                }
                onClicked: {
                    menu.close();
                    menu.triggered(modelData.key);
                }
            }
        }
    }
}
