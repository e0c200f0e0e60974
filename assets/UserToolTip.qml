import QtQuick
import QtQuick.Controls.Basic

// The tooltip of our controls. The style's own tooltip (the attached ToolTip.text) reads its text
// as markup when it looks like markup, and tooltips carry names (a server's name in the dock), so
// every tooltip is this one: its text is always shown literally.
ToolTip {
    id: tip
    delay: 400
    font.pixelSize: Theme.fontSizeSmall
    contentItem: Text {
        text: tip.text
        textFormat: Text.PlainText
        font: tip.font
        wrapMode: Text.Wrap
        color: Theme.text
    }
    background: Rectangle {
        color: Theme.surfaceRaised
        border.color: Theme.border
        radius: 6
    }
}
