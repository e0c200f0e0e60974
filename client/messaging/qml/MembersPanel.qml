import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Velmora.Core
import Velmora.Messaging
import Velmora.Theme

// The members of the active server: role groups, Online, Offline. The first 120 are drawn, then
// 80 more on request; the next directory page is fetched when everything loaded is drawn and the
// list does not scroll, when the user scrolls near the end, or with the button.
Rectangle {
    id: panel
    objectName: "membersPanel"
    color: Theme.surface
    radius: Theme.radius
    border.color: Theme.border

    readonly property MemberListModel members: Messaging.members
    readonly property bool shown: Client.workspace.activeWorkspace === "server" && Messaging.store.activeServerId !== ""
    readonly property bool allRendered: members.renderedCount >= members.memberCount
    readonly property bool canFetch: allRendered && members.hasNextPage && !members.loading

    function fetchIfNeeded() {
        if (!shown || !canFetch)
            return;
        const notScrollable = list.contentHeight <= list.height + 48;
        const nearEnd = list.contentY + list.height >= list.contentHeight - 240;
        if (notScrollable || nearEnd)
            Messaging.actions.loadMoreMembers();
    }

    Connections {
        target: panel.members
        function onRendered() { Qt.callLater(panel.fetchIfNeeded) }
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 10
        visible: panel.shown && panel.members.memberCount > 0
        spacing: 6

        ListView {
            id: list
            objectName: "memberList"
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            model: panel.members
            spacing: 2
            onContentYChanged: panel.fetchIfNeeded()
            onHeightChanged: panel.fetchIfNeeded()
            ScrollBar.vertical: ScrollBar {}

            delegate: Loader {
                id: row
                required property string rowType
                required property string groupKind
                required property string groupTitle
                required property int groupCount
                required property string userId
                required property string label
                required property string initial
                required property string avatarUrl
                required property string status
                required property bool isBot
                required property bool isMuted
                required property string color
                width: ListView.view.width
                sourceComponent: rowType === "group" ? groupHeader : memberCard

                Component {
                    id: groupHeader
                    Text {
                        objectName: "memberGroup_" + groupKind
                        topPadding: 8
                        bottomPadding: 2
                        readonly property string title: groupKind === "role" ? groupTitle
                                                        : I18n.t(groupKind === "online" ? "members.group.online" : "members.group.offline")
                        // The count is shown only once the whole directory is in.
                        text: (!panel.members.hasNextPage && !panel.members.loading)
                              ? title + " — " + I18n.formatNumber(groupCount) : title
                        textFormat: Text.PlainText
                        color: Theme.textMuted
                        font.pixelSize: 11
                        font.letterSpacing: 1.1
                        font.weight: Font.DemiBold
                    }
                }
                Component {
                    id: memberCard
                    Rectangle {
                        objectName: "memberCard_" + userId
                        height: 44
                        radius: 8
                        color: cardArea.containsMouse ? Theme.surfaceRaised : "transparent"
                        opacity: status === "offline" ? 0.55 : 1

                        RowLayout {
                            anchors.fill: parent
                            anchors.leftMargin: 6
                            anchors.rightMargin: 6
                            spacing: 8
                            Rectangle {
                                Layout.preferredWidth: 32
                                Layout.preferredHeight: 32
                                radius: 16
                                color: Theme.accentStrong
                                Image {
                                    id: avatar
                                    objectName: "memberAvatar"
                                    anchors.fill: parent
                                    source: avatarUrl
                                    visible: status === Image.Ready
                                    fillMode: Image.PreserveAspectCrop
                                }
                                Text {
                                    anchors.centerIn: parent
                                    visible: avatar.status !== Image.Ready
                                    text: initial
                                    textFormat: Text.PlainText
                                    color: Theme.background
                                    font.weight: Font.Bold
                                }
                                Rectangle {
                                    width: 10; height: 10; radius: 5
                                    anchors.right: parent.right
                                    anchors.bottom: parent.bottom
                                    border.color: Theme.surface
                                    border.width: 2
                                    color: status === "online" ? Theme.success : status === "idle" ? "#facc15"
                                           : status === "dnd" ? Theme.danger : Theme.textMuted
                                }
                            }
                            ColumnLayout {
                                Layout.fillWidth: true
                                spacing: 0
                                RowLayout {
                                    Layout.fillWidth: true
                                    spacing: 6
                                    Text {
                                        objectName: "memberLabel"
                                        Layout.maximumWidth: 150
                                        text: label
                                        textFormat: Text.PlainText
                                        elide: Text.ElideRight
                                        color: row.color.length > 0 ? row.color : Theme.text
                                        font.weight: Font.DemiBold
                                    }
                                    Text {
                                        textFormat: Text.PlainText
                                        visible: isBot
                                        Layout.alignment: Qt.AlignVCenter
                                        text: I18n.t("common.botBadge")
                                        color: Theme.background
                                        font.pixelSize: 9
                                        font.weight: Font.Bold
                                        padding: 2
                                        Rectangle { anchors.fill: parent; z: -1; radius: 3; color: Theme.info }
                                    }
                                    Item { Layout.fillWidth: true }
                                }
                                Text {
                                    objectName: "memberStatus"
                                    readonly property string presence: status
                                    textFormat: Text.PlainText
                                    Layout.fillWidth: true
                                    text: isMuted ? I18n.t("members.status.serverMuted") : I18n.t("presence." + status)
                                    color: Theme.textMuted
                                    font.pixelSize: 11
                                }
                            }
                        }
                        MouseArea {
                            id: cardArea
                            anchors.fill: parent
                            hoverEnabled: true
                            cursorShape: Qt.PointingHandCursor
                            acceptedButtons: Qt.LeftButton | Qt.RightButton
                            onClicked: mouse => {
                                if (mouse.button === Qt.LeftButton) {
                                    Messaging.openMemberPopout(Messaging.store.activeServerId, userId,
                                                               cardArea.mapToItem(null, 0, 0, cardArea.width, cardArea.height),
                                                               "member-list");
                                } else {
                                    const at = cardArea.mapToItem(null, mouse.x, mouse.y);
                                    Messaging.requestAdminView("memberMenu", { serverId: Messaging.store.activeServerId, userId: userId,
                                                                              x: at.x, y: at.y, source: "member-list" });
                                }
                            }
                        }
                    }
                }
            }

            footer: Column {
                width: ListView.view.width
                topPadding: 8
                spacing: 6
                ThemedButton {
                    objectName: "renderMoreMembers"
                    width: parent.width
                    visible: !panel.allRendered
                    text: I18n.t("members.loadMore.render")
                    onClicked: panel.members.renderMore()
                }
                ThemedButton {
                    objectName: "fetchMoreMembers"
                    width: parent.width
                    visible: panel.allRendered && panel.members.hasNextPage
                    enabled: !panel.members.loading
                    text: panel.members.loading ? I18n.t("common.loading") : I18n.t("members.loadMore.fetch")
                    onClicked: Messaging.actions.loadMoreMembers()
                }
            }
        }
    }

    InfoCard {
        objectName: "membersPlaceholder"
        anchors.fill: parent
        visible: !panel.shown || panel.members.memberCount === 0
        title: I18n.t("members.placeholder.title")
        body: I18n.t("members.placeholder.body")
    }

}
