import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import QtQuick.Shapes
import Velmora.Core
import Velmora.Messaging
import Velmora.Theme

// The profile of any user, over the page while the profile store holds one: a header in the colour
// of the user's first coloured role, the picture with its status dot, the names, badges, the
// message and friend buttons, and tabs with the server roles and the private note, the mutual
// servers and the mutual friends. Closing (button, backdrop, Escape) saves the note first.
Item {
    id: modal
    objectName: "profileModal"
    readonly property var store: Client.profileModal
    readonly property var profile: Messaging.profileModal
    readonly property var summary: profile.summary
    readonly property var context: profile.serverContext
    readonly property bool isSelf: store.userId !== "" && store.userId === (Client.auth.user.id || "")
    readonly property string status: isSelf ? Client.presence.displayed
                                   : summary.status ? Client.presence.normalize(summary.status) : "offline"
    readonly property var look: Client.presence.appearance(status)
    readonly property string displayName: summary.displayName || ""
    readonly property string shownName: context.nickname || displayName || summary.username || ""
    readonly property string headerColour: context.headerColour || "#5865f2"
    property string tab: "info"

    visible: store.isOpen
    onVisibleChanged: if (visible) { tab = "info"; modal.forceActiveFocus(); }
    Connections {
        target: modal.store
        function onProfileChanged() { modal.tab = "info"; }
    }

    function requestClose() { profile.close(noteField.text); }

    Keys.onEscapePressed: requestClose()

    // Backdrop
    Rectangle {
        objectName: "profileBackdrop"
        anchors.fill: parent
        color: Qt.rgba(0, 0, 0, 0.55)
        MouseArea {
            anchors.fill: parent
            onClicked: modal.requestClose()
        }
    }

    component Avatar: Rectangle {
        property string source
        property string name
        radius: width / 2
        color: Theme.accentStrong
        Image {
            id: image
            anchors.fill: parent
            source: parent.source
            visible: status === Image.Ready
            fillMode: Image.PreserveAspectCrop
            sourceSize: Qt.size(parent.width * 2, parent.height * 2)
        }
        Text {
            anchors.centerIn: parent
            visible: image.status !== Image.Ready
            textFormat: Text.PlainText
            text: Client.i18n.toUpper((parent.name || "?").charAt(0), "")
            color: Theme.background
            font.pixelSize: parent.height * 0.4
            font.weight: Font.Bold
        }
    }

    component Chip: Text {
        property color tone: Theme.textMuted
        textFormat: Text.PlainText
        color: tone
        font.pixelSize: Theme.fontSizeSmall
        font.weight: Font.DemiBold
        padding: 4
        leftPadding: 10
        rightPadding: 10
        Rectangle { anchors.fill: parent; z: -1; radius: height / 2; color: Qt.rgba(1, 1, 1, 0.04); border.color: parent.tone }
    }

    component ProfileTab: Button {
        id: tabButton
        property string key
        objectName: "profileTab_" + key
        flat: true
        checked: modal.tab === key
        onClicked: modal.tab = key
        contentItem: Text {
            textFormat: Text.PlainText
            text: tabButton.text
            color: tabButton.checked ? Theme.text : Theme.textMuted
            font.weight: tabButton.checked ? Font.DemiBold : Font.Normal
            horizontalAlignment: Text.AlignHCenter
        }
        background: Rectangle {
            color: "transparent"
            Rectangle {
                anchors.bottom: parent.bottom
                width: parent.width
                height: 2
                color: tabButton.checked ? Theme.accent : "transparent"
            }
        }
    }

    Rectangle {
        id: card
        objectName: "profileCard"
        anchors.centerIn: parent
        width: Math.min(parent.width - 60, 600)
        height: Math.min(parent.height - 60, 640)
        radius: Theme.radius + 4
        color: Theme.surface
        border.color: Theme.border
        clip: true
        // Clicks on the card stay on the card.
        MouseArea { anchors.fill: parent }

        // Header: from the role colour through deep blue to near black, at 145 degrees.
        Shape {
            objectName: "profileHeader"
            readonly property string colour: modal.headerColour
            width: parent.width
            height: 120
            ShapePath {
                strokeWidth: 0
                strokeColor: "transparent"
                fillGradient: LinearGradient {
                    x1: 0; y1: 0
                    x2: 120 * Math.tan(55 * Math.PI / 180); y2: 120
                    GradientStop { position: 0; color: modal.headerColour }
                    GradientStop { position: 0.48; color: "#1b1d3b" }
                    GradientStop { position: 1; color: "#12141d" }
                }
                startX: 0; startY: 0
                PathLine { x: card.width; y: 0 }
                PathLine { x: card.width; y: 120 }
                PathLine { x: 0; y: 120 }
                PathLine { x: 0; y: 0 }
            }
        }

        Button {
            objectName: "profileClose"
            anchors.top: parent.top
            anchors.right: parent.right
            anchors.margins: 10
            text: "✕"
            flat: true
            Accessible.name: I18n.t("profile.modal.closeAria")
            onClicked: modal.requestClose()
            contentItem: Text { textFormat: Text.PlainText; text: "✕"; color: Theme.text; horizontalAlignment: Text.AlignHCenter }
            background: Rectangle { radius: 8; color: parent.hovered ? Qt.rgba(0, 0, 0, 0.3) : "transparent" }
        }

        Avatar {
            id: picture
            objectName: "profileAvatar"
            x: 24; y: 70
            width: 96; height: 96
            border.color: Theme.surface
            border.width: 5
            source: modal.summary.avatarUrl || ""
            name: modal.shownName
            Rectangle {
                objectName: "profileStatusDot"
                readonly property string status: modal.status
                width: 22; height: 22; radius: 11
                anchors.right: parent.right
                anchors.bottom: parent.bottom
                anchors.margins: 2
                color: modal.look.colour
                border.color: Theme.surface
                border.width: 4
            }
        }

        ColumnLayout {
            anchors.top: picture.bottom
            anchors.topMargin: 10
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            anchors.margins: 24
            anchors.bottomMargin: 20
            spacing: 10

            RowLayout {
                spacing: 8
                UserText {
                    objectName: "profileName"
                    Layout.maximumWidth: card.width - 140
                    text: modal.profile.loading ? I18n.t("profile.modal.loadingTitle")
                                              : (modal.shownName || I18n.t("profile.modal.userFallback"))
                    font.pixelSize: Theme.fontSizeLarge + 2
                    font.weight: Font.DemiBold
                }
                Text {
                    textFormat: Text.PlainText
                    visible: !!modal.summary.isBot
                    text: I18n.t("common.botBadge")
                    color: Theme.background
                    font.pixelSize: 10
                    font.weight: Font.Bold
                    padding: 3
                    Rectangle { anchors.fill: parent; z: -1; radius: 3; color: Theme.info }
                }
            }
            RowLayout {
                spacing: 8
                UserText {
                    visible: !!modal.summary.username
                    text: "@" + (modal.summary.username || "")
                    color: Theme.textMuted
                }
                Chip {
                    objectName: "nicknameChip"
                    visible: !!modal.context.nickname && !!modal.displayName
                             && I18n.compare(modal.context.nickname, modal.displayName) !== 0
                    text: I18n.t("profile.modal.nicknameInServer", { value: modal.context.nickname || "" })
                }
            }

            // Badges
            Flow {
                objectName: "profileBadges"
                Layout.fillWidth: true
                spacing: 6
                Text {
                    textFormat: Text.PlainText
                    visible: modal.profile.loading
                    text: I18n.t("profile.modal.loadingBadges")
                    color: Theme.textMuted
                    font.pixelSize: Theme.fontSizeSmall
                }
                Chip {
                    objectName: "presenceBadge"
                    visible: !modal.profile.loading
                    tone: modal.look.colour
                    text: I18n.t(modal.look.labelKey)
                }
                Chip {
                    objectName: "friendBadge"
                    visible: !modal.profile.loading && !modal.isSelf
                    tone: modal.summary.isFriend ? Theme.success : Theme.textMuted
                    text: {
                        if (!modal.summary.isFriend)
                            return I18n.t("profile.badge.notFriend");
                        const since = modal.summary.friendsSince;
                        if (!since)
                            return I18n.t("profile.badge.friend");
                        return I18n.t("profile.badge.friendSince",
                                      { value: isNaN(Date.parse(since)) ? I18n.t("common.unknown") : I18n.formatDate(since) });
                    }
                }
                Chip {
                    objectName: "inServerBadge"
                    visible: !modal.profile.loading && !!modal.context.joinedAt
                    tone: Theme.info
                    text: I18n.t("profile.badge.inServer", { value: I18n.formatRelativeTime(modal.context.joinedAt || "") })
                }
            }

            RowLayout {
                spacing: 8
                visible: !modal.profile.loading && !modal.isSelf && !modal.summary.isBot
                ThemedButton {
                    objectName: "profileMessageButton"
                    highlighted: true
                    enabled: !modal.profile.messageOpening
                    text: modal.profile.messageOpening ? I18n.t("profile.modal.messageOpening") : I18n.t("profile.modal.message")
                    onClicked: modal.profile.sendMessage()
                }
                ThemedButton {
                    objectName: "profileAddFriendButton"
                    visible: !modal.summary.isFriend
                    text: I18n.t("social.actions.addFriend")
                    onClicked: modal.profile.addFriend()
                }
                // A 24-hour invite to one of the servers the user may invite to, sent as a direct message.
                ThemedButton {
                    id: inviteButton
                    objectName: "profileInviteButton"
                    readonly property var servers: modal.profile.loading ? [] : Messaging.invites.invitableServers(modal.store.userId)
                    visible: servers.length > 0
                    text: I18n.t("moderation.menu.inviteToServer")
                    onClicked: invitePopup.open()
                    Popup {
                        id: invitePopup
                        objectName: "profileInvitePopup"
                        y: inviteButton.height + 4
                        padding: 8
                        background: Rectangle { color: Theme.surface; border.color: Theme.border; radius: 8 }
                        contentItem: Column {
                            spacing: 4
                            Text {
                                width: 260
                                textFormat: Text.PlainText
                                wrapMode: Text.Wrap
                                color: Theme.textMuted
                                font.pixelSize: 12
                                text: I18n.t("moderation.menu.inviteHelp")
                            }
                            Repeater {
                                model: inviteButton.servers
                                delegate: ThemedButton {
                                    required property var modelData
                                    objectName: "inviteToServer_" + modelData.id
                                    width: 260
                                    text: modelData.name
                                    onClicked: {
                                        invitePopup.close();
                                        Messaging.invites.inviteUser(modelData.id, modal.store.userId, modal.shownName);
                                    }
                                }
                            }
                        }
                    }
                }
            }

            RowLayout {
                Layout.fillWidth: true
                spacing: 4
                ProfileTab { key: "info"; text: I18n.t("profile.tab.info") }
                ProfileTab { key: "servers"; text: I18n.t(modal.isSelf ? "profile.tab.servers" : "profile.tab.mutualServers") }
                ProfileTab { key: "friends"; text: I18n.t(modal.isSelf ? "profile.tab.friends" : "profile.tab.mutualFriends") }
                Item { Layout.fillWidth: true }
            }
            Rectangle { Layout.fillWidth: true; height: 1; color: Theme.border }

            // Info: server roles and the private note.
            ColumnLayout {
                objectName: "profileInfoTab"
                visible: modal.tab === "info"
                Layout.fillWidth: true
                Layout.fillHeight: true
                spacing: 8
                Text {
                    textFormat: Text.PlainText
                    visible: roleRepeater.count > 0
                    text: I18n.upper("profile.section.serverRoles")
                    color: Theme.textMuted
                    font.pixelSize: 11
                    font.letterSpacing: 1.2
                    font.weight: Font.DemiBold
                }
                Flow {
                    Layout.fillWidth: true
                    visible: roleRepeater.count > 0
                    spacing: 6
                    Repeater {
                        id: roleRepeater
                        model: modal.context.roles || []
                        delegate: Chip {
                            required property var modelData
                            objectName: "roleChip"
                            tone: modelData.colour || "#64748b"
                            text: modelData.name
                        }
                    }
                }
                RowLayout {
                    Layout.fillWidth: true
                    Text {
                        textFormat: Text.PlainText
                        text: I18n.upper("profile.section.note")
                        color: Theme.textMuted
                        font.pixelSize: 11
                        font.letterSpacing: 1.2
                        font.weight: Font.DemiBold
                    }
                    Text {
                        textFormat: Text.PlainText
                        text: I18n.t("profile.section.noteVisibleOnlyToYou")
                        color: Theme.textMuted
                        font.pixelSize: 11
                    }
                    Item { Layout.fillWidth: true }
                    Text {
                        objectName: "noteCounter"
                        textFormat: Text.PlainText
                        text: modal.profile.noteSaving ? I18n.t("profile.section.noteSaving") : noteField.length + "/512"
                        color: Theme.textMuted
                        font.pixelSize: 11
                    }
                }
                ScrollView {
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    Layout.minimumHeight: 70
                    TextArea {
                        id: noteField
                        objectName: "noteField"
                        textFormat: TextEdit.PlainText
                        wrapMode: TextEdit.Wrap
                        color: Theme.text
                        placeholderText: modal.profile.loading ? I18n.t("profile.section.noteLoading")
                                                             : I18n.t("profile.section.notePlaceholder")
                        placeholderTextColor: Theme.textMuted
                        enabled: !modal.profile.loading
                        // At most 512 characters: longer input is cut as it is typed.
                        onTextChanged: if (length > 512) remove(512, length)
                        onActiveFocusChanged: if (!activeFocus && modal.visible) modal.profile.saveNote(text)
                        Connections {
                            target: modal.profile
                            // The saved text (or, after a failed save, the last saved text) fills the field.
                            function onNoteChanged() { if (!modal.profile.noteSaving) noteField.text = modal.profile.note; }
                        }
                        background: Rectangle {
                            radius: 8
                            color: Theme.surfaceRaised
                            border.color: noteField.activeFocus ? Theme.accent : Theme.border
                        }
                    }
                }
            }

            // Servers
            ListView {
                id: serversList
                objectName: "profileServersTab"
                visible: modal.tab === "servers"
                Layout.fillWidth: true
                Layout.fillHeight: true
                clip: true
                spacing: 6
                model: modal.summary.mutualServers || []
                delegate: RowLayout {
                    required property var modelData
                    width: ListView.view.width
                    spacing: 10
                    Avatar {
                        Layout.preferredWidth: 36
                        Layout.preferredHeight: 36
                        radius: 10
                        source: modelData.iconUrl || ""
                        name: modelData.name
                    }
                    UserText { Layout.fillWidth: true; text: modelData.name; font.weight: Font.DemiBold }
                    Text {
                        textFormat: Text.PlainText
                        text: I18n.t("common.membersCount", { count: I18n.formatNumber(modelData.memberCount || 0) })
                        color: Theme.textMuted
                        font.pixelSize: Theme.fontSizeSmall
                    }
                }
                Text {
                    parent: serversList
                    anchors.centerIn: parent
                    visible: serversList.count === 0
                    width: parent.width
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.Wrap
                    textFormat: Text.PlainText
                    text: modal.profile.loading ? I18n.t("profile.section.serversLoading")
                        : I18n.t(modal.isSelf ? "profile.section.serversEmptySelf" : "profile.section.serversEmptyOther")
                    color: Theme.textMuted
                }
            }

            // Friends
            ListView {
                id: friendsList
                objectName: "profileFriendsTab"
                visible: modal.tab === "friends"
                Layout.fillWidth: true
                Layout.fillHeight: true
                clip: true
                spacing: 6
                model: modal.summary.mutualFriends || []
                delegate: RowLayout {
                    required property var modelData
                    width: ListView.view.width
                    spacing: 10
                    Avatar {
                        Layout.preferredWidth: 36
                        Layout.preferredHeight: 36
                        source: modelData.avatarUrl || ""
                        name: modelData.displayName || modelData.username
                    }
                    ColumnLayout {
                        Layout.fillWidth: true
                        spacing: 0
                        UserText { Layout.fillWidth: true; text: modelData.displayName || modelData.username || ""; font.weight: Font.DemiBold }
                        UserText { Layout.fillWidth: true; text: "@" + (modelData.username || ""); color: Theme.textMuted; font.pixelSize: Theme.fontSizeSmall }
                    }
                }
                Text {
                    parent: friendsList
                    anchors.centerIn: parent
                    visible: friendsList.count === 0
                    width: parent.width
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.Wrap
                    textFormat: Text.PlainText
                    text: modal.profile.loading ? I18n.t("profile.section.friendsLoading")
                        : I18n.t(modal.isSelf ? "profile.section.friendsEmptySelf" : "profile.section.friendsEmptyOther")
                    color: Theme.textMuted
                }
            }
        }
    }
}
