import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Velmora.Core
import Velmora.Messaging
import Velmora.Theme

// A server invite sent as a message: the server, its member count and the invite's state, and a
// button that joins it (or opens it when the user is already a member).
Rectangle {
    id: card
    objectName: "inviteCard_" + code

    property string code
    readonly property FriendsWorkspace workspace: Messaging.friends
    readonly property var invite: { workspace.inviteRevision; return workspace.inviteCard(code) }
    readonly property bool ready: invite.state === "ready"
    readonly property bool usable: ready && invite.status !== "expired" && invite.status !== "exhausted"

    implicitWidth: 360
    implicitHeight: cardColumn.implicitHeight + 20
    radius: 8
    color: Theme.background
    border.color: Theme.accentStrong

    ColumnLayout {
        id: cardColumn
        anchors.fill: parent
        anchors.margins: 10
        spacing: 6
        Text {
            textFormat: Text.PlainText
            text: I18n.upper("social.inviteCard.kicker")
            color: Theme.accent
            font.pixelSize: 10
            font.letterSpacing: 1.2
        }
        Text {
            textFormat: Text.PlainText
            visible: !card.ready
            Layout.fillWidth: true
            wrapMode: Text.WordWrap
            text: I18n.t(card.invite.state === "failed" ? "social.inviteCard.unavailable" : "social.inviteCard.loading")
            color: Theme.textMuted
            font.pixelSize: Theme.fontSizeSmall
        }
        RowLayout {
            visible: card.ready
            Layout.fillWidth: true
            spacing: 10
            Rectangle {
                Layout.preferredWidth: 40
                Layout.preferredHeight: 40
                radius: 12
                color: Theme.surfaceRaised
                border.color: Theme.border
                UserText {
                    anchors.centerIn: parent
                    text: card.invite.initials || ""
                    font.weight: Font.Bold
                }
            }
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 0
                UserText {
                    objectName: "inviteServerName_" + card.code
                    Layout.fillWidth: true
                    text: card.invite.serverName || ""
                    font.weight: Font.DemiBold
                }
                Text {
                    textFormat: Text.PlainText
                    text: I18n.t("common.membersCount", { count: card.invite.memberCount || 0 }) + "  ·  "
                          + I18n.t(card.invite.status === "expired" ? "social.inviteCard.expired"
                                   : card.invite.status === "exhausted" ? "social.inviteCard.maxUsesReached"
                                   : card.invite.status === "temporary" ? "social.inviteCard.temporary"
                                                                        : "social.inviteCard.permanent")
                    color: Theme.textMuted
                    font.pixelSize: 11
                }
            }
            ThemedButton {
                objectName: "inviteJoin_" + card.code
                highlighted: true
                enabled: card.usable && !card.workspace.inviteBusy(card.code)
                text: card.workspace.inviteBusy(card.code) ? I18n.t("social.inviteCard.opening")
                      : I18n.t(card.invite.isMember ? "social.actions.open" : "social.actions.join")
                onClicked: card.workspace.joinInvite(card.code)
            }
        }
    }
}
