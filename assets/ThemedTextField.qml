import QtQuick
import QtQuick.Controls.Basic

// A single-line field on the dark surfaces; `invalid` marks a value that breaks its rule.
TextField {
    id: field
    property bool invalid: false

    color: Theme.text
    placeholderTextColor: "#5d6f8c"
    selectionColor: Theme.accentStrong
    selectedTextColor: Theme.background
    selectByMouse: true
    font.pixelSize: Theme.fontSize
    padding: 10
    background: Rectangle {
        radius: 8
        color: Theme.background
        border.width: 1
        border.color: field.invalid ? Theme.danger : field.activeFocus ? Theme.accent : Theme.border
    }
}
