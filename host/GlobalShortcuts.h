#pragma once

#include "Facilities.h"
#include "host/HostBridge.h"

#include <QFuture>
#include <QObject>
#include <QString>

#include <optional>

namespace velmora::host {

// One accelerator as the client writes it ("CommandOrControl+Alt+Shift+V"): the modifiers and the
// key name (a letter, a digit, F1-F24, Space, the arrows, Escape, Enter, Tab, Backspace, Delete,
// Home, End, PageUp, PageDown).
struct Accelerator {
    bool control = false;
    bool alt = false;
    bool shift = false;
    QString key;

    // Nothing for an empty string, an unknown name, a modifier twice or a missing key.
    static std::optional<Accelerator> parse(const QString& text);
};

// A way to watch system-wide key presses and releases: an X11 key grab, the desktop portal's
// global shortcuts. Works on the main thread; `triggered` reports presses and releases of the
// accelerators it holds, by the text they were registered with.
class ShortcutBackend : public QObject {
    Q_OBJECT

public:
    virtual QString kind() const = 0;
    // Whether this back end can register shortcuts here; asks the desktop without blocking.
    virtual QFuture<FacilitySupport> probe() = 0;
    // Takes the accelerator; fails with a HostError saying why (taken by another program, refused).
    virtual QFuture<void> grab(const QString& accelerator, const Accelerator& parsed) = 0;
    // Gives it back; unknown accelerators are ignored.
    virtual void release(const QString& accelerator) = 0;

Q_SIGNALS:
    void triggered(const QString& accelerator, bool pressed);
};

} // namespace velmora::host
