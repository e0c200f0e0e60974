import QtQuick
import QtQuick.Layouts
import Velmora.Core
import Velmora.Theme

// The frame that is always on screen, top to bottom: title bar, connection banner (signed in),
// the stage (sign-in screen or application page; the start-up update screen instead while the
// update gate is not idle), and the toast stack above everything.
Rectangle {
    id: root
    objectName: "clientRoot"
    color: Theme.background

    // The stage shows real content: the start-up steps ran and, when signed in, the page loaded.
    // The update screen counts as real content too.
    readonly property bool ready: Client.started && (!updateGateIdle || !Client.auth.isAuthenticated || !Client.page.loading)
    readonly property bool updateGateIdle: Client.startupPhase.phase === "idle"

    // The start-up steps run after the first frame.
    Timer {
        interval: 0
        running: true
        onTriggered: Client.startUp()
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        TitleBar {
            Layout.fillWidth: true
        }

        Item {
            id: bannerSlot
            objectName: "connectionBannerSlot"
            Layout.fillWidth: true
            Layout.preferredHeight: childrenRect.height
            // Not over the update screen: the stage (and with it the hub) waits for the update.
            visible: Client.auth.isAuthenticated && root.updateGateIdle

            ConnectionBanner {
                width: parent.width
            }
        }

        Loader {
            id: stage
            objectName: "stage"
            Layout.fillWidth: true
            Layout.fillHeight: true
            // app-stage while signed in, login-stage otherwise
            state: Client.auth.isAuthenticated ? "app" : "login"
            visible: root.updateGateIdle
            active: Client.started && root.updateGateIdle
            sourceComponent: Client.auth.isAuthenticated ? applicationPage : signInScreen
        }

        Loader {
            objectName: "updateScreenSlot"
            Layout.fillWidth: true
            Layout.fillHeight: true
            visible: !root.updateGateIdle
            active: !root.updateGateIdle && !!Client.views.updateScreen
            source: Client.views.updateScreen || ""
        }
    }

    Component {
        id: signInScreen
        SignInScreen {}
    }
    Component {
        id: applicationPage
        ApplicationPage {}
    }

    // The external-link confirmation, over everything but the toasts.
    Loader {
        objectName: "linkDialogSlot"
        anchors.fill: parent
        z: 90
        active: !!Client.views.linkDialog
        source: Client.views.linkDialog || ""
    }

    ToastStack {
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.margins: 20
        z: 100
    }
}
