import QtQuick
import QtQuick.Layouts
import Velmora.Theme
import Velmora.Voice

// The user dock's voice part while the user is in voice: where (in place of the presence label)
// and the microphone, deafen and leave buttons (the share controls are DockShare.qml, among the
// dock's action buttons). The labels are fixed Turkish texts of the dock.
RowLayout {
    id: dock
    objectName: "dockVoice"
    readonly property bool inVoice: Voice.store.activeScope !== ""
    visible: inVoice
    spacing: 6

    // The voice location, shown on the presence button's place with its voice style.
    Rectangle {
        objectName: "voiceLocation"
        readonly property bool voiceActive: dock.inVoice // the "is-voice-active" state
        Layout.preferredHeight: 30
        Layout.preferredWidth: Math.min(location.implicitWidth + 28, 220)
        radius: 15
        color: Qt.rgba(0.18, 0.83, 0.75, 0.14)
        border.color: Theme.accent
        Rectangle {
            id: dot
            anchors.left: parent.left
            anchors.leftMargin: 10
            anchors.verticalCenter: parent.verticalCenter
            width: 8; height: 8; radius: 4
            color: Voice.store.connecting ? Theme.textMuted : Theme.success
        }
        UserText {
            id: location
            objectName: "voiceLocationText"
            anchors.left: dot.right
            anchors.leftMargin: 6
            anchors.right: parent.right
            anchors.rightMargin: 10
            anchors.verticalCenter: parent.verticalCenter
            text: Voice.dockLocation
            color: Theme.accent
            font.pixelSize: Theme.fontSizeSmall
            font.weight: Font.DemiBold
        }
    }

    DockIconButton {
        objectName: "dockMuteButton"
        text: Voice.store.isMuted ? "Mikrofonu aç" : "Mikrofonu kapat"
        iconSource: Voice.store.isMuted ? "icons/mic-off.svg" : "icons/mic.svg"
        active: Voice.store.isMuted
        onClicked: Voice.toggleMute()
    }
    DockIconButton {
        objectName: "dockDeafenButton"
        text: Voice.store.isDeafened ? "Sesi aç" : "Sesi kapat"
        iconSource: Voice.store.isDeafened ? "icons/headphones-off.svg" : "icons/headphones.svg"
        active: Voice.store.isDeafened
        onClicked: Voice.toggleDeafen()
    }
    DockIconButton {
        objectName: "dockLeaveButton"
        text: "Ses kanalından ayrıl"
        iconSource: "icons/leave.svg"
        onClicked: Voice.leave()
    }
}
