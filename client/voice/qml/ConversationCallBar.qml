import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Velmora.Core
import Velmora.Theme
import Velmora.Voice

// The call controls of an open conversation: who is in its call (a live chip and one pill per
// participant), the call button (join and ping the others) and the join or leave button. Mute and
// deafen stay in the user dock, which shows the call while the user is in it.
ColumnLayout {
    id: bar
    objectName: "conversationCallBar"

    property string conversationId
    property bool isGroup: false

    readonly property ConversationCalls calls: Voice.calls
    // Re-read whenever any call list may have changed.
    readonly property var participants: calls.revision >= 0 ? calls.participantsOf(conversationId) : []
    readonly property bool inCall: calls.revision >= 0 && calls.isInCall(conversationId)
    readonly property bool connecting: calls.connecting

    spacing: 6

    RowLayout {
        Layout.fillWidth: true
        spacing: 8

        Rectangle {
            objectName: "callLiveChip"
            visible: bar.participants.length > 0
            Layout.preferredHeight: 22
            Layout.preferredWidth: liveText.implicitWidth + 22
            radius: 11
            color: Qt.rgba(0.18, 0.83, 0.75, 0.14)
            border.color: Theme.accent
            Rectangle {
                x: 8
                anchors.verticalCenter: parent.verticalCenter
                width: 6; height: 6; radius: 3
                color: Theme.accent
            }
            Text {
                id: liveText
                objectName: "callLiveChipText"
                x: 18
                anchors.verticalCenter: parent.verticalCenter
                textFormat: Text.PlainText
                text: I18n.t("social.inbox.inVoiceCount", { count: bar.participants.length })
                color: Theme.accent
                font.pixelSize: 11
                font.weight: Font.DemiBold
            }
        }
        Item { Layout.fillWidth: true }
        ThemedButton {
            objectName: "callButton"
            enabled: !bar.connecting
            highlighted: !bar.inCall
            text: bar.connecting ? I18n.t("connection.connecting")
                                 : I18n.t(bar.isGroup ? "social.actions.startGroupCall" : "social.actions.call")
            onClicked: bar.calls.call(bar.conversationId)
        }
        ThemedButton {
            objectName: "callJoinLeaveButton"
            enabled: !bar.connecting
            destructive: bar.inCall
            text: bar.connecting ? I18n.t("connection.connecting")
                                 : I18n.t(bar.inCall ? "social.actions.leave" : "social.actions.join")
            onClicked: bar.inCall ? bar.calls.leave() : bar.calls.join(bar.conversationId)
        }
    }

    // The voice summary: one pill per participant, or the line saying nobody is in the call.
    Flow {
        objectName: "callParticipants"
        Layout.fillWidth: true
        spacing: 6
        Repeater {
            model: bar.participants
            delegate: Rectangle {
                required property var modelData
                objectName: "callParticipant_" + modelData.userId
                implicitWidth: pillText.implicitWidth + 16
                implicitHeight: 22
                radius: 11
                color: Theme.surfaceRaised
                border.color: modelData.isSpeaking && !modelData.isMuted ? Theme.accent : Theme.border
                UserText {
                    id: pillText
                    anchors.centerIn: parent
                    text: modelData.displayName + (modelData.isMuted ? I18n.t("social.conversationCenter.mutedSuffix") : "")
                    font.pixelSize: 11
                    color: Theme.text
                }
            }
        }
        Text {
            objectName: "callNobody"
            visible: bar.participants.length === 0
            textFormat: Text.PlainText
            text: I18n.t("social.conversationCenter.noActiveVoice")
            color: Theme.textMuted
            font.pixelSize: 11
        }
    }
}
