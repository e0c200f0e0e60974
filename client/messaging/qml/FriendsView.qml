import QtQuick
import QtQuick.Layouts
import Velmora.Core
import Velmora.Messaging
import Velmora.Theme

// The friends workspace: the conversation inbox on the left, the open conversation in the centre
// and the friends panel on the right.
RowLayout {
    id: view
    objectName: "friendsView"
    spacing: 12

    readonly property FriendsWorkspace workspace: Messaging.friends

    ConversationInbox {
        Layout.preferredWidth: 270
        Layout.fillHeight: true
        workspace: view.workspace
    }
    ConversationCenter {
        Layout.fillWidth: true
        Layout.fillHeight: true
        workspace: view.workspace
    }
    FriendsPanel {
        Layout.preferredWidth: 300
        Layout.fillHeight: true
        workspace: view.workspace
    }
}
