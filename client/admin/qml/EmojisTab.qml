import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Dialogs
import QtQuick.Layouts
import Velmora.Admin
import Velmora.Core
import Velmora.Theme

// The server's custom emojis: a form that uploads a new one, the catalogue of the server's own
// (rename, delete after a confirmation), and those of the user's other servers, read-only.
ColumnLayout {
    id: tab
    objectName: "emojisTab"
    spacing: 16

    readonly property var catalogue: Admin.emojis
    readonly property var localEmojis: catalogue.emojis.filter(e => !e.isExternal)
    readonly property var externalEmojis: catalogue.emojis.filter(e => e.isExternal)
    property string chosenFile: ""
    property string pendingDeleteId: ""
    property string pendingDeleteName: ""
    property alias filePicker: filePicker

    Component.onCompleted: catalogue.load()
    // Another server: the form is cleared and its catalogue loaded.
    readonly property string serverId: Admin.settingsServerId
    onServerIdChanged: {
        clearForm();
        catalogue.load();
    }
    function clearForm() {
        nameField.text = "";
        chosenFile = "";
    }
    Connections {
        target: tab.catalogue
        function onCreated() { tab.clearForm() }
    }

    SettingsTabHeader {
        Layout.fillWidth: true
        kicker: I18n.t("serverSettings.header.emojisKicker")
        title: I18n.t("serverSettings.header.emojisTitle")
        body: I18n.t("serverSettings.header.emojisBody")
    }

    FileDialog {
        id: filePicker
        objectName: "emojiFilePicker"
        nameFilters: ["PNG, GIF, WebP (*.png *.gif *.webp)"]
        onAccepted: tab.chosenFile = selectedFile.toString()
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

            // The new emoji form.
            Rectangle {
                Layout.fillWidth: true
                implicitHeight: form.implicitHeight + 32
                radius: 12
                color: Theme.surface
                border.color: Theme.border
                ColumnLayout {
                    id: form
                    anchors.left: parent.left
                    anchors.right: parent.right
                    anchors.top: parent.top
                    anchors.margins: 16
                    spacing: 10
                    SettingsSection {
                        title: I18n.t("serverSettings.emojis.createTitle")
                        body: I18n.t("serverSettings.emojis.createBody")
                        chip: I18n.t("serverSettings.emojis.createChip")
                    }
                    RowLayout {
                        Layout.fillWidth: true
                        spacing: 16
                        ColumnLayout {
                            Layout.fillWidth: true
                            spacing: 4
                            FieldLabel { text: I18n.t("serverSettings.emojis.nameLabel") }
                            ThemedTextField {
                                id: nameField
                                objectName: "emojiNameField"
                                Layout.fillWidth: true
                                maximumLength: 32
                                placeholder: I18n.t("serverSettings.emojis.namePlaceholder")
                                enabled: tab.catalogue.canManage
                            }
                        }
                        ColumnLayout {
                            Layout.fillWidth: true
                            spacing: 4
                            FieldLabel { text: I18n.t("serverSettings.emojis.fileLabel") }
                            RowLayout {
                                Layout.fillWidth: true
                                spacing: 8
                                ThemedButton {
                                    objectName: "emojiChooseFile"
                                    enabled: tab.catalogue.canManage && !tab.catalogue.creating
                                    text: I18n.t(tab.chosenFile ? "serverSettings.emojis.changeFile" : "serverSettings.emojis.selectFile")
                                    onClicked: filePicker.open()
                                }
                                UserText {
                                    objectName: "emojiFileName"
                                    Layout.fillWidth: true
                                    text: tab.chosenFile ? decodeURIComponent(tab.chosenFile.split("/").pop())
                                                         : I18n.t("serverSettings.emojis.noFile")
                                    color: tab.chosenFile ? Theme.text : Theme.textMuted
                                    elide: Text.ElideMiddle
                                }
                            }
                        }
                    }
                    RowLayout {
                        Layout.fillWidth: true
                        Item { Layout.fillWidth: true }
                        ThemedButton {
                            objectName: "emojiClear"
                            enabled: !tab.catalogue.creating
                            text: I18n.t("serverSettings.emojis.clear")
                            onClicked: tab.clearForm()
                        }
                        ThemedButton {
                            objectName: "emojiCreate"
                            highlighted: true
                            enabled: tab.catalogue.canManage && !tab.catalogue.creating && tab.chosenFile !== ""
                                     && nameField.text.trim().length > 0
                            text: I18n.t(tab.catalogue.creating ? "serverSettings.emojis.createBusy" : "serverSettings.emojis.create")
                            onClicked: tab.catalogue.create(nameField.text, tab.chosenFile)
                        }
                    }
                }
            }

            // The catalogue.
            SettingsSection {
                title: I18n.t("serverSettings.emojis.catalogTitle")
                body: I18n.t("serverSettings.emojis.catalogBody")
                chip: Client.i18n.formatNumber(tab.catalogue.emojis.length)
                chipName: "emojiCount"
            }
            Text {
                objectName: "emojiCatalogueState"
                visible: tab.catalogue.loading || tab.catalogue.emojis.length === 0
                textFormat: Text.PlainText
                text: I18n.t(tab.catalogue.loading ? "serverSettings.emojis.loading" : "serverSettings.emojis.empty")
                color: Theme.textMuted
            }
            Repeater {
                model: tab.localEmojis
                delegate: Rectangle {
                    id: row
                    required property var modelData
                    readonly property bool saving: tab.catalogue.savingIds.indexOf(modelData.id) >= 0
                    readonly property bool deleting: tab.catalogue.deletingIds.indexOf(modelData.id) >= 0
                    objectName: "emoji_" + modelData.name
                    Layout.fillWidth: true
                    implicitHeight: 64
                    radius: 10
                    color: Theme.surface
                    border.color: Theme.border
                    RowLayout {
                        anchors.fill: parent
                        anchors.margins: 12
                        spacing: 12
                        EmojiImage { source: row.modelData.imageUrl }
                        ColumnLayout {
                            Layout.preferredWidth: 150
                            spacing: 0
                            UserText { Layout.fillWidth: true; text: ":" + row.modelData.name + ":"; font.weight: Font.DemiBold }
                            Text {
                                textFormat: Text.PlainText
                                text: I18n.t(row.modelData.isAnimated ? "serverSettings.emojis.animated" : "serverSettings.emojis.static")
                                color: Theme.textMuted
                                font.pixelSize: Theme.fontSizeSmall
                            }
                        }
                        ThemedTextField {
                            id: editField
                            objectName: "emojiEdit_" + row.modelData.id
                            Layout.fillWidth: true
                            maximumLength: 32
                            placeholder: I18n.t("serverSettings.emojis.editName")
                            enabled: tab.catalogue.canManage && !row.deleting
                            // Starts with the name each time the catalogue is loaded.
                            text: row.modelData.name
                            onAccepted: saveEmoji.clicked()
                        }
                        ThemedButton {
                            id: saveEmoji
                            objectName: "emojiSave_" + row.modelData.id
                            enabled: tab.catalogue.canManage && !row.saving && !row.deleting
                            text: I18n.t(row.saving ? "serverSettings.emojis.saveBusy" : "serverSettings.emojis.save")
                            onClicked: if (enabled) tab.catalogue.rename(row.modelData.id, editField.text)
                        }
                        ThemedButton {
                            objectName: "emojiDelete_" + row.modelData.id
                            destructive: true
                            enabled: tab.catalogue.canManage && !row.saving && !row.deleting
                            text: I18n.t(row.deleting ? "serverSettings.emojis.deleteBusy" : "serverSettings.emojis.delete")
                            onClicked: {
                                tab.pendingDeleteId = row.modelData.id;
                                tab.pendingDeleteName = row.modelData.name;
                                deleteConfirm.open();
                            }
                        }
                    }
                }
            }

            // Emojis of the user's other servers, for reference.
            SettingsSection {
                visible: tab.externalEmojis.length > 0
                Layout.topMargin: 8
                title: I18n.t("serverSettings.emojis.externalTitle")
                body: I18n.t("serverSettings.emojis.externalBody")
            }
            Repeater {
                model: tab.externalEmojis
                delegate: Rectangle {
                    id: externalRow
                    required property var modelData
                    objectName: "externalEmoji_" + modelData.id
                    Layout.fillWidth: true
                    implicitHeight: 56
                    radius: 10
                    color: Theme.surface
                    border.color: Theme.border
                    opacity: 0.85
                    RowLayout {
                        anchors.fill: parent
                        anchors.margins: 12
                        spacing: 12
                        EmojiImage { source: externalRow.modelData.imageUrl }
                        ColumnLayout {
                            Layout.fillWidth: true
                            spacing: 0
                            UserText { Layout.fillWidth: true; text: ":" + externalRow.modelData.name + ":"; font.weight: Font.DemiBold }
                            UserText {
                                Layout.fillWidth: true
                                text: (externalRow.modelData.sourceServerName || "")
                                      + (externalRow.modelData.isAnimated ? " • " + I18n.t("serverSettings.emojis.animated") : "")
                                color: Theme.textMuted
                                font.pixelSize: Theme.fontSizeSmall
                            }
                        }
                        SettingsChip { text: I18n.t("serverSettings.emojis.externalChip") }
                    }
                }
            }
        }
    }

    Popup {
        id: deleteConfirm
        objectName: "emojiDeleteConfirm"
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
                text: I18n.t("serverSettings.emojis.deleteConfirm", { name: tab.pendingDeleteName })
            }
            RowLayout {
                Item { Layout.fillWidth: true }
                ThemedButton { text: I18n.t("common.cancel"); onClicked: deleteConfirm.close() }
                ThemedButton {
                    objectName: "emojiDeleteConfirmButton"
                    destructive: true
                    text: I18n.t("serverSettings.emojis.delete")
                    onClicked: { deleteConfirm.close(); tab.catalogue.remove(tab.pendingDeleteId) }
                }
            }
        }
    }

    component FieldLabel: Text {
        textFormat: Text.PlainText
        color: Theme.textMuted
        font.pixelSize: Theme.fontSizeSmall
        font.weight: Font.DemiBold
    }
    component EmojiImage: Rectangle {
        property alias source: image.source
        implicitWidth: 40
        implicitHeight: 40
        radius: 8
        color: Theme.surfaceRaised
        Image {
            id: image
            anchors.fill: parent
            anchors.margins: 4
            fillMode: Image.PreserveAspectFit
            sourceSize: Qt.size(64, 64)
            asynchronous: true
        }
    }
}
