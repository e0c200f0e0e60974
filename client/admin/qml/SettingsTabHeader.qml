import QtQuick
import QtQuick.Layouts
import Velmora.Core
import Velmora.Theme

// The heading every settings tab starts with: a kicker, a title and a short description.
ColumnLayout {
    id: header
    property string kicker
    property string title
    property string body
    spacing: 4

    Text {
        textFormat: Text.PlainText
        text: Client.i18n.toUpper(header.kicker, "")
        color: Theme.accent
        font.pixelSize: 11
        font.letterSpacing: 1.4
        font.weight: Font.DemiBold
    }
    Text {
        Layout.fillWidth: true
        textFormat: Text.PlainText
        text: header.title
        color: Theme.text
        font.pixelSize: Theme.fontSizeTitle
        font.weight: Font.DemiBold
        wrapMode: Text.Wrap
    }
    Text {
        Layout.fillWidth: true
        textFormat: Text.PlainText
        text: header.body
        color: Theme.textMuted
        wrapMode: Text.Wrap
    }
}
