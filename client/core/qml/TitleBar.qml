import QtQuick
import QtQuick.Layouts
import Velmora.Core
import Velmora.Theme

// The custom title bar of the frameless window: product mark and name, a drag area and, inside the
// desktop host, the minimise / maximise-restore / close buttons.
Rectangle {
    id: titleBar
    objectName: "titleBar"

    // Pointer travel in logical pixels, in either axis, before a held press starts a window drag.
    readonly property int dragThreshold: 4
    readonly property WindowControls controls: Client.window

    implicitHeight: Theme.titleBarHeight
    color: Theme.titleBar

    // The brand and the empty middle both act as the drag area.
    MouseArea {
        id: dragArea
        objectName: "titleBarDragArea"
        anchors.fill: parent
        acceptedButtons: Qt.LeftButton

        property point pressPosition
        property bool armed: false

        onPressed: mouse => {
            pressPosition = Qt.point(mouse.x, mouse.y);
            armed = true;
        }
        onPositionChanged: mouse => {
            if (!armed)
                return;
            if (Math.abs(mouse.x - pressPosition.x) >= titleBar.dragThreshold
                    || Math.abs(mouse.y - pressPosition.y) >= titleBar.dragThreshold) {
                armed = false;
                titleBar.controls.startDragging();
            }
        }
        onReleased: armed = false
        onExited: armed = false
        onCanceled: armed = false
        onDoubleClicked: {
            armed = false;
            titleBar.controls.toggleMaximize();
        }
    }

    RowLayout {
        anchors.fill: parent
        anchors.leftMargin: 12
        spacing: 8

        Image {
            objectName: "titleBarMark"
            source: Theme.mark
            sourceSize: Qt.size(18, 18)
            Layout.preferredWidth: 18
            Layout.preferredHeight: 18
        }
        Text {
            textFormat: Text.PlainText
            text: Client.productName
            color: Theme.text
            font.pixelSize: 13
            font.weight: Font.DemiBold
            font.letterSpacing: 0.4
        }
        Item { Layout.fillWidth: true }

        Row {
            visible: Client.isDesktopHost
            Layout.alignment: Qt.AlignRight | Qt.AlignTop

            WindowButton {
                objectName: "minimizeButton"
                glyph: "minimize"
                text: "Küçült"
                onClicked: titleBar.controls.minimize()
            }
            WindowButton {
                objectName: "maximizeButton"
                glyph: titleBar.controls.maximized ? "restore" : "maximize"
                text: titleBar.controls.maximized ? "Eski boyuta getir" : "Büyüt"
                onClicked: titleBar.controls.toggleMaximize()
            }
            WindowButton {
                objectName: "closeButton"
                glyph: "close"
                text: "Kapat"
                hoverColor: Theme.closeButtonHover
                onClicked: titleBar.controls.close()
            }
        }
    }
}
