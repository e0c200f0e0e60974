import QtQuick

// Text that came from the service or another user: names, topics, previews, file names.
// It is always shown literally. QML's default AutoText would render "<img src=...>" as markup and
// fetch the address, so user text never goes through a bare Text item; use this one (or rich text
// built only by the message codec's escaping function).
Text {
    textFormat: Text.PlainText
    color: Theme.text
    font.pixelSize: Theme.fontSize
    elide: Text.ElideRight
}
