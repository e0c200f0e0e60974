import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Velmora.Core
import Velmora.Theme

// Sign-in and registration: the product's hero on the left, the form card on the right.
Item {
    id: screen
    objectName: "signInScreen"

    readonly property SignInController form: Client.signIn

    function invalid(name) {
        return form.invalidFields.indexOf(name) >= 0;
    }

    // The keyboard starts in the first field of the form.
    Component.onCompleted: (form.registering ? usernameField : identifierField).input.forceActiveFocus()

    RowLayout {
        anchors.fill: parent
        anchors.margins: 32
        spacing: 32

        // Hero
        ColumnLayout {
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.maximumWidth: 560
            spacing: 18

            Item { Layout.fillHeight: true }
            Text {
                textFormat: Text.PlainText
                text: I18n.upper("login.hero.product")
                color: Theme.accent
                font.pixelSize: 12
                font.letterSpacing: 1.6
                font.weight: Font.DemiBold
            }
            Text {
                textFormat: Text.PlainText
                Layout.fillWidth: true
                text: I18n.t("login.hero.title")
                color: Theme.text
                font.pixelSize: 34
                font.weight: Font.Bold
                wrapMode: Text.Wrap
            }
            Text {
                textFormat: Text.PlainText
                Layout.fillWidth: true
                text: I18n.t("login.hero.body")
                color: Theme.textMuted
                font.pixelSize: 16
                wrapMode: Text.Wrap
                lineHeight: 1.25
            }
            Repeater {
                model: [
                    { number: "01", key: "security" },
                    { number: "02", key: "chat" },
                    { number: "03", key: "voice" }
                ]
                delegate: Rectangle {
                    required property var modelData
                    Layout.fillWidth: true
                    implicitHeight: tile.implicitHeight + 24
                    radius: 12
                    color: Theme.surface
                    border.color: Theme.border
                    RowLayout {
                        id: tile
                        anchors.fill: parent
                        anchors.margins: 12
                        spacing: 14
                        Text {
                            textFormat: Text.PlainText
                            text: modelData.number
                            color: Theme.accent
                            font.pixelSize: 20
                            font.weight: Font.Bold
                        }
                        ColumnLayout {
                            Layout.fillWidth: true
                            spacing: 2
                            Text {
                                textFormat: Text.PlainText
                                text: I18n.t("login.hero.feature." + modelData.key + ".title")
                                color: Theme.text
                                font.pixelSize: Theme.fontSize
                                font.weight: Font.DemiBold
                            }
                            Text {
                                textFormat: Text.PlainText
                                Layout.fillWidth: true
                                text: I18n.t("login.hero.feature." + modelData.key + ".body")
                                color: Theme.textMuted
                                font.pixelSize: Theme.fontSizeSmall
                                wrapMode: Text.Wrap
                            }
                        }
                    }
                }
            }
            Item { Layout.fillHeight: true }
        }

        // Form card
        Rectangle {
            Layout.preferredWidth: 440
            Layout.preferredHeight: Math.min(formColumn.implicitHeight + 56, screen.height - 64)
            Layout.alignment: Qt.AlignVCenter
            radius: 18
            color: Theme.surface
            border.color: Theme.border

            Flickable {
                id: flick
                anchors.fill: parent
                anchors.margins: 28
                contentHeight: formColumn.implicitHeight
                clip: true
                boundsBehavior: Flickable.StopAtBounds

                ColumnLayout {
                    id: formColumn
                    width: flick.width
                    spacing: 14

                    RowLayout {
                        spacing: 10
                        Image {
                            source: Theme.mark
                            sourceSize: Qt.size(30, 30)
                        }
                        Text {
                            textFormat: Text.PlainText
                            text: Client.productName
                            color: Theme.text
                            font.pixelSize: 20
                            font.weight: Font.Bold
                        }
                        Item { Layout.fillWidth: true }
                        Text {
                            objectName: "versionText"
                            textFormat: Text.PlainText
                            text: "v" + Client.version
                            color: Theme.textMuted
                            font.pixelSize: Theme.fontSizeSmall
                        }
                    }
                    Text {
                        textFormat: Text.PlainText
                        text: I18n.upper(form.registering ? "login.mode.register" : "login.mode.welcomeBack")
                        color: Theme.accent
                        font.pixelSize: 11
                        font.letterSpacing: 1.4
                        font.weight: Font.DemiBold
                    }
                    Text {
                        objectName: "signInTitle"
                        textFormat: Text.PlainText
                        Layout.fillWidth: true
                        text: I18n.t(form.registering ? "login.title.register" : "login.title.login")
                        color: Theme.text
                        font.pixelSize: 24
                        font.weight: Font.Bold
                        wrapMode: Text.Wrap
                    }
                    Text {
                        textFormat: Text.PlainText
                        Layout.fillWidth: true
                        text: I18n.t(form.registering ? "login.subtitle.register" : "login.subtitle.login")
                        color: Theme.textMuted
                        font.pixelSize: Theme.fontSize
                        wrapMode: Text.Wrap
                    }

                    FormField {
                        id: usernameField
                        objectName: "usernameField"
                        visible: form.registering
                        Layout.fillWidth: true
                        label: I18n.t("login.field.username")
                        placeholder: I18n.t("login.placeholder.username")
                        hint: I18n.t("login.usernameHint")
                        invalid: screen.invalid("username")
                        text: form.username
                        // The controller lower-cases capitals as they are typed.
                        input.onTextEdited: form.username = input.text
                        input.maximumLength: 32
                    }
                    FormField {
                        objectName: "displayNameField"
                        visible: form.registering
                        Layout.fillWidth: true
                        label: I18n.t("login.field.displayName")
                        placeholder: I18n.t("login.placeholder.displayName")
                        invalid: screen.invalid("displayName")
                        text: form.displayName
                        input.onTextEdited: form.displayName = input.text
                        input.maximumLength: 64
                    }
                    FormField {
                        objectName: "emailField"
                        visible: form.registering
                        Layout.fillWidth: true
                        label: I18n.t("login.field.email")
                        placeholder: I18n.t("login.placeholder.email")
                        invalid: screen.invalid("email")
                        text: form.email
                        input.onTextEdited: form.email = input.text
                        input.inputMethodHints: Qt.ImhEmailCharactersOnly
                    }
                    FormField {
                        id: identifierField
                        objectName: "identifierField"
                        visible: !form.registering
                        Layout.fillWidth: true
                        label: I18n.t("login.field.identifier")
                        placeholder: I18n.t("login.placeholder.identifier")
                        invalid: screen.invalid("identifier")
                        text: form.identifier
                        input.onTextEdited: form.identifier = input.text
                        input.onAccepted: form.submit()
                    }
                    FormField {
                        objectName: "passwordField"
                        Layout.fillWidth: true
                        label: I18n.t("login.field.password")
                        placeholder: I18n.t(form.registering ? "login.placeholder.passwordRegister" : "login.placeholder.passwordLogin")
                        echoMode: TextInput.Password
                        invalid: screen.invalid("password")
                        text: form.password
                        input.onTextEdited: form.password = input.text
                        input.onAccepted: form.submit()
                    }

                    // Agreements (registration only)
                    Rectangle {
                        objectName: "agreementsPanel"
                        visible: form.registering
                        Layout.fillWidth: true
                        implicitHeight: legalColumn.implicitHeight + 24
                        radius: 10
                        color: Theme.background
                        border.color: Theme.border

                        ColumnLayout {
                            id: legalColumn
                            anchors.fill: parent
                            anchors.margins: 12
                            spacing: 8
                            Text {
                                textFormat: Text.PlainText
                                text: I18n.t("login.legal.title")
                                color: Theme.text
                                font.pixelSize: Theme.fontSize
                                font.weight: Font.DemiBold
                            }
                            Text {
                                textFormat: Text.PlainText
                                Layout.fillWidth: true
                                text: I18n.t("login.legal.subtitle")
                                color: Theme.textMuted
                                font.pixelSize: Theme.fontSizeSmall
                                wrapMode: Text.Wrap
                            }
                            Text {
                                textFormat: Text.PlainText
                                visible: form.legalLoading
                                text: I18n.t("login.legal.loading")
                                color: Theme.textMuted
                                font.pixelSize: Theme.fontSizeSmall
                            }
                            Repeater {
                                model: form.documents
                                delegate: RowLayout {
                                    required property var modelData
                                    Layout.fillWidth: true
                                    spacing: 8
                                    CheckBox {
                                        objectName: "accept-" + modelData.slug
                                        checked: form.acceptedSlugs.indexOf(modelData.slug) >= 0
                                        onToggled: form.setAccepted(modelData.slug, checked)
                                        Accessible.name: modelData.title
                                    }
                                    ColumnLayout {
                                        Layout.fillWidth: true
                                        spacing: 2
                                        Text {
                                            Layout.fillWidth: true
                                            text: modelData.title
                                            textFormat: Text.PlainText
                                            color: Theme.text
                                            font.pixelSize: Theme.fontSizeSmall
                                            font.weight: Font.DemiBold
                                            wrapMode: Text.Wrap
                                        }
                                        Text {
                                            Layout.fillWidth: true
                                            text: modelData.summary || ""
                                            textFormat: Text.PlainText
                                            color: Theme.textMuted
                                            font.pixelSize: 11
                                            wrapMode: Text.Wrap
                                        }
                                        Text {
                                            textFormat: Text.PlainText
                                            text: I18n.t("login.legal.version", { "value": modelData.version }) + (modelData.updatedAt ? " · " + I18n.formatDate(modelData.updatedAt) : "")
                                            color: Theme.textMuted
                                            font.pixelSize: 11
                                        }
                                    }
                                    Button {
                                        text: I18n.t("login.legal.open")
                                        flat: true
                                        onClicked: form.showDocument(modelData.slug)
                                    }
                                }
                            }
                            Text {
                                objectName: "legalError"
                                textFormat: Text.PlainText
                                visible: form.legalError.length > 0
                                Layout.fillWidth: true
                                text: form.legalError
                                color: Theme.danger
                                font.pixelSize: Theme.fontSizeSmall
                                wrapMode: Text.Wrap
                            }
                        }
                    }

                    Text {
                        objectName: "formError"
                        visible: form.formError.length > 0
                        Layout.fillWidth: true
                        text: form.formError
                        textFormat: Text.PlainText
                        color: Theme.danger
                        font.pixelSize: Theme.fontSize
                        wrapMode: Text.Wrap
                    }

                    PrimaryButton {
                        objectName: "submitButton"
                        Layout.fillWidth: true
                        enabled: !form.submitting
                        text: I18n.t(form.submitting ? "login.submit.loading" : form.registering ? "login.submit.register" : "login.submit.login")
                        onClicked: form.submit()
                    }

                    RowLayout {
                        Layout.alignment: Qt.AlignHCenter
                        spacing: 0
                        Text {
                            textFormat: Text.PlainText
                            text: I18n.t(form.registering ? "login.switch.loginPrefix" : "login.switch.registerPrefix")
                            color: Theme.textMuted
                            font.pixelSize: Theme.fontSizeSmall
                        }
                        Text {
                            objectName: "switchModeButton"
                            textFormat: Text.PlainText
                            text: I18n.t(form.registering ? "login.switch.loginAction" : "login.switch.registerAction")
                            color: Theme.accent
                            font.pixelSize: Theme.fontSizeSmall
                            font.weight: Font.DemiBold
                            Accessible.role: Accessible.Button
                            Accessible.name: text
                            activeFocusOnTab: true
                            Keys.onPressed: event => {
                                if (event.key === Qt.Key_Return || event.key === Qt.Key_Enter || event.key === Qt.Key_Space) {
                                    form.switchMode();
                                    event.accepted = true;
                                }
                            }
                            FocusRing { shown: parent.activeFocus; inset: -3 }
                            MouseArea {
                                anchors.fill: parent
                                cursorShape: Qt.PointingHandCursor
                                onClicked: form.switchMode()
                            }
                        }
                    }
                }
            }
        }
    }

    // The text of one agreement; closed by its button or a click outside.
    Popup {
        id: documentDialog
        objectName: "legalDocumentDialog"
        anchors.centerIn: parent
        width: Math.min(640, screen.width - 80)
        height: Math.min(560, screen.height - 80)
        modal: true
        visible: Object.keys(form.openDocument).length > 0
        closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
        onClosed: form.closeDocument()
        background: Rectangle {
            radius: 14
            color: Theme.surface
            border.color: Theme.border
        }
        contentItem: ColumnLayout {
            spacing: 10
            ScrollView {
                Layout.fillWidth: true
                Layout.fillHeight: true
                clip: true
                ColumnLayout {
                    width: documentDialog.width - 60
                    spacing: 8
                    Text {
                        text: Client.i18n.toUpper(form.openDocument.eyebrow || "", "")
                        textFormat: Text.PlainText
                        color: Theme.accent
                        font.pixelSize: 11
                        font.letterSpacing: 1.2
                    }
                    Text {
                        Layout.fillWidth: true
                        text: form.openDocument.title || ""
                        textFormat: Text.PlainText
                        color: Theme.text
                        font.pixelSize: 20
                        font.weight: Font.Bold
                        wrapMode: Text.Wrap
                    }
                    Text {
                        Layout.fillWidth: true
                        text: form.openDocument.summary || ""
                        textFormat: Text.PlainText
                        color: Theme.textMuted
                        wrapMode: Text.Wrap
                    }
                    Text {
                        textFormat: Text.PlainText
                        text: I18n.t("login.legal.version", { "value": form.openDocument.version || "" })
                        color: Theme.textMuted
                        font.pixelSize: Theme.fontSizeSmall
                    }
                    Repeater {
                        model: form.openDocument.sections || []
                        delegate: ColumnLayout {
                            required property var modelData
                            Layout.fillWidth: true
                            spacing: 4
                            Text {
                                Layout.fillWidth: true
                                text: modelData.title || ""
                                textFormat: Text.PlainText
                                color: Theme.text
                                font.weight: Font.DemiBold
                                wrapMode: Text.Wrap
                            }
                            Repeater {
                                model: modelData.paragraphs || []
                                delegate: Text {
                                    required property string modelData
                                    Layout.fillWidth: true
                                    text: modelData
                                    textFormat: Text.PlainText
                                    color: Theme.textMuted
                                    wrapMode: Text.Wrap
                                }
                            }
                            Repeater {
                                model: modelData.bullets || []
                                delegate: Text {
                                    required property string modelData
                                    Layout.fillWidth: true
                                    text: "•  " + modelData
                                    textFormat: Text.PlainText
                                    color: Theme.textMuted
                                    wrapMode: Text.Wrap
                                }
                            }
                        }
                    }
                }
            }
            ThemedButton {
                Layout.alignment: Qt.AlignRight
                text: I18n.t("common.close")
                onClicked: documentDialog.close()
            }
        }
    }
}
