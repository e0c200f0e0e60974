#pragma once

#include <QString>

namespace velmora::voice {

// Push-to-talk shortcuts as accelerator strings: modifiers and one key joined by "+", modifiers in
// the order CommandOrControl, Alt, Shift. Keys: "A"-"Z", "0"-"9", "F" with one or two digits,
// "Space", "Up", "Down", "Left", "Right", "Escape", "Enter", "Tab", "Backspace", "Delete",
// "Home", "End", "PageUp", "PageDown".
struct ShortcutCapture {
    enum class Outcome {
        Accepted,       // `accelerator` holds the new shortcut; capture ends
        Cancelled,      // a plain Escape; capture ends
        NeedsPrimaryKey, // a modifier alone; capture goes on
        Unsupported,    // a key that cannot be a global shortcut; capture goes on
    };
    Outcome outcome = Outcome::Unsupported;
    QString accelerator;
    // The dictionary key of the message to show (empty when accepted).
    QString messageKey() const;
};

// One key press while capturing: the Qt key code and the modifiers held (Qt::KeyboardModifiers).
// Meta or Control become CommandOrControl.
ShortcutCapture captureShortcut(int qtKey, int qtModifiers);

// How a shortcut is shown: CommandOrControl reads "Cmd" on macOS and "Ctrl" elsewhere, Alt reads
// "Option" on macOS, and every "+" is shown as " + ". Empty stays empty (the caller shows its
// "no shortcut" text).
QString formatShortcut(const QString& accelerator, bool macOS);

} // namespace velmora::voice
