import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Velmora.Core
import Velmora.Theme

// The signed-in page: a loading card until the bootstrap ends, then three columns (members,
// channel content, channel navigation; or the friends workspace) above a bottom rail (notifications, server dock, user dock).
Item {
    id: page
    objectName: "applicationPage"

    readonly property ApplicationPageController controller: Client.page
    readonly property bool hasServers: controller.hasServers
    readonly property bool friendsWorkspace: Client.workspace.activeWorkspace === "friends" && !!Client.views.friendsWorkspace

    Component.onCompleted: controller.enter()
    Component.onDestruction: controller.leave()

    InfoCard {
        objectName: "loadingCard"
        visible: page.controller.loading
        anchors.centerIn: parent
        width: 460
        kicker: I18n.t("app.page.loading.kicker")
        title: I18n.t("app.page.loading.title")
        body: I18n.t("app.page.loading.body")

        RowLayout {
            spacing: 10
            BusyIndicator {
                running: page.controller.loading
                Layout.preferredWidth: 24
                Layout.preferredHeight: 24
            }
            Text {
                textFormat: Text.PlainText
                text: I18n.t("app.page.loading.status")
                color: Theme.textMuted
                font.pixelSize: Theme.fontSizeSmall
            }
        }
    }

    ColumnLayout {
        objectName: "workspace"
        anchors.fill: parent
        visible: !page.controller.loading
        spacing: 0

        // The friends workspace (a module's view) replaces the three columns while it is chosen.
        Loader {
            objectName: "friendsWorkspaceSlot"
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.margins: 12
            visible: page.friendsWorkspace
            active: page.friendsWorkspace
            source: Client.views.friendsWorkspace || ""
        }

        RowLayout {
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.margins: 12
            spacing: 12
            visible: !page.friendsWorkspace

            // Left: members of the active server (a module's view), or a placeholder.
            Item {
                Layout.preferredWidth: 260
                Layout.fillHeight: true
                Loader {
                    objectName: "memberPanelSlot"
                    anchors.fill: parent
                    active: !!Client.views.memberPanel
                    source: Client.views.memberPanel || ""
                }
                InfoCard {
                    objectName: "memberPlaceholder"
                    anchors.fill: parent
                    visible: !Client.views.memberPanel
                    title: I18n.t("app.page.memberPlaceholder.title")
                    body: I18n.t("app.page.memberPlaceholder.body")
                }
            }

            // Centre: channel content (a module's view), the waiting card, or the empty state.
            Item {
                Layout.fillWidth: true
                Layout.fillHeight: true

                Loader {
                    objectName: "channelContentSlot"
                    anchors.fill: parent
                    active: !!Client.views.channelContent && page.hasServers
                    source: Client.views.channelContent || ""
                }

                InfoCard {
                    objectName: "emptyState"
                    visible: !page.hasServers
                    anchors.centerIn: parent
                    width: Math.min(parent.width - 40, 480)
                    kicker: I18n.t("empty.kicker")
                    title: I18n.t("empty.title")
                    body: I18n.t("empty.body")

                    PrimaryButton {
                        objectName: "addServerButton"
                        text: I18n.t("empty.addServer")
                        Layout.preferredWidth: 180
                        onClicked: page.controller.requestAddServer()
                    }
                }
                InfoCard {
                    objectName: "waitingCard"
                    visible: page.hasServers && !Client.views.channelContent
                    anchors.centerIn: parent
                    width: Math.min(parent.width - 40, 520)
                    kicker: I18n.t("app.page.channelContent.readyKicker")
                    title: I18n.t("app.page.channelContent.waitingTitle")
                    body: I18n.t("app.page.channelContent.waitingBody")

                    Text {
                        textFormat: Text.PlainText
                        text: I18n.upper("app.page.channelContent.focusKicker")
                        color: Theme.accent
                        font.pixelSize: 11
                        font.letterSpacing: 1.4
                    }
                    Text {
                        textFormat: Text.PlainText
                        Layout.fillWidth: true
                        text: I18n.t("app.page.channelContent.noActiveChannel") + " — " + I18n.t("app.page.serverFocusDefault")
                        color: Theme.textMuted
                        wrapMode: Text.Wrap
                    }
                }
            }

            // Right: the channel sidebar (a module's view), or a placeholder.
            Item {
                Layout.preferredWidth: 280
                Layout.fillHeight: true
                Loader {
                    objectName: "channelSidebarSlot"
                    anchors.fill: parent
                    active: !!Client.views.channelSidebar
                    source: Client.views.channelSidebar || ""
                }
                InfoCard {
                    objectName: "channelPlaceholder"
                    anchors.fill: parent
                    visible: !Client.views.channelSidebar
                    kicker: I18n.t("app.page.channelPlaceholder.kicker")
                    title: I18n.t("app.page.channelPlaceholder.title")
                    body: I18n.t("app.page.channelPlaceholder.body")
                }
            }
        }

        // Bottom rail
        Rectangle {
            objectName: "bottomRail"
            Layout.fillWidth: true
            Layout.preferredHeight: 68
            color: Theme.titleBar
            border.color: Theme.border

            RowLayout {
                anchors.fill: parent
                anchors.leftMargin: 16
                anchors.rightMargin: 16
                spacing: 12

                Loader {
                    objectName: "notificationCentreSlot"
                    Layout.alignment: Qt.AlignVCenter
                    active: !!Client.views.notificationCentre
                    source: Client.views.notificationCentre || ""
                }
                // The dock takes the width its servers need, and less when the rail is short of
                // room (its servers then scroll), so the user dock always stays in the window.
                Loader {
                    objectName: "serverDockSlot"
                    Layout.alignment: Qt.AlignVCenter
                    Layout.fillWidth: true
                    Layout.minimumWidth: 0
                    Layout.preferredWidth: item ? item.implicitWidth : 0
                    Layout.maximumWidth: item ? item.implicitWidth : 0
                    active: !!Client.views.serverDock
                    source: Client.views.serverDock || ""
                }
                // The shell's own dock until a module contributes one: home, then one button per server.
                Row {
                    objectName: "serverDock"
                    visible: !Client.views.serverDock
                    spacing: 8
                    Layout.alignment: Qt.AlignVCenter

                    Rectangle {
                        width: 44; height: 44; radius: 14
                        color: Client.workspace.activeWorkspace === "friends" ? Theme.accent : Theme.surfaceRaised
                        Image {
                            anchors.centerIn: parent
                            source: Theme.mark
                            sourceSize: Qt.size(26, 26)
                        }
                        Accessible.role: Accessible.Button
                        Accessible.name: I18n.t("serverSidebar.homeAria")
                    }
                    Repeater {
                        model: page.controller.servers
                        delegate: Rectangle {
                            required property var modelData
                            width: 44; height: 44; radius: 14
                            color: Theme.surfaceRaised
                            border.color: Theme.border
                            Accessible.role: Accessible.Button
                            Accessible.name: modelData.name
                            Text {
                                textFormat: Text.PlainText
                                anchors.centerIn: parent
                                text: Client.i18n.toUpper((modelData.name || "?").split(/\s+/).filter(w => w.length > 0).slice(0, 2).map(w => w[0]).join(""), "")
                                color: Theme.text
                                font.pixelSize: 14
                                font.weight: Font.DemiBold
                            }
                        }
                    }
                }

                Item { Layout.fillWidth: true }

                UserDock {
                    Layout.alignment: Qt.AlignVCenter
                    onSettingsRequested: section => settingsDialog.openOn(section)
                }
            }
        }
    }

    SettingsDialog {
        id: settingsDialog
    }

    // The profile modal (a module's view; it opens whenever the profile store holds a user).
    Loader {
        objectName: "profileModalSlot"
        anchors.fill: parent
        z: 40
        active: !!Client.views.profileModal
        source: Client.views.profileModal || ""
    }

    // Dialogs and menus of the modules (create/join server, confirmations).
    Loader {
        objectName: "overlaySlot"
        anchors.fill: parent
        z: 50
        active: !!Client.views.overlay
        source: Client.views.overlay || ""
    }

    // The screen-share dialog and source picker of the voice module.
    Loader {
        objectName: "screenShareOverlaySlot"
        anchors.fill: parent
        z: 55
        active: !!Client.views.screenShareOverlay
        source: Client.views.screenShareOverlay || ""
    }

    // Administration dialogs of a module (server settings, moderation), above the others.
    Loader {
        objectName: "adminOverlaySlot"
        anchors.fill: parent
        z: 60
        active: !!Client.views.adminOverlay
        source: Client.views.adminOverlay || ""
    }
}
