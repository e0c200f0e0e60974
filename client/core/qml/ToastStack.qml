import QtQuick
import QtQuick.Layouts
import Velmora.Core
import Velmora.Theme

// Outcome messages, newest at the bottom. Each leaves after its lifetime or when clicked.
Column {
    id: stack
    objectName: "toastStack"
    spacing: 8
    width: 360
    visible: Client.toasts.count > 0

    Repeater {
        model: Client.toasts

        delegate: Rectangle {
            id: toast
            required property string toastId
            required property string message
            required property string type

            objectName: "toast-" + toastId
            state: type // success | error | info
            width: stack.width
            height: row.implicitHeight + 20
            radius: Theme.radius
            color: Theme.surfaceRaised
            border.width: 1
            border.color: type === "error" ? Theme.danger : type === "success" ? Theme.success : Theme.info
            Accessible.role: Accessible.StatusBar
            Accessible.name: message

            RowLayout {
                id: row
                anchors.fill: parent
                anchors.margins: 10
                spacing: 10

                Rectangle {
                    Layout.preferredWidth: 26
                    Layout.preferredHeight: 26
                    radius: 13
                    color: toast.border.color
                    Text {
                        textFormat: Text.PlainText
                        anchors.centerIn: parent
                        text: toast.type === "success" ? "OK" : toast.type === "error" ? "!" : "i"
                        color: Theme.background
                        font.pixelSize: 11
                        font.bold: true
                    }
                }
                Text {
                    Layout.fillWidth: true
                    text: toast.message
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    color: Theme.text
                    font.pixelSize: Theme.fontSize
                }
            }

            MouseArea {
                anchors.fill: parent
                onClicked: Client.toasts.remove(toast.toastId)
            }
        }
    }
}
