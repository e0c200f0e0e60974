import QtQuick
import QtQuick.Layouts
import Velmora.Theme

// A section heading inside a settings tab: a title, a short description and, on the right, an
// optional chip.
RowLayout {
    id: section
    property string title
    property string body
    property string chip
    property string chipName: ""
    Layout.fillWidth: true
    spacing: 12

    ColumnLayout {
        Layout.fillWidth: true
        spacing: 2
        Text { textFormat: Text.PlainText; text: section.title; color: Theme.text; font.weight: Font.DemiBold }
        Text {
            Layout.fillWidth: true
            textFormat: Text.PlainText
            text: section.body
            color: Theme.textMuted
            wrapMode: Text.Wrap
        }
    }
    SettingsChip {
        objectName: section.chipName
        visible: section.chip !== ""
        text: section.chip
    }
}
