import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Velmora.Core
import Velmora.Messaging
import Velmora.Theme
import Velmora.Voice

// The voice users under one voice channel of the sidebar (the sidebar sets `channelId`): picture or
// initial, name, BOT badge and, in the channel the user is connected to, the speaking style, the
// LIVE button of a screen share (shows or hides it in the centre) and the microphone, server-mute,
// deafen and local-mute marks. A click (Enter, Space) opens the member
// popout, a right-click the member menu; members the user may move are dragged onto another voice
// channel.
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
            // The move of this member is being asked for.
            readonly property bool pending: Messaging.voiceMoves.pendingUserId === modelData.userId
            state: pending ? "pending" : ""
            opacity: pending || (Messaging.voiceMoves.dragging && Messaging.voiceMoves.userId === modelData.userId
                                 && Messaging.voiceMoves.sourceChannelId === list.channelId) ? 0.5 : 1
            activeFocusOnTab: true
            width: list.width
            height: 28

            RowLayout {
                anchors.fill: parent
                anchors.leftMargin: 28
                anchors.rightMargin: 6
                spacing: 6
                // Above the row's mouse area, so the LIVE button takes its own presses; the rest
                // of the row lets them through.
                z: 1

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
                Button {
                    id: liveButton
                    objectName: "voiceUserLive_" + entry.modelData.userId
                    visible: entry.modelData.screenSharing === true
                    readonly property bool watched: entry.modelData.watched === true
                    readonly property string tip: I18n.t(watched ? "channelSidebar.voice.streamClose"
                                                                 : "channelSidebar.voice.streamOpen")
                    Layout.preferredHeight: 18
                    Layout.preferredWidth: liveText.implicitWidth + 12
                    padding: 0
                    hoverEnabled: true
                    text: I18n.t("channelSidebar.voice.liveBadge")
                    Accessible.name: tip
                    onClicked: Voice.screenShare.toggleWatch(entry.modelData.userId)
                    contentItem: Text {
                        id: liveText
                        textFormat: Text.PlainText
                        text: liveButton.text
                        color: liveButton.watched ? Theme.text : Theme.danger
                        font.pixelSize: 9
                        font.weight: Font.Bold
                        font.letterSpacing: 0.6
                        horizontalAlignment: Text.AlignHCenter
                        verticalAlignment: Text.AlignVCenter
                    }
                    background: Rectangle {
                        radius: 4
                        color: liveButton.watched ? Theme.danger
                             : liveButton.hovered ? Qt.rgba(0.97, 0.44, 0.44, 0.28) : Qt.rgba(0.97, 0.44, 0.44, 0.16)
                        border.color: Theme.danger
                        FocusRing { shown: liveButton.visualFocus; inset: -2 }
                    }
                    UserToolTip {
                        visible: liveButton.hovered
                        text: liveButton.tip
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

            // A click opens the member popout, a right-click the member menu; a press that moves
            // 6 pixels drags the member onto another voice channel when the user may move them.
            MouseArea {
                id: userArea
                property point pressAt
                property bool armed: false
                property bool swallowClick: false
                anchors.fill: parent
                acceptedButtons: Qt.LeftButton | Qt.RightButton
                cursorShape: Qt.PointingHandCursor
                preventStealing: armed
                onPressed: mouse => {
                    pressAt = Qt.point(mouse.x, mouse.y);
                    armed = mouse.button === Qt.LeftButton
                            && Messaging.voiceMoves.canDrag(list.channelId, entry.modelData.userId, entry.modelData.isBot);
                }
                onPositionChanged: mouse => {
                    if (!armed)
                        return;
                    if (!(mouse.buttons & Qt.LeftButton)) {
                        armed = false;
                        Messaging.voiceMoves.cancel();
                        return;
                    }
                    const at = mapToItem(null, mouse.x, mouse.y);
                    if (!Messaging.voiceMoves.dragging) {
                        const dx = mouse.x - pressAt.x, dy = mouse.y - pressAt.y;
                        if (Math.sqrt(dx * dx + dy * dy) < 6)
                            return;
                        if (!Messaging.voiceMoves.begin(list.channelId, entry.modelData.userId, entry.modelData.displayName,
                                                        entry.modelData.isBot, at)) {
                            armed = false;
                            return;
                        }
                    }
                    Messaging.voiceMoves.movePointer(at);
                }
                onReleased: mouse => {
                    if (armed && Messaging.voiceMoves.dragging) {
                        // A drag that ends back on the row does not open the popout.
                        swallowClick = contains(Qt.point(mouse.x, mouse.y));
                        Messaging.voiceMoves.drop();
                    }
                    armed = false;
                }
                onCanceled: {
                    if (armed)
                        Messaging.voiceMoves.cancel();
                    armed = false;
                }
                Component.onDestruction: if (armed) Messaging.voiceMoves.cancel()
                onClicked: mouse => {
                    if (swallowClick) {
                        swallowClick = false;
                        return;
                    }
                    if (mouse.button === Qt.LeftButton)
                        Messaging.openMemberPopout(Voice.serverOfChannel(list.channelId), entry.modelData.userId,
                                                   entry.mapToItem(null, 0, 0, entry.width, entry.height), "member-list");
                    else {
                        const at = entry.mapToItem(null, mouse.x, mouse.y);
                        Messaging.requestAdminView("memberMenu", { serverId: Voice.serverOfChannel(list.channelId),
                                                                  userId: entry.modelData.userId, x: at.x, y: at.y,
                                                                  source: "voice" });
                    }
                }
            }
            Keys.onPressed: event => {
                if (event.key === Qt.Key_Return || event.key === Qt.Key_Enter || event.key === Qt.Key_Space) {
                    Messaging.openMemberPopout(Voice.serverOfChannel(list.channelId), entry.modelData.userId,
                                               entry.mapToItem(null, 0, 0, entry.width, entry.height), "member-list");
                    event.accepted = true;
                }
            }
        }
    }

}
