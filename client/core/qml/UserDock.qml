import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Velmora.Core
import Velmora.Theme

// The signed-in user's corner of the bottom rail, left to right: the avatar (own profile) with its
// status dot, the name area (settings on the profile) with the connection badges, the presence
// button and its menu (or the voice part while in voice), then Profil, the screen-share buttons
// while in a server voice channel, Ayarlar and Çıkış yap.
// Every label here is a fixed Turkish text of the dock; the presence label follows the language.
RowLayout {
    id: dock
    objectName: "userDock"
    spacing: 10

    // "profile" or "audio"
    signal settingsRequested(string section)

    readonly property var user: Client.auth.user
    readonly property string shownName: user.displayName || user.username || ""
    readonly property string displayed: Client.presence.displayed
    readonly property var look: Client.presence.appearance(displayed)
    readonly property bool inVoice: !!voiceSlot.item && !!voiceSlot.item.inVoice

    // The four choices in the menu's order, with the dock's Turkish labels.
    readonly property var presenceChoices: [
        { value: "online", label: "Çevrim içi" },
        { value: "idle", label: "Dışarıda" },
        { value: "dnd", label: "Meşgul" },
        { value: "offline", label: "Çevrim dışı" }
    ]

    component DockButton: Button {
        id: control
        property color hoverColour: Theme.text
        flat: true
        hoverEnabled: true
        Accessible.name: text
        contentItem: Text {
            textFormat: Text.PlainText
            text: control.text
            color: control.hovered ? control.hoverColour : Theme.textMuted
            font.pixelSize: Theme.fontSizeSmall
            font.weight: Font.DemiBold
            verticalAlignment: Text.AlignVCenter
        }
        background: Rectangle {
            radius: 8
            color: control.hovered ? Theme.surfaceRaised : "transparent"
            border.color: control.visualFocus ? Theme.accent : Theme.border
        }
    }

    // Avatar: the own profile.
    Button {
        id: avatarButton
        objectName: "dockAvatar"
        Layout.preferredWidth: 40
        Layout.preferredHeight: 40
        padding: 0
        hoverEnabled: true
        Accessible.name: "Profili aç"
        onClicked: Client.profileModal.openOwnProfile()
        background: Rectangle {
            radius: 20
            color: Theme.accentStrong
            border.color: avatarButton.visualFocus || avatarButton.hovered ? Theme.accent : "transparent"
            border.width: 2
        }
        contentItem: Item {
            Image {
                id: picture
                objectName: "dockAvatarImage"
                anchors.fill: parent
                anchors.margins: 2
                source: dock.user.avatarUrl || ""
                visible: status === Image.Ready
                fillMode: Image.PreserveAspectCrop
                sourceSize: Qt.size(72, 72)
            }
            Text {
                anchors.centerIn: parent
                visible: picture.status !== Image.Ready
                textFormat: Text.PlainText
                text: Client.i18n.toUpper((dock.shownName || "?").charAt(0), "")
                color: Theme.background
                font.weight: Font.Bold
            }
            Rectangle {
                objectName: "dockStatusDot"
                readonly property string status: dock.displayed
                width: 12; height: 12; radius: 6
                anchors.right: parent.right
                anchors.bottom: parent.bottom
                color: dock.look.colour
                border.color: Theme.titleBar
                border.width: 2
            }
        }
        UserToolTip {
            visible: avatarButton.hovered
            text: I18n.t(dock.look.labelKey)
        }
    }

    // Name area: the settings dialog on the profile section.
    Item {
        objectName: "dockNameArea"
        Layout.preferredWidth: nameColumn.implicitWidth
        Layout.preferredHeight: nameColumn.implicitHeight
        Accessible.role: Accessible.Button
        Accessible.name: dock.shownName

        ColumnLayout {
            id: nameColumn
            spacing: 0
            UserText {
                objectName: "userDisplayName"
                Layout.maximumWidth: 180
                text: dock.shownName
                font.weight: Font.DemiBold
            }
            RowLayout {
                spacing: 8
                UserText {
                    Layout.maximumWidth: 120
                    text: "@" + (dock.user.username || "")
                    color: Theme.textMuted
                    font.pixelSize: Theme.fontSizeSmall
                }
                PingBadge { Layout.alignment: Qt.AlignVCenter }
                // The voice module's badge for the voice connection.
                Loader {
                    objectName: "voiceBadgeSlot"
                    Layout.alignment: Qt.AlignVCenter
                    active: !!Client.views.voiceBadge
                    source: Client.views.voiceBadge || ""
                }
            }
        }
        MouseArea {
            anchors.fill: parent
            cursorShape: Qt.PointingHandCursor
            onClicked: dock.settingsRequested("profile")
        }
    }

    // Presence: the displayed status, or "Kaydediliyor..." while a choice is being saved.
    Button {
        id: presenceButton
        objectName: "dockPresenceButton"
        visible: !dock.inVoice
        Layout.preferredHeight: 32
        hoverEnabled: true
        leftPadding: 10
        rightPadding: 12
        readonly property string label: Client.presence.saving ? "Kaydediliyor..." : I18n.t(dock.look.labelKey)
        text: label
        Accessible.name: label
        onClicked: presenceMenu.opened ? presenceMenu.close() : presenceMenu.open()
        contentItem: Row {
            spacing: 8
            Rectangle {
                anchors.verticalCenter: parent.verticalCenter
                width: 9; height: 9; radius: 4.5
                color: dock.look.colour
            }
            Text {
                objectName: "dockPresenceLabel"
                anchors.verticalCenter: parent.verticalCenter
                textFormat: Text.PlainText
                text: presenceButton.label
                color: dock.look.colour
                font.pixelSize: Theme.fontSizeSmall
                font.weight: Font.DemiBold
            }
        }
        background: Rectangle {
            radius: 16
            color: presenceButton.hovered || presenceMenu.opened ? Theme.surfaceRaised : "transparent"
            border.color: presenceButton.visualFocus ? Theme.accent : Theme.border
        }

        Popup {
            id: presenceMenu
            objectName: "dockPresencePopup"
            focus: true
            y: -height - 8
            width: 190
            padding: 6
            closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutsideParent
            background: Rectangle {
                radius: 10
                color: Theme.surface
                border.color: Theme.border
            }
            contentItem: Column {
                objectName: "dockPresenceMenu"
                spacing: 2
                Repeater {
                    model: dock.presenceChoices
                    delegate: Button {
                        id: option
                        required property var modelData
                        objectName: "presenceOption_" + modelData.value
                        readonly property bool active: Client.presenceStore.preference === modelData.value
                        readonly property var optionLook: Client.presence.appearance(modelData.value)
                        width: 178
                        height: 34
                        hoverEnabled: true
                        text: modelData.label
                        checkable: false
                        Accessible.role: Accessible.RadioButton
                        Accessible.checked: active
                        onClicked: {
                            presenceMenu.close();
                            Client.presence.setPresence(modelData.value);
                        }
                        contentItem: Row {
                            spacing: 10
                            leftPadding: 6
                            Rectangle {
                                anchors.verticalCenter: parent.verticalCenter
                                width: 9; height: 9; radius: 4.5
                                color: option.optionLook.colour
                            }
                            Text {
                                anchors.verticalCenter: parent.verticalCenter
                                textFormat: Text.PlainText
                                text: option.text
                                color: option.active ? Theme.text : Theme.textMuted
                                font.pixelSize: Theme.fontSizeSmall
                                font.weight: option.active ? Font.DemiBold : Font.Normal
                            }
                        }
                        background: Rectangle {
                            radius: 7
                            color: option.active ? Theme.surfaceRaised : option.hovered ? Theme.titleButtonHover : "transparent"
                            border.color: option.active ? Theme.accent : "transparent"
                        }
                    }
                }
            }
        }
    }

    // While in voice: where, and the microphone, deafen and leave buttons (the voice module's view).
    Loader {
        id: voiceSlot
        objectName: "dockVoiceSlot"
        Layout.alignment: Qt.AlignVCenter
        active: !!Client.views.dockVoice
        source: Client.views.dockVoice || ""
    }

    DockButton {
        objectName: "profileButton"
        text: "Profil"
        onClicked: dock.settingsRequested("profile")
    }
    // In a server voice channel: the screen-share buttons (the voice module's view).
    Loader {
        id: shareSlot
        objectName: "dockShareLoader"
        Layout.alignment: Qt.AlignVCenter
        visible: !!shareSlot.item && shareSlot.item.inChannel
        active: !!Client.views.dockShare
        source: Client.views.dockShare || ""
    }
    DockButton {
        objectName: "settingsButton"
        text: "Ayarlar"
        onClicked: dock.settingsRequested("audio")
    }
    DockButton {
        objectName: "signOutButton"
        text: "Çıkış yap"
        hoverColour: Theme.danger
        onClicked: Client.logout()
    }
}
