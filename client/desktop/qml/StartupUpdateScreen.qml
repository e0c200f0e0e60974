import QtQuick
import QtQuick.Layouts
import Velmora.Core
import Velmora.Desktop
import Velmora.Theme

// Shown instead of the sign-in screen or the application while the start-up update gate works:
// checking, downloading with its progress, or the error with a retry (a newer release is mandatory).
Rectangle {
    id: screen
    objectName: "startupUpdateScreen"
    color: Theme.background

    readonly property StartupPhase record: Client.startupPhase
    readonly property bool hasProgress: record.progress !== undefined && record.progress !== null
    readonly property int percent: hasProgress ? Math.round(record.progress * 100) : 0

    function title() {
        if (record.phase === "checking")
            return I18n.t("app.updater.prepareTitle")
        if (record.phase === "error")
            return I18n.t("app.updater.errorTitle")
        const full = I18n.t("app.updater.installingTitle", { version: record.version })
        // Without a known version the title ends before its " · v{version}" part.
        if (record.version === "") {
            const cut = full.lastIndexOf(" · ")
            return cut > 0 ? full.slice(0, cut) : full
        }
        return full
    }

    function statusLine() {
        if (record.phase === "checking")
            return I18n.t("app.updater.metaChecking")
        if (record.phase === "error")
            return I18n.t("app.updater.metaError")
        if (!hasProgress)
            return I18n.t("app.updater.metaPreparing")
        return I18n.t("app.updater.metaProgress", { value: percent })
    }

    Rectangle {
        anchors.centerIn: parent
        width: Math.min(parent.width - 48, 480)
        height: column.implicitHeight + 56
        radius: 16
        color: Theme.surface
        border.color: Theme.border

        ColumnLayout {
            id: column
            anchors.fill: parent
            anchors.margins: 28
            spacing: 14

            Image {
                source: Theme.mark
                sourceSize: Qt.size(44, 44)
                Layout.alignment: Qt.AlignHCenter
            }
            Text {
                objectName: "updateTitle"
                Layout.fillWidth: true
                textFormat: Text.PlainText
                text: screen.title()
                color: Theme.text
                font.pixelSize: Theme.fontSizeLarge
                font.weight: Font.Bold
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
            }
            // The detail may be the release's notes from the manifest: plain text.
            UserText {
                objectName: "updateDetail"
                Layout.fillWidth: true
                text: screen.record.detail
                color: Theme.textMuted
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                maximumLineCount: 6
            }
            Rectangle {
                id: track
                objectName: "updateProgressTrack"
                Layout.fillWidth: true
                Layout.preferredHeight: 8
                radius: 4
                color: Theme.surfaceRaised
                clip: true

                // Filled to the rounded percentage, never less than 8 % so the bar is visible.
                Rectangle {
                    objectName: "updateProgressFill"
                    visible: screen.hasProgress
                    height: parent.height
                    radius: 4
                    color: screen.record.phase === "error" ? Theme.danger : Theme.accent
                    width: parent.width * Math.max(8, screen.percent) / 100
                }
                // Unknown progress: a segment that keeps moving.
                Rectangle {
                    id: runner
                    objectName: "updateProgressIndeterminate"
                    visible: !screen.hasProgress
                    height: parent.height
                    width: parent.width * 0.3
                    radius: 4
                    color: screen.record.phase === "error" ? Theme.danger : Theme.accent
                    NumberAnimation on x {
                        running: runner.visible
                        from: -runner.width
                        to: track.width
                        duration: 1400
                        loops: Animation.Infinite
                    }
                }
            }
            Text {
                objectName: "updateStatusLine"
                Layout.fillWidth: true
                textFormat: Text.PlainText
                text: screen.statusLine()
                color: Theme.textMuted
                font.pixelSize: Theme.fontSizeSmall
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
            }
            ThemedButton {
                objectName: "updateRetryButton"
                visible: screen.record.phase === "error"
                highlighted: true
                Layout.alignment: Qt.AlignHCenter
                text: I18n.t("common.retry")
                onClicked: Desktop.updateGate.retry()
            }
        }
    }
}
