import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Velmora.Core
import Velmora.Theme
import Velmora.Voice

// The screen-share settings dialog: where the user is connected and whether sharing is allowed,
// what the own share shows, the quality (resolution, frame rate, system audio) and the start,
// change-source and end actions. It is open while the controller says so; Escape and Close ask the
// controller to close it.
Popup {
    id: dialog
    objectName: "screenShareDialog"

    readonly property var share: Voice.screenShare
    readonly property bool live: share.isLive
    readonly property bool starting: share.starting
    readonly property bool hasChannel: share.channelName !== ""
    // Start needs a joined voice channel, display capture, the grant, and no start running.
    readonly property bool canStart: share.inChannel && share.supported && share.canShare && !share.starting

    visible: share.dialogOpen
    // Escape closes the popup itself; the controller hears of it here.
    onClosed: if (dialog.share.dialogOpen) dialog.share.closeDialog()

    anchors.centerIn: parent
    width: Math.min(parent ? parent.width - 48 : 640, 640)
    height: Math.min(parent ? parent.height - 48 : 720, implicitHeight)
    modal: true
    dim: true
    focus: true
    padding: 0
    closePolicy: Popup.CloseOnEscape

    background: Rectangle {
        color: Theme.surface
        radius: Theme.radius + 4
        border.color: Theme.border
    }

    component SectionTitle: Text {
        textFormat: Text.PlainText
        Layout.fillWidth: true
        color: Theme.text
        font.pixelSize: Theme.fontSize
        font.weight: Font.DemiBold
        wrapMode: Text.Wrap
    }
    component Line: Text {
        textFormat: Text.PlainText
        Layout.fillWidth: true
        color: Theme.textMuted
        font.pixelSize: Theme.fontSizeSmall
        wrapMode: Text.Wrap
        lineHeight: 1.15
    }

    // One quality choice: its label over its note, outlined in the accent colour when current.
    component Choice: Button {
        id: choice
        property string note
        property bool current: false
        Layout.fillWidth: true
        implicitHeight: 58
        hoverEnabled: true
        checkable: false
        Accessible.role: Accessible.RadioButton
        Accessible.checked: current
        Accessible.name: text + ", " + note
        Keys.onReturnPressed: clicked()
        Keys.onEnterPressed: clicked()
        contentItem: ColumnLayout {
            spacing: 2
            Text {
                textFormat: Text.PlainText
                Layout.fillWidth: true
                text: choice.text
                color: choice.current ? Theme.accent : Theme.text
                font.pixelSize: Theme.fontSize
                font.weight: Font.DemiBold
                elide: Text.ElideRight
            }
            Text {
                textFormat: Text.PlainText
                Layout.fillWidth: true
                text: choice.note
                color: Theme.textMuted
                font.pixelSize: Theme.fontSizeSmall
                elide: Text.ElideRight
            }
        }
        background: Rectangle {
            radius: 10
            color: choice.current ? Qt.rgba(0.18, 0.83, 0.75, 0.12)
                 : choice.down ? Theme.border : choice.hovered ? Theme.titleButtonHover : Theme.surfaceRaised
            border.width: choice.current ? 2 : 1
            border.color: choice.current ? Theme.accent : Theme.border
            FocusRing { shown: choice.visualFocus; inset: -3 }
        }
    }

    contentItem: ScrollView {
        id: scroller
        implicitHeight: body.implicitHeight + 48
        contentWidth: availableWidth
        clip: true

        Item {
            width: scroller.availableWidth
            implicitHeight: body.implicitHeight + 48

            ColumnLayout {
                id: body
                width: parent.width - 48
                x: 24
                y: 24
                spacing: 16

                // Header
                RowLayout {
                    Layout.fillWidth: true
                    spacing: 12
                    ColumnLayout {
                        Layout.fillWidth: true
                        spacing: 4
                        Text {
                            textFormat: Text.PlainText
                            text: I18n.upper("screenShare.modal.kicker")
                            color: Theme.accent
                            font.pixelSize: 11
                            font.letterSpacing: 1.4
                            font.weight: Font.DemiBold
                        }
                        Text {
                            textFormat: Text.PlainText
                            Layout.fillWidth: true
                            text: I18n.t("screenShare.modal.title")
                            color: Theme.text
                            font.pixelSize: Theme.fontSizeTitle
                            font.weight: Font.DemiBold
                            wrapMode: Text.Wrap
                        }
                        Line {
                            text: I18n.t("screenShare.modal.body")
                            font.pixelSize: Theme.fontSize
                        }
                    }
                }

                // Status: the connected channel, the permission note and the live chip.
                Rectangle {
                    objectName: "screenShareStatus"
                    Layout.fillWidth: true
                    implicitHeight: statusColumn.implicitHeight + 28
                    radius: 12
                    color: Theme.background
                    border.color: Theme.border
                    ColumnLayout {
                        id: statusColumn
                        anchors.fill: parent
                        anchors.margins: 14
                        spacing: 6
                        RowLayout {
                            Layout.fillWidth: true
                            SectionTitle {
                                text: I18n.t("screenShare.modal.statusTitle")
                            }
                            Rectangle {
                                id: statusChip
                                objectName: "screenShareStatusChip"
                                // The own share exists: the "is-live" state.
                                state: dialog.live ? "live" : ""
                                implicitHeight: 22
                                implicitWidth: chipText.implicitWidth + 18
                                radius: 11
                                color: dialog.live ? Qt.rgba(0.97, 0.44, 0.44, 0.16) : Theme.surfaceRaised
                                border.color: dialog.live ? Theme.danger : Theme.border
                                Text {
                                    id: chipText
                                    objectName: "screenShareStatusChipText"
                                    anchors.centerIn: parent
                                    textFormat: Text.PlainText
                                    text: I18n.t(dialog.live ? "screenShare.modal.statusLive" : "screenShare.modal.statusReady")
                                    color: dialog.live ? Theme.danger : Theme.textMuted
                                    font.pixelSize: Theme.fontSizeSmall
                                    font.weight: Font.DemiBold
                                }
                            }
                        }
                        // The channel's name came from the service.
                        UserText {
                            objectName: "screenShareChannelLine"
                            Layout.fillWidth: true
                            text: dialog.hasChannel ? I18n.t("screenShare.modal.connectedTo", { name: dialog.share.channelName })
                                                    : I18n.t("screenShare.modal.noChannel")
                            color: dialog.hasChannel ? Theme.text : Theme.textMuted
                            font.pixelSize: Theme.fontSizeSmall
                            wrapMode: Text.Wrap
                            elide: Text.ElideNone
                        }
                        Line {
                            objectName: "screenShareNoPermission"
                            visible: dialog.hasChannel && !dialog.share.canShare
                            text: I18n.t("screenShare.modal.noPermission")
                            color: Theme.danger
                        }
                    }
                }

                // Status card: what is shown now and how it is sent.
                Rectangle {
                    objectName: "screenShareStatusCard"
                    Layout.fillWidth: true
                    implicitHeight: cardColumn.implicitHeight + 28
                    radius: 12
                    color: Theme.surfaceRaised
                    border.color: dialog.live ? Theme.accent : Theme.border
                    ColumnLayout {
                        id: cardColumn
                        anchors.fill: parent
                        anchors.margins: 14
                        spacing: 4
                        SectionTitle {
                            objectName: "screenShareStreamLabel"
                            text: dialog.live ? dialog.share.ownLabel : I18n.t("screenShare.modal.streamOff")
                        }
                        Line {
                            objectName: "screenShareStreamLine"
                            text: dialog.live ? I18n.t("screenShare.modal.streamVisible", { value: dialog.share.ownSurfaceLabel })
                                : dialog.share.inChannel ? I18n.t("screenShare.modal.streamSwitchesView")
                                : I18n.t("screenShare.modal.streamVoiceOnly")
                        }
                        Line {
                            objectName: "screenShareProfileLine"
                            text: I18n.t("screenShare.modal.selectedProfile",
                                         { value: dialog.share.resolution + " • " + dialog.share.frameRate + " FPS" })
                        }
                        Line {
                            objectName: "screenShareAudioLine"
                            text: I18n.t(dialog.live ? (dialog.share.ownHasAudio ? "screenShare.modal.audioLiveActive"
                                                        : dialog.share.includeAudio ? "screenShare.modal.audioRequestedMissing"
                                                        : "screenShare.modal.audioOff")
                                                     : (dialog.share.includeAudio ? "screenShare.modal.audioWillRequest"
                                                        : "screenShare.modal.audioVideoOnly"))
                        }
                    }
                }

                // Video settings
                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 8
                    SectionTitle {
                        text: I18n.t("screenShare.modal.videoTitle")
                    }
                    Line {
                        text: I18n.t("screenShare.modal.videoBody")
                    }
                    RowLayout {
                        objectName: "screenShareResolutions"
                        Layout.fillWidth: true
                        spacing: 8
                        Repeater {
                            model: [
                                { value: "720p", note: "screenShare.modal.resolution.720.note" },
                                { value: "900p", note: "screenShare.modal.resolution.900.note" },
                                { value: "1080p", note: "screenShare.modal.resolution.1080.note" }
                            ]
                            delegate: Choice {
                                required property var modelData
                                objectName: "screenShareResolution_" + modelData.value
                                Layout.preferredWidth: 1
                                text: modelData.value
                                note: I18n.t(modelData.note)
                                current: dialog.share.resolution === modelData.value
                                onClicked: dialog.share.setResolution(modelData.value)
                            }
                        }
                    }
                    RowLayout {
                        objectName: "screenShareFrameRates"
                        Layout.fillWidth: true
                        spacing: 8
                        Repeater {
                            model: [
                                { value: 30, note: "screenShare.modal.frameRate.30.note" },
                                { value: 60, note: "screenShare.modal.frameRate.60.note" }
                            ]
                            delegate: Choice {
                                required property var modelData
                                objectName: "screenShareFrameRate_" + modelData.value
                                Layout.preferredWidth: 1
                                text: modelData.value + " FPS"
                                note: I18n.t(modelData.note)
                                current: dialog.share.frameRate === modelData.value
                                onClicked: dialog.share.setFrameRate(modelData.value)
                            }
                        }
                    }

                    // System audio
                    Rectangle {
                        Layout.fillWidth: true
                        Layout.topMargin: 4
                        implicitHeight: audioRow.implicitHeight + 24
                        radius: 12
                        color: Theme.surfaceRaised
                        border.color: Theme.border
                        RowLayout {
                            id: audioRow
                            anchors.fill: parent
                            anchors.margins: 12
                            spacing: 12
                            ColumnLayout {
                                Layout.fillWidth: true
                                spacing: 2
                                SectionTitle {
                                    text: I18n.t("screenShare.modal.systemAudioTitle")
                                }
                                Line {
                                    text: I18n.t("screenShare.modal.systemAudioBody")
                                }
                            }
                            Switch {
                                id: audioSwitch
                                objectName: "screenShareSystemAudio"
                                Layout.alignment: Qt.AlignVCenter
                                checked: dialog.share.includeAudio
                                Accessible.name: I18n.t("screenShare.modal.systemAudioTitle")
                                onToggled: dialog.share.setIncludeAudio(checked)
                                FocusRing { shown: audioSwitch.visualFocus; radius: 12 }
                            }
                        }
                    }
                }

                // Actions
                RowLayout {
                    Layout.fillWidth: true
                    spacing: 8
                    ThemedButton {
                        objectName: "screenShareClose"
                        text: I18n.t("common.close")
                        Accessible.name: text
                        onClicked: dialog.share.closeDialog()
                    }
                    Item { Layout.fillWidth: true }
                    ThemedButton {
                        objectName: "screenShareChangeSource"
                        visible: dialog.live
                        enabled: !dialog.starting
                        text: I18n.t("screenShare.modal.changeSource")
                        Accessible.name: text
                        onClicked: dialog.share.restart()
                    }
                    ThemedButton {
                        objectName: "screenShareEnd"
                        visible: dialog.live
                        enabled: !dialog.starting
                        destructive: true
                        text: I18n.t("screenShare.modal.end")
                        Accessible.name: text
                        onClicked: dialog.share.stop()
                    }
                    ThemedButton {
                        objectName: "screenShareStart"
                        visible: !dialog.live
                        enabled: dialog.canStart
                        highlighted: true
                        text: I18n.t(dialog.starting ? "screenShare.modal.starting" : "screenShare.modal.start")
                        Accessible.name: text
                        onClicked: dialog.share.start()
                    }
                }
            }
        }
    }
}
