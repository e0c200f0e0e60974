import QtQuick
import QtQuick.Controls.Basic
import Velmora.Theme
import Velmora.Voice

// The voice badge beside the ping badge in the user dock: four bars for the quality of the voice
// connection, a Turkish tooltip saying where and how well.
Row {
    id: badge
    objectName: "voiceBadge"
    readonly property var model: Voice.voiceBadge
    readonly property int activeBars: model.activeBars
    // "neutral", "online" or "offline"
    readonly property string badgeStyle: model.style
    spacing: 2
    height: 14

    Accessible.role: Accessible.Indicator
    Accessible.name: model.tooltip

    Repeater {
        model: [5, 8, 11, 14]
        Rectangle {
            required property int index
            required property int modelData
            objectName: "voiceBadgeBar"
            readonly property bool lit: index < badge.activeBars
            anchors.bottom: parent.bottom
            width: 3
            height: modelData
            radius: 1
            color: !lit ? Theme.border
                 : badge.badgeStyle === "offline" ? Theme.danger
                 : badge.badgeStyle === "online" ? Theme.success : Theme.textMuted
        }
    }

    HoverHandler { id: hover }
    UserToolTip {
        visible: hover.hovered
        text: badge.model.tooltip
    }
}
