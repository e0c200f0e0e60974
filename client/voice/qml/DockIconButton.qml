import QtQuick
import QtQuick.Controls.Basic
import Velmora.Theme

// A square icon button of the user dock's voice and share parts, with its label as tooltip.
Button {
    id: control
    property url iconSource
    property bool active: false // drawn in the warning colour (muted, deafened)
    property bool live: false // drawn in the accent colour (the own share is live)
    property string tip: text
    implicitWidth: 34
    implicitHeight: 34
    hoverEnabled: true
    Accessible.name: text
    UserToolTip {
        visible: control.hovered
        text: control.tip
    }
    contentItem: Item {
        Image {
            anchors.centerIn: parent
            source: control.iconSource
            sourceSize: Qt.size(18, 18)
            opacity: control.enabled ? 1 : 0.4
        }
    }
    background: Rectangle {
        radius: 9
        color: control.active ? Qt.rgba(0.97, 0.44, 0.44, 0.16)
             : control.live ? Qt.rgba(0.18, 0.83, 0.75, 0.16)
             : control.down ? Theme.border : control.hovered ? Theme.titleButtonHover : Theme.surfaceRaised
        border.color: control.visualFocus || control.live ? Theme.accent : control.active ? Theme.danger : Theme.border
    }
}
