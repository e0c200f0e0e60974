import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Velmora.Core
import Velmora.Theme
import Velmora.Voice

// The watching view in the centre: who is live and where, the shared picture (or a waiting card
// until the first picture arrives), the share's controls and a hint about its audio. The centre
// loads it over the channel content; it shows itself only while a share of the joined channel is
// watched. Fullscreen lifts the view onto the whole application page (Escape or double-click on
// the picture brings it back).
Item {
    id: view
    objectName: "screenShareView"

    readonly property var share: Voice.screenShare
    // What the centre reads to know the view covers the channel content.
    readonly property bool covering: share.watching
    readonly property var watched: share.watched || ({})
    readonly property bool own: watched.isLocal === true
    property bool fullscreen: false

    visible: covering
    onCoveringChanged: if (!covering) fullscreen = false

    // The page the view covers when fullscreen: the signed-in page, else the window.
    function fullscreenHost() {
        for (let item = view.parent; item; item = item.parent)
            if (item.objectName === "applicationPage")
                return item;
        return view.Window.contentItem;
    }

    component Chip: Rectangle {
        property alias text: label.text
        property bool live: false
        radius: 11
        implicitHeight: 24
        implicitWidth: label.implicitWidth + 20
        color: live ? Qt.rgba(0.97, 0.44, 0.44, 0.16) : Theme.surfaceRaised
        border.color: live ? Theme.danger : Theme.border
        Accessible.role: Accessible.StaticText
        Accessible.name: text
        Text {
            id: label
            textFormat: Text.PlainText
            anchors.centerIn: parent
            color: parent.live ? Theme.danger : Theme.textMuted
            font.pixelSize: Theme.fontSizeSmall
            font.weight: Font.DemiBold
        }
    }

    Rectangle {
        id: frame
        objectName: "screenShareFrame"
        anchors.fill: parent
        color: Theme.surface
        radius: view.fullscreen ? 0 : Theme.radius
        border.color: Theme.border
        // In fullscreen the frame sits on the page above its columns and rail, below its dialogs.
        states: State {
            name: "focused"
            when: view.fullscreen
            ParentChange { target: frame; parent: view.fullscreenHost() }
            PropertyChanges { target: frame; z: 30 }
        }
        // Presses on the frame do not reach the content it covers.
        MouseArea { anchors.fill: parent; acceptedButtons: Qt.AllButtons }

        Shortcut {
            sequence: "Esc"
            enabled: view.fullscreen && !view.share.dialogOpen && !view.share.pickerOpen
            onActivated: view.fullscreen = false
        }

        ColumnLayout {
            anchors.fill: parent
            anchors.margins: 20
            spacing: 14

            // Header: who is live and where, the chips below; the view's actions on the right.
            RowLayout {
                Layout.fillWidth: true
                spacing: 10
                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 4
                    Text {
                        textFormat: Text.PlainText
                        text: I18n.upper("voice.screenShareView.liveKicker")
                        color: Theme.accent
                        font.pixelSize: 11
                        font.letterSpacing: 1.4
                        font.weight: Font.DemiBold
                    }
                    // The sharer's name came from the service.
                    UserText {
                        objectName: "screenShareTitle"
                        Layout.fillWidth: true
                        text: view.own ? I18n.t("voice.screenShareView.localTitle")
                                       : I18n.t("voice.screenShareView.remoteTitle", { name: view.watched.displayName || "" })
                        font.pixelSize: Theme.fontSizeTitle
                        font.weight: Font.DemiBold
                    }
                    UserText {
                        objectName: "screenShareSubtitle"
                        Layout.fillWidth: true
                        text: (view.watched.surfaceLabel || "") + " · " + view.share.channelName
                        color: Theme.textMuted
                    }
                    Flow {
                        Layout.fillWidth: true
                        Layout.topMargin: 4
                        spacing: 8
                        Chip {
                            objectName: "screenSharePeople"
                            text: I18n.t("voice.screenShareView.peopleChip", { count: view.share.peopleCount })
                        }
                        Chip {
                            objectName: "screenShareLiveChip"
                            live: true
                            text: I18n.t("voice.screenShareView.liveChip")
                        }
                    }
                }
                ThemedButton {
                    objectName: "screenShareFullscreen"
                    Layout.alignment: Qt.AlignTop
                    // "is-focused" while fullscreen.
                    state: view.fullscreen ? "focused" : ""
                    checked: view.fullscreen
                    text: I18n.t(view.fullscreen ? "voice.screenShareView.fullscreenOff" : "voice.screenShareView.fullscreenOn")
                    Accessible.name: text
                    onClicked: view.fullscreen = !view.fullscreen
                }
                ThemedButton {
                    objectName: "screenShareReturnChat"
                    Layout.alignment: Qt.AlignTop
                    visible: !view.own
                    text: I18n.t("voice.screenShareView.returnChat")
                    Accessible.name: text
                    onClicked: view.share.stopWatching()
                }
            }

            // Stage: the picture, letterboxed, or the waiting card until it arrives.
            Rectangle {
                objectName: "screenShareStage"
                Layout.fillWidth: true
                Layout.fillHeight: true
                radius: 12
                color: "#05080f"
                border.color: Theme.border
                clip: true

                VideoFrameItem {
                    id: video
                    objectName: "screenShareVideo"
                    anchors.fill: parent
                    anchors.margins: 1
                    source: view.share.watchedFrames
                    visible: hasFrame
                }
                InfoCard {
                    objectName: "screenShareWaiting"
                    visible: !view.share.watchedFrames || !video.hasFrame
                    anchors.centerIn: parent
                    width: Math.min(parent.width - 40, 440)
                    kicker: I18n.t("voice.screenShareView.waitingKicker")
                    title: I18n.t("voice.screenShareView.waitingTitle")
                    body: I18n.t("voice.screenShareView.waitingBody")
                }
                MouseArea {
                    objectName: "screenShareVideoArea"
                    anchors.fill: parent
                    onDoubleClicked: view.fullscreen = !view.fullscreen
                }
            }

            // Controls and the hint.
            RowLayout {
                Layout.fillWidth: true
                spacing: 8
                ThemedButton {
                    objectName: "screenShareSettings"
                    visible: view.own
                    text: I18n.t("voice.screenShareView.settings")
                    Accessible.name: text
                    onClicked: view.share.openDialog()
                }
                ThemedButton {
                    objectName: "screenShareStop"
                    visible: view.own
                    destructive: true
                    text: I18n.t("voice.screenShareView.stop")
                    Accessible.name: text
                    onClicked: view.share.stop()
                }
                ThemedButton {
                    objectName: "screenShareLeaveStream"
                    visible: !view.own
                    text: I18n.t("voice.screenShareView.leaveStream")
                    Accessible.name: text
                    onClicked: view.share.stopWatching()
                }
                ThemedButton {
                    objectName: "screenShareLeaveChannel"
                    text: I18n.t("voice.screenShareView.leaveChannel")
                    Accessible.name: text
                    onClicked: Voice.leaveFromStage()
                }
                // About the share's sound: for another user's share only when it carries audio.
                Text {
                    objectName: "screenShareHint"
                    visible: view.own || view.watched.hasAudio === true
                    Layout.fillWidth: true
                    Layout.leftMargin: 8
                    textFormat: Text.PlainText
                    text: I18n.t(view.own ? "voice.screenShareView.localControlsHint"
                                 : view.share.watchedAudioMuted ? "voice.screenShareView.remoteAudioMuted"
                                 : "voice.screenShareView.remoteAudioPlaying")
                    color: Theme.textMuted
                    font.pixelSize: Theme.fontSizeSmall
                    wrapMode: Text.Wrap
                    horizontalAlignment: Text.AlignRight
                }
            }
        }
    }
}
