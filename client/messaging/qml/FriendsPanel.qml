import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Velmora.Core
import Velmora.Messaging
import Velmora.Theme

// The friends panel: group creation, safety notes, the user search with its request actions,
// incoming and outgoing requests, the friends by presence, blocked users, and the selected
// person with their shared servers.
Rectangle {
    id: panel
    objectName: "friendsPanel"
    radius: Theme.radius
    color: Theme.surface
    border.color: Theme.border

    property FriendsWorkspace workspace
    readonly property FriendsStore store: workspace.friendsStore
    readonly property var person: workspace.selectedPerson

    function busy(action, id) { return workspace.busyActions.indexOf(action + ":" + id) >= 0 }
    function presenceColor(status) {
        return status === "online" ? Theme.success : status === "idle" ? "#facc15" : status === "dnd" ? Theme.danger : Theme.textMuted
    }
    function presenceLabel(status) { return I18n.t("presence." + (status || "offline")) }

    component SectionTitle: Text {
        textFormat: Text.PlainText
        Layout.fillWidth: true
        Layout.topMargin: 6
        color: Theme.accent
        font.pixelSize: 11
        font.weight: Font.Bold
        font.letterSpacing: 1.1
        wrapMode: Text.WordWrap
    }
    component SmallButton: ThemedButton {
        font.pixelSize: Theme.fontSizeSmall
        implicitHeight: 28
    }
    // Avatar initial, names and a presence dot.
    component PersonLine: RowLayout {
        id: line
        property var person: ({})
        property string detail: ""
        spacing: 8
        Layout.fillWidth: true
        Rectangle {
            Layout.preferredWidth: 30
            Layout.preferredHeight: 30
            radius: 15
            color: Theme.surfaceRaised
            border.color: Theme.border
            UserText {
                anchors.centerIn: parent
                text: Client.i18n.toUpper((line.person.displayName || line.person.username || "?").charAt(0), "")
                color: Theme.accent
                font.pixelSize: Theme.fontSizeSmall
                font.weight: Font.Bold
            }
            Rectangle {
                visible: !!line.person.status
                width: 10; height: 10; radius: 5
                anchors.right: parent.right
                anchors.bottom: parent.bottom
                color: panel.presenceColor(line.person.status)
                border.color: Theme.surface
            }
        }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 0
            UserText {
                Layout.fillWidth: true
                text: line.person.displayName || line.person.username || ""
                font.weight: Font.DemiBold
                font.pixelSize: Theme.fontSizeSmall
            }
            UserText {
                Layout.fillWidth: true
                text: "@" + (line.person.username || "") + (line.detail ? "  ·  " + line.detail : "")
                color: Theme.textMuted
                font.pixelSize: 11
            }
        }
    }

    Flickable {
        id: flick
        anchors.fill: parent
        anchors.margins: 12
        contentHeight: column.implicitHeight
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar {}

        ColumnLayout {
            id: column
            width: flick.width
            spacing: 6

            // New group.
            SectionTitle { text: I18n.upper("social.conversationPanel.newGroupTitle") }
            Text {
                textFormat: Text.PlainText
                Layout.fillWidth: true
                wrapMode: Text.WordWrap
                text: I18n.t("social.conversationPanel.newGroupBody")
                color: Theme.textMuted
                font.pixelSize: 11
            }
            ThemedButton {
                objectName: "createGroupButton"
                highlighted: true
                text: I18n.t("social.actions.createGroup")
                onClicked: groupPicker.openFor("createGroup")
            }

            // The user search.
            SectionTitle { text: I18n.upper("social.conversationPanel.findUserTitle") }
            ThemedTextField {
                id: searchField
                objectName: "userSearchField"
                Accessible.name: I18n.t("social.search.aria")
                Layout.fillWidth: true
                placeholder: I18n.t("social.search.placeholder")
                onTextChanged: panel.workspace.setSearchQuery(text)
            }
            Text {
                objectName: "searchHint"
                textFormat: Text.PlainText
                Layout.fillWidth: true
                visible: searchField.text.length > 0 && (searchField.text.trim().length < 2 || panel.store.searchLoading
                                                         || panel.store.searchResults.length === 0)
                wrapMode: Text.WordWrap
                text: searchField.text.trim().length < 2 ? I18n.t("social.search.minChars")
                      : panel.store.searchLoading ? I18n.t("social.search.loading") : I18n.t("social.search.noResults")
                color: Theme.textMuted
                font.pixelSize: 11
            }
            Repeater {
                model: searchField.text.trim().length >= 2 ? panel.store.searchResults : []
                delegate: ColumnLayout {
                    id: result
                    required property var modelData
                    objectName: "searchResult_" + modelData.userId
                    Layout.fillWidth: true
                    spacing: 4
                    PersonLine { person: result.modelData; detail: panel.presenceLabel(result.modelData.status) }
                    RowLayout {
                        spacing: 6
                        SmallButton {
                            objectName: "searchOpen_" + result.modelData.userId
                            visible: result.modelData.relationshipState === "friends"
                            text: I18n.t("social.actions.startMessage")
                            onClicked: panel.workspace.openDirectMessage(result.modelData)
                        }
                        Text {
                            textFormat: Text.PlainText
                            visible: result.modelData.relationshipState === "blocked"
                            text: I18n.t("social.state.blocked")
                            color: Theme.danger
                            font.pixelSize: 11
                        }
                        SmallButton {
                            objectName: "sendRequest_" + result.modelData.userId
                            visible: result.modelData.relationshipState === "none" || result.modelData.relationshipState === "rejected"
                            enabled: !panel.busy("send", result.modelData.userId)
                            highlighted: true
                            text: I18n.t(enabled ? "social.actions.sendRequest" : "social.actions.sendingRequest")
                            onClicked: panel.workspace.sendRequest(result.modelData.userId)
                        }
                        SmallButton {
                            visible: result.modelData.relationshipState === "incoming"
                            enabled: !panel.busy("accept", result.modelData.friendshipId || "")
                            highlighted: true
                            text: I18n.t(enabled ? "social.actions.accept" : "social.actions.accepting")
                            onClicked: panel.workspace.acceptRequest(result.modelData.friendshipId)
                        }
                        SmallButton {
                            visible: result.modelData.relationshipState === "incoming"
                            text: I18n.t("social.actions.reject")
                            onClicked: panel.workspace.rejectRequest(result.modelData.friendshipId)
                        }
                        SmallButton {
                            visible: result.modelData.relationshipState === "outgoing"
                            enabled: !panel.busy("cancel", result.modelData.friendshipId || "")
                            text: I18n.t(enabled ? "social.actions.cancel" : "social.actions.cancelling")
                            onClicked: panel.workspace.cancelRequest(result.modelData.friendshipId)
                        }
                    }
                }
            }

            // Incoming requests.
            SectionTitle {
                visible: panel.store.incomingRequests.length > 0
                text: I18n.t("social.conversationPanel.incomingCount", { count: panel.store.incomingRequests.length })
            }
            Repeater {
                model: panel.store.incomingRequests
                delegate: ColumnLayout {
                    id: incoming
                    required property var modelData
                    objectName: "incomingRequest_" + modelData.user.userId
                    Layout.fillWidth: true
                    PersonLine {
                        person: incoming.modelData.user
                        detail: panel.presenceLabel(incoming.modelData.user.status) + " / " + I18n.formatDateTime(incoming.modelData.createdAt)
                    }
                    RowLayout {
                        SmallButton {
                            objectName: "acceptRequest_" + incoming.modelData.user.userId
                            highlighted: true
                            enabled: !panel.busy("accept", incoming.modelData.friendshipId)
                            text: I18n.t(enabled ? "social.actions.accept" : "social.actions.accepting")
                            onClicked: panel.workspace.acceptRequest(incoming.modelData.friendshipId)
                        }
                        SmallButton {
                            objectName: "rejectRequest_" + incoming.modelData.user.userId
                            enabled: !panel.busy("reject", incoming.modelData.friendshipId)
                            text: I18n.t("social.actions.reject")
                            onClicked: panel.workspace.rejectRequest(incoming.modelData.friendshipId)
                        }
                    }
                }
            }

            // Outgoing requests.
            SectionTitle {
                visible: panel.store.outgoingRequests.length > 0
                text: I18n.t("social.conversationPanel.outgoingCount", { count: panel.store.outgoingRequests.length })
            }
            Repeater {
                model: panel.store.outgoingRequests
                delegate: ColumnLayout {
                    id: outgoing
                    required property var modelData
                    objectName: "outgoingRequest_" + modelData.user.userId
                    Layout.fillWidth: true
                    PersonLine { person: outgoing.modelData.user; detail: I18n.t("social.state.pending") }
                    SmallButton {
                        objectName: "cancelRequest_" + outgoing.modelData.user.userId
                        enabled: !panel.busy("cancel", outgoing.modelData.friendshipId)
                        text: I18n.t(enabled ? "social.actions.cancel" : "social.actions.cancelling")
                        onClicked: panel.workspace.cancelRequest(outgoing.modelData.friendshipId)
                    }
                }
            }

            // Friends, by presence.
            SectionTitle {
                visible: panel.workspace.contacts.length > 0
                text: I18n.upper("social.friendsSidebar.title")
            }
            Repeater {
                model: panel.workspace.contacts
                delegate: Rectangle {
                    id: friendRow
                    required property var modelData
                    objectName: "friend_" + modelData.userId
                    Layout.fillWidth: true
                    implicitHeight: friendLine.implicitHeight + 8
                    radius: 6
                    color: friendHover.hovered ? Theme.surfaceRaised : "transparent"
                    HoverHandler { id: friendHover }
                    TapHandler { onTapped: panel.workspace.openDirectMessage(friendRow.modelData) }
                    Accessible.role: Accessible.Button
                    Accessible.name: modelData.displayName
                    PersonLine {
                        id: friendLine
                        anchors.fill: parent
                        anchors.margins: 4
                        person: friendRow.modelData
                        detail: panel.presenceLabel(friendRow.modelData.status)
                    }
                }
            }

            // Blocked users.
            SectionTitle {
                visible: panel.store.blockedUsers.length > 0
                text: I18n.upper("social.state.blocked")
            }
            Repeater {
                model: panel.store.blockedUsers
                delegate: RowLayout {
                    id: blocked
                    required property var modelData
                    objectName: "blocked_" + modelData.userId
                    Layout.fillWidth: true
                    PersonLine { person: blocked.modelData }
                    SmallButton {
                        objectName: "unblock_" + blocked.modelData.userId
                        enabled: !panel.busy("unblock", blocked.modelData.userId)
                        text: I18n.t("social.actions.unblock")
                        onClicked: panel.workspace.unblockUser(blocked.modelData.userId, blocked.modelData.displayName)
                    }
                }
            }

            // The selected person.
            ColumnLayout {
                objectName: "selectedPerson"
                visible: !!panel.person.userId
                Layout.fillWidth: true
                spacing: 6
                SectionTitle { text: I18n.upper("social.conversationPanel.sharedServersTitle") }
                PersonLine { person: panel.person; detail: panel.presenceLabel(panel.person.status) }
                RowLayout {
                    spacing: 6
                    SmallButton {
                        objectName: "removeFriendButton"
                        visible: !!panel.person.isFriend
                        enabled: !panel.busy("remove", panel.person.userId || "")
                        text: I18n.t(enabled ? "social.actions.removeFriend" : "social.actions.removingFriend")
                        onClicked: panel.workspace.removeFriend(panel.person.userId)
                    }
                    SmallButton {
                        readonly property bool blocked: { panel.store.blockedUsers; return panel.store.isBlocked(panel.person.userId || "") }
                        objectName: blocked ? "unblockPersonButton" : "blockPersonButton"
                        destructive: !blocked
                        text: I18n.t(blocked ? "social.actions.unblock" : "social.actions.block")
                        onClicked: blocked ? panel.workspace.unblockUser(panel.person.userId, panel.person.displayName)
                                           : panel.workspace.blockUser(panel.person.userId, panel.person.displayName)
                    }
                }
                Repeater {
                    model: panel.person.sharedServers || []
                    delegate: RowLayout {
                        required property var modelData
                        spacing: 8
                        Rectangle {
                            Layout.preferredWidth: 26
                            Layout.preferredHeight: 26
                            radius: 8
                            color: Theme.surfaceRaised
                            border.color: Theme.border
                            UserText {
                                anchors.centerIn: parent
                                text: Client.i18n.toUpper(modelData.name.charAt(0), "")
                                font.pixelSize: 11
                            }
                        }
                        UserText {
                            Layout.fillWidth: true
                            text: modelData.name
                            font.pixelSize: Theme.fontSizeSmall
                        }
                        Text {
                            textFormat: Text.PlainText
                            text: I18n.t("social.conversationPanel.sharedServerMembers", { count: modelData.memberCount })
                            color: Theme.textMuted
                            font.pixelSize: 11
                        }
                    }
                }
                Text {
                    textFormat: Text.PlainText
                    visible: (panel.person.sharedServers || []).length === 0
                    Layout.fillWidth: true
                    wrapMode: Text.WordWrap
                    text: I18n.t(panel.person.isFriend ? "social.conversationPanel.noSharedServerFriend"
                                                       : "social.conversationPanel.noSharedServerUser")
                    color: Theme.textMuted
                    font.pixelSize: 11
                }
            }

            // Safety notes.
            SectionTitle { text: I18n.upper("social.conversationPanel.safetyTitle") }
            Text {
                Layout.fillWidth: true
                wrapMode: Text.WordWrap
                text: "<b>" + I18n.t("social.conversationPanel.safetyPrivacyLabel") + "</b> " + I18n.t("social.conversationPanel.safetyPrivacyBody")
                textFormat: Text.StyledText
                color: Theme.textMuted
                font.pixelSize: 11
            }
            Text {
                Layout.fillWidth: true
                wrapMode: Text.WordWrap
                text: "<b>" + I18n.t("social.conversationPanel.safetyModerationLabel") + "</b> " + I18n.t("social.conversationPanel.safetyModerationBody")
                textFormat: Text.StyledText
                color: Theme.textMuted
                font.pixelSize: 11
            }
        }
    }

    GroupPicker {
        id: groupPicker
        host: panel
        workspace: panel.workspace
    }
}
