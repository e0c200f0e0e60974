import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Velmora.Admin
import Velmora.Core
import Velmora.Messaging
import Velmora.Theme

// Running time-outs of the server (with clearing) and the moderation log, newest first.
ColumnLayout {
    id: tab
    objectName: "logsTab"
    spacing: 16
    readonly property string serverId: Admin.settingsServerId
    readonly property var records: Admin.records
    // Re-read when the members change (a time-out applied or cleared elsewhere).
    property var timeouts: records.activeTimeouts(serverId)
    Connections {
        target: Messaging.store
        function onMembersChanged(id) { if (id === tab.serverId) tab.timeouts = tab.records.activeTimeouts(tab.serverId) }
    }
    Component.onCompleted: records.loadLogs(serverId)

    SettingsTabHeader {
        Layout.fillWidth: true
        kicker: I18n.t("serverSettings.header.moderationKicker")
        title: I18n.t("serverSettings.header.moderationTitle")
        body: I18n.t("serverSettings.header.moderationBody")
    }

    Section {
        title: I18n.t("serverSettings.moderation.activeTitle")
        body: I18n.t("serverSettings.moderation.activeBody")
        chip: I18n.t("serverSettings.moderation.activeCount", { count: Client.i18n.formatNumber(tab.timeouts.length) })
    }
    Text {
        visible: tab.timeouts.length === 0
        textFormat: Text.PlainText
        text: I18n.t("serverSettings.moderation.activeEmpty")
        color: Theme.textMuted
    }
    Repeater {
        model: tab.timeouts
        delegate: Rectangle {
            id: timeoutCard
            required property var modelData
            objectName: "activeTimeout_" + modelData.userId
            Layout.fillWidth: true
            implicitHeight: 56
            radius: 10
            color: Theme.surface
            border.color: Theme.border
            RowLayout {
                anchors.fill: parent
                anchors.margins: 12
                UserText { text: timeoutCard.modelData.label; font.weight: Font.DemiBold }
                UserText { text: "@" + timeoutCard.modelData.username; color: Theme.textMuted }
                Text {
                    Layout.fillWidth: true
                    textFormat: Text.PlainText
                    text: I18n.t("serverSettings.moderation.expiresAt", { value: Client.i18n.formatDateTime(timeoutCard.modelData.timedOutUntil) })
                    color: Theme.textMuted
                    font.pixelSize: Theme.fontSizeSmall
                }
                ThemedButton {
                    objectName: "clearTimeout_" + timeoutCard.modelData.userId
                    enabled: tab.records.pendingUserId === ""
                    text: I18n.t(tab.records.pendingUserId === timeoutCard.modelData.userId ? "serverSettings.moderation.clearing"
                                                                                           : "serverSettings.moderation.clearTimeout")
                    onClicked: tab.records.clearTimeout(tab.serverId, timeoutCard.modelData.userId)
                }
            }
        }
    }

    Section {
        title: I18n.t("serverSettings.moderation.logsTitle")
        body: I18n.t("serverSettings.moderation.logsBody")
    }
    Text {
        visible: tab.records.logsLoading || tab.records.logs.length === 0
        textFormat: Text.PlainText
        text: I18n.t(tab.records.logsLoading ? "serverSettings.moderation.logsLoading" : "serverSettings.moderation.logsEmpty")
        color: Theme.textMuted
    }
    ListView {
        objectName: "logList"
        Layout.fillWidth: true
        Layout.fillHeight: true
        clip: true
        spacing: 6
        model: tab.records.logs
        delegate: Rectangle {
            id: logCard
            required property var modelData
            objectName: "log_" + modelData.actionType
            width: ListView.view.width
            height: logColumn.implicitHeight + 20
            radius: 10
            color: Theme.surface
            border.color: Theme.border
            ColumnLayout {
                id: logColumn
                anchors.fill: parent
                anchors.margins: 10
                spacing: 2
                RowLayout {
                    UserText {
                        text: logCard.modelData.labelKey ? I18n.t(logCard.modelData.labelKey) : logCard.modelData.actionType
                        color: Theme.accent
                        font.weight: Font.DemiBold
                    }
                    UserText {
                        Layout.fillWidth: true
                        text: (logCard.modelData.actorDisplayName || "") + " -> " + (logCard.modelData.targetDisplayName || "")
                    }
                    UserText {
                        text: Client.i18n.formatDateTime(logCard.modelData.createdAt)
                        color: Theme.textMuted
                        font.pixelSize: Theme.fontSizeSmall
                    }
                }
                UserText {
                    visible: !!logCard.modelData.reason
                    Layout.fillWidth: true
                    text: logCard.modelData.reason || ""
                    color: Theme.textMuted
                    font.pixelSize: Theme.fontSizeSmall
                }
            }
        }
    }

    component Section: RowLayout {
        id: section
        property string title
        property string body
        property string chip
        Layout.fillWidth: true
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 2
            Text { textFormat: Text.PlainText; text: section.title; color: Theme.text; font.weight: Font.DemiBold }
            Text { Layout.fillWidth: true; textFormat: Text.PlainText; text: section.body; color: Theme.textMuted; wrapMode: Text.Wrap }
        }
        Text {
            visible: section.chip !== ""
            textFormat: Text.PlainText
            text: section.chip
            color: Theme.textMuted
        }
    }
}
