/*
 * Turns one Qt key press into a push-to-talk accelerator string, and turns such strings into
 * display text. captureShortcut first sets aside a plain Escape and lone modifier keys. It then
 * asks keyName for the key's token and, only if there is one, puts the held modifiers in front in
 * the fixed order CommandOrControl, Alt, Shift. formatShortcut works on the stored string alone
 * and rewrites the CommandOrControl and Alt tokens for the platform. messageKey maps each outcome
 * other than Accepted to the dictionary key the capture UI shows.
 */
#include "Accelerator.h"

#include <QStringList>

#include <Qt>

namespace velmora::voice {

QString ShortcutCapture::messageKey() const
{
    switch (outcome) {
    case Outcome::Accepted: return {};
    case Outcome::Cancelled: return QStringLiteral("pushToTalk.captureCancelled");
    case Outcome::NeedsPrimaryKey: return QStringLiteral("pushToTalk.primaryKeyRequired");
    case Outcome::Unsupported: return QStringLiteral("pushToTalk.unsupportedKey");
    }
    return {};
}

namespace {

// Returns empty for every key outside the listed ranges and names, and captureShortcut treats
// empty as Unsupported.
QString keyName(int key)
{
    // Qt's letter codes are consecutive, so Key_C, two past Key_A, yields "C"; digits work the
    // same way from Key_0.
    if (key >= Qt::Key_A && key <= Qt::Key_Z)
        return QString(QChar(u'A' + (key - Qt::Key_A)));
    if (key >= Qt::Key_0 && key <= Qt::Key_9)
        return QString(QChar(u'0' + (key - Qt::Key_0)));
    // Key_F12 is 11 past Key_F1, so it gives "F" followed by 11 + 1, which is "F12".
    if (key >= Qt::Key_F1 && key <= Qt::Key_F35)
        return QStringLiteral("F%1").arg(key - Qt::Key_F1 + 1);
    switch (key) {
    case Qt::Key_Space: return QStringLiteral("Space");
    case Qt::Key_Up: return QStringLiteral("Up");
    case Qt::Key_Down: return QStringLiteral("Down");
    case Qt::Key_Left: return QStringLiteral("Left");
    case Qt::Key_Right: return QStringLiteral("Right");
    case Qt::Key_Escape: return QStringLiteral("Escape");
    // Return and keypad Enter store the same token, as do Tab and Backtab, so either key of a pair
    // gives the same accelerator.
    case Qt::Key_Return:
    case Qt::Key_Enter: return QStringLiteral("Enter");
    case Qt::Key_Tab:
    case Qt::Key_Backtab: return QStringLiteral("Tab");
    case Qt::Key_Backspace: return QStringLiteral("Backspace");
    case Qt::Key_Delete: return QStringLiteral("Delete");
    case Qt::Key_Home: return QStringLiteral("Home");
    case Qt::Key_End: return QStringLiteral("End");
    case Qt::Key_PageUp: return QStringLiteral("PageUp");
    case Qt::Key_PageDown: return QStringLiteral("PageDown");
    default: return {};
    }
}

} // namespace

ShortcutCapture captureShortcut(int qtKey, int qtModifiers)
{
    // Meta counts as Control, so Meta+K and Ctrl+K both store "CommandOrControl+K".
    const bool control = qtModifiers & (Qt::ControlModifier | Qt::MetaModifier);
    const bool alt = qtModifiers & Qt::AltModifier;
    const bool shift = qtModifiers & Qt::ShiftModifier;
    // Only an unmodified Escape cancels. Ctrl+Escape goes on to keyName and is accepted as
    // "CommandOrControl+Escape".
    if (qtKey == Qt::Key_Escape && !control && !alt && !shift)
        return {ShortcutCapture::Outcome::Cancelled, {}};
    // A lone modifier press is turned away before keyName is asked, so capture keeps waiting for
    // the real key.
    switch (qtKey) {
    case Qt::Key_Control:
    case Qt::Key_Shift:
    case Qt::Key_Alt:
    case Qt::Key_AltGr:
    case Qt::Key_Meta:
    case Qt::Key_Super_L:
    case Qt::Key_Super_R:
        return {ShortcutCapture::Outcome::NeedsPrimaryKey, {}};
    default:
        break;
    }
    const QString key = keyName(qtKey);
    if (key.isEmpty())
        return {ShortcutCapture::Outcome::Unsupported, {}};
    QStringList parts;
    if (control)
        parts << QStringLiteral("CommandOrControl");
    if (alt)
        parts << QStringLiteral("Alt");
    if (shift)
        parts << QStringLiteral("Shift");
    // Ctrl+Shift+F5 becomes "CommandOrControl+Shift+F5".
    parts << key;
    return {ShortcutCapture::Outcome::Accepted, parts.join(QLatin1Char('+'))};
}

QString formatShortcut(const QString& accelerator, bool macOS)
{
    // SkipEmptyParts makes an empty accelerator an empty list, so the join below returns empty.
    // "CommandOrControl+Alt+A" on macOS reads "Cmd + Option + A".
    QStringList parts = accelerator.split(QLatin1Char('+'), Qt::SkipEmptyParts);
    for (QString& part : parts) {
        if (part == QLatin1String("CommandOrControl"))
            part = macOS ? QStringLiteral("Cmd") : QStringLiteral("Ctrl");
        else if (part == QLatin1String("Alt"))
            part = macOS ? QStringLiteral("Option") : QStringLiteral("Alt");
    }
    return parts.join(QStringLiteral(" + "));
}

} // namespace velmora::voice
