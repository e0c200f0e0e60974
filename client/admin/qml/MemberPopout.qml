import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import QtQuick.Shapes
import Velmora.Admin
import Velmora.Core
import Velmora.Messaging
import Velmora.Theme

// The member popout beside the member card, voice user, author or mention that opened it: a banner
// in the colour of the member's highest role, the avatar (a button to the full profile), names,
// presence, time since joining, the role chips and a private note. A press outside, Escape, a
// window resize or a scroll closes it; the note is saved first.
Item {
    id: layer
    objectName: "memberPopoutLayer"
    anchors.fill: parent

    readonly property var popout: Admin.popout
    readonly property var view: popout.view
    readonly property bool open: view.userId !== undefined
    property bool allRoles: false
    visible: open

    onOpenChanged: {
        if (open)
            card.forceActiveFocus();
        else
            allRoles = false;
    }
    Connections {
        target: Messaging.memberPopout
        function onPopoutChanged() {
            layer.allRoles = false;
            noteField.text = "";
        }
    }

    function close() {
        if (open)
            popout.close(noteField.text);
    }
    onWidthChanged: close()
    onHeightChanged: close()

    function presenceColor(status) {
        return status === "online" ? Theme.success : status === "idle" ? "#facc15" : status === "dnd" ? Theme.danger : Theme.textMuted
    }

    MouseArea {
        anchors.fill: parent
        acceptedButtons: Qt.AllButtons
        onPressed: layer.close()
        onWheel: layer.close()
    }

    Rectangle {
        id: card
        objectName: "memberPopout"
        readonly property rect anchorRect: {
            const r = Messaging.memberPopout.anchorRect;
            const origin = layer.mapFromItem(null, r.x, r.y);
            return Qt.rect(origin.x, origin.y, r.width, r.height);
        }
        readonly property point at: Admin.popout.placement(anchorRect, Qt.size(width, height), Qt.size(layer.width, layer.height))
        x: at.x
        y: at.y
        width: 340
        height: Math.min(column.implicitHeight, layer.height - 32)
        radius: 14
        color: Theme.surface
        border.color: Theme.border
        clip: true
        focus: layer.open
        Keys.onEscapePressed: layer.close()
        MouseArea { anchors.fill: parent; acceptedButtons: Qt.AllButtons; onWheel: wheel => wheel.accepted = true }

        ColumnLayout {
            id: column
            width: parent.width
            spacing: 0

            // The banner: a 145-degree gradient from the role colour to the night colours.
            Shape {
                id: banner
                objectName: "memberPopoutBanner"
                readonly property color colour: layer.view.bannerColour || "#2b3d66"
                Layout.fillWidth: true
                Layout.preferredHeight: 72
                ShapePath {
                    strokeWidth: 0
                    strokeColor: "transparent"
                    fillGradient: LinearGradient {
                        // 145 degrees: from the upper left towards the lower right.
                        x1: 0; y1: 0
                        x2: banner.width * 0.57; y2: banner.height + banner.width * 0.82
                        GradientStop { position: 0.0; color: banner.colour }
                        GradientStop { position: 0.55; color: "#111827" }
                        GradientStop { position: 1.0; color: "#090c14" }
                    }
                    startX: 0; startY: 0
                    PathLine { x: banner.width; y: 0 }
                    PathLine { x: banner.width; y: banner.height }
                    PathLine { x: 0; y: banner.height }
                    PathLine { x: 0; y: 0 }
                }
            }

            // The avatar over the banner's edge: the way to the full profile.
            Item {
                Layout.fillWidth: true
                Layout.preferredHeight: 44
                Button {
                    id: avatarButton
                    objectName: "memberPopoutFullProfile"
                    x: 16
                    y: -36
                    width: 76
                    height: 76
                    hoverEnabled: true
                    Accessible.name: I18n.t("members.popout.fullProfile")
                    UserToolTip {
                        visible: avatarButton.hovered
                        text: I18n.t("members.popout.fullProfile")
                    }
                    onClicked: Admin.popout.openFullProfile(noteField.text)
                    background: Rectangle {
                        radius: width / 2
                        color: Theme.accentStrong
                        border.width: 4
                        border.color: avatarButton.hovered ? Theme.accent : Theme.surface
                    }
                    contentItem: Item {
                        Text {
                            anchors.centerIn: parent
                            visible: avatarImage.status !== Image.Ready
                            textFormat: Text.PlainText
                            text: layer.view.initial || ""
                            color: Theme.background
                            font.pixelSize: 28
                            font.weight: Font.Bold
                        }
                        Image {
                            id: avatarImage
                            anchors.fill: parent
                            anchors.margins: 2
                            visible: status === Image.Ready
                            source: layer.view.avatarUrl || ""
                            sourceSize: Qt.size(128, 128)
                            fillMode: Image.PreserveAspectCrop
                        }
                        Rectangle {
                            objectName: "memberPopoutPresence"
                            anchors.right: parent.right
                            anchors.bottom: parent.bottom
                            anchors.margins: 2
                            width: 18; height: 18; radius: 9
                            color: layer.presenceColor(layer.view.status)
                            border.width: 3
                            border.color: Theme.surface
                        }
                    }
                }
            }

            ColumnLayout {
                Layout.fillWidth: true
                Layout.margins: 16
                Layout.topMargin: 4
                spacing: 8

                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 2
                    RowLayout {
                        Layout.fillWidth: true
                        UserText {
                            objectName: "memberPopoutLabel"
                            Layout.fillWidth: true
                            text: layer.view.label || ""
                            font.pixelSize: Theme.fontSizeLarge
                            font.weight: Font.DemiBold
                            elide: Text.ElideRight
                        }
                        Text {
                            visible: !!layer.view.isBot
                            textFormat: Text.PlainText
                            text: I18n.t("common.botBadge")
                            color: Theme.background
                            font.pixelSize: 9
                            font.weight: Font.Bold
                            padding: 2
                            Rectangle { anchors.fill: parent; z: -1; radius: 3; color: Theme.info }
                        }
                    }
                    UserText {
                        objectName: "memberPopoutUsername"
                        Layout.fillWidth: true
                        text: "@" + (layer.view.username || "")
                        color: Theme.textMuted
                        elide: Text.ElideRight
                    }
                    RowLayout {
                        Layout.fillWidth: true
                        spacing: 6
                        Rectangle {
                            width: 8; height: 8; radius: 4
                            color: layer.presenceColor(layer.view.status)
                        }
                        Text {
                            objectName: "memberPopoutStatus"
                            textFormat: Text.PlainText
                            text: I18n.t("presence." + (layer.view.status || "offline"))
                            color: Theme.textMuted
                            font.pixelSize: Theme.fontSizeSmall
                        }
                        Text {
                            textFormat: Text.PlainText
                            text: "•"
                            visible: !!layer.view.joinedAt
                            color: Theme.textMuted
                            font.pixelSize: Theme.fontSizeSmall
                        }
                        Text {
                            objectName: "memberPopoutJoined"
                            Layout.fillWidth: true
                            visible: !!layer.view.joinedAt
                            textFormat: Text.PlainText
                            text: layer.view.joinedAt ? I18n.t("members.popout.inServer",
                                                               { value: Client.i18n.formatRelativeTime(layer.view.joinedAt) }) : ""
                            color: Theme.textMuted
                            font.pixelSize: Theme.fontSizeSmall
                            elide: Text.ElideRight
                        }
                    }
                }

                Rectangle { Layout.fillWidth: true; Layout.preferredHeight: 1; color: Theme.border }

                Text {
                    textFormat: Text.PlainText
                    text: I18n.upper("members.popout.roles")
                    color: Theme.accent
                    font.pixelSize: 11
                    font.letterSpacing: 1.2
                    font.weight: Font.DemiBold
                }
                Text {
                    objectName: "memberPopoutRolesEmpty"
                    visible: (layer.view.roles || []).length === 0
                    Layout.fillWidth: true
                    textFormat: Text.PlainText
                    text: I18n.t("members.popout.rolesEmpty")
                    color: Theme.textMuted
                    font.pixelSize: Theme.fontSizeSmall
                    wrapMode: Text.Wrap
                }
                Flow {
                    Layout.fillWidth: true
                    spacing: 6
                    visible: (layer.view.roles || []).length > 0
                    Repeater {
                        model: {
                            const roles = layer.view.roles || [];
                            return layer.allRoles ? roles : roles.slice(0, 4);
                        }
                        delegate: Rectangle {
                            required property var modelData
                            objectName: "memberPopoutRole_" + modelData.id
                            height: 24
                            width: chipRow.implicitWidth + 16
                            radius: 12
                            color: Theme.surfaceRaised
                            border.color: modelData.colour || Theme.border
                            Row {
                                id: chipRow
                                anchors.centerIn: parent
                                spacing: 6
                                Rectangle {
                                    anchors.verticalCenter: parent.verticalCenter
                                    width: 8; height: 8; radius: 4
                                    color: modelData.colour || "#64748b"
                                }
                                UserText {
                                    anchors.verticalCenter: parent.verticalCenter
                                    text: modelData.name
                                    font.pixelSize: Theme.fontSizeSmall
                                }
                            }
                        }
                    }
                    Button {
                        id: moreRoles
                        objectName: "memberPopoutMoreRoles"
                        visible: !layer.allRoles && (layer.view.roles || []).length > 4
                        height: 24
                        width: 32
                        hoverEnabled: true
                        Accessible.name: I18n.t("members.popout.moreRoles")
                        UserToolTip {
                            visible: moreRoles.hovered
                            text: I18n.t("members.popout.moreRoles")
                        }
                        onClicked: layer.allRoles = true
                        contentItem: Text {
                            textFormat: Text.PlainText
                            text: "+" + Math.max(0, (layer.view.roles || []).length - 4)
                            color: Theme.text
                            font.pixelSize: Theme.fontSizeSmall
                            horizontalAlignment: Text.AlignHCenter
                            verticalAlignment: Text.AlignVCenter
                        }
                        background: Rectangle {
                            radius: 12
                            color: moreRoles.hovered ? Theme.titleButtonHover : Theme.surfaceRaised
                            border.color: Theme.border
                        }
                    }
                }

                Rectangle { Layout.fillWidth: true; Layout.preferredHeight: 1; color: Theme.border }

                RowLayout {
                    Layout.fillWidth: true
                    Text {
                        textFormat: Text.PlainText
                        text: I18n.upper("members.popout.note")
                        color: Theme.accent
                        font.pixelSize: 11
                        font.letterSpacing: 1.2
                        font.weight: Font.DemiBold
                    }
                    Text {
                        Layout.fillWidth: true
                        textFormat: Text.PlainText
                        text: I18n.t("members.popout.noteVisibleOnlyToYou")
                        color: Theme.textMuted
                        font.pixelSize: 11
                        elide: Text.ElideRight
                    }
                    Text {
                        objectName: "memberPopoutNoteCounter"
                        textFormat: Text.PlainText
                        text: Admin.popout.noteSaving ? I18n.t("members.popout.noteSaving") : noteField.length + "/512"
                        color: Theme.textMuted
                        font.pixelSize: 11
                    }
                }
                TextArea {
                    id: noteField
                    objectName: "memberPopoutNote"
                    Layout.fillWidth: true
                    Layout.preferredHeight: Math.max(64, implicitHeight)
                    textFormat: TextEdit.PlainText
                    wrapMode: TextEdit.Wrap
                    color: Theme.text
                    placeholderText: Admin.popout.noteLoading ? I18n.t("members.popout.noteLoading")
                                                              : I18n.t("members.popout.notePlaceholder")
                    placeholderTextColor: Theme.textMuted
                    readOnly: Admin.popout.noteLoading
                    // At most 512 characters: longer input is cut as it is typed.
                    onTextChanged: if (length > 512) remove(512, length)
                    onActiveFocusChanged: if (!activeFocus && layer.open) Admin.popout.commitNote(text)
                    Keys.onEscapePressed: layer.close()
                    Connections {
                        target: Admin.popout
                        // The loaded or saved text (after a failed save, the last saved one) fills the field.
                        function onNoteChanged() { if (!Admin.popout.noteSaving) noteField.text = Admin.popout.note; }
                    }
                    background: Rectangle {
                        radius: 8
                        color: Theme.surfaceRaised
                        border.color: noteField.activeFocus ? Theme.accent : Theme.border
                    }
                }
            }
        }
    }
}
