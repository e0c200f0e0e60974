import QtQuick
import QtQuick.Controls.Basic
import Velmora.Theme

Button {
    id: button
    implicitHeight: 42
    font.pixelSize: Theme.fontSize
    font.weight: Font.DemiBold
    Keys.onReturnPressed: clicked()
    Keys.onEnterPressed: clicked()
    contentItem: Text {
        textFormat: Text.PlainText
        text: button.text
        font: button.font
        color: button.enabled ? Theme.background : Theme.textMuted
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
    }
    background: Rectangle {
        radius: 8
        color: !button.enabled ? Theme.surfaceRaised : button.down ? Theme.accentStrong : Theme.accent
        // The fill is the accent already: the focus mark is a light outline inside it.
        border.width: button.visualFocus ? 2 : 0
        border.color: Theme.text
    }
}
