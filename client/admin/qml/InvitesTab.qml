import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Velmora.Admin
import Velmora.Core
import Velmora.Theme

// The server's invites: a new 24-hour (or, with both rights, permanent) invite, the latest link to
// copy, and for those who manage invites the history with creator, remaining time and uses, each
// with copy and delete.
ColumnLayout {
    id: tab
    objectName: "invitesTab"
    spacing: 16

    readonly property var invites: Admin.invites
    readonly property bool both: invites.canCreate && invites.canManage
    readonly property var latest: invites.latest
    Component.onCompleted: invites.load()
    readonly property string serverId: Admin.settingsServerId
    onServerIdChanged: invites.load()

    SettingsTabHeader {
        Layout.fillWidth: true
        kicker: I18n.t("serverSettings.header.invitesKicker")
        title: I18n.t("serverSettings.header.invitesTitle")
        body: I18n.t("serverSettings.header.invitesBody")
    }

    // The clipboard is reached through a text editor that is never shown.
    TextEdit {
        id: clipboard
        visible: false
        textFormat: TextEdit.PlainText
        function put(value) {
            if (value === "") return;
            text = value;
            selectAll();
            copy();
        }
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
            spacing: 14

            // Creation.
            Rectangle {
                Layout.fillWidth: true
                implicitHeight: createColumn.implicitHeight + 32
                radius: 12
                color: Theme.surface
                border.color: Theme.border
                ColumnLayout {
                    id: createColumn
                    anchors.left: parent.left
                    anchors.right: parent.right
                    anchors.top: parent.top
                    anchors.margins: 16
                    spacing: 10
                    SettingsSection {
                        title: I18n.t("serverSettings.invites.createTitle")
                        body: I18n.t(tab.both ? "serverSettings.invites.createManageBody"
                                     : tab.invites.canCreate ? "serverSettings.invites.createOnlyBody"
                                     : "serverSettings.invites.createNoPermission")
                        chip: I18n.t(tab.both ? "serverSettings.invites.access.createManage"
                                     : tab.invites.canCreate ? "serverSettings.invites.access.createOnly"
                                     : "serverSettings.invites.access.manageOnly")
                        chipName: "inviteAccessChip"
                    }
                    CheckBox {
                        id: permanentSwitch
                        objectName: "invitePermanentSwitch"
                        visible: tab.both
                        Layout.fillWidth: true
                        // The text places the indicator at the start (the content below draws it).
                        text: I18n.t("serverSettings.invites.unlimitedTitle")
                        checked: tab.invites.permanent
                        onToggled: tab.invites.permanent = checked
                        contentItem: ColumnLayout {
                            spacing: 0
                            Text {
                                leftPadding: permanentSwitch.indicator.width + 8
                                textFormat: Text.PlainText
                                text: permanentSwitch.text
                                color: Theme.text
                            }
                            Text {
                                Layout.fillWidth: true
                                leftPadding: permanentSwitch.indicator.width + 8
                                textFormat: Text.PlainText
                                text: I18n.t("serverSettings.invites.unlimitedBody")
                                color: Theme.textMuted
                                font.pixelSize: Theme.fontSizeSmall
                                wrapMode: Text.Wrap
                            }
                        }
                    }
                    Text {
                        objectName: "invitePermissionHint"
                        visible: !tab.invites.canCreate
                        Layout.fillWidth: true
                        textFormat: Text.PlainText
                        text: I18n.t("serverSettings.invites.permissionHint")
                        color: Theme.textMuted
                        wrapMode: Text.Wrap
                    }
                    RowLayout {
                        Item { Layout.fillWidth: true }
                        ThemedButton {
                            objectName: "inviteCreateButton"
                            highlighted: true
                            enabled: tab.invites.canCreate && !tab.invites.creating
                            text: I18n.t(tab.invites.creating ? "serverSettings.invites.createBusy"
                                         : tab.invites.permanent ? "serverSettings.invites.createUnlimited"
                                         : "serverSettings.invites.create24h")
                            onClicked: tab.invites.create()
                        }
                    }
                }
            }

            // The latest link.
            Rectangle {
                objectName: "inviteLatestCard"
                visible: !!tab.latest.id
                Layout.fillWidth: true
                implicitHeight: latestColumn.implicitHeight + 32
                radius: 12
                color: Theme.surfaceRaised
                border.color: Theme.accent
                ColumnLayout {
                    id: latestColumn
                    anchors.left: parent.left
                    anchors.right: parent.right
                    anchors.top: parent.top
                    anchors.margins: 16
                    spacing: 6
                    Text {
                        textFormat: Text.PlainText
                        text: I18n.t("serverSettings.invites.latestLabel")
                        color: Theme.accent
                        font.pixelSize: Theme.fontSizeSmall
                        font.weight: Font.DemiBold
                    }
                    UserText {
                        objectName: "inviteLatestCode"
                        Layout.fillWidth: true
                        text: tab.latest.code || ""
                        font.pixelSize: Theme.fontSizeLarge
                        font.weight: Font.DemiBold
                    }
                    UserText {
                        Layout.fillWidth: true
                        text: tab.latest.link || ""
                        color: Theme.textMuted
                        elide: Text.ElideMiddle
                    }
                    RowLayout {
                        spacing: 8
                        CopyButton { inviteId: tab.latest.id || ""; kind: "link"; idleKey: "serverSettings.invites.copyLink"; objectName: "inviteLatestCopyLink" }
                        CopyButton { inviteId: tab.latest.id || ""; kind: "code"; idleKey: "serverSettings.invites.copyCode"; objectName: "inviteLatestCopyCode" }
                    }
                }
            }

            // The history.
            SettingsSection {
                visible: tab.invites.canManage
                title: I18n.t("serverSettings.invites.historyTitle")
                body: I18n.t("serverSettings.invites.historyBody")
            }
            Text {
                objectName: "inviteHistoryState"
                visible: tab.invites.canManage && (tab.invites.loading || tab.invites.invites.length === 0)
                textFormat: Text.PlainText
                text: I18n.t(tab.invites.loading ? "serverSettings.invites.loading" : "serverSettings.invites.empty")
                color: Theme.textMuted
            }
            Repeater {
                model: tab.invites.canManage ? tab.invites.invites : []
                delegate: Rectangle {
                    id: row
                    required property var modelData
                    readonly property bool deleting: tab.invites.deletingId === modelData.id
                    objectName: "invite_" + modelData.code
                    Layout.fillWidth: true
                    implicitHeight: rowLayout.implicitHeight + 24
                    radius: 10
                    color: Theme.surface
                    border.color: Theme.border
                    RowLayout {
                        id: rowLayout
                        anchors.left: parent.left
                        anchors.right: parent.right
                        anchors.verticalCenter: parent.verticalCenter
                        anchors.margins: 12
                        spacing: 12
                        ColumnLayout {
                            Layout.fillWidth: true
                            spacing: 2
                            UserText { Layout.fillWidth: true; text: row.modelData.code; font.weight: Font.DemiBold }
                            Line { text: I18n.t("serverSettings.invites.createdBy", { value: row.modelData.creatorDisplayName || "" }) }
                            Line { objectName: "inviteStatus_" + row.modelData.code; text: I18n.t("serverSettings.invites.status", { value: row.modelData.lifetime }) }
                            Line {
                                objectName: "inviteUses_" + row.modelData.code
                                // The dictionary writes the numbers in the language's form, and "unlimited" for no limit.
                                text: I18n.t("serverSettings.invites.uses", {
                                    used: row.modelData.useCount || 0,
                                    max: row.modelData.hasUseLimit ? row.modelData.maxUses : "" })
                            }
                            Line { text: I18n.t("serverSettings.invites.createdAt", { value: Client.i18n.formatDateTime(row.modelData.createdAt) }) }
                        }
                        CopyButton { inviteId: row.modelData.id; kind: "link"; idleKey: "serverSettings.invites.linkShort"; objectName: "inviteCopyLink_" + row.modelData.code }
                        CopyButton { inviteId: row.modelData.id; kind: "code"; idleKey: "serverSettings.invites.codeShort"; objectName: "inviteCopyCode_" + row.modelData.code }
                        ThemedButton {
                            objectName: "inviteDelete_" + row.modelData.code
                            destructive: true
                            enabled: tab.invites.deletingId === ""
                            text: I18n.t(row.deleting ? "serverSettings.invites.deleteBusy" : "serverSettings.invites.delete")
                            onClicked: tab.invites.remove(row.modelData.id)
                        }
                    }
                }
            }
        }
    }

    component Line: Text {
        Layout.fillWidth: true
        textFormat: Text.PlainText
        color: Theme.textMuted
        font.pixelSize: Theme.fontSizeSmall
        elide: Text.ElideRight
    }
    component CopyButton: ThemedButton {
        property string inviteId
        property string kind
        property string idleKey
        enabled: inviteId !== ""
        text: I18n.t(tab.invites.copied === inviteId + ":" + kind ? "serverSettings.invites.copied" : idleKey)
        onClicked: clipboard.put(tab.invites.copy(inviteId, kind))
    }
}
