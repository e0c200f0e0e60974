import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Velmora.Admin
import Velmora.Core
import Velmora.Theme

// Active and lifted bans of the server; an active ban can be lifted here.
ColumnLayout {
    id: tab
    objectName: "bansTab"
    spacing: 16
    readonly property string serverId: Admin.settingsServerId
    readonly property var records: Admin.records
    Component.onCompleted: records.loadBans(serverId)

    SettingsTabHeader {
        Layout.fillWidth: true
        kicker: I18n.t("serverSettings.header.bansKicker")
        title: I18n.t("serverSettings.header.bansTitle")
        body: I18n.t("serverSettings.header.bansBody")
    }

    RowLayout {
        Layout.fillWidth: true
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 2
            Text {
                textFormat: Text.PlainText
                text: I18n.t("serverSettings.bans.title")
                color: Theme.text
                font.weight: Font.DemiBold
            }
            Text {
                Layout.fillWidth: true
                textFormat: Text.PlainText
                text: I18n.t("serverSettings.bans.body")
                color: Theme.textMuted
                wrapMode: Text.Wrap
            }
        }
        Chip {
            objectName: "activeBanCount"
            text: I18n.t("serverSettings.bans.activeCount", { count: Client.i18n.formatNumber(tab.records.activeBanCount) })
        }
    }

    Text {
        visible: tab.records.bansLoading || tab.records.bans.length === 0
        textFormat: Text.PlainText
        text: I18n.t(tab.records.bansLoading ? "serverSettings.bans.loading" : "serverSettings.bans.empty")
        color: Theme.textMuted
    }

    ListView {
        objectName: "banList"
        Layout.fillWidth: true
        Layout.fillHeight: true
        clip: true
        spacing: 8
        model: tab.records.bans
        delegate: Rectangle {
            id: banCard
            required property var modelData
            objectName: "ban_" + modelData.userId
            state: modelData.isActive ? "" : "is-muted"
            width: ListView.view.width
            height: banColumn.implicitHeight + 24
            radius: 10
            color: Theme.surface
            border.color: Theme.border
            opacity: modelData.isActive ? 1 : 0.6

            RowLayout {
                anchors.fill: parent
                anchors.margins: 12
                spacing: 12
                ColumnLayout {
                    id: banColumn
                    Layout.fillWidth: true
                    spacing: 2
                    RowLayout {
                        UserText { text: banCard.modelData.displayName || ""; font.weight: Font.DemiBold }
                        UserText { text: "@" + (banCard.modelData.username || ""); color: Theme.textMuted }
                    }
                    Line { text: I18n.t("serverSettings.bans.createdBy", { value: banCard.modelData.actorDisplayName || "" }) }
                    Line {
                        text: I18n.t("serverSettings.bans.status", {
                            value: I18n.t(banCard.modelData.isActive ? "serverSettings.bans.statusActive" : "serverSettings.bans.statusLifted") })
                    }
                    Line { text: I18n.t("serverSettings.bans.createdAt", { value: Client.i18n.formatDateTime(banCard.modelData.createdAt) }) }
                    Line {
                        visible: !!banCard.modelData.liftedAt
                        text: I18n.t("serverSettings.bans.liftedAt", { value: Client.i18n.formatDateTime(banCard.modelData.liftedAt) })
                    }
                    Line {
                        visible: !!banCard.modelData.reason
                        text: I18n.t("serverSettings.bans.reason", { value: banCard.modelData.reason || "" })
                    }
                }
                ThemedButton {
                    objectName: "liftBan_" + banCard.modelData.userId
                    visible: banCard.modelData.isActive
                    enabled: tab.records.pendingUserId === ""
                    text: I18n.t(tab.records.pendingUserId === banCard.modelData.userId ? "serverSettings.bans.lifting" : "serverSettings.bans.lift")
                    onClicked: tab.records.liftBan(tab.serverId, banCard.modelData.userId)
                }
                Chip {
                    visible: !banCard.modelData.isActive
                    text: I18n.t("serverSettings.bans.archive")
                }
            }
        }
    }

    component Line: UserText {
        Layout.fillWidth: true
        color: Theme.textMuted
        font.pixelSize: Theme.fontSizeSmall
    }
    component Chip: Rectangle {
        property alias text: chipText.text
        implicitWidth: chipText.implicitWidth + 16
        implicitHeight: 24
        radius: 12
        color: Theme.surfaceRaised
        border.color: Theme.border
        Text {
            id: chipText
            anchors.centerIn: parent
            textFormat: Text.PlainText
            color: Theme.textMuted
            font.pixelSize: Theme.fontSizeSmall
        }
    }
}
