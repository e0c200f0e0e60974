import QtQuick
import Velmora.Admin

// Administration over the page: the server settings dialog while a server's settings are open,
// the member popout, the member context menu and the moderation dialogs.
Item {
    id: overlay
    objectName: "adminOverlay"
    anchors.fill: parent

    Loader {
        id: settingsLoader
        anchors.fill: parent
        active: Admin.settingsServerId !== ""
        source: "ServerSettingsDialog.qml"
    }
    MemberPopout {
        id: popout
    }
    MemberMenu {
        id: menu
    }
    ModerationDialog {
        id: dialog
    }
    OverrideEditorDialog {
        id: overrides
    }
}
