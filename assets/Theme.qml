pragma Singleton
import QtQuick

// Colours, sizes and fonts of the deep-water look shared by every view.
QtObject {
    readonly property color background: "#0b1220"
    readonly property color surface: "#111a2e"
    readonly property color surfaceRaised: "#17223a"
    readonly property color border: "#22304d"
    readonly property color text: "#e6edf7"
    readonly property color textMuted: "#8da2c0"
    readonly property color accent: "#2dd4bf"
    readonly property color accentStrong: "#14b8a6"
    readonly property color danger: "#f87171"
    readonly property color success: "#4ade80"
    readonly property color info: "#60a5fa"
    readonly property color titleBar: "#0a101c"
    readonly property color titleButtonHover: "#1d2a44"
    readonly property color closeButtonHover: "#dc2626"

    readonly property int titleBarHeight: 36
    readonly property int radius: 10
    readonly property int spacing: 8

    readonly property string fontFamily: "sans-serif"
    // Emoji shown on their own (reactions, the picker) take the colour emoji font first, so
    // symbols the interface font also draws (check marks, lightning) come in colour as well.
    readonly property string emojiFontFamily: "Noto Color Emoji"
    readonly property int fontSizeSmall: 12
    readonly property int fontSize: 14
    readonly property int fontSizeLarge: 18
    readonly property int fontSizeTitle: 24

    readonly property url mark: Qt.resolvedUrl("icons/velmora-mark.svg")

    // The style draws a text field's placeholder with a Text on the default AutoText, and a
    // placeholder may hold a name (the channel in "Message #name", a server's name to type back).
    // Called once the field is complete: its text children are switched to plain text, and only
    // then is the placeholder bound to `text` (a function), so it is never read as markup.
    function plainPlaceholder(field, text) {
        for (let i = 0; i < field.children.length; ++i)
            if (field.children[i].textFormat !== undefined)
                field.children[i].textFormat = Text.PlainText
        // A field that still sets placeholderText itself keeps it.
        if (text() !== "" || field.placeholderText === "")
            field.placeholderText = Qt.binding(text)
    }
}
