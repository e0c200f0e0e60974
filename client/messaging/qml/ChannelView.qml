import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Velmora.Core
import Velmora.Messaging
import Velmora.Theme

// The centre of the server workspace: the open text channel (header, message list, typing line,
// composer) or, for a voice channel, the voice stage view when one is installed. A watched screen
// share (the voice module's view, when installed) covers both while it is watched; the channel
// underneath stays open, so nothing typed is lost.
Item {
    id: view
    objectName: "channelView"

    readonly property TimelineController timeline: Messaging.timeline
    readonly property TimelineModel messages: timeline.model
    readonly property MessagesStore store: Messaging.messagesStore
    readonly property string channelId: Messaging.store.activeChannelId
    readonly property bool serverWorkspace: Client.workspace.activeWorkspace === "server"
    // Re-read when the structure of a server changes.
    property int structureRevision: 0
    readonly property var channel: { structureRevision; return channelId ? Messaging.channelRecord(channelId) : ({}) }
    readonly property bool isVoice: channel.type === "voice"
    readonly property bool showsTimeline: serverWorkspace && channelId !== "" && !isVoice
    // The screen-share view says itself when it covers the centre.
    readonly property bool shareCovers: !!screenShareSlot.item && screenShareSlot.item.covering === true

    function syncChannel() { timeline.openChannel(showsTimeline ? channelId : "") }
    onShowsTimelineChanged: syncChannel()
    onChannelIdChanged: syncChannel()
    Component.onCompleted: syncChannel()
    Component.onDestruction: timeline.closeChannel()

    Connections {
        target: Messaging.store
        function onStructureChanged() { view.structureRevision++ }
        function onServersChanged() { view.structureRevision++ }
    }

    Loader {
        objectName: "voiceStageSlot"
        anchors.fill: parent
        visible: !view.shareCovers
        active: view.isVoice && !!Client.views.voiceStage
        source: Client.views.voiceStage || ""
    }

    Loader {
        id: screenShareSlot
        objectName: "screenShareViewSlot"
        anchors.fill: parent
        z: 2
        active: !!Client.views.screenShareView
        source: Client.views.screenShareView || ""
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: Theme.spacing
        visible: view.showsTimeline && !view.shareCovers

        // Header: "#", name, subtitle, member count.
        Rectangle {
            objectName: "channelHeader"
            Layout.fillWidth: true
            implicitHeight: 56
            radius: Theme.radius
            color: Theme.surface
            border.color: Theme.border

            RowLayout {
                anchors.fill: parent
                anchors.leftMargin: 16
                anchors.rightMargin: 12
                spacing: 10
                Text {
                    textFormat: Text.PlainText
                    text: "#"
                    color: Theme.accent
                    font.pixelSize: Theme.fontSizeTitle
                    font.weight: Font.Bold
                }
                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 0
                    UserText {
                        objectName: "channelTitle"
                        Layout.fillWidth: true
                        text: view.channel.name || ""
                        color: Theme.text
                        font.pixelSize: Theme.fontSizeLarge
                        font.weight: Font.DemiBold
                        elide: Text.ElideRight
                    }
                    UserText {
                        objectName: "channelSubtitle"
                        Layout.fillWidth: true
                        text: { view.structureRevision; view.channelId; I18n.locale; return view.timeline.subtitle() }
                        color: Theme.textMuted
                        font.pixelSize: Theme.fontSizeSmall
                        elide: Text.ElideRight
                    }
                }
                // Search this channel.
                ThemedTextField {
                    id: searchField
                    objectName: "channelSearchField"
                    Layout.preferredWidth: 220
                    padding: 7
                    placeholder: I18n.t("chat.search.placeholder")
                    text: Messaging.search.query
                    onTextEdited: Messaging.search.query = text
                    rightPadding: clearSearch.visible ? 30 : 7
                    ToolButton {
                        id: clearSearch
                        objectName: "channelSearchClear"
                        anchors.right: parent.right
                        anchors.verticalCenter: parent.verticalCenter
                        width: 28
                        height: 28
                        visible: Messaging.search.query.trim() !== ""
                        background: Rectangle { radius: 6; color: clearSearch.hovered ? Theme.titleButtonHover : "transparent" }
                        contentItem: Text { textFormat: Text.PlainText; text: "\u2715"; color: Theme.textMuted; horizontalAlignment: Text.AlignHCenter; verticalAlignment: Text.AlignVCenter }
                        Accessible.name: I18n.t("chat.search.clear")
                        onClicked: Messaging.search.clear()
                        FocusRing { shown: clearSearch.visualFocus; inset: 0 }
                    }
                }
                ToolButton {
                    id: pinsButton
                    objectName: "pinsButton"
                    checkable: true
                    checked: Messaging.pins.open
                    onToggled: Messaging.pins.open = checked
                    Accessible.name: I18n.t("chat.pins.title")
                    UserToolTip { visible: pinsButton.hovered || pinsButton.visualFocus; text: I18n.t("chat.pins.title") }
                    FocusRing { shown: pinsButton.visualFocus }
                    contentItem: Text {
                        textFormat: Text.PlainText
                        text: "\uD83D\uDCCC"
                        font.family: Theme.emojiFontFamily
                        font.pixelSize: Theme.fontSize
                        horizontalAlignment: Text.AlignHCenter
                        verticalAlignment: Text.AlignVCenter
                    }
                    background: Rectangle {
                        implicitWidth: 34
                        implicitHeight: 30
                        radius: 8
                        color: pinsButton.checked ? "#134e4a" : pinsButton.hovered ? Theme.titleButtonHover : Theme.surfaceRaised
                        border.color: pinsButton.checked ? Theme.accent : Theme.border
                    }
                }
                Rectangle {
                    objectName: "membersChip"
                    implicitWidth: membersText.implicitWidth + 20
                    implicitHeight: 26
                    radius: 13
                    color: Theme.surfaceRaised
                    border.color: Theme.border
                    Text {
                        id: membersText
                        textFormat: Text.PlainText
                        anchors.centerIn: parent
                        text: I18n.t("common.membersCount", { count: Messaging.members.serverMemberCount })
                        color: Theme.textMuted
                        font.pixelSize: Theme.fontSizeSmall
                    }
                }
            }
        }

        // The message list, the typing line and the message dialogs; the search and pins panels
        // beside it.
        RowLayout {
            Layout.fillWidth: true
            Layout.fillHeight: true
            spacing: Theme.spacing
            TimelinePane {
                Layout.fillWidth: true
                Layout.fillHeight: true
                timeline: view.timeline
                store: view.store
                listName: "#" + (view.channel.name || "")
                onReplyStarted: if (composerSlot.item) composerSlot.item.focusInput()
            }
            ColumnLayout {
                Layout.preferredWidth: 320
                Layout.maximumWidth: 320
                Layout.fillHeight: true
                visible: Messaging.search.open || Messaging.pins.open
                spacing: Theme.spacing
                SearchResultsPanel {
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    visible: Messaging.search.open
                }
                PinnedMessagesPanel {
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    visible: Messaging.pins.open
                }
            }
        }

        // The composer of the open channel.
        Loader {
            id: composerSlot
            objectName: "composerSlot"
            sourceComponent: Component { Composer {} }
            Layout.fillWidth: true
            Layout.preferredHeight: item ? item.implicitHeight : 0
        }
    }
}
