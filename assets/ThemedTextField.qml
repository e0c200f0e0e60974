import QtQuick
import QtQuick.Controls.Basic

// A single-line field on the dark surfaces; `invalid` marks a value that breaks its rule. Its
// placeholder is `placeholder` (always shown literally), not the style's placeholderText.
TextField {
    id: field
    property bool invalid: false
    property string placeholder: ""

    color: Theme.text
    placeholderTextColor: "#5d6f8c"
    selectionColor: Theme.accentStrong
    selectedTextColor: Theme.background
    selectByMouse: true
    Component.onCompleted: Theme.plainPlaceholder(field, () => field.placeholder)
    // A screen reader names the field by what it asks for, unless the field is labelled otherwise.
    Accessible.role: Accessible.EditableText
    Accessible.name: field.placeholder
    font.pixelSize: Theme.fontSize
    padding: 10
    background: Rectangle {
        radius: 8
        color: Theme.background
        border.width: 1
        border.color: field.invalid ? Theme.danger : field.activeFocus ? Theme.accent : Theme.border
    }
}
