import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Velmora.Admin
import Velmora.Core
import Velmora.Theme

// The server's roles: the list in role order (drag a role you may edit to reorder it), and the
// editor of the selected role: name, colour, member list and mention settings, permissions.
// Roles at or above the user's own top role are shown but locked.
RowLayout {
    id: tab
    objectName: "rolesTab"
    spacing: 20

    readonly property var editor: Admin.rolesEditor
    readonly property var roles: editor.roles
    readonly property var customRoles: roles.filter(r => !r.isDefault)
    property string selectedId: ""
    readonly property var selected: roles.find(r => r.id === selectedId) || roles[0] || null
    readonly property bool editable: !!selected && selected.editable && !editor.busy
    readonly property var presets: ["#E67E22", "#E74C3C", "#1ABC9C", "#2ECC71", "#3498DB", "#9B59B6", "#95A5A6"]

    // The draft of the selected role, copied whenever the role record changes.
    property string draftName: ""
    property string draftColor: ""
    property bool draftSeparate: false
    property bool draftMentionable: false
    property var draftPermissions: []
    property string draftOf: ""
    function resetDraft() {
        draftName = selected ? selected.name : "";
        draftColor = selected && selected.colorHex ? selected.colorHex : "";
        draftSeparate = !!selected && selected.displaySeparately;
        draftMentionable = !!selected && selected.mentionable;
        draftPermissions = selected ? selected.permissions.slice() : [];
        nameField.text = draftName;
        colorField.text = draftColor;
    }
    // Only a change of the role itself (another role, or its record changed) replaces the draft;
    // a reload that brings the same record back keeps what is being typed.
    onSelectedChanged: {
        const key = JSON.stringify(selected);
        if (key !== draftOf) {
            draftOf = key;
            resetDraft();
        }
    }
    Connections {
        target: tab.editor
        function onCreated(id) { tab.selectedId = id }
    }

    // Drag state: the role being moved and the slot it would drop into (-1 = none).
    property string dragId: ""
    property int dragSlot: -1

    ColumnLayout {
        Layout.preferredWidth: 240
        Layout.maximumWidth: 240
        Layout.fillWidth: false
        Layout.fillHeight: true
        spacing: 8

        SettingsTabHeader {
            Layout.fillWidth: true
            kicker: I18n.t("serverSettings.header.rolesKicker")
            title: I18n.t("serverSettings.header.rolesTitle")
            body: I18n.t("serverSettings.header.rolesBody")
        }
        RowLayout {
            Layout.fillWidth: true
            Text {
                Layout.fillWidth: true
                textFormat: Text.PlainText
                text: I18n.t("serverSettings.roles.sidebarTitle")
                color: Theme.text
                font.weight: Font.DemiBold
            }
            ThemedButton {
                objectName: "createRoleButton"
                text: "+"
                Accessible.name: I18n.t("serverSettings.roles.createAria")
                enabled: tab.editor.canCreate && !tab.editor.busy
                onClicked: tab.editor.create()
            }
        }

        Item {
            id: listArea
            Layout.fillWidth: true
            Layout.preferredHeight: roleColumn.implicitHeight
            readonly property int rowHeight: 38

            Column {
                id: roleColumn
                width: parent.width
                spacing: 0
                Repeater {
                    model: tab.roles
                    delegate: Rectangle {
                        id: roleRow
                        required property var modelData
                        required property int index
                        objectName: "roleRow_" + modelData.name
                        width: roleColumn.width
                        height: listArea.rowHeight
                        radius: 8
                        states: [
                            State { name: "is-active"; when: tab.selected && tab.selected.id === roleRow.modelData.id }
                        ]
                        readonly property bool reorderable: !modelData.isDefault && modelData.editable
                        color: state === "is-active" ? Theme.surfaceRaised : "transparent"
                        border.width: state === "is-active" ? 1 : 0
                        border.color: Theme.accent
                        opacity: tab.dragId === modelData.id ? 0.5 : 1

                        RowLayout {
                            anchors.fill: parent
                            anchors.leftMargin: 10
                            anchors.rightMargin: 10
                            spacing: 8
                            Rectangle {
                                width: 12; height: 12; radius: 6
                                color: roleRow.modelData.colorHex || "#5c6578"
                            }
                            UserText {
                                Layout.fillWidth: true
                                text: roleRow.modelData.name
                                color: roleRow.modelData.colorHex || Theme.text
                            }
                            Text {
                                visible: roleRow.modelData.isDefault
                                textFormat: Text.PlainText
                                text: I18n.t("serverSettings.roles.systemChip")
                                color: Theme.textMuted
                                font.pixelSize: Theme.fontSizeSmall
                            }
                        }
                        MouseArea {
                            anchors.fill: parent
                            property point start
                            property bool dragging: false
                            onPressed: mouse => { start = Qt.point(mouse.x, mouse.y); dragging = false }
                            onPositionChanged: mouse => {
                                if (!roleRow.reorderable || tab.editor.reordering)
                                    return;
                                if (!dragging && Math.hypot(mouse.x - start.x, mouse.y - start.y) >= 6) {
                                    dragging = true;
                                    tab.dragId = roleRow.modelData.id;
                                }
                                if (dragging) {
                                    const y = mapToItem(roleColumn, mouse.x, mouse.y).y;
                                    tab.dragSlot = Math.max(0, Math.min(tab.customRoles.length, Math.round(y / listArea.rowHeight)));
                                }
                            }
                            onReleased: {
                                if (dragging && tab.dragSlot >= 0)
                                    tab.editor.reorder(tab.dragId, tab.dragSlot);
                                else
                                    tab.selectedId = roleRow.modelData.id;
                                dragging = false;
                                tab.dragId = "";
                                tab.dragSlot = -1;
                            }
                            onCanceled: { dragging = false; tab.dragId = ""; tab.dragSlot = -1 }
                        }
                    }
                }
            }
            // Where the dragged role would land.
            Rectangle {
                objectName: "roleDropMarker"
                visible: tab.dragSlot >= 0
                width: parent.width
                height: 2
                y: tab.dragSlot * listArea.rowHeight - 1
                color: Theme.accent
            }
        }
        Item { Layout.fillHeight: true }
    }

    // The editor of the selected role.
    Flickable {
        id: editorFlick
        Layout.fillWidth: true
        Layout.fillHeight: true
        contentWidth: width
        contentHeight: editorColumn.implicitHeight
        clip: true
        boundsBehavior: Flickable.StopAtBounds

        ColumnLayout {
            id: editorColumn
            width: editorFlick.width
            spacing: 12

            Text {
                visible: !tab.selected
                textFormat: Text.PlainText
                text: I18n.t("serverSettings.roles.empty")
                color: Theme.textMuted
            }

            ColumnLayout {
                visible: !!tab.selected
                Layout.fillWidth: true
                spacing: 8
                RowLayout {
                    Layout.fillWidth: true
                    ColumnLayout {
                        Layout.fillWidth: true
                        spacing: 2
                        Text { textFormat: Text.PlainText; text: I18n.t("serverSettings.roles.identityTitle"); color: Theme.text; font.weight: Font.DemiBold }
                        Text { Layout.fillWidth: true; textFormat: Text.PlainText; text: I18n.t("serverSettings.roles.identityBody"); color: Theme.textMuted; wrapMode: Text.Wrap }
                    }
                    Text {
                        textFormat: Text.PlainText
                        text: tab.selected && tab.selected.isDefault ? I18n.t("serverSettings.roles.defaultChip") : I18n.t("serverSettings.roles.customChip")
                        color: Theme.textMuted
                    }
                }
                Text { textFormat: Text.PlainText; text: I18n.t("serverSettings.roles.nameLabel"); color: Theme.textMuted; font.pixelSize: Theme.fontSizeSmall }
                ThemedTextField {
                    id: nameField
                    objectName: "roleNameField"
                    Layout.fillWidth: true
                    maximumLength: 64
                    readOnly: !!tab.selected && tab.selected.isDefault
                    enabled: tab.editable
                    onTextEdited: tab.draftName = text
                }
                Text { textFormat: Text.PlainText; text: I18n.t("serverSettings.roles.colorLabel"); color: Theme.textMuted; font.pixelSize: Theme.fontSizeSmall }
                RowLayout {
                    spacing: 6
                    enabled: tab.editable && !!tab.selected && !tab.selected.isDefault
                    Rectangle {
                        objectName: "roleColorSwatch"
                        width: 28; height: 28; radius: 6
                        color: tab.draftColor || "#5c6578"
                        border.color: Theme.border
                    }
                    ThemedTextField {
                        id: colorField
                        objectName: "roleColorField"
                        Layout.preferredWidth: 110
                        placeholder: "#5c6578"
                        maximumLength: 7
                        onTextEdited: tab.draftColor = text.toUpperCase()
                    }
                    Repeater {
                        model: tab.presets
                        delegate: Rectangle {
                            required property string modelData
                            objectName: "rolePreset_" + modelData.substring(1)
                            width: 22; height: 22; radius: 11
                            color: modelData
                            border.width: tab.draftColor === modelData ? 2 : 0
                            border.color: Theme.text
                            MouseArea {
                                anchors.fill: parent
                                onClicked: if (parent.enabled) { tab.draftColor = parent.modelData; colorField.text = parent.modelData }
                            }
                        }
                    }
                    ThemedButton {
                        text: I18n.t("serverSettings.roles.clearColor")
                        onClicked: { tab.draftColor = ""; colorField.text = "" }
                    }
                }
            }

            ColumnLayout {
                visible: !!tab.selected
                Layout.fillWidth: true
                spacing: 4
                Text { textFormat: Text.PlainText; text: I18n.t("serverSettings.roles.settingsTitle"); color: Theme.text; font.weight: Font.DemiBold }
                Text { Layout.fillWidth: true; textFormat: Text.PlainText; text: I18n.t("serverSettings.roles.settingsBody"); color: Theme.textMuted; wrapMode: Text.Wrap }
                Toggle {
                    objectName: "roleDisplaySeparately"
                    title: I18n.t("serverSettings.roles.displaySeparatelyTitle")
                    body: I18n.t("serverSettings.roles.displaySeparatelyBody")
                    checked: tab.draftSeparate && !(tab.selected && tab.selected.isDefault)
                    enabled: tab.editable && !!tab.selected && !tab.selected.isDefault
                    onToggled: tab.draftSeparate = checked
                }
                Toggle {
                    objectName: "roleMentionable"
                    title: I18n.t("serverSettings.roles.mentionableTitle")
                    body: I18n.t("serverSettings.roles.mentionableBody")
                    checked: tab.draftMentionable && !(tab.selected && tab.selected.isDefault)
                    enabled: tab.editable && !!tab.selected && !tab.selected.isDefault
                    onToggled: tab.draftMentionable = checked
                }
            }

            ColumnLayout {
                visible: !!tab.selected
                Layout.fillWidth: true
                spacing: 4
                Text { textFormat: Text.PlainText; text: I18n.t("serverSettings.roles.permissionsTitle"); color: Theme.text; font.weight: Font.DemiBold }
                Text { Layout.fillWidth: true; textFormat: Text.PlainText; text: I18n.t("serverSettings.roles.permissionsBody"); color: Theme.textMuted; wrapMode: Text.Wrap }
                Repeater {
                    model: Admin.permissionCatalogue
                    delegate: Toggle {
                        required property string modelData
                        objectName: "rolePermission_" + modelData
                        title: I18n.t(Admin.permissionLabelKey(modelData))
                        body: I18n.t(Admin.permissionDescriptionKey(modelData))
                        checked: tab.draftPermissions.indexOf(modelData) >= 0
                        enabled: tab.editable
                        onToggled: {
                            const list = tab.draftPermissions.filter(p => p !== modelData);
                            if (checked)
                                list.push(modelData);
                            tab.draftPermissions = list;
                        }
                    }
                }
            }

            RowLayout {
                visible: !!tab.selected
                Layout.fillWidth: true
                Layout.topMargin: 8
                ThemedButton {
                    objectName: "deleteRoleButton"
                    visible: !!tab.selected && !tab.selected.isDefault
                    destructive: true
                    enabled: tab.editable
                    text: I18n.t("serverSettings.roles.delete")
                    onClicked: deleteConfirm.open()
                }
                Item { Layout.fillWidth: true }
                ThemedButton {
                    objectName: "saveRoleButton"
                    highlighted: true
                    enabled: tab.editable && !tab.editor.reordering && tab.draftName.trim().length > 0
                    text: I18n.t(tab.editor.busy ? "serverSettings.roles.saveBusy" : "serverSettings.roles.save")
                    onClicked: tab.editor.save(tab.selected.id, {
                        name: tab.draftName, colorHex: tab.draftColor, permissions: tab.draftPermissions,
                        displaySeparately: tab.draftSeparate, mentionable: tab.draftMentionable })
                }
            }
        }
    }

    Popup {
        id: deleteConfirm
        objectName: "deleteRoleConfirm"
        anchors.centerIn: parent
        modal: true
        width: 380
        background: Rectangle { radius: 12; color: Theme.surface; border.color: Theme.border }
        contentItem: ColumnLayout {
            spacing: 12
            UserText {
                Layout.fillWidth: true
                wrapMode: Text.Wrap
                elide: Text.ElideNone
                text: I18n.t("serverSettings.roles.deleteConfirm", { name: tab.selected ? tab.selected.name : "" })
            }
            RowLayout {
                Item { Layout.fillWidth: true }
                ThemedButton { text: I18n.t("common.cancel"); onClicked: deleteConfirm.close() }
                ThemedButton {
                    objectName: "deleteRoleConfirmButton"
                    destructive: true
                    text: I18n.t("serverSettings.roles.delete")
                    onClicked: { deleteConfirm.close(); tab.editor.remove(tab.selected.id) }
                }
            }
        }
    }

    component Toggle: CheckBox {
        id: toggle
        property string title
        property string body
        Layout.fillWidth: true
        Layout.preferredWidth: 100
        contentItem: ColumnLayout {
            spacing: 0
            Text { leftPadding: toggle.indicator.width + 8; textFormat: Text.PlainText; text: toggle.title; color: Theme.text }
            Text {
                Layout.fillWidth: true
                leftPadding: toggle.indicator.width + 8
                textFormat: Text.PlainText
                text: toggle.body
                color: Theme.textMuted
                font.pixelSize: Theme.fontSizeSmall
                wrapMode: Text.Wrap
            }
        }
    }
}
