import QtQuick
import QtQuick.Controls.Basic
import Velmora.Core
import Velmora.Theme

// Four bars (5, 8, 11 and 14 px) for the hub's round trip; for the user dock.
Row {
    id: badge
    objectName: "pingBadge"
    readonly property var model: Client.connection.pingBadge
    spacing: 2
    height: 14

    Repeater {
        model: [5, 8, 11, 14]
        Rectangle {
            required property int index
            required property int modelData
            anchors.bottom: parent.bottom
            width: 3
            height: modelData
            radius: 1
            color: badge.model.offline ? Theme.danger
                 : index < badge.model.activeBars ? Theme.accent : Theme.border
        }
    }

    HoverHandler { id: hover }
    UserToolTip {
        visible: hover.hovered
        text: badge.model.tooltip
    }
}
