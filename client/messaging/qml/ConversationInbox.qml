import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Velmora.Core
import Velmora.Messaging
import Velmora.Theme

// The inbox: every direct and group conversation, newest activity first, with a search field and
// the All / Direct / Groups filters. A draft contact's card comes first while it is selected.
Rectangle {
    id: inbox
    objectName: "conversationInbox"
    radius: Theme.radius
    color: Theme.surface
    border.color: Theme.border

    property FriendsWorkspace workspace
    readonly property var pending: workspace.pendingContact
    readonly property bool showsPending: workspace.openConversationId === "" && !!pending.userId

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 12
        spacing: Theme.spacing

        Text {
            textFormat: Text.PlainText
            text: I18n.t("social.inbox.title")
            color: Theme.text
            font.pixelSize: Theme.fontSizeLarge
            font.weight: Font.DemiBold
        }
        Text {
            objectName: "inboxSubtitle"
            textFormat: Text.PlainText
            Layout.fillWidth: true
            wrapMode: Text.WordWrap
            text: inbox.workspace.conversationCount > 0
                  ? I18n.t("social.inbox.subtitle", { count: inbox.workspace.conversationCount,
                                                       activeCount: inbox.workspace.activeVoiceCount })
                  : I18n.t("social.inbox.emptySubtitle")
            color: Theme.textMuted
            font.pixelSize: Theme.fontSizeSmall
        }
        ThemedTextField {
            objectName: "inboxSearch"
            Accessible.name: I18n.t("social.inbox.searchAria")
            Layout.fillWidth: true
            placeholder: I18n.t("social.inbox.searchPlaceholder")
            onTextChanged: inbox.workspace.inboxSearch = text
        }
        RowLayout {
            spacing: 6
            Repeater {
                model: ["all", "direct", "group"]
                delegate: ThemedButton {
                    required property string modelData
                    objectName: "inboxFilter_" + modelData
                    highlighted: inbox.workspace.inboxFilter === modelData
                    text: I18n.t("social.inbox.filter." + modelData)
                    onClicked: inbox.workspace.inboxFilter = modelData
                }
            }
        }

        // The draft contact.
        Rectangle {
            objectName: "pendingContactCard"
            visible: inbox.showsPending
            Layout.fillWidth: true
            implicitHeight: pendingColumn.implicitHeight + 16
            radius: 8
            color: Theme.surfaceRaised
            border.color: Theme.accentStrong
            ColumnLayout {
                id: pendingColumn
                anchors.fill: parent
                anchors.margins: 8
                spacing: 2
                UserText {
                    Layout.fillWidth: true
                    text: inbox.pending.displayName || inbox.pending.username || ""
                    font.weight: Font.DemiBold
                }
                Text {
                    textFormat: Text.PlainText
                    text: I18n.t("social.inbox.newDirectMessage")
                    color: Theme.accent
                    font.pixelSize: Theme.fontSizeSmall
                }
                UserText {
                    Layout.fillWidth: true
                    text: inbox.pending.sharedServerLabel || ""
                    color: Theme.textMuted
                    font.pixelSize: Theme.fontSizeSmall
                }
            }
        }

        ListView {
            id: list
            objectName: "inboxList"
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            spacing: 4
            model: inbox.workspace.inbox
            ScrollBar.vertical: ScrollBar {}
            delegate: Rectangle {
                id: item
                required property var modelData
                required property int index
                readonly property bool selected: modelData.id === inbox.workspace.openConversationId
                // Unread notifications of this conversation (new messages, added members, calls).
                readonly property int unreadCount: Inbox.notifications.conversationUnreadCounts[modelData.id] || 0
                objectName: "inboxItem_" + modelData.id
                width: ListView.view.width
                implicitHeight: itemRow.implicitHeight + 16
                radius: 8
                color: selected ? Theme.titleButtonHover : itemHover.hovered ? Theme.surfaceRaised : "transparent"
                border.color: selected ? Theme.accentStrong : "transparent"
                Accessible.role: Accessible.Button
                Accessible.name: modelData.title
                Accessible.selected: selected
                HoverHandler { id: itemHover }
                TapHandler { onTapped: inbox.workspace.selectConversation(item.modelData.id) }
                // Tab reaches each conversation; Enter or Space opens it.
                activeFocusOnTab: true
                Keys.onPressed: event => {
                    if (event.key === Qt.Key_Return || event.key === Qt.Key_Enter || event.key === Qt.Key_Space) {
                        inbox.workspace.selectConversation(item.modelData.id)
                        event.accepted = true
                    }
                }
                FocusRing { shown: item.activeFocus; inset: 0 }

                RowLayout {
                    id: itemRow
                    anchors.fill: parent
                    anchors.margins: 8
                    spacing: 10
                    Rectangle {
                        Layout.preferredWidth: 36
                        Layout.preferredHeight: 36
                        Layout.alignment: Qt.AlignTop
                        radius: 18
                        color: item.modelData.isGroup ? Theme.accentStrong : Theme.surfaceRaised
                        border.color: Theme.border
                        UserText {
                            anchors.centerIn: parent
                            text: item.modelData.initial
                            color: item.modelData.isGroup ? Theme.background : Theme.accent
                            font.weight: Font.Bold
                            font.pixelSize: Theme.fontSizeSmall
                        }
                    }
                    ColumnLayout {
                        Layout.fillWidth: true
                        spacing: 1
                        RowLayout {
                            Layout.fillWidth: true
                            UserText {
                                objectName: "inboxTitle_" + item.modelData.id
                                Layout.fillWidth: true
                                text: item.modelData.title
                                font.weight: Font.DemiBold
                            }
                            Text {
                                textFormat: Text.PlainText
                                text: item.modelData.activityAt ? I18n.formatDateTime(item.modelData.activityAt) : ""
                                color: Theme.textMuted
                                font.pixelSize: 10
                            }
                            Rectangle {
                                objectName: "inboxUnread_" + item.modelData.id
                                visible: item.unreadCount > 0
                                Layout.preferredHeight: 18
                                Layout.preferredWidth: Math.max(18, unreadText.implicitWidth + 10)
                                radius: 9
                                color: Theme.danger
                                Text {
                                    id: unreadText
                                    objectName: "inboxUnreadText_" + item.modelData.id
                                    anchors.centerIn: parent
                                    textFormat: Text.PlainText
                                    text: Inbox.badge(item.unreadCount)
                                    color: Theme.background
                                    font.pixelSize: 11
                                    font.weight: Font.Bold
                                }
                            }
                        }
                        RowLayout {
                            spacing: 6
                            Text {
                                textFormat: Text.PlainText
                                text: I18n.t(item.modelData.isGroup ? "social.inbox.groupLabel" : "social.inbox.directLabel")
                                color: Theme.accent
                                font.pixelSize: 10
                            }
                            // Somebody is in this conversation's call.
                            Rectangle {
                                objectName: "inboxVoice_" + item.modelData.id
                                visible: item.modelData.voiceCount > 0
                                Layout.preferredHeight: 18
                                Layout.preferredWidth: voiceText.implicitWidth + 12
                                radius: 9
                                color: Qt.rgba(0.18, 0.83, 0.75, 0.14)
                                border.color: Theme.accent
                                Text {
                                    id: voiceText
                                    objectName: "inboxVoiceText_" + item.modelData.id
                                    anchors.centerIn: parent
                                    textFormat: Text.PlainText
                                    text: I18n.t("social.inbox.inVoiceCount", { count: item.modelData.voiceCount })
                                    color: Theme.accent
                                    font.pixelSize: 10
                                    font.weight: Font.DemiBold
                                }
                            }
                        }
                        UserText {
                            objectName: "inboxLastLine_" + item.modelData.id
                            Layout.fillWidth: true
                            text: item.modelData.lastLine
                            color: Theme.textMuted
                            font.pixelSize: Theme.fontSizeSmall
                        }
                    }
                }
            }
        }

        ColumnLayout {
            objectName: "inboxEmpty"
            visible: list.count === 0 && !inbox.showsPending
            Layout.fillWidth: true
            spacing: 4
            Text {
                textFormat: Text.PlainText
                Layout.fillWidth: true
                wrapMode: Text.WordWrap
                text: I18n.t(inbox.workspace.conversationCount > 0 ? "social.inbox.noResultsTitle" : "social.inbox.noConversationsTitle")
                color: Theme.text
                font.weight: Font.DemiBold
            }
            Text {
                textFormat: Text.PlainText
                Layout.fillWidth: true
                wrapMode: Text.WordWrap
                text: I18n.t(inbox.workspace.conversationCount > 0 ? "social.inbox.noResultsBody" : "social.inbox.noConversationsBody")
                color: Theme.textMuted
                font.pixelSize: Theme.fontSizeSmall
            }
        }
    }
}
