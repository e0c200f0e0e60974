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
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside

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
        spacing: 2
        Repeater {
            model: menu.entries
            delegate: ItemDelegate {
                required property var modelData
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
                    color: parent.hovered ? Theme.titleButtonHover : "transparent"
                }
                onClicked: {
                    menu.close();
                    menu.triggered(modelData.key);
                }
            }
        }
    }
}
