import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Dialogs
import QtQuick.Layouts
import Velmora.Core
import Velmora.Messaging
import Velmora.Theme

// The settings dialog's profile section: the card, the picture (upload, remove), the display name,
// the direct-message privacy switch, the blocked users with their unblock buttons, and the place of
// the application updates block.
Flickable {
    id: section
    objectName: "profileSettingsSection"
    readonly property var settings: Messaging.profileSettings
    readonly property var user: Client.auth.user
    readonly property string shownName: user.displayName || user.username || ""
    readonly property var blocked: Messaging.friends.friendsStore.blockedUsers
    property alias avatarPicker: picker
    contentHeight: column.implicitHeight
    clip: true
    boundsBehavior: Flickable.StopAtBounds

    component Block: Rectangle {
        default property alias content: inner.data
        property string title
        property string subtitle
        Layout.fillWidth: true
        implicitHeight: inner.implicitHeight + 32
        radius: Theme.radius
        color: Theme.surfaceRaised
        border.color: Theme.border
        ColumnLayout {
            id: inner
            anchors.fill: parent
            anchors.margins: 16
            spacing: 10
            Text {
                textFormat: Text.PlainText
                visible: text.length > 0
                text: parent.parent.title
                color: Theme.text
                font.pixelSize: Theme.fontSize + 1
                font.weight: Font.DemiBold
            }
            Text {
                textFormat: Text.PlainText
                visible: text.length > 0
                Layout.fillWidth: true
                text: parent.parent.subtitle
                color: Theme.textMuted
                font.pixelSize: Theme.fontSizeSmall
                wrapMode: Text.Wrap
            }
        }
    }

    // A picture or the first letter of a name, in a circle.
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

    FileDialog {
        id: picker
        objectName: "avatarPicker"
        nameFilters: ["PNG, JPEG, WebP (*.png *.jpg *.jpeg *.webp)"]
        onAccepted: {
            section.settings.uploadAvatar(selectedFile.toString());
        }
    }

    ColumnLayout {
        id: column
        width: section.width
        spacing: 14

        Text {
            textFormat: Text.PlainText
            text: I18n.upper("settings.profile.kicker")
            color: Theme.accent
            font.pixelSize: 11
            font.letterSpacing: 1.4
            font.weight: Font.DemiBold
        }
        Text {
            textFormat: Text.PlainText
            text: I18n.t("settings.profile.title")
            color: Theme.text
            font.pixelSize: Theme.fontSizeTitle
            font.weight: Font.DemiBold
        }
        Text {
            textFormat: Text.PlainText
            Layout.fillWidth: true
            text: I18n.t("settings.profile.subtitle")
            color: Theme.textMuted
            wrapMode: Text.Wrap
        }

        // Card: banner, picture, names.
        Rectangle {
            objectName: "profileCard"
            Layout.fillWidth: true
            implicitHeight: 150
            radius: Theme.radius
            color: Theme.surfaceRaised
            border.color: Theme.border
            clip: true
            Rectangle {
                width: parent.width
                height: 64
                radius: Theme.radius
                gradient: Gradient {
                    orientation: Gradient.Horizontal
                    GradientStop { position: 0; color: Theme.accentStrong }
                    GradientStop { position: 1; color: "#1b1d3b" }
                }
            }
            Avatar {
                id: cardAvatar
                objectName: "profileCardAvatar"
                x: 20; y: 30
                width: 76; height: 76
                border.color: Theme.surfaceRaised
                border.width: 4
                source: section.user.avatarUrl || ""
                name: section.shownName
            }
            ColumnLayout {
                anchors.left: cardAvatar.right
                anchors.leftMargin: 16
                anchors.right: parent.right
                anchors.rightMargin: 16
                y: 76
                spacing: 2
                UserText {
                    objectName: "profileCardName"
                    Layout.fillWidth: true
                    text: section.shownName
                    font.pixelSize: Theme.fontSizeLarge
                    font.weight: Font.DemiBold
                }
                UserText {
                    Layout.fillWidth: true
                    text: "@" + (section.user.username || "")
                    color: Theme.textMuted
                }
            }
        }

        Block {
            RowLayout {
                spacing: 8
                ThemedButton {
                    objectName: "uploadAvatarButton"
                    highlighted: true
                    enabled: !section.settings.avatarBusy
                    text: section.settings.avatarBusy ? I18n.t("common.loading") : I18n.t("settings.profile.uploadAvatar")
                    onClicked: picker.open()
                }
                ThemedButton {
                    objectName: "removeAvatarButton"
                    enabled: !section.settings.avatarBusy && !!section.user.avatarUrl
                    text: I18n.t("settings.profile.removeAvatar")
                    onClicked: section.settings.removeAvatar()
                }
            }
        }

        Block {
            Text {
                textFormat: Text.PlainText
                text: I18n.t("login.field.displayName")
                color: Theme.textMuted
                font.pixelSize: Theme.fontSizeSmall
                font.weight: Font.DemiBold
            }
            RowLayout {
                Layout.fillWidth: true
                spacing: 8
                ThemedTextField {
                    id: nameField
                    objectName: "displayNameField"
                    Layout.fillWidth: true
                    maximumLength: 64
                    text: section.user.displayName || ""
                    // Refreshed when the name changes elsewhere.
                    Connections {
                        target: Client.auth
                        function onUserChanged() { nameField.text = Client.auth.user.displayName || "" }
                    }
                    onAccepted: saveName.clicked()
                }
                ThemedButton {
                    id: saveName
                    objectName: "saveProfileButton"
                    highlighted: true
                    enabled: !section.settings.savingName && nameField.text.trim().length > 0
                    text: section.settings.savingName ? I18n.t("settings.profile.saving") : I18n.t("settings.profile.save")
                    onClicked: section.settings.saveDisplayName(nameField.text)
                }
            }
        }

        Block {
            RowLayout {
                Layout.fillWidth: true
                spacing: 12
                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 4
                    Text {
                        textFormat: Text.PlainText
                        Layout.fillWidth: true
                        text: I18n.t("settings.profile.directMessagesTitle")
                        color: Theme.text
                        font.weight: Font.DemiBold
                        wrapMode: Text.Wrap
                    }
                    Text {
                        textFormat: Text.PlainText
                        Layout.fillWidth: true
                        text: I18n.t("settings.profile.directMessagesSubtitle")
                        color: Theme.textMuted
                        font.pixelSize: Theme.fontSizeSmall
                        wrapMode: Text.Wrap
                    }
                }
                Switch {
                    objectName: "directMessagesSwitch"
                    enabled: !section.settings.savingDirectMessages
                    checked: section.user.allowDirectMessagesFromNonFriends !== false
                    // The switch shows what the service holds; a press asks for the opposite.
                    onToggled: {
                        checked = Qt.binding(() => section.user.allowDirectMessagesFromNonFriends !== false);
                        section.settings.toggleDirectMessages();
                    }
                    Accessible.name: I18n.t("settings.profile.directMessagesTitle")
                }
            }
        }

        Block {
            objectName: "blockedUsersBlock"
            title: I18n.t("settings.profile.blockedTitle")
            subtitle: I18n.t("settings.profile.blockedSubtitle")
            Text {
                textFormat: Text.PlainText
                text: I18n.t("common.peopleCount", { count: I18n.formatNumber(section.blocked.length) })
                color: Theme.accent
                font.pixelSize: Theme.fontSizeSmall
                font.weight: Font.DemiBold
                padding: 4
                leftPadding: 10
                rightPadding: 10
                Rectangle { anchors.fill: parent; z: -1; radius: height / 2; color: "transparent"; border.color: Theme.accent }
            }
            Text {
                objectName: "blockedEmpty"
                textFormat: Text.PlainText
                Layout.fillWidth: true
                visible: section.blocked.length === 0
                text: I18n.t("settings.profile.blockedEmpty")
                color: Theme.textMuted
                wrapMode: Text.Wrap
            }
            Repeater {
                model: section.blocked
                delegate: Rectangle {
                    id: blockedRow
                    required property var modelData
                    objectName: "blockedUser_" + modelData.userId
                    Layout.fillWidth: true
                    implicitHeight: 60
                    radius: 8
                    color: Theme.surface
                    border.color: Theme.border
                    RowLayout {
                        anchors.fill: parent
                        anchors.margins: 10
                        spacing: 10
                        Avatar {
                            Layout.preferredWidth: 36
                            Layout.preferredHeight: 36
                            source: blockedRow.modelData.avatarUrl || ""
                            name: blockedRow.modelData.displayName || blockedRow.modelData.username
                        }
                        ColumnLayout {
                            Layout.fillWidth: true
                            spacing: 0
                            UserText {
                                Layout.fillWidth: true
                                text: blockedRow.modelData.displayName || blockedRow.modelData.username || ""
                                font.weight: Font.DemiBold
                            }
                            UserText {
                                Layout.fillWidth: true
                                text: "@" + (blockedRow.modelData.username || "") + " · "
                                      + I18n.t("settings.profile.blockedAt", { value: I18n.formatDate(blockedRow.modelData.blockedAt) })
                                color: Theme.textMuted
                                font.pixelSize: Theme.fontSizeSmall
                            }
                        }
                        ThemedButton {
                            objectName: "unblockButton"
                            readonly property bool busy: section.settings.unblockingUserId === blockedRow.modelData.userId
                            enabled: section.settings.unblockingUserId === ""
                            text: busy ? I18n.t("settings.profile.unblocking") : I18n.t("settings.profile.unblock")
                            onClicked: section.settings.unblock(blockedRow.modelData.userId)
                        }
                    }
                }
            }
        }

        // The application updates block; the desktop layer adds its check and install controls.
        Block {
            objectName: "updatesBlock"
            title: I18n.t("settings.profile.updatesTitle")
            Text {
                objectName: "updatesVersionLine"
                Layout.fillWidth: true
                wrapMode: Text.Wrap
                textFormat: Text.PlainText
                text: I18n.t("settings.profile.currentVersion", { version: Client.version }) + " "
                      + I18n.t(Client.updaterAvailable ? "settings.profile.updatesConfigured" : "settings.profile.updatesNotConfigured")
                color: Theme.textMuted
                font.pixelSize: Theme.fontSizeSmall
            }
            Loader {
                Layout.fillWidth: true
                active: !!Client.views.settingsUpdates
                source: Client.views.settingsUpdates || ""
            }
        }
    }
}
