import QtQuick
import QtQuick.Layouts
import Velmora.Theme
import Velmora.Voice

// The user dock's share controls, among its action buttons after "Profil", while the user is in a
// server voice channel: the screen-share button (the share dialog) and, while the own share is
// live, the one that ends it. The labels are fixed Turkish texts of the dock.
RowLayout {
    id: dock
    objectName: "dockShare"
    readonly property bool inChannel: Voice.store.activeScope === "channel"
    readonly property bool sharing: Voice.screenShare.isLive
    visible: inChannel
    spacing: 6

    // A disabled button hears no hover, so the tooltip that explains why is held by this wrapper.
    Item {
        objectName: "dockShareSlot"
        implicitWidth: shareButton.implicitWidth
        implicitHeight: shareButton.implicitHeight
        HoverHandler { id: shareHover }
        DockIconButton {
            id: shareButton
            objectName: "dockShareButton"
            anchors.fill: parent
            text: "Ekran paylaşımı"
            tip: dock.sharing ? "Yayın ayarlarını aç"
               : Voice.screenShare.canShare ? "Ekran paylaşımı başlat" : "Bu kanalda yayın açma iznin yok"
            iconSource: "icons/screen-share.svg"
            live: dock.sharing
            enabled: dock.sharing || Voice.screenShare.canShare
            Accessible.description: tip
            onClicked: Voice.screenShare.openDialog()
        }
        UserToolTip {
            visible: shareHover.hovered && !shareButton.enabled
            text: shareButton.tip
        }
    }
    DockIconButton {
        objectName: "dockStopShareButton"
        visible: dock.sharing
        text: "Yayını bitir"
        iconSource: "icons/screen-share-stop.svg"
        onClicked: Voice.screenShare.stop()
    }
}
