import QtQuick
import Velmora.Theme

// A small rounded label: a count, a role, a state.
Rectangle {
    property alias text: chipText.text
    property color textColor: Theme.textMuted
    implicitWidth: chipText.implicitWidth + 16
    implicitHeight: 24
    radius: 12
    color: Theme.surfaceRaised
    border.color: Theme.border
    Text {
        id: chipText
        anchors.centerIn: parent
        textFormat: Text.PlainText
        color: parent.textColor
        font.pixelSize: Theme.fontSizeSmall
        font.weight: Font.DemiBold
    }
}
