import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Velmora.Core
import Velmora.Theme
import Velmora.Voice

// What a share captures, when the desktop shows no picker of its own: every screen and window with
// a still preview, its kind and its title. A click, Enter or Space chooses one; the arrow keys move
// between them; Cancel and Escape give up the start.
Popup {
    id: picker
    objectName: "screenSourcePicker"

    readonly property var share: Voice.screenShare
    readonly property var sources: share.pickerSources

    visible: share.pickerOpen
    onClosed: if (picker.share.pickerOpen) picker.share.cancelPicker()
    onOpened: {
        grid.currentIndex = 0;
        grid.forceActiveFocus();
    }

    anchors.centerIn: parent
    width: Math.min(parent ? parent.width - 48 : 760, 760)
    height: Math.min(parent ? parent.height - 48 : 620, 620)
    modal: true
    dim: true
    focus: true
    padding: 24
    closePolicy: Popup.CloseOnEscape

    background: Rectangle {
        color: Theme.surface
        radius: Theme.radius + 4
        border.color: Theme.border
    }

    function choose(index) {
        if (index >= 0 && index < picker.sources.length)
            picker.share.choose(picker.sources[index].id);
    }

    contentItem: ColumnLayout {
        spacing: 14

        ColumnLayout {
            Layout.fillWidth: true
            spacing: 4
            Text {
                textFormat: Text.PlainText
                text: I18n.upper("screenShare.modal.kicker")
                color: Theme.accent
                font.pixelSize: 11
                font.letterSpacing: 1.4
                font.weight: Font.DemiBold
            }
            Text {
                textFormat: Text.PlainText
                Layout.fillWidth: true
                text: I18n.t("screenShare.modal.title")
                color: Theme.text
                font.pixelSize: Theme.fontSizeLarge
                font.weight: Font.DemiBold
            }
        }

        GridView {
            id: grid
            objectName: "screenSourceGrid"
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            // Three previews a row where they fit, two on a narrow window.
            readonly property int columns: width >= 600 ? 3 : 2
            cellWidth: Math.floor(width / columns)
            cellHeight: Math.round(cellWidth * 9 / 16) + 56
            model: picker.sources
            keyNavigationEnabled: true
            activeFocusOnTab: true
            boundsBehavior: Flickable.StopAtBounds
            ScrollBar.vertical: ScrollBar {}
            Accessible.role: Accessible.List
            Accessible.name: I18n.t("screenShare.modal.title")
            Keys.onReturnPressed: picker.choose(currentIndex)
            Keys.onEnterPressed: picker.choose(currentIndex)
            Keys.onSpacePressed: picker.choose(currentIndex)

            // Each cell keeps a margin around its tile, so the focus mark is never cut off.
            delegate: Item {
                id: cell
                required property var modelData
                required property int index
                width: grid.cellWidth
                height: grid.cellHeight

                Button {
                    id: tile
                    readonly property var modelData: cell.modelData
                    readonly property int index: cell.index
                    objectName: "screenSource_" + index
                    readonly property bool keyboardCurrent: cell.GridView.isCurrentItem && grid.activeFocus
                    readonly property string kindLabel: I18n.t(modelData.kind === "window" ? "voice.screenShare.surface.window"
                                                                                          : "voice.screenShare.surface.monitor")
                    anchors.fill: parent
                    anchors.margins: 5
                    hoverEnabled: true
                    // The grid holds the keyboard; the buttons are for the pointer.
                    focusPolicy: Qt.NoFocus
                    padding: 8
                    Accessible.name: kindLabel + ": " + (modelData.title || "")
                    onClicked: {
                        grid.currentIndex = index;
                        picker.choose(index);
                    }
                    contentItem: ColumnLayout {
                        spacing: 6
                        Rectangle {
                            Layout.fillWidth: true
                            Layout.fillHeight: true
                            radius: 6
                            color: Theme.background
                            clip: true
                            VideoFrameItem {
                                id: preview
                                objectName: "screenSourcePreview"
                                anchors.fill: parent
                                anchors.margins: 2
                                image: tile.modelData.thumbnail
                            }
                            Text {
                                anchors.centerIn: parent
                                visible: !preview.hasFrame
                                textFormat: Text.PlainText
                                text: tile.modelData.kind === "window" ? "▭" : "▣"
                                color: Theme.textMuted
                                font.pixelSize: 28
                            }
                        }
                        Text {
                            textFormat: Text.PlainText
                            Layout.fillWidth: true
                            text: tile.kindLabel
                            color: Theme.accent
                            font.pixelSize: 11
                            font.weight: Font.DemiBold
                            elide: Text.ElideRight
                        }
                        // Window titles come from other programs.
                        UserText {
                            objectName: "screenSourceTitle"
                            Layout.fillWidth: true
                            text: tile.modelData.title || ""
                            font.pixelSize: Theme.fontSizeSmall
                        }
                    }
                    background: Rectangle {
                        radius: 10
                        color: tile.down ? Theme.border : tile.hovered ? Theme.titleButtonHover : Theme.surfaceRaised
                        border.color: tile.keyboardCurrent || tile.hovered ? Theme.accent : Theme.border
                        FocusRing { shown: tile.keyboardCurrent; inset: -3 }
                    }
                }
            }
        }

        RowLayout {
            Layout.fillWidth: true
            Item { Layout.fillWidth: true }
            ThemedButton {
                objectName: "screenSourceCancel"
                text: I18n.t("common.cancel")
                Accessible.name: text
                onClicked: picker.share.cancelPicker()
            }
        }
    }
}
