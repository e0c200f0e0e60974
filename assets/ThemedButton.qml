import QtQuick
import QtQuick.Controls.Basic

// The dialogs' button: a quiet outlined button; `highlighted` makes it the accent-filled main action
// and `destructive` paints it in the danger colour.
Button {
    id: button
    property bool destructive: false

    implicitHeight: 36
    leftPadding: 16
    rightPadding: 16
    font.pixelSize: Theme.fontSize
    font.weight: Font.DemiBold
    hoverEnabled: true
    // Enter presses it too, as Space does.
    Keys.onReturnPressed: clicked()
    Keys.onEnterPressed: clicked()

    readonly property color fill: destructive ? Theme.danger : Theme.accent
    readonly property bool filled: highlighted || destructive

    contentItem: Text {
        textFormat: Text.PlainText
        text: button.text
        font: button.font
        elide: Text.ElideRight
        color: !button.enabled ? Theme.textMuted : button.filled ? Theme.background : Theme.text
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
    }
    background: Rectangle {
        radius: 8
        color: !button.enabled ? Theme.surfaceRaised
             : button.filled ? (button.down ? Qt.darker(button.fill, 1.15) : button.hovered ? Qt.lighter(button.fill, 1.08) : button.fill)
             : (button.down ? Theme.border : button.hovered ? Theme.titleButtonHover : Theme.surfaceRaised)
        border.width: button.filled ? 0 : 1
        border.color: button.visualFocus ? Theme.accent : Theme.border
    }
}
