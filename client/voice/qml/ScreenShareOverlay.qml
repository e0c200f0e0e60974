import QtQuick
import Velmora.Voice

// The screen-share windows over the page: the settings dialog (opened from the user dock and the
// watching view) and, above it, our own list of screens and windows when the desktop has no picker
// of its own. Both follow the screen-share controller: they show while it says so, and closing
// them by the keyboard tells it.
Item {
    id: overlay
    objectName: "screenShareOverlay"
    anchors.fill: parent

    ScreenShareDialog {
        z: 1
    }
    ScreenSourcePicker {
        z: 2
    }
}
