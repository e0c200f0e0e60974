import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Velmora.Core
import Velmora.Theme
import Velmora.Voice

// The audio section of the settings dialog: language, voice mode with the push-to-talk shortcut,
// input device with the microphone test meter and gain, output device and level, and the RNNoise
// switch (applied to a running call at once).
Flickable {
    id: section
    objectName: "audioSettingsSection"
    readonly property var audio: Voice.audioSettings
    readonly property bool pushToTalk: Client.settings.voiceActivationMode === "push-to-talk"
    contentHeight: column.implicitHeight
    clip: true
    boundsBehavior: Flickable.StopAtBounds

    Component.onCompleted: audio.open()
    Component.onDestruction: audio.close()

    component Block: Rectangle {
        default property alias content: inner.data
        property string title
        property string subtitle
        Layout.fillWidth: true
        implicitHeight: inner.implicitHeight + 32
        radius: Theme.radius
        color: Theme.surfaceRaised
        border.color: Theme.border
        ColumnLayout {
            id: inner
            anchors.fill: parent
            anchors.margins: 16
            spacing: 10
            Text {
                textFormat: Text.PlainText
                text: parent.parent.title
                color: Theme.text
                font.pixelSize: Theme.fontSize + 1
                font.weight: Font.DemiBold
            }
            Text {
                textFormat: Text.PlainText
                Layout.fillWidth: true
                text: parent.parent.subtitle
                color: Theme.textMuted
                font.pixelSize: Theme.fontSizeSmall
                wrapMode: Text.Wrap
            }
        }
    }

    component DeviceBox: ComboBox {
        id: box
        property var devices: []
        property string current
        signal chosen(string id)
        Layout.fillWidth: true
        textRole: "label"
        valueRole: "id"
        model: [{ id: "", label: I18n.t("common.default") }].concat(devices)
        currentIndex: Math.max(0, model.findIndex(d => d.id === current))
        onActivated: index => chosen(model[index].id)
        delegate: ItemDelegate {
            required property var modelData
            required property int index
            width: box.width
            contentItem: UserText { text: modelData.label; verticalAlignment: Text.AlignVCenter }
            highlighted: box.highlightedIndex === index
        }
        contentItem: UserText {
            leftPadding: 10
            text: box.displayText
            verticalAlignment: Text.AlignVCenter
        }
    }

    ColumnLayout {
        id: column
        width: section.width
        spacing: 14

        Text {
            textFormat: Text.PlainText
            text: I18n.upper("settings.audio.kicker")
            color: Theme.accent
            font.pixelSize: 11
            font.letterSpacing: 1.4
            font.weight: Font.DemiBold
        }
        Text {
            textFormat: Text.PlainText
            text: I18n.t("settings.audio.title")
            color: Theme.text
            font.pixelSize: Theme.fontSizeTitle
            font.weight: Font.DemiBold
        }
        Text {
            textFormat: Text.PlainText
            Layout.fillWidth: true
            text: I18n.t("settings.audio.subtitle")
            color: Theme.textMuted
            wrapMode: Text.Wrap
        }

        Block {
            title: I18n.t("settings.audio.localeTitle")
            subtitle: I18n.t("settings.audio.localeSubtitle")
            LanguageChoice {
                Layout.preferredWidth: 260
            }
        }

        Block {
            title: I18n.t("settings.audio.voiceModeTitle")
            subtitle: I18n.t("settings.audio.voiceModeSubtitle")
            RowLayout {
                spacing: 8
                ThemedButton {
                    objectName: "voiceModeOpenMic"
                    text: I18n.t("settings.audio.voiceMode.openMic")
                    highlighted: !section.pushToTalk
                    onClicked: Client.settings.voiceActivationMode = "open-mic"
                }
                ThemedButton {
                    objectName: "voiceModePushToTalk"
                    text: I18n.t("settings.audio.voiceMode.pushToTalk")
                    highlighted: section.pushToTalk
                    onClicked: Client.settings.voiceActivationMode = "push-to-talk"
                }
            }
            ColumnLayout {
                visible: section.pushToTalk
                spacing: 8
                Text {
                    textFormat: Text.PlainText
                    text: I18n.t("settings.audio.pushToTalkLabel")
                    color: Theme.text
                    font.pixelSize: Theme.fontSizeSmall
                }
                RowLayout {
                    spacing: 8
                    ThemedButton {
                        id: shortcutButton
                        objectName: "pushToTalkShortcut"
                        text: section.audio.capturing ? I18n.t("settings.audio.pushToTalkCapture") : section.audio.shortcutText
                        onClicked: {
                            forceActiveFocus();
                            section.audio.startCapture();
                        }
                        onActiveFocusChanged: if (!activeFocus) section.audio.endCapture()
                        // While capturing every key press goes to the capture and nowhere else.
                        Keys.onPressed: event => {
                            if (section.audio.captureKey(event.key, event.modifiers))
                                event.accepted = true;
                        }
                    }
                    ThemedButton {
                        objectName: "pushToTalkReset"
                        text: I18n.t("settings.audio.pushToTalkReset")
                        onClicked: section.audio.useDefaultShortcut()
                    }
                }
                Text {
                    textFormat: Text.PlainText
                    text: I18n.t("settings.audio.pushToTalkDefaultHint", { value: section.audio.defaultShortcutText })
                    color: Theme.textMuted
                    font.pixelSize: Theme.fontSizeSmall
                }
                Text {
                    objectName: "pushToTalkStatus"
                    textFormat: Text.PlainText
                    readonly property string status: Client.settings.pushToTalkRegistrationStatus
                    readonly property string error: Client.settings.pushToTalkRegistrationError
                    Layout.fillWidth: true
                    text: section.audio.captureError !== "" ? section.audio.captureError
                        : status === "registered" ? I18n.t("settings.audio.pushToTalkRegistered")
                        : (status === "unsupported" || status === "error") ? error : ""
                    visible: text !== ""
                    color: section.audio.captureError !== "" || status === "error" ? Theme.danger : Theme.textMuted
                    font.pixelSize: Theme.fontSizeSmall
                    wrapMode: Text.Wrap
                }
            }
        }

        Block {
            title: I18n.t("settings.audio.inputTitle")
            subtitle: I18n.t("settings.audio.inputSubtitle")
            RowLayout {
                Layout.fillWidth: true
                spacing: 8
                Text {
                    textFormat: Text.PlainText
                    text: I18n.t("settings.audio.inputDevice")
                    color: Theme.text
                    font.pixelSize: Theme.fontSizeSmall
                }
                DeviceBox {
                    objectName: "inputDevice"
                    devices: section.audio.inputs
                    current: Client.settings.micDeviceId
                    onChosen: id => Client.settings.micDeviceId = id
                }
                ThemedButton {
                    objectName: "micTestButton"
                    text: section.audio.testing ? I18n.t("settings.audio.stopMicTest") : I18n.t("settings.audio.testMic")
                    highlighted: section.audio.testing
                    onClicked: section.audio.toggleTest()
                }
            }
            Text {
                textFormat: Text.PlainText
                visible: section.audio.accessPending || section.audio.inputs.length === 0
                text: section.audio.accessPending ? I18n.t("settings.audio.inputAccessPending") : I18n.t("settings.audio.inputMissing")
                color: Theme.textMuted
                font.pixelSize: Theme.fontSizeSmall
            }
            // The test meter: a ring scaled by the level and 20 bars, bar i lit above i * 5.
            RowLayout {
                objectName: "micMeter"
                readonly property int level: section.audio.level
                spacing: 16
                Item {
                    Layout.preferredWidth: 56
                    Layout.preferredHeight: 56
                    Rectangle {
                        anchors.centerIn: parent
                        width: 56; height: 56; radius: 28
                        scale: Math.max(0.25, 0.25 + section.audio.level / 150)
                        color: "transparent"
                        border.width: 3
                        border.color: "#4b8eff"
                    }
                    Text {
                        objectName: "micMeterValue"
                        textFormat: Text.PlainText
                        anchors.centerIn: parent
                        text: section.audio.level + "%"
                        color: Theme.text
                        font.pixelSize: Theme.fontSizeSmall
                    }
                }
                Row {
                    spacing: 3
                    Repeater {
                        model: 20
                        Rectangle {
                            required property int index
                            width: 8
                            height: 26
                            radius: 2
                            color: section.audio.level > index * 5
                                   ? (index < 12 ? "#4b8eff" : index < 17 ? "#8fb7ff" : "#d5e4ff")
                                   : "#3f4147"
                        }
                    }
                }
            }
            Text {
                textFormat: Text.PlainText
                text: I18n.t("settings.audio.inputGain", { value: Client.settings.inputGain })
                color: Theme.text
                font.pixelSize: Theme.fontSizeSmall
            }
            Slider {
                objectName: "inputGain"
                Layout.fillWidth: true
                from: 0; to: 200; stepSize: 1
                value: Client.settings.inputGain
                onMoved: Client.settings.inputGain = Math.round(value)
            }
        }

        Block {
            title: I18n.t("settings.audio.outputTitle")
            subtitle: I18n.t("settings.audio.outputSubtitle")
            RowLayout {
                Layout.fillWidth: true
                spacing: 8
                Text {
                    textFormat: Text.PlainText
                    text: I18n.t("settings.audio.outputDevice")
                    color: Theme.text
                    font.pixelSize: Theme.fontSizeSmall
                }
                DeviceBox {
                    objectName: "outputDevice"
                    devices: section.audio.outputs
                    current: Client.settings.outputDeviceId
                    onChosen: id => Client.settings.outputDeviceId = id
                }
            }
            Text {
                textFormat: Text.PlainText
                text: I18n.t("settings.audio.outputGain", { value: Client.settings.outputVolume })
                color: Theme.text
                font.pixelSize: Theme.fontSizeSmall
            }
            Slider {
                objectName: "outputGain"
                Layout.fillWidth: true
                from: 0; to: 100; stepSize: 1
                value: Client.settings.outputVolume
                onMoved: Client.settings.outputVolume = Math.round(value)
            }
        }

        Block {
            title: I18n.t("settings.audio.noiseSuppressionTitle")
            subtitle: I18n.t("settings.audio.noiseSuppressionSubtitle")
            Switch {
                objectName: "noiseSuppressionSwitch"
                text: I18n.t("settings.audio.noiseSuppressionTitle")
                checked: Client.settings.noiseSuppressionEnabled
                onToggled: Client.settings.noiseSuppressionEnabled = checked
            }
        }
    }
}
