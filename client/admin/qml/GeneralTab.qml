import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Dialogs
import QtQuick.Layouts
import Velmora.Admin
import Velmora.Core
import Velmora.Theme

// The server's identity: the banner and avatar (upload, change, remove), the name, and a summary
// of members, ownership, age and appearance. Without the right to manage the server's settings
// everything is shown but nothing can be changed.
ColumnLayout {
    id: tab
    objectName: "generalTab"
    spacing: 16

    readonly property var settings: Admin.customisation
    readonly property var server: settings.server
    readonly property bool enabledForUser: settings.canManage
    readonly property bool hasIcon: !!server.iconUrl
    readonly property bool hasBanner: !!server.backgroundUrl
    property alias iconPicker: iconPicker
    property alias bannerPicker: bannerPicker

    // The field starts with the server's name and follows it when it changes.
    readonly property string serverName: server.name || ""
    onServerNameChanged: nameField.text = serverName

    SettingsTabHeader {
        Layout.fillWidth: true
        kicker: I18n.t("serverSettings.general.headerKicker")
        title: I18n.t("serverSettings.general.title")
        body: I18n.t("serverSettings.general.body")
    }

    FileDialog {
        id: iconPicker
        objectName: "iconPicker"
        nameFilters: ["PNG, JPEG, WebP (*.png *.jpg *.jpeg *.webp)"]
        onAccepted: tab.settings.uploadIcon(selectedFile.toString())
    }
    FileDialog {
        id: bannerPicker
        objectName: "bannerPicker"
        nameFilters: ["PNG, JPEG, WebP (*.png *.jpg *.jpeg *.webp)"]
        onAccepted: tab.settings.uploadBackground(selectedFile.toString())
    }

    Flickable {
        id: flick
        Layout.fillWidth: true
        Layout.fillHeight: true
        contentWidth: width
        contentHeight: column.implicitHeight
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar {}

        ColumnLayout {
            id: column
            width: flick.width - 12
            spacing: 18

            // Media card: the banner with the avatar over its lower edge, then the four buttons.
            Rectangle {
                objectName: "generalMediaCard"
                Layout.fillWidth: true
                implicitHeight: mediaColumn.implicitHeight + 32
                radius: 12
                color: Theme.surface
                border.color: Theme.border

                ColumnLayout {
                    id: mediaColumn
                    anchors.left: parent.left
                    anchors.right: parent.right
                    anchors.top: parent.top
                    anchors.margins: 16
                    spacing: 14

                    Rectangle {
                        id: bannerArea
                        objectName: "generalBanner"
                        state: bannerImage.status === Image.Ready ? "has-image" : ""
                        Layout.fillWidth: true
                        implicitHeight: 150
                        radius: 10
                        clip: true
                        gradient: Gradient {
                            GradientStop { position: 0; color: "#12324a" }
                            GradientStop { position: 1; color: Theme.surfaceRaised }
                        }
                        Image {
                            id: bannerImage
                            objectName: "generalBannerImage"
                            anchors.fill: parent
                            source: tab.server.backgroundUrl || ""
                            fillMode: Image.PreserveAspectCrop
                            asynchronous: true
                        }
                        Rectangle {
                            anchors.fill: parent
                            visible: bannerArea.state === "has-image"
                            gradient: Gradient {
                                GradientStop { position: 0; color: "#14060a12" }
                                GradientStop { position: 1; color: "#b8060a12" }
                            }
                        }
                        ColumnLayout {
                            anchors.left: parent.left
                            anchors.right: parent.right
                            anchors.bottom: parent.bottom
                            anchors.margins: 14
                            anchors.leftMargin: 108
                            spacing: 2
                            Text {
                                textFormat: Text.PlainText
                                text: Client.i18n.toUpper(I18n.t("serverSettings.general.bannerKicker"), "")
                                color: Theme.accent
                                font.pixelSize: 11
                                font.letterSpacing: 1.2
                                font.weight: Font.DemiBold
                            }
                            UserText {
                                objectName: "generalBannerName"
                                Layout.fillWidth: true
                                text: tab.serverName
                                font.pixelSize: Theme.fontSizeLarge
                                font.weight: Font.DemiBold
                            }
                            Text {
                                Layout.fillWidth: true
                                textFormat: Text.PlainText
                                text: I18n.t("serverSettings.general.bannerBody")
                                color: Theme.text
                                opacity: 0.8
                                font.pixelSize: Theme.fontSizeSmall
                                elide: Text.ElideRight
                            }
                        }
                        // The avatar: the icon, else the initials.
                        Rectangle {
                            objectName: "generalAvatar"
                            x: 14
                            anchors.bottom: parent.bottom
                            anchors.bottomMargin: 14
                            width: 80; height: 80
                            radius: 20
                            color: Theme.surfaceRaised
                            border.color: Theme.background
                            border.width: 3
                            clip: true
                            Image {
                                id: avatarImage
                                objectName: "generalAvatarImage"
                                anchors.fill: parent
                                anchors.margins: 3
                                source: tab.server.iconUrl || ""
                                fillMode: Image.PreserveAspectCrop
                                sourceSize: Qt.size(160, 160)
                                visible: status === Image.Ready
                            }
                            Text {
                                anchors.centerIn: parent
                                visible: avatarImage.status !== Image.Ready
                                textFormat: Text.PlainText
                                text: tab.server.initials || ""
                                color: Theme.text
                                font.pixelSize: 26
                                font.weight: Font.Bold
                            }
                        }
                    }

                    SettingsSection {
                        title: I18n.t("serverSettings.general.appearanceTitle")
                        body: I18n.t("serverSettings.general.appearanceBody")
                    }
                    Flow {
                        Layout.fillWidth: true
                        spacing: 8
                        ThemedButton {
                            objectName: "iconUploadButton"
                            highlighted: true
                            enabled: tab.enabledForUser && !tab.settings.iconBusy
                            text: I18n.t(tab.settings.iconBusy ? "serverSettings.general.iconUploading"
                                         : tab.hasIcon ? "serverSettings.general.iconChange" : "serverSettings.general.iconAdd")
                            onClicked: iconPicker.open()
                        }
                        ThemedButton {
                            objectName: "bannerUploadButton"
                            enabled: tab.enabledForUser && !tab.settings.backgroundBusy
                            text: I18n.t(tab.settings.backgroundBusy ? "serverSettings.general.backgroundUploading"
                                         : tab.hasBanner ? "serverSettings.general.backgroundChange" : "serverSettings.general.backgroundAdd")
                            onClicked: bannerPicker.open()
                        }
                        ThemedButton {
                            objectName: "iconRemoveButton"
                            visible: tab.hasIcon
                            enabled: tab.enabledForUser && !tab.settings.iconBusy
                            text: I18n.t("serverSettings.general.removeIcon")
                            onClicked: tab.settings.removeIcon()
                        }
                        ThemedButton {
                            objectName: "bannerRemoveButton"
                            visible: tab.hasBanner
                            enabled: tab.enabledForUser && !tab.settings.backgroundBusy
                            text: I18n.t("serverSettings.general.removeBackground")
                            onClicked: tab.settings.removeBackground()
                        }
                    }
                }
            }

            // Identity: the name.
            SettingsSection {
                title: I18n.t("serverSettings.general.identityTitle")
                body: I18n.t("serverSettings.general.identityBody")
                chip: I18n.t(tab.server.isOwner ? "serverSettings.general.ownerChip" : "serverSettings.general.adminChip")
                chipName: "generalRoleChip"
            }
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 4
                Text {
                    textFormat: Text.PlainText
                    text: I18n.t("serverSettings.general.nameLabel")
                    color: Theme.textMuted
                    font.pixelSize: Theme.fontSizeSmall
                    font.weight: Font.DemiBold
                }
                ThemedTextField {
                    id: nameField
                    objectName: "serverNameField"
                    Layout.fillWidth: true
                    maximumLength: 100
                    enabled: tab.enabledForUser
                    Component.onCompleted: text = tab.serverName
                    onAccepted: saveButton.clicked()
                }
            }

            // Summary: four cards.
            SettingsSection {
                title: I18n.t("serverSettings.general.summaryTitle")
                body: I18n.t("serverSettings.general.summaryBody")
            }
            GridLayout {
                Layout.fillWidth: true
                columns: width > 560 ? 4 : 2
                columnSpacing: 10
                rowSpacing: 10
                SummaryCard {
                    objectName: "summaryMembers"
                    label: I18n.t("serverSettings.general.memberLabel")
                    value: Client.i18n.formatNumber(tab.server.memberCount || 0)
                }
                SummaryCard {
                    objectName: "summaryOwnership"
                    label: I18n.t("serverSettings.general.ownershipLabel")
                    value: I18n.t(tab.server.isOwner ? "serverSettings.general.ownershipSelf" : "serverSettings.general.ownershipOther")
                }
                SummaryCard {
                    objectName: "summaryCreatedAt"
                    label: I18n.t("serverSettings.general.createdAtLabel")
                    value: tab.server.createdAt ? Client.i18n.formatDate(tab.server.createdAt) : ""
                }
                SummaryCard {
                    objectName: "summaryAppearance"
                    label: I18n.t("serverSettings.general.appearanceLabel")
                    value: I18n.t(tab.hasIcon || tab.hasBanner ? "serverSettings.general.appearanceRich" : "serverSettings.general.appearanceDefault")
                }
            }
        }
    }

    RowLayout {
        Layout.fillWidth: true
        Item { Layout.fillWidth: true }
        ThemedButton {
            id: saveButton
            objectName: "serverSaveButton"
            highlighted: true
            enabled: tab.enabledForUser && !tab.settings.saving && nameField.text.trim().length > 0
            text: I18n.t(tab.settings.saving ? "serverSettings.general.saveBusy" : "serverSettings.general.save")
            onClicked: if (enabled) tab.settings.saveName(nameField.text)
        }
    }

    component SummaryCard: Rectangle {
        id: card
        property string label
        property string value
        Layout.fillWidth: true
        implicitHeight: 68
        radius: 10
        color: Theme.surface
        border.color: Theme.border
        ColumnLayout {
            anchors.fill: parent
            anchors.margins: 12
            spacing: 2
            Text {
                textFormat: Text.PlainText
                text: card.label
                color: Theme.textMuted
                font.pixelSize: Theme.fontSizeSmall
            }
            Text {
                objectName: card.objectName + "Value"
                Layout.fillWidth: true
                textFormat: Text.PlainText
                text: card.value
                color: Theme.text
                font.weight: Font.DemiBold
                elide: Text.ElideRight
            }
        }
    }
}
