import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Velmora.Core
import Velmora.Messaging
import Velmora.Theme

// The active server's structure: header with its menu, the toolbar, and the tree of categories and
// channels with the voice users under each voice channel. With the right permissions, rows are
// dragged to reorder (the drag starts after 6 pixels) and the context menus create, edit and
// delete. Collapsed categories, menus and the drag live only while the sidebar is shown.
Rectangle {
    id: sidebar
    objectName: "channelSidebar"
    color: Theme.surface
    radius: Theme.radius
    border.color: Theme.border
    clip: true

    readonly property var server: Messaging.activeServer
    readonly property string serverId: server.id || ""
    readonly property bool shown: Client.workspace.activeWorkspace === "server" && serverId !== ""
    readonly property bool canCreate: serverId !== "" && Messaging.can(serverId, "CreateChannels")
    readonly property bool canEdit: serverId !== "" && Messaging.can(serverId, "EditChannels")
    readonly property bool canDelete: serverId !== "" && Messaging.can(serverId, "DeleteChannels")
    readonly property bool canReorder: serverId !== "" && Messaging.can(serverId, "ManageChannelOrder")
    readonly property bool reordering: Messaging.layout.reordering

    // Collapsed category ids (all expanded at first).
    property var collapsed: ({})
    onServerIdChanged: collapsed = ({})

    // The drag: the pressed row, where the press was, whether the 6-pixel threshold was passed,
    // and the slot under the pointer ({categoryId, index, item, after}).
    property var pressed: null
    property point pressPoint
    property bool dragging: false
    property point pointer
    property var slot: null
    property bool swallowClick: false

    function toggleCategory(id) {
        const next = Object.assign({}, collapsed);
        if (next[id]) delete next[id]; else next[id] = true;
        collapsed = next;
    }

    function beginPress(row, point) {
        pressed = (canReorder && !reordering) ? row : null;
        pressPoint = point;
        dragging = false;
        slot = null;
    }

    function pointerMoved(point, buttons) {
        if (!pressed)
            return;
        if (!(buttons & Qt.LeftButton)) {
            endDrag();
            return;
        }
        pointer = point;
        if (!dragging) {
            const dx = point.x - pressPoint.x, dy = point.y - pressPoint.y;
            if (Math.sqrt(dx * dx + dy * dy) < 6)
                return;
            dragging = true;
        }
        slot = slotAt(point);
    }

    // The drop slot under a point of the sidebar. Rows of a category take slots inside it for a
    // channel; a category only ever targets the top-level order. Outside the tree there is no
    // slot (releasing there changes nothing); the empty space under the last row is the end of
    // the top-level order.
    function slotAt(point) {
        const local = tree.mapFromItem(sidebar, point.x, point.y);
        if (local.x < 0 || local.y < 0 || local.x >= tree.width || local.y >= tree.height)
            return null;
        const p = tree.contentItem.mapFromItem(sidebar, point.x, point.y);
        const item = tree.itemAt(p.x, p.y);
        if (!item)
            return { categoryId: "", index: tree.model.topLevelCount, item: null, after: true };
        const after = (p.y - item.y) > item.height / 2;
        const movingCategory = pressed.kind === "category";
        if (item.kind === "category") {
            if (movingCategory)
                return { categoryId: "", index: item.topLevelIndex + (after ? 1 : 0), item: item, after: after };
            // Hovering a category header targets the end of that category.
            return { categoryId: item.itemId, index: -1, item: item, after: true, header: true };
        }
        if (item.categoryId !== "" && !movingCategory)
            return { categoryId: item.categoryId, index: item.scopeIndex + (after ? 1 : 0), item: item, after: after };
        return { categoryId: "", index: item.topLevelIndex + (after ? 1 : 0), item: item, after: after };
    }

    function drop() {
        if (dragging && slot && pressed)
            Messaging.layout.moveItem(pressed.kind, pressed.itemId, slot.categoryId, slot.index);
        swallowClick = dragging;
        endDrag();
    }

    function endDrag() {
        pressed = null;
        dragging = false;
        slot = null;
    }

    Connections {
        target: sidebar.Window.window
        function onActiveChanged() {
            if (!sidebar.Window.window.active) {
                sidebar.endDrag();
                Messaging.voiceMoves.cancel();
            }
        }
    }

    // A voice member dragged from a voice channel's users (the list reports the pointer): the
    // voice channel row under it is the target.
    state: Messaging.voiceMoves.dragging ? "is-voice-member-dragging" : dragging ? "is-channel-dragging" : ""
    Connections {
        target: Messaging.voiceMoves
        function onPointerChanged() {
            const moves = Messaging.voiceMoves;
            const p = tree.contentItem.mapFromItem(null, moves.pointer.x, moves.pointer.y);
            const local = tree.mapFromItem(null, moves.pointer.x, moves.pointer.y);
            const inside = local.x >= 0 && local.y >= 0 && local.x < tree.width && local.y < tree.height;
            const item = inside ? tree.itemAt(p.x, p.y) : null;
            moves.hover(item && item.kind === "channel" && item.channelType === "voice" ? item.itemId : "");
        }
    }

    function openCreate(kind, categoryId, index) {
        Messaging.openDialog(kind === "category" ? "createCategory" : "createChannel",
                             { categoryId: categoryId, index: index });
    }

    function headerEntries() {
        const list = [];
        if (Messaging.sidebarOffersSettings(serverId))
            list.push({ key: "settings", text: I18n.t("channelSidebar.serverMenu.settings") });
        if (Messaging.can(serverId, "CreateInvites"))
            list.push({ key: "invite", text: I18n.t("channelSidebar.serverMenu.invite") });
        if (canCreate) {
            list.push({ key: "createChannel", text: I18n.t("channelSidebar.serverMenu.createChannel") });
            list.push({ key: "createCategory", text: I18n.t("channelSidebar.serverMenu.createCategory") });
        }
        if (Messaging.isOwner(serverId))
            list.push({ key: "deleteServer", text: I18n.t("channelSidebar.serverMenu.deleteServer"), danger: true });
        else
            list.push({ key: "leaveServer", text: I18n.t("channelSidebar.serverMenu.leaveServer"), danger: true });
        return list;
    }

    function entityEntries(kind) {
        const list = [];
        if (kind === "category" && canCreate)
            list.push({ key: "createChannel", text: I18n.t("channelSidebar.serverMenu.createChannel") });
        list.push({ key: "settings", text: I18n.t("common.settings"), enabled: canEdit });
        list.push({ key: "permissions", text: I18n.t("common.permissions"), enabled: canEdit });
        if (canDelete)
            list.push({ key: "delete", text: I18n.t("common.delete"), danger: true });
        return list;
    }

    function openEntityMenu(row, x, y) {
        const allowed = row.kind === "category" ? (canCreate || canEdit || canDelete) : (canEdit || canDelete);
        if (!allowed)
            return;
        entityMenu.kind = row.kind;
        entityMenu.itemId = row.itemId;
        entityMenu.itemName = row.name;
        entityMenu.entries = entityEntries(row.kind);
        entityMenu.openAt(row, x, y, 196, 96);
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0
        visible: sidebar.shown

        // Header: banner, icon or initials, name; its menu opens on click or right-click.
        Item {
            id: header
            objectName: "sidebarHeader"
            Layout.fillWidth: true
            Layout.preferredHeight: 86

            Image {
                id: banner
                anchors.fill: parent
                source: sidebar.server.backgroundUrl || ""
                fillMode: Image.PreserveAspectCrop
                opacity: 0.5
                Accessible.name: I18n.t("channelSidebar.backgroundAlt", { name: sidebar.server.name || "" })
            }
            Rectangle {
                anchors.fill: parent
                visible: banner.status !== Image.Ready
                gradient: Gradient {
                    GradientStop { position: 0; color: "#12324a" }
                    GradientStop { position: 1; color: Theme.surface }
                }
            }
            RowLayout {
                anchors.fill: parent
                anchors.margins: 14
                spacing: 10
                Rectangle {
                    Layout.preferredWidth: 40
                    Layout.preferredHeight: 40
                    radius: 12
                    color: Theme.surfaceRaised
                    border.color: Theme.border
                    Image {
                        id: serverIcon
                        anchors.fill: parent
                        anchors.margins: 2
                        source: sidebar.server.iconUrl || ""
                        visible: status === Image.Ready
                    }
                    Text {
                        anchors.centerIn: parent
                        visible: serverIcon.status !== Image.Ready
                        text: sidebar.server.initials || ""
                        textFormat: Text.PlainText
                        color: Theme.text
                        font.weight: Font.DemiBold
                    }
                }
                Text {
                    objectName: "sidebarServerName"
                    Layout.fillWidth: true
                    text: sidebar.server.name || ""
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    color: Theme.text
                    font.pixelSize: Theme.fontSizeLarge
                    font.weight: Font.DemiBold
                }
                Text {
                    textFormat: Text.PlainText
                    text: "⌄"
                    color: Theme.textMuted
                    font.pixelSize: 18
                }
            }
            MouseArea {
                objectName: "serverMenuButton"
                anchors.fill: parent
                acceptedButtons: Qt.LeftButton | Qt.RightButton
                Accessible.role: Accessible.Button
                Accessible.name: I18n.t("channelSidebar.serverMenuAria", { name: sidebar.server.name || "" })
                activeFocusOnTab: true
                Keys.onPressed: event => {
                    if (event.key === Qt.Key_Return || event.key === Qt.Key_Enter || event.key === Qt.Key_Space) {
                        headerMenu.entries = sidebar.headerEntries();
                        headerMenu.openAt(header, 0, header.height, 212, 96);
                        event.accepted = true;
                    }
                }
                FocusRing { shown: parent.activeFocus; inset: 2 }
                onClicked: mouse => {
                    if (headerMenu.opened && mouse.button === Qt.LeftButton) {
                        headerMenu.close();
                        return;
                    }
                    headerMenu.entries = sidebar.headerEntries();
                    headerMenu.openAt(header, mouse.x, header.height, 212, 96);
                }
            }
        }

        // Toolbar
        RowLayout {
            Layout.fillWidth: true
            Layout.leftMargin: 14
            Layout.rightMargin: 10
            Layout.topMargin: 8
            Layout.preferredHeight: 30
            Text {
                textFormat: Text.PlainText
                Layout.fillWidth: true
                text: I18n.upper("channelSidebar.toolbar.channels")
                color: Theme.textMuted
                font.pixelSize: 11
                font.letterSpacing: 1.2
                font.weight: Font.DemiBold
            }
            ToolButton {
                objectName: "addChannelButton"
                FocusRing { shown: parent.visualFocus }
                visible: sidebar.canCreate
                implicitWidth: 28
                implicitHeight: 28
                background: Rectangle {
                    radius: 6
                    color: parent.hovered ? Theme.titleButtonHover : "transparent"
                }
                contentItem: Text {
                    textFormat: Text.PlainText
                    text: parent.text
                    color: Theme.accent
                    font.pixelSize: 16
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                }
                text: "#"
                Accessible.name: I18n.t("channelSidebar.toolbar.addChannel")
                UserToolTip {
                    visible: parent.hovered
                    text: I18n.t("channelSidebar.toolbar.addChannel")
                }
                onClicked: sidebar.openCreate("channel", "", -1)
            }
            ToolButton {
                objectName: "addCategoryButton"
                FocusRing { shown: parent.visualFocus }
                visible: sidebar.canCreate
                implicitWidth: 28
                implicitHeight: 28
                background: Rectangle {
                    radius: 6
                    color: parent.hovered ? Theme.titleButtonHover : "transparent"
                }
                contentItem: Text {
                    textFormat: Text.PlainText
                    text: parent.text
                    color: Theme.accent
                    font.pixelSize: 16
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                }
                text: "≡"
                Accessible.name: I18n.t("channelSidebar.toolbar.addCategory")
                UserToolTip {
                    visible: parent.hovered
                    text: I18n.t("channelSidebar.toolbar.addCategory")
                }
                onClicked: sidebar.openCreate("category", "", -1)
            }
        }

        ListView {
            id: tree
            objectName: "channelTree"
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.margins: 6
            clip: true
            model: Messaging.channelTree
            interactive: !sidebar.dragging && !Messaging.voiceMoves.dragging
            onContentYChanged: { headerMenu.close(); entityMenu.close(); slotMenu.close(); }
            ScrollBar.vertical: ScrollBar {}
            // The reordering mark: drags are refused while a save runs.
            property bool isReordering: sidebar.reordering
            opacity: sidebar.reordering ? 0.7 : 1

            // Right-click on the empty area: the slot at the end of the top-level order.
            MouseArea {
                anchors.fill: parent
                z: -1
                acceptedButtons: Qt.RightButton
                onClicked: mouse => {
                    if (!sidebar.canCreate)
                        return;
                    slotMenu.entries = [{ key: "createChannel", text: I18n.t("channelSidebar.serverMenu.createChannel") }];
                    slotMenu.openAt(tree, mouse.x, mouse.y, 220, 72);
                }
            }

            delegate: Item {
                id: row
                required property int index
                required property string kind
                required property string itemId
                required property string name
                required property string channelType
                required property string categoryId
                required property int scopeIndex
                required property int topLevelIndex
                required property var participants

                readonly property bool isCategory: kind === "category"
                readonly property bool hidden: !isCategory && categoryId !== "" && !!sidebar.collapsed[categoryId]
                readonly property bool active: !isCategory && Messaging.store.activeChannelId === itemId
                readonly property bool isText: !isCategory && channelType === "text"
                // "is-unread": a text channel with unread messages that is not the open one.
                readonly property bool unread: isText && !active && (Inbox.unread.counts[itemId] || 0) > 0
                readonly property int mentionCount: isText ? (Inbox.notifications.channelTagCounts[itemId] || 0) : 0
                readonly property bool dropBefore: sidebar.dragging && sidebar.slot && sidebar.slot.item === row && !sidebar.slot.after
                readonly property bool dropAfter: sidebar.dragging && sidebar.slot && sidebar.slot.item === row && sidebar.slot.after

                objectName: (isCategory ? "categoryRow_" : "channelRow_") + itemId
                function focusEntry() { line.forceActiveFocus(Qt.TabFocusReason) }
                width: ListView.view.width
                height: hidden ? 0 : content.implicitHeight
                visible: !hidden

                Column {
                    id: content
                    width: parent.width

                    Rectangle {
                        id: line
                        objectName: (row.isCategory ? "categoryEntry_" : "channelEntry_") + row.itemId
                        width: parent.width
                        height: row.isCategory ? 30 : 32
                        radius: 6
                        color: row.active ? Theme.surfaceRaised : (area.containsMouse && !sidebar.dragging ? "#142039" : "transparent")
                        border.color: (sidebar.dragging && sidebar.slot && sidebar.slot.item === row && sidebar.slot.header)
                                      || (!row.isCategory && Messaging.voiceMoves.targetChannelId === row.itemId) ? Theme.accent : "transparent"
                        activeFocusOnTab: true
                        Keys.onPressed: event => {
                            if (event.key === Qt.Key_Return || event.key === Qt.Key_Enter || event.key === Qt.Key_Space) {
                                if (row.isCategory) sidebar.toggleCategory(row.itemId);
                                else Messaging.selection.selectChannel(row.itemId);
                                event.accepted = true;
                            } else if (event.key === Qt.Key_Up || event.key === Qt.Key_Down) {
                                // Up and Down move between the shown entries.
                                const step = event.key === Qt.Key_Down ? 1 : -1;
                                for (let i = row.index + step; i >= 0 && i < tree.count; i += step) {
                                    tree.positionViewAtIndex(i, ListView.Contain);
                                    const next = tree.itemAtIndex(i);
                                    if (next && next.visible) {
                                        next.focusEntry();
                                        break;
                                    }
                                }
                                event.accepted = true;
                            }
                        }
                        Accessible.role: row.isCategory ? Accessible.Button : Accessible.ListItem
                        Accessible.name: row.name
                        Accessible.selected: row.active
                        FocusRing { shown: line.activeFocus; inset: 0 }

                        Rectangle {
                            objectName: "unreadMark_" + row.itemId
                            visible: row.unread
                            anchors.left: parent.left
                            anchors.verticalCenter: parent.verticalCenter
                            width: 4
                            height: 10
                            radius: 2
                            color: Theme.text
                        }

                        RowLayout {
                            anchors.fill: parent
                            anchors.leftMargin: row.isCategory ? 4 : (row.categoryId !== "" ? 14 : 6)
                            anchors.rightMargin: 8
                            spacing: 6
                            Text {
                                textFormat: Text.PlainText
                                text: row.isCategory ? (sidebar.collapsed[row.itemId] ? "▸" : "▾")
                                                     : (row.channelType === "voice" ? "◉" : "#")
                                color: Theme.textMuted
                                font.pixelSize: row.isCategory ? 12 : 15
                                Layout.preferredWidth: 14
                            }
                            Text {
                                objectName: "rowName"
                                Layout.fillWidth: true
                                text: row.isCategory ? Client.i18n.toUpper(row.name, "") : row.name
                                textFormat: Text.PlainText
                                elide: Text.ElideRight
                                color: row.active || row.unread ? Theme.text : Theme.textMuted
                                font.pixelSize: row.isCategory ? 11 : Theme.fontSize
                                font.letterSpacing: row.isCategory ? 1.1 : 0
                                font.weight: row.isCategory || row.active || row.unread ? Font.DemiBold : Font.Normal
                            }
                            Rectangle {
                                objectName: "mentionBadge_" + row.itemId
                                visible: row.mentionCount > 0
                                Layout.preferredHeight: 18
                                Layout.preferredWidth: Math.max(18, mentionText.implicitWidth + 10)
                                radius: 9
                                color: Theme.danger
                                Text {
                                    id: mentionText
                                    textFormat: Text.PlainText
                                    anchors.centerIn: parent
                                    text: Inbox.badge(row.mentionCount)
                                    color: Theme.background
                                    font.pixelSize: 11
                                    font.weight: Font.Bold
                                }
                            }
                            Text {
                                textFormat: Text.PlainText
                                visible: row.channelType === "voice" && row.participants.length > 0
                                text: I18n.formatNumber(row.participants.length)
                                color: Theme.textMuted
                                font.pixelSize: 11
                            }
                        }

                        MouseArea {
                            id: area
                            anchors.fill: parent
                            hoverEnabled: true
                            acceptedButtons: Qt.LeftButton | Qt.RightButton
                            preventStealing: sidebar.dragging
                            onPressed: mouse => {
                                if (mouse.button === Qt.LeftButton)
                                    sidebar.beginPress(row, mapToItem(sidebar, mouse.x, mouse.y));
                            }
                            onPositionChanged: mouse => sidebar.pointerMoved(mapToItem(sidebar, mouse.x, mouse.y), mouse.buttons)
                            onReleased: mouse => {
                                if (mouse.button === Qt.LeftButton)
                                    sidebar.drop();
                            }
                            onCanceled: sidebar.endDrag()
                            onClicked: mouse => {
                                if (mouse.button === Qt.RightButton) {
                                    sidebar.openEntityMenu(row, mouse.x, mouse.y);
                                    return;
                                }
                                // The click that ends a drag does not open anything.
                                if (sidebar.swallowClick) {
                                    sidebar.swallowClick = false;
                                    return;
                                }
                                if (row.isCategory)
                                    sidebar.toggleCategory(row.itemId);
                                else
                                    Messaging.selection.selectChannel(row.itemId);
                            }
                        }
                    }

                    // Voice users of the channel: the voice module's rows (flags, local playback
                    // menu) when it is installed, else the names.
                    Loader {
                        objectName: "voiceUsersSlot"
                        width: content.width
                        active: row.channelType === "voice" && !!Client.views.sidebarVoiceUsers
                        source: Client.views.sidebarVoiceUsers || ""
                        onLoaded: item.channelId = Qt.binding(() => row.itemId)
                    }
                    Repeater {
                        model: row.channelType === "voice" && !Client.views.sidebarVoiceUsers ? row.participants : []
                        delegate: RowLayout {
                            required property var modelData
                            objectName: "voiceUser_" + modelData.userId
                            width: content.width
                            height: 26
                            spacing: 6
                            Item { Layout.preferredWidth: 28 }
                            Rectangle {
                                Layout.preferredWidth: 20
                                Layout.preferredHeight: 20
                                radius: 10
                                color: Theme.accentStrong
                                Text {
                                    anchors.centerIn: parent
                                    text: modelData.initial
                                    textFormat: Text.PlainText
                                    color: Theme.background
                                    font.pixelSize: 10
                                    font.weight: Font.Bold
                                }
                            }
                            Text {
                                Layout.fillWidth: true
                                text: modelData.displayName
                                textFormat: Text.PlainText
                                elide: Text.ElideRight
                                color: Theme.textMuted
                                font.pixelSize: Theme.fontSizeSmall
                            }
                        }
                    }
                }

                Rectangle {
                    visible: row.dropBefore || row.dropAfter
                    width: parent.width
                    height: 2
                    color: Theme.accent
                    y: row.dropBefore ? 0 : parent.height - 2
                }
            }
        }
    }

    // The drag preview, 8 pixels right of and below the pointer.
    Rectangle {
        objectName: "dragPreview"
        visible: sidebar.dragging && sidebar.pressed !== null
        x: sidebar.pointer.x + 8
        y: sidebar.pointer.y + 8
        z: 10
        width: 190
        height: 44
        radius: 8
        color: Theme.surfaceRaised
        border.color: Theme.accent
        RowLayout {
            anchors.fill: parent
            anchors.margins: 8
            spacing: 8
            Text {
                textFormat: Text.PlainText
                text: !sidebar.pressed ? "" : sidebar.pressed.kind === "category" ? "≡"
                      : sidebar.pressed.channelType === "voice" ? "◉" : "#"
                color: Theme.accent
                font.pixelSize: 18
            }
            Column {
                Layout.fillWidth: true
                Text {
                    width: parent.width
                    text: sidebar.pressed ? sidebar.pressed.name : ""
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    color: Theme.text
                    font.weight: Font.DemiBold
                }
                Text {
                    textFormat: Text.PlainText
                    text: !sidebar.pressed ? "" : I18n.t(sidebar.pressed.kind === "category" ? "channelSidebar.preview.moveCategory"
                          : sidebar.pressed.channelType === "voice" ? "channelSidebar.preview.moveVoiceChannel"
                          : "channelSidebar.preview.moveTextChannel")
                    color: Theme.textMuted
                    font.pixelSize: 11
                }
            }
        }
    }

    // The voice member's drag preview: the label's initial, the label and what a drop does.
    Rectangle {
        objectName: "voiceDragPreview"
        readonly property point at: sidebar.mapFromItem(null, Messaging.voiceMoves.pointer.x, Messaging.voiceMoves.pointer.y)
        visible: Messaging.voiceMoves.dragging
        x: at.x + 8
        y: at.y + 8
        z: 10
        width: 200
        height: 44
        radius: 8
        color: Theme.surfaceRaised
        border.color: Theme.accent
        RowLayout {
            anchors.fill: parent
            anchors.margins: 8
            spacing: 8
            Rectangle {
                Layout.preferredWidth: 24
                Layout.preferredHeight: 24
                radius: 12
                color: Theme.accentStrong
                Text {
                    anchors.centerIn: parent
                    textFormat: Text.PlainText
                    text: Messaging.voiceMoves.label.substring(0, 1).toUpperCase()
                    color: Theme.background
                    font.pixelSize: 11
                    font.weight: Font.Bold
                }
            }
            Column {
                Layout.fillWidth: true
                Text {
                    width: parent.width
                    text: Messaging.voiceMoves.label
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    color: Theme.text
                    font.weight: Font.DemiBold
                }
                Text {
                    textFormat: Text.PlainText
                    text: I18n.t("channelSidebar.preview.voiceDrop")
                    color: Theme.textMuted
                    font.pixelSize: 11
                }
            }
        }
    }

    ContextMenu {
        id: headerMenu
        objectName: "serverHeaderMenu"
        onTriggered: key => {
            switch (key) {
            case "settings": Messaging.requestAdminView("serverSettings", { serverId: sidebar.serverId }); break;
            case "invite": Messaging.requestAdminView("createInvite", { serverId: sidebar.serverId }); break;
            case "createChannel": sidebar.openCreate("channel", "", -1); break;
            case "createCategory": sidebar.openCreate("category", "", -1); break;
            default: Messaging.openDialog("serverManage", { serverId: sidebar.serverId, fromSidebar: true });
            }
        }
    }

    ContextMenu {
        id: entityMenu
        objectName: "entityMenu"
        property string kind
        property string itemId
        property string itemName
        onTriggered: key => {
            const category = kind === "category";
            switch (key) {
            case "createChannel": sidebar.openCreate("channel", itemId, -1); break;
            case "settings": Messaging.openDialog(category ? "editCategory" : "editChannel", { id: itemId, name: itemName }); break;
            case "permissions": Messaging.requestAdminView(category ? "categoryPermissions" : "channelPermissions", { id: itemId }); break;
            case "delete": Messaging.openDialog(category ? "deleteCategory" : "deleteChannel", { id: itemId, name: itemName }); break;
            }
        }
    }

    ContextMenu {
        id: slotMenu
        objectName: "slotMenu"
        onTriggered: sidebar.openCreate("channel", "", -1)
    }

    InfoCard {
        anchors.fill: parent
        visible: !sidebar.shown
        kicker: I18n.t("app.page.channelPlaceholder.kicker")
        title: I18n.t("app.page.channelPlaceholder.title")
        body: I18n.t("app.page.channelPlaceholder.body")
    }
}
