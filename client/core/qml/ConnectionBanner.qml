import QtQuick
import QtQuick.Layouts
import Velmora.Core
import Velmora.Theme

// Under the title bar while signed in and the hub is not connected: "Reconnecting" while the
// automatic retries run, "Connection lost" with a button that restarts the hub.
Rectangle {
    id: banner
    objectName: "connectionBanner"
    readonly property var model: Client.connectionBanner
    // "is-connecting" or "is-disconnected"
    state: model.state
    visible: model.shown
    implicitHeight: visible ? content.implicitHeight + 20 : 0
    color: model.state === "is-connecting" ? Theme.surfaceRaised : Qt.darker(Theme.danger, 3.2)
    border.color: model.state === "is-connecting" ? Theme.border : Theme.danger

    RowLayout {
        id: content
        anchors.fill: parent
        anchors.leftMargin: 16
        anchors.rightMargin: 16
        anchors.topMargin: 10
        anchors.bottomMargin: 10
        spacing: 12

        Text {
            objectName: "connectionBannerNote"
            textFormat: Text.PlainText
            text: banner.model.note
            color: Theme.textMuted
            font.pixelSize: Theme.fontSizeSmall
            font.capitalization: Font.AllUppercase
        }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 2
            Text {
                objectName: "connectionBannerTitle"
                textFormat: Text.PlainText
                text: I18n.t(banner.model.titleKey)
                color: Theme.text
                font.pixelSize: Theme.fontSize
                font.weight: Font.DemiBold
            }
            Text {
                objectName: "connectionBannerBody"
                textFormat: Text.PlainText
                Layout.fillWidth: true
                text: I18n.t(banner.model.bodyKey)
                color: Theme.textMuted
                font.pixelSize: Theme.fontSizeSmall
                wrapMode: Text.WordWrap
            }
        }
        PrimaryButton {
            objectName: "connectionBannerButton"
            text: I18n.t(banner.model.buttonKey)
            enabled: banner.model.buttonEnabled
            onClicked: banner.model.reconnect()
        }
    }
}
