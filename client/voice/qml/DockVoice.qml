import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Velmora.Theme
import Velmora.Voice

// The user dock's voice part while the user is in voice: where (in place of the presence label),
// the microphone, deafen and leave buttons and, in a server voice channel, the screen-share button
// (the share dialog) and, while the own share is live, the one that ends it. The labels are fixed
// Turkish texts of the dock.
RowLayout {
    id: dock
    objectName: "dockVoice"
    readonly property bool inVoice: Voice.store.activeScope !== ""
    readonly property bool inChannel: Voice.store.activeScope === "channel"
    readonly property bool sharing: Voice.screenShare.isLive
    visible: inVoice
    spacing: 6

    component DockButton: Button {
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

    DockButton {
        objectName: "dockMuteButton"
        text: Voice.store.isMuted ? "Mikrofonu aç" : "Mikrofonu kapat"
        iconSource: Voice.store.isMuted ? "icons/mic-off.svg" : "icons/mic.svg"
        active: Voice.store.isMuted
        onClicked: Voice.toggleMute()
    }
    DockButton {
        objectName: "dockDeafenButton"
        text: Voice.store.isDeafened ? "Sesi aç" : "Sesi kapat"
        iconSource: Voice.store.isDeafened ? "icons/headphones-off.svg" : "icons/headphones.svg"
        active: Voice.store.isDeafened
        onClicked: Voice.toggleDeafen()
    }
    DockButton {
        objectName: "dockLeaveButton"
        text: "Ses kanalından ayrıl"
        iconSource: "icons/leave.svg"
        onClicked: Voice.leave()
    }

    // A disabled button hears no hover, so the tooltip that explains why is held by this wrapper.
    Item {
        objectName: "dockShareSlot"
        visible: dock.inChannel
        implicitWidth: shareButton.implicitWidth
        implicitHeight: shareButton.implicitHeight
        HoverHandler { id: shareHover }
        DockButton {
            id: shareButton
            objectName: "dockShareButton"
            anchors.fill: parent
            text: "Ekran paylaşımı"
            tip: dock.sharing ? "Yayın ayarlarını aç"
               : Voice.screenShare.canShare ? "Ekran paylaşımı başlat" : "Bu kanalda yayın açma iznin yok"
            iconSource: "icons/screen-share.svg"
            live: dock.sharing
            enabled: dock.sharing || Voice.screenShare.canShare
            Accessible.description: tip
            onClicked: Voice.screenShare.openDialog()
        }
        UserToolTip {
            visible: shareHover.hovered && !shareButton.enabled
            text: shareButton.tip
        }
    }
    DockButton {
        objectName: "dockStopShareButton"
        visible: dock.inChannel && dock.sharing
        text: "Yayını bitir"
        iconSource: "icons/screen-share-stop.svg"
        onClicked: Voice.screenShare.stop()
    }
}
