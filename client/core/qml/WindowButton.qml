import QtQuick
import QtQuick.Controls.Basic
import Velmora.Theme

// One of the title bar's window buttons; the glyph is drawn, the label is for assistive technology.
AbstractButton {
    id: button

    property string glyph: "minimize"  // minimize | maximize | restore | close
    property color hoverColor: Theme.titleButtonHover

    implicitWidth: 46
    implicitHeight: Theme.titleBarHeight
    focusPolicy: Qt.NoFocus
    Accessible.role: Accessible.Button
    Accessible.name: text

    background: Rectangle {
        color: button.hovered ? button.hoverColor : "transparent"
    }

    contentItem: Item {
        Rectangle { // minimise: one line
            visible: button.glyph === "minimize"
            anchors.centerIn: parent
            width: 10; height: 1
            color: Theme.text
        }
        Rectangle { // maximise: one square, restore: two offset squares
            visible: button.glyph === "maximize" || button.glyph === "restore"
            anchors.centerIn: parent
            anchors.horizontalCenterOffset: button.glyph === "restore" ? -1 : 0
            anchors.verticalCenterOffset: button.glyph === "restore" ? 1 : 0
            width: button.glyph === "restore" ? 8 : 10
            height: width
            color: "transparent"
            border.color: Theme.text
            border.width: 1
        }
        Rectangle {
            visible: button.glyph === "restore"
            x: parent.width / 2 - 2; y: parent.height / 2 - 6
            width: 8; height: 8
            color: "transparent"
            border.color: Theme.text
            border.width: 1
            z: -1
        }
        Repeater { // close: a cross
            model: button.glyph === "close" ? [45, -45] : []
            Rectangle {
                required property int modelData
                anchors.centerIn: parent
                width: 13; height: 1
                rotation: modelData
                color: Theme.text
                antialiasing: true
            }
        }
    }
}
