import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Velmora.Core
import Velmora.Messaging
import Velmora.Theme
import Velmora.Voice

// The centre of a voice channel: who is on the line (one card each once joined), the join button
// before, and where the controls are after.
Rectangle {
    id: stage
    objectName: "voiceStage"
    color: Theme.surface
    radius: Theme.radius
    border.color: Theme.border

    readonly property string channelId: Messaging.store.activeChannelId
    readonly property var channel: Messaging.channelRecord(channelId)
    readonly property bool joined: Voice.store.activeChannelId !== "" && Voice.store.activeChannelId === channelId
    readonly property bool connecting: Voice.store.connecting
    readonly property var cards: joined ? Voice.stageParticipants : []

    component Chip: Rectangle {
        property alias text: label.text
        property bool live: false
        radius: 11
        implicitHeight: 22
        implicitWidth: label.implicitWidth + 18
        color: live ? Qt.rgba(0.18, 0.83, 0.75, 0.16) : Theme.surfaceRaised
        border.color: live ? Theme.accent : Theme.border
        Text {
            id: label
            textFormat: Text.PlainText
            anchors.centerIn: parent
            color: parent.live ? Theme.accent : Theme.textMuted
            font.pixelSize: Theme.fontSizeSmall
            font.weight: Font.DemiBold
        }
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 20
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
                    text: I18n.upper("voice.view.kicker")
                    color: Theme.accent
                    font.pixelSize: 11
                    font.letterSpacing: 1.4
                    font.weight: Font.DemiBold
                }
                UserText {
                    objectName: "stageTitle"
                    Layout.fillWidth: true
                    text: stage.channel.name || ""
                    color: Theme.text
                    font.pixelSize: Theme.fontSizeTitle
                    font.weight: Font.DemiBold
                    elide: Text.ElideRight
                }
                UserText {
                    objectName: "stageSubtitle"
                    Layout.fillWidth: true
                    text: Voice.stageSubtitle(stage.channelId)
                    color: Theme.textMuted
                    font.pixelSize: Theme.fontSize
                    wrapMode: Text.Wrap
                }
            }
            Chip {
                objectName: "stageChip"
                live: stage.joined
                text: I18n.t(stage.joined ? "voice.view.liveChip" : "voice.view.idleChip")
            }
            Button {
                objectName: "stageLeave"
                visible: stage.joined
                text: I18n.t("voice.view.leave")
                onClicked: Voice.leaveFromStage()
                contentItem: Text {
                    textFormat: Text.PlainText
                    text: parent.text
                    color: Theme.danger
                    font.pixelSize: Theme.fontSize
                    font.weight: Font.DemiBold
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                }
                background: Rectangle {
                    radius: 8
                    color: parent.down ? Theme.surfaceRaised : "transparent"
                    border.color: Theme.danger
                }
            }
        }

        RowLayout {
            Layout.fillWidth: true
            Layout.fillHeight: true
            spacing: 16

            // Participants
            ColumnLayout {
                Layout.fillWidth: true
                Layout.fillHeight: true
                spacing: 10
                RowLayout {
                    Layout.fillWidth: true
                    ColumnLayout {
                        Layout.fillWidth: true
                        spacing: 2
                        Text {
                            textFormat: Text.PlainText
                            text: I18n.t("voice.view.participantsTitle")
                            color: Theme.text
                            font.pixelSize: Theme.fontSizeLarge
                            font.weight: Font.DemiBold
                        }
                        Text {
                            objectName: "participantsSubtitle"
                            textFormat: Text.PlainText
                            Layout.fillWidth: true
                            text: stage.joined ? I18n.t("voice.view.participantsConnected", { count: Voice.store.participantCount })
                                               : I18n.t("voice.view.participantsPending")
                            color: Theme.textMuted
                            font.pixelSize: Theme.fontSizeSmall
                            wrapMode: Text.Wrap
                        }
                    }
                    Chip {
                        objectName: "connectionChip"
                        live: stage.joined && !stage.connecting
                        text: I18n.t(stage.connecting ? "voice.view.chipConnecting"
                                     : stage.joined ? "voice.view.chipConnected" : "voice.view.chipReady")
                    }
                }

                Flow {
                    objectName: "participantCards"
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    visible: stage.cards.length > 0
                    spacing: 12
                    Repeater {
                        model: stage.cards
                        delegate: Rectangle {
                            id: card
                            required property var modelData
                            objectName: "participantCard_" + modelData.userId
                            // Speaking cards carry the named state the style keys on.
                            state: modelData.speaking ? "speaking" : ""
                            width: 200
                            height: 150
                            radius: 12
                            color: Theme.surfaceRaised
                            border.width: modelData.speaking ? 2 : 1
                            border.color: modelData.speaking ? Theme.accent : Theme.border
                            ColumnLayout {
                                anchors.fill: parent
                                anchors.margins: 14
                                spacing: 6
                                Rectangle {
                                    Layout.preferredWidth: 48
                                    Layout.preferredHeight: 48
                                    radius: 24
                                    color: card.modelData.color
                                    clip: true
                                    Text {
                                        textFormat: Text.PlainText
                                        anchors.centerIn: parent
                                        visible: !card.modelData.avatarUrl
                                        text: card.modelData.initial
                                        color: "white"
                                        font.pixelSize: 20
                                        font.weight: Font.DemiBold
                                    }
                                    Image {
                                        anchors.fill: parent
                                        visible: !!card.modelData.avatarUrl
                                        source: card.modelData.avatarUrl || ""
                                        fillMode: Image.PreserveAspectCrop
                                        asynchronous: true
                                    }
                                }
                                UserText {
                                    objectName: "cardName"
                                    Layout.fillWidth: true
                                    text: card.modelData.displayName
                                    color: Theme.text
                                    font.pixelSize: Theme.fontSize
                                    font.weight: Font.DemiBold
                                    elide: Text.ElideRight
                                }
                                Text {
                                    objectName: "cardState"
                                    textFormat: Text.PlainText
                                    text: I18n.t(card.modelData.stateKey)
                                    color: card.modelData.speaking ? Theme.accent : Theme.textMuted
                                    font.pixelSize: Theme.fontSizeSmall
                                    font.weight: Font.DemiBold
                                }
                                Text {
                                    objectName: "cardNote"
                                    textFormat: Text.PlainText
                                    Layout.fillWidth: true
                                    text: I18n.t(card.modelData.noteKey)
                                    color: Theme.textMuted
                                    font.pixelSize: Theme.fontSizeSmall
                                    wrapMode: Text.Wrap
                                }
                            }
                        }
                    }
                }

                InfoCard {
                    objectName: "stageEmpty"
                    Layout.fillWidth: true
                    visible: stage.cards.length === 0
                    kicker: I18n.t("voice.view.emptyKicker")
                    title: I18n.t(stage.joined ? "voice.view.emptyAlone" : "voice.view.emptyReady")
                    body: I18n.t(stage.joined ? "voice.view.emptyJoined" : "voice.view.emptyIdle")
                }
                Item { Layout.fillHeight: true; visible: stage.cards.length === 0 }
            }

            // Side column
            ColumnLayout {
                Layout.preferredWidth: 260
                Layout.maximumWidth: 260
                Layout.alignment: Qt.AlignTop
                spacing: 10
                InfoCard {
                    objectName: "controlsCard"
                    Layout.fillWidth: true
                    visible: stage.joined
                    kicker: I18n.t("voice.view.controlsKicker")
                    title: I18n.t("voice.view.controlsTitle")
                    body: I18n.t("voice.view.controlsBody")
                }
                PrimaryButton {
                    objectName: "stageJoin"
                    Layout.fillWidth: true
                    visible: !stage.joined
                    enabled: !stage.connecting
                    text: I18n.t(stage.connecting ? "voice.view.joining" : "voice.view.join")
                    onClicked: Voice.join(stage.channelId)
                }
            }
        }
    }
}
