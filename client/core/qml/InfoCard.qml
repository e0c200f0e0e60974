import QtQuick
import QtQuick.Layouts
import Velmora.Core
import Velmora.Theme

// The kicker / title / body cards of the page: placeholders, the loading card, the empty state.
Rectangle {
    id: card

    property string kicker: ""
    property string title: ""
    property string body: ""
    default property alias extra: extraColumn.data

    radius: 14
    color: Theme.surface
    border.color: Theme.border
    implicitHeight: column.implicitHeight + 40
    implicitWidth: 360

    ColumnLayout {
        id: column
        anchors.fill: parent
        anchors.margins: 20
        spacing: 8

        Text {
            textFormat: Text.PlainText
            visible: card.kicker.length > 0
            text: Client.i18n.toUpper(card.kicker, "")
            color: Theme.accent
            font.pixelSize: 11
            font.letterSpacing: 1.4
            font.weight: Font.DemiBold
        }
        Text {
            textFormat: Text.PlainText
            Layout.fillWidth: true
            text: card.title
            color: Theme.text
            font.pixelSize: Theme.fontSizeLarge
            font.weight: Font.DemiBold
            wrapMode: Text.Wrap
        }
        Text {
            textFormat: Text.PlainText
            Layout.fillWidth: true
            visible: card.body.length > 0
            text: card.body
            color: Theme.textMuted
            font.pixelSize: Theme.fontSize
            wrapMode: Text.Wrap
            lineHeight: 1.2
        }
        ColumnLayout {
            id: extraColumn
            Layout.fillWidth: true
            spacing: 8
        }
    }
}
