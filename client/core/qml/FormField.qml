import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Velmora.Theme

// A labelled text field of the forms, marked when its value breaks its rule.
ColumnLayout {
    id: field

    property alias label: caption.text
    property alias text: input.text
    property string placeholder: ""
    property alias echoMode: input.echoMode
    property alias input: input
    property string hint: ""
    property bool invalid: false

    spacing: 6

    Label {
        id: caption
        textFormat: Text.PlainText
        color: Theme.textMuted
        font.pixelSize: Theme.fontSizeSmall
        font.weight: Font.DemiBold
    }
    TextField {
        id: input
        Layout.fillWidth: true
        color: Theme.text
        placeholderTextColor: "#5d6f8c"
        selectByMouse: true
        font.pixelSize: Theme.fontSize
        padding: 10
        Accessible.name: field.label
        Component.onCompleted: Theme.plainPlaceholder(input, () => field.placeholder)
        background: Rectangle {
            radius: 8
            color: Theme.background
            border.width: 1
            border.color: field.invalid ? Theme.danger : input.activeFocus ? Theme.accent : Theme.border
        }
    }
    Label {
        textFormat: Text.PlainText
        visible: field.hint.length > 0
        text: field.hint
        color: field.invalid ? Theme.danger : Theme.textMuted
        font.pixelSize: Theme.fontSizeSmall
        wrapMode: Text.Wrap
        Layout.fillWidth: true
    }
}
