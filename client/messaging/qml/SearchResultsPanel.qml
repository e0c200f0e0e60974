import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Velmora.Core
import Velmora.Messaging
import Velmora.Theme

// The search panel of the open channel: its state, the author filter, result pages and the
// results, each of which jumps to its message.
Rectangle {
    id: panel
    objectName: "searchPanel"
    property MessageSearch search: Messaging.search

    radius: Theme.radius
    color: Theme.surface
    border.color: Theme.border

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 12
        spacing: 8

        RowLayout {
            Layout.fillWidth: true
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 0
                Text { textFormat: Text.PlainText; text: I18n.upper("chat.search.kicker"); color: Theme.accent; font.pixelSize: Theme.fontSizeSmall; font.weight: Font.Bold }
                Text { textFormat: Text.PlainText; text: I18n.t("chat.search.panelTitle"); color: Theme.text; font.pixelSize: Theme.fontSize; font.weight: Font.DemiBold }
                Text {
                    objectName: "searchPanelSummary"
                    textFormat: Text.PlainText
                    text: panel.search.active ? I18n.t("chat.search.resultsCount", { count: panel.search.results.length })
                                              : I18n.t("chat.search.minChars")
                    color: Theme.textMuted
                    font.pixelSize: Theme.fontSizeSmall
                }
            }
            ToolButton {
                objectName: "searchPanelClose"
                background: Rectangle { implicitWidth: 30; implicitHeight: 30; radius: 6; color: parent.hovered ? Theme.titleButtonHover : "transparent" }
                contentItem: Text { textFormat: Text.PlainText; text: "\u2715"; color: Theme.textMuted; horizontalAlignment: Text.AlignHCenter; verticalAlignment: Text.AlignVCenter }
                text: "\u2715"
                Accessible.name: I18n.t("chat.search.closeAria")
                onClicked: panel.search.clear()
            }
        }

        // Author filter: all users or one member.
        ComboBox {
            id: author
            objectName: "searchAuthorFilter"
            Layout.fillWidth: true
            Accessible.name: I18n.t("chat.search.authorFilter")
            textRole: "label"
            valueRole: "id"
            model: { Messaging.members.serverMemberCount; I18n.locale; return panel.search.authorOptions() }
            currentIndex: Math.max(0, indexOfValue(panel.search.authorId))
            onActivated: panel.search.authorId = currentValue
            contentItem: UserText { leftPadding: 10; verticalAlignment: Text.AlignVCenter; text: author.displayText }
            background: Rectangle { implicitHeight: 34; radius: 8; color: Theme.background; border.color: author.activeFocus ? Theme.accent : Theme.border }
            delegate: ItemDelegate {
                required property var modelData
                width: author.width
                contentItem: UserText { text: modelData.label }
            }
        }

        Text {
            objectName: "searchPanelState"
            Layout.fillWidth: true
            visible: text !== ""
            textFormat: Text.PlainText
            wrapMode: Text.WordWrap
            text: !panel.search.active ? I18n.t("chat.search.ready")
                  : panel.search.loading ? I18n.t("chat.search.loading")
                  : panel.search.error !== "" && panel.search.results.length === 0 ? I18n.t("chat.search.errorTitle")
                  : panel.search.results.length === 0 ? I18n.t("chat.search.empty") : ""
            color: Theme.textMuted
            font.pixelSize: Theme.fontSizeSmall
        }
        Text {
            objectName: "searchPanelError"
            Layout.fillWidth: true
            visible: panel.search.error !== ""
            textFormat: Text.PlainText
            wrapMode: Text.WordWrap
            text: panel.search.error
            color: Theme.danger
            font.pixelSize: Theme.fontSizeSmall
        }

        ListView {
            id: results
            objectName: "searchResults"
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            spacing: 6
            model: panel.search.results
            delegate: Rectangle {
                id: result
                required property var modelData
                objectName: "searchResult_" + modelData.id
                width: ListView.view.width
                height: resultColumn.implicitHeight + 14
                radius: 8
                color: resultArea.containsMouse ? Theme.titleButtonHover : Theme.surfaceRaised
                Column {
                    id: resultColumn
                    x: 8
                    y: 7
                    width: parent.width - 16
                    spacing: 2
                    Row {
                        spacing: 8
                        UserText { text: result.modelData.authorName; font.weight: Font.DemiBold; font.pixelSize: Theme.fontSizeSmall }
                        Text { textFormat: Text.PlainText; text: result.modelData.time; color: Theme.textMuted; font.pixelSize: 11 }
                    }
                    UserText {
                        width: parent.width
                        text: result.modelData.excerpt
                        wrapMode: Text.Wrap
                        maximumLineCount: 3
                        font.pixelSize: Theme.fontSizeSmall
                    }
                }
                MouseArea {
                    id: resultArea
                    anchors.fill: parent
                    hoverEnabled: true
                    cursorShape: Qt.PointingHandCursor
                    onClicked: panel.search.openResult(result.modelData.id)
                }
            }
            footer: Item {
                width: results.width
                height: panel.search.hasMore ? 44 : 0
                ThemedButton {
                    objectName: "searchLoadMore"
                    anchors.centerIn: parent
                    visible: panel.search.hasMore
                    enabled: !panel.search.loadingMore
                    text: panel.search.loadingMore ? I18n.t("common.loading") : I18n.t("chat.search.loadMore")
                    onClicked: panel.search.loadMore()
                }
            }
        }
    }
}
