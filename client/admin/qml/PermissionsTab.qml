import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Velmora.Admin
import Velmora.Core
import Velmora.Theme

// The permission rules of the server's categories and channels: the surface picker (categories or
// channels, and a select over them) above the rule editor of the chosen surface.
ColumnLayout {
    id: tab
    objectName: "permissionsTab"
    spacing: 14
    readonly property var picker: Admin.permissionsTab
    readonly property var editor: picker.editor
    readonly property bool channels: picker.mode === "channels"
    Component.onCompleted: picker.activate()
    Component.onDestruction: picker.deactivate()

    SettingsTabHeader {
        Layout.fillWidth: true
        kicker: I18n.t("serverSettings.header.permissionsKicker")
        title: I18n.t("serverSettings.header.permissionsTitle")
        body: I18n.t("serverSettings.header.permissionsBody")
    }

    // The surface picker.
    Rectangle {
        Layout.fillWidth: true
        implicitHeight: pickerColumn.implicitHeight + 24
        radius: 12
        color: Theme.surface
        border.color: Theme.border
        ColumnLayout {
            id: pickerColumn
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.top: parent.top
            anchors.margins: 12
            spacing: 8
            RowLayout {
                Layout.fillWidth: true
                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 2
                    Text {
                        textFormat: Text.PlainText
                        text: I18n.t("serverSettings.permissions.resourceTitle")
                        color: Theme.text
                        font.weight: Font.DemiBold
                    }
                    Text {
                        Layout.fillWidth: true
                        textFormat: Text.PlainText
                        text: I18n.t("serverSettings.permissions.resourceBody")
                        color: Theme.textMuted
                        wrapMode: Text.Wrap
                    }
                }
                Text {
                    objectName: "permissionsSurfaceChip"
                    textFormat: Text.PlainText
                    text: I18n.t(tab.channels ? "serverSettings.permissions.channelChip" : "serverSettings.permissions.categoryChip")
                    color: Theme.accent
                    font.pixelSize: Theme.fontSizeSmall
                    padding: 4
                    leftPadding: 10
                    rightPadding: 10
                    Rectangle { anchors.fill: parent; z: -1; radius: height / 2; color: Theme.surfaceRaised; border.color: Theme.border }
                }
            }
            RowLayout {
                Layout.fillWidth: true
                spacing: 8
                ThemedButton {
                    objectName: "permissionsCategoriesTab"
                    highlighted: !tab.channels
                    text: I18n.t("serverSettings.permissions.categoriesTab")
                    onClicked: tab.picker.mode = "categories"
                }
                ThemedButton {
                    objectName: "permissionsChannelsTab"
                    highlighted: tab.channels
                    text: I18n.t("serverSettings.permissions.channelsTab")
                    onClicked: tab.picker.mode = "channels"
                }
                Text {
                    Layout.leftMargin: 12
                    textFormat: Text.PlainText
                    text: I18n.t(tab.channels ? "serverSettings.permissions.selectChannel" : "serverSettings.permissions.selectCategory")
                    color: Theme.textMuted
                }
                ComboBox {
                    id: surfaceSelect
                    objectName: "permissionsSurfaceSelect"
                    Layout.fillWidth: true
                    model: tab.picker.surfaces
                    textRole: "label"
                    valueRole: "id"
                    enabled: model.length > 0 && tab.picker.canEdit
                    currentIndex: {
                        const list = tab.picker.surfaces;
                        for (let i = 0; i < list.length; ++i)
                            if (list[i].id === tab.picker.selectedId)
                                return i;
                        return -1;
                    }
                    displayText: model.length === 0 ? I18n.t("serverSettings.permissions.noResource")
                                 : currentIndex < 0 ? I18n.t(tab.channels ? "serverSettings.permissions.selectChannel"
                                                                          : "serverSettings.permissions.selectCategory")
                                 : currentText
                    Accessible.name: I18n.t(tab.channels ? "serverSettings.permissions.selectChannel" : "serverSettings.permissions.selectCategory")
                    onActivated: index => tab.picker.select(tab.picker.surfaces[index].id)
                    delegate: ItemDelegate {
                        required property var modelData
                        required property int index
                        width: surfaceSelect.width
                        contentItem: UserText { text: modelData.label }
                        highlighted: surfaceSelect.highlightedIndex === index
                    }
                    contentItem: UserText {
                        leftPadding: 10
                        text: surfaceSelect.displayText
                        color: surfaceSelect.currentIndex < 0 ? Theme.textMuted : Theme.text
                        verticalAlignment: Text.AlignVCenter
                        elide: Text.ElideRight
                    }
                    background: Rectangle {
                        implicitHeight: 36
                        radius: 8
                        color: Theme.background
                        border.color: surfaceSelect.activeFocus ? Theme.accent : Theme.border
                    }
                }
            }
        }
    }

    // The rule editor of the chosen surface.
    RowLayout {
        Layout.fillWidth: true
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 2
            Text {
                textFormat: Text.PlainText
                text: I18n.t("serverSettings.permissions.editorTitle")
                color: Theme.text
                font.weight: Font.DemiBold
            }
            Text {
                Layout.fillWidth: true
                textFormat: Text.PlainText
                text: I18n.t("serverSettings.permissions.editorBody")
                color: Theme.textMuted
                wrapMode: Text.Wrap
            }
            UserText {
                objectName: "permissionsSelectedSurface"
                Layout.fillWidth: true
                text: I18n.t("serverSettings.permissions.selectedSurfaceLabel") + ": "
                      + (tab.picker.selectedId === "" ? I18n.t("serverSettings.permissions.resourceNone")
                         : I18n.t(tab.channels ? "serverSettings.permissions.resourceChannel" : "serverSettings.permissions.resourceCategory",
                                  { value: tab.picker.selectedLabel }))
                color: Theme.textMuted
                font.pixelSize: Theme.fontSizeSmall
                elide: Text.ElideRight
            }
        }
        ThemedButton {
            objectName: "permissionsSave"
            highlighted: true
            enabled: tab.picker.canEdit && tab.picker.selectedId !== "" && !tab.editor.loading && !tab.editor.saving
            text: I18n.t(tab.editor.saving ? "serverSettings.permissions.saveBusy" : "serverSettings.permissions.save")
            onClicked: tab.editor.save()
        }
    }

    Text {
        objectName: "permissionsError"
        visible: tab.editor.error !== ""
        Layout.fillWidth: true
        textFormat: Text.PlainText
        text: tab.editor.error
        color: Theme.danger
        wrapMode: Text.Wrap
    }

    OverrideRules {
        visible: tab.picker.selectedId !== ""
        Layout.fillWidth: true
        Layout.fillHeight: true
        editor: tab.editor
    }
}
