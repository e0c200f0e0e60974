#pragma once

#include "GlobalShortcuts.h"

#include <QHash>
#include <QList>

#include <memory>

struct xcb_connection_t;
struct _XCBKeySymbols;
class QSocketNotifier;

namespace velmora::host {

// Shortcuts through passive key grabs on the X11 root window: the server hands us the key's press
// and release whichever window has the focus (and keeps it from that window). Each accelerator is
// grabbed once per lock-state variant (NumLock, CapsLock on or off), on every keycode that carries
// its key. Auto-repeat is asked to be detectable, so a held key is one press and one release.
// Uses a connection of its own to the display, so it works beside any Qt platform.
class X11Shortcuts final : public ShortcutBackend {
    Q_OBJECT

public:
    // The display by name (empty: $DISPLAY). isConnected() tells whether it could be opened.
    explicit X11Shortcuts(const QString& display = {});
    ~X11Shortcuts() override;

    bool isConnected() const { return m_connection != nullptr; }

    QString kind() const override { return QStringLiteral("x11"); }
    QFuture<FacilitySupport> probe() override;
    QFuture<void> grab(const QString& accelerator, const Accelerator& parsed) override;
    void release(const QString& accelerator) override;

private:
    struct Grab {
        QList<quint8> keycodes;
        quint16 modifiers = 0;
        bool pressed = false;
    };

    void readEvents();
    quint16 modifierOf(quint32 keysym) const;
    QList<quint16> lockVariants() const;
    void ungrab(const Grab& grab);

    xcb_connection_t* m_connection = nullptr;
    _XCBKeySymbols* m_symbols = nullptr;
    quint32 m_root = 0;
    std::unique_ptr<QSocketNotifier> m_notifier;
    QHash<QString, Grab> m_grabs;
};

} // namespace velmora::host
