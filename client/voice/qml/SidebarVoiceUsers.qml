import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Velmora.Core
import Velmora.Messaging
import Velmora.Theme
import Velmora.Voice

// The voice users under one voice channel of the sidebar (the sidebar sets `channelId`): picture or
// initial, name, BOT badge and, in the channel the user is connected to, the speaking style and the
// microphone, server-mute, deafen and local-mute marks. A right-click opens the member menu:
// profile, message, and for another user mute only for me and the volume from 0 to 200 %.
Column {
    id: list
    objectName: "sidebarVoiceUsers"
    property string channelId
    readonly property var users: {
        Voice.sidebarRevision;
        return Voice.sidebarVoiceUsers(channelId);
    }

    component Mark: Text {
        id: mark
        textFormat: Text.PlainText
        property string tip
        font.pixelSize: 12
        color: Theme.danger
        Accessible.name: tip
        HoverHandler { id: markHover }
        UserToolTip {
            visible: markHover.hovered
            delay: 300
            text: mark.tip
        }
    }

    Repeater {
        model: list.users
        delegate: Item {
            id: entry
            required property var modelData
            objectName: "voiceUser_" + modelData.userId
            readonly property bool speaking: modelData.speaking
            width: list.width
            height: 28

            RowLayout {
                anchors.fill: parent
                anchors.leftMargin: 28
                anchors.rightMargin: 6
                spacing: 6

                Rectangle {
                    Layout.preferredWidth: 22
                    Layout.preferredHeight: 22
                    radius: 11
                    color: entry.modelData.color
                    border.width: entry.speaking ? 2 : 0
                    border.color: Theme.success
                    Text {
                        anchors.centerIn: parent
                        visible: !avatar.visible
                        text: entry.modelData.initial
                        textFormat: Text.PlainText
                        color: Theme.text
                        font.pixelSize: 10
                        font.weight: Font.Bold
                    }
                    Image {
                        id: avatar
                        anchors.fill: parent
                        anchors.margins: entry.speaking ? 2 : 0
                        visible: status === Image.Ready
                        source: entry.modelData.avatarUrl || ""
                        sourceSize: Qt.size(44, 44)
                        fillMode: Image.PreserveAspectCrop
                    }
                }
                UserText {
                    objectName: "voiceUserName"
                    Layout.fillWidth: true
                    text: entry.modelData.displayName
                    color: entry.speaking ? Theme.success : entry.modelData.connected ? Theme.text : Theme.textMuted
                    font.pixelSize: Theme.fontSizeSmall
                    font.weight: entry.speaking ? Font.DemiBold : Font.Normal
                }
                Rectangle {
                    visible: entry.modelData.isBot
                    Layout.preferredHeight: 16
                    Layout.preferredWidth: botText.implicitWidth + 8
                    radius: 4
                    color: Theme.info
                    Text {
                        id: botText
                        textFormat: Text.PlainText
                        anchors.centerIn: parent
                        text: I18n.t("common.botBadge")
                        color: Theme.background
                        font.pixelSize: 9
                        font.weight: Font.Bold
                    }
                }
                Mark {
                    objectName: "voiceUserServerMuted"
                    visible: entry.modelData.serverMuted
                    text: "⊘"
                    tip: I18n.t("channelSidebar.voice.serverMuted")
                }
                Mark {
                    objectName: "voiceUserMicOff"
                    visible: entry.modelData.micOff
                    text: "✕"
                    tip: I18n.t("channelSidebar.voice.micOff")
                }
                Mark {
                    objectName: "voiceUserDeafened"
                    visible: entry.modelData.selfDeafened
                    text: "◌"
                    tip: I18n.t("channelSidebar.voice.selfDeafened")
                }
                Mark {
                    objectName: "voiceUserLocallyMuted"
                    visible: entry.modelData.locallyMuted
                    text: "◍"
                    color: Theme.textMuted
                    tip: I18n.t("channelSidebar.voice.localMutedTitle")
                }
            }

            MouseArea {
                anchors.fill: parent
                acceptedButtons: Qt.LeftButton | Qt.RightButton
                cursorShape: Qt.PointingHandCursor
                onClicked: mouse => {
                    if (mouse.button === Qt.LeftButton)
                        Client.profileModal.openProfile(entry.modelData.userId, Voice.serverOfChannel(list.channelId));
                    else {
                        const at = entry.mapToItem(null, mouse.x, mouse.y);
                        Messaging.requestAdminView("memberMenu", { serverId: Voice.serverOfChannel(list.channelId),
                                                                  userId: entry.modelData.userId, x: at.x, y: at.y,
                                                                  source: "voice" });
                    }
                }
            }
        }
    }

}
