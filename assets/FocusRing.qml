import QtQuick

// The keyboard focus mark: an accent outline drawn just outside its parent. `shown` is bound by
// the owner: a control's visualFocus (focus that came from the keyboard), or activeFocus for items
// that only take focus from the keyboard (rows and buttons without a click focus).
Rectangle {
    property bool shown: false
    property real inset: -2

    objectName: "focusRing"
    anchors.fill: parent
    anchors.margins: inset
    radius: parent && parent.radius !== undefined ? parent.radius - inset : 6
    color: "transparent"
    border.width: 2
    border.color: Theme.accent
    visible: shown
    z: 100
}
