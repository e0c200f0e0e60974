import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Velmora.Admin
import Velmora.Core
import Velmora.Theme

// The rules of one channel or category as an override editor holds them: adders for role and
// member rules, then one card per rule with its allow and deny lists of every permission. Shared
// by the sidebar's rule dialog and the settings dialog's Permissions tab.
ColumnLayout {
    id: rules
    property OverrideEditor editor
    spacing: 10

    RowLayout {
        Layout.fillWidth: true
        spacing: 8
        Adder {
            objectName: "overrideAddRole"
            title: I18n.t("channelSidebar.permissions.addRoleRule")
            placeholder: I18n.t("channelSidebar.permissions.selectRole")
            choices: !!rules.editor && rules.editor.kind !== "" ? rules.editor.roleChoices() : []
            onAdd: id => rules.editor.addRoleRule(id)
        }
        Adder {
            objectName: "overrideAddMember"
            title: I18n.t("channelSidebar.permissions.addMemberRule")
            placeholder: I18n.t("channelSidebar.permissions.selectMember")
            choices: !!rules.editor && rules.editor.kind !== "" ? rules.editor.memberChoices() : []
            onAdd: id => rules.editor.addMemberRule(id)
        }
    }

    ColumnLayout {
        visible: !!rules.editor && rules.editor.loading
        Text { textFormat: Text.PlainText; text: I18n.t("channelSidebar.permissions.loadingTitle"); color: Theme.text }
        Text { textFormat: Text.PlainText; text: I18n.t("channelSidebar.permissions.loadingBody"); color: Theme.textMuted }
    }

    ListView {
        objectName: "overrideRules"
        Layout.fillWidth: true
        Layout.fillHeight: true
        visible: !!rules.editor && !rules.editor.loading
        clip: true
        spacing: 10
        model: rules.editor ? rules.editor.rules : []
        delegate: Rectangle {
            id: ruleCard
            required property var modelData
            objectName: "overrideRule_" + modelData.key
            width: ListView.view.width
            height: ruleColumn.implicitHeight + 20
            radius: 10
            color: Theme.background
            border.color: Theme.border
            ColumnLayout {
                id: ruleColumn
                anchors.fill: parent
                anchors.margins: 10
                spacing: 6
                RowLayout {
                    Layout.fillWidth: true
                    ColumnLayout {
                        Layout.fillWidth: true
                        spacing: 0
                        UserText { text: ruleCard.modelData.title; font.weight: Font.DemiBold }
                        Text {
                            textFormat: Text.PlainText
                            text: I18n.t(ruleCard.modelData.subtitleKey)
                            color: Theme.textMuted
                            font.pixelSize: Theme.fontSizeSmall
                        }
                    }
                    ThemedButton {
                        visible: ruleCard.modelData.removable
                        text: I18n.t("serverSettings.permissions.remove")
                        onClicked: rules.editor.removeRule(ruleCard.modelData.key)
                    }
                }
                PermissionList {
                    title: I18n.t("serverSettings.permissions.allow")
                    ruleKey: ruleCard.modelData.key
                    chosen: ruleCard.modelData.allow
                    allowList: true
                    editor: rules.editor
                }
                PermissionList {
                    title: I18n.t("serverSettings.permissions.deny")
                    ruleKey: ruleCard.modelData.key
                    chosen: ruleCard.modelData.deny
                    allowList: false
                    editor: rules.editor
                }
            }
        }
    }

    component PermissionList: ColumnLayout {
        id: list
        property string title
        property string ruleKey
        property var chosen: []
        property bool allowList: true
        property OverrideEditor editor
        Layout.fillWidth: true
        spacing: 4
        Text { textFormat: Text.PlainText; text: list.title; color: Theme.textMuted; font.pixelSize: Theme.fontSizeSmall }
        Flow {
            Layout.fillWidth: true
            spacing: 4
            Repeater {
                model: Admin.permissionCatalogue
                delegate: Rectangle {
                    id: pill
                    required property string modelData
                    readonly property bool set: list.chosen.indexOf(modelData) >= 0
                    objectName: (list.allowList ? "allow_" : "deny_") + list.ruleKey + "_" + modelData
                    state: set ? (list.allowList ? "is-allow" : "is-deny") : ""
                    width: pillText.implicitWidth + 16
                    height: 24
                    radius: 12
                    color: set ? (list.allowList ? "#1f6f43" : "#7f1d1d") : Theme.surfaceRaised
                    border.color: set ? (list.allowList ? Theme.success : Theme.danger) : Theme.border
                    Text {
                        id: pillText
                        anchors.centerIn: parent
                        textFormat: Text.PlainText
                        text: I18n.t(Admin.permissionLabelKey(pill.modelData))
                        color: Theme.text
                        font.pixelSize: 11
                    }
                    MouseArea {
                        anchors.fill: parent
                        onClicked: list.allowList ? list.editor.toggleAllow(list.ruleKey, pill.modelData)
                                                  : list.editor.toggleDeny(list.ruleKey, pill.modelData)
                    }
                    ToolTip.visible: hover.hovered
                    ToolTip.text: I18n.t(Admin.permissionDescriptionKey(pill.modelData))
                    HoverHandler { id: hover }
                }
            }
        }
    }

    component Adder: ColumnLayout {
        id: adder
        property string title
        property string placeholder
        property var choices: []
        signal add(string id)
        Layout.fillWidth: true
        spacing: 4
        Text { textFormat: Text.PlainText; text: adder.title; color: Theme.textMuted; font.pixelSize: Theme.fontSizeSmall }
        RowLayout {
            ComboBox {
                id: combo
                objectName: adder.objectName + "Select"
                Layout.fillWidth: true
                model: adder.choices
                textRole: "name"
                valueRole: "id"
                displayText: currentIndex < 0 ? adder.placeholder : currentText
                currentIndex: -1
                delegate: ItemDelegate {
                    required property var modelData
                    required property int index
                    width: combo.width
                    contentItem: UserText { text: modelData.name }
                    highlighted: combo.highlightedIndex === index
                }
                contentItem: UserText {
                    leftPadding: 10
                    text: combo.displayText
                    color: combo.currentIndex < 0 ? Theme.textMuted : Theme.text
                    verticalAlignment: Text.AlignVCenter
                }
                background: Rectangle {
                    implicitHeight: 36
                    radius: 8
                    color: Theme.background
                    border.color: combo.activeFocus ? Theme.accent : Theme.border
                }
            }
            ThemedButton {
                objectName: adder.objectName + "Button"
                text: I18n.t("common.add")
                enabled: combo.currentIndex >= 0
                onClicked: adder.add(combo.currentValue)
            }
        }
    }
}
