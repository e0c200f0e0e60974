import QtQuick
import QtQuick.Layouts
import Velmora.Core
import Velmora.Theme

// The frame that is always on screen: title bar, then the stage. Later screens fill the stage.
Rectangle {
    id: root
    objectName: "clientRoot"
    color: Theme.background

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        TitleBar {
            Layout.fillWidth: true
        }

        Item {
            id: stage
            objectName: "stage"
            Layout.fillWidth: true
            Layout.fillHeight: true

            Column {
                anchors.centerIn: parent
                spacing: 16
                Image {
                    anchors.horizontalCenter: parent.horizontalCenter
                    source: Theme.mark
                    sourceSize: Qt.size(96, 96)
                }
                Text {
                    anchors.horizontalCenter: parent.horizontalCenter
                    text: Client.productName
                    color: Theme.text
                    font.pixelSize: Theme.fontSizeTitle
                    font.weight: Font.DemiBold
                }
                Text {
                    objectName: "versionText"
                    anchors.horizontalCenter: parent.horizontalCenter
                    text: I18n.t("settings.profile.currentVersion", { "version": Client.version })
                    color: Theme.textMuted
                    font.pixelSize: Theme.fontSizeSmall
                }
            }
        }
    }
}
