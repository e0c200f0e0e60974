/*
 * Implements global shortcuts on X11 through passive key grabs on the root window, over a separate
 * XCB connection. grab() turns an accelerator into a modifier mask plus every keycode that
 * produces its key, and grabs each keycode under each lock variant with all replies checked
 * together. A socket notifier drives readEvents(), which matches key events against m_grabs and
 * emits triggered() for presses and releases, dropping auto-repeat pairs. keysymOf(), modifierOf()
 * and lockVariants() translate names and modifiers through the server's current mappings.
 */
#include "X11Shortcuts.h"

#include <QLoggingCategory>
#include <QSocketNotifier>

#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>
// The XKB header names a structure field `explicit`, which C++ reserves.
#define explicit explicit_
#include <xcb/xkb.h>
#undef explicit

#include <cstdlib>

Q_LOGGING_CATEGORY(lcX11Shortcuts, "velmora.host.shortcuts.x11")

namespace velmora::host {

namespace {

// Keysyms (X11/keysymdef.h) of the accelerator key names.
quint32 keysymOf(const QString& key)
{
    // "V" and "v" both give the code of "v".
    if (key.size() == 1 && key.at(0).isLetter())
        return quint32(key.at(0).toLower().unicode()); // XK_a .. XK_z
    if (key.size() == 1 && key.at(0).isDigit())
        return quint32(key.at(0).unicode()); // XK_0 .. XK_9
    // "F5" gives the F1 keysym plus 4.
    if (key.size() > 1 && key.startsWith(QLatin1Char('F')))
        return 0xffbe + key.mid(1).toUInt() - 1; // XK_F1 ..
    static const QHash<QString, quint32> named{
        {QStringLiteral("Space"), 0x0020},    {QStringLiteral("Up"), 0xff52},       {QStringLiteral("Down"), 0xff54},
        {QStringLiteral("Left"), 0xff51},     {QStringLiteral("Right"), 0xff53},    {QStringLiteral("Escape"), 0xff1b},
        {QStringLiteral("Enter"), 0xff0d},    {QStringLiteral("Tab"), 0xff09},      {QStringLiteral("Backspace"), 0xff08},
        {QStringLiteral("Delete"), 0xffff},   {QStringLiteral("Home"), 0xff50},     {QStringLiteral("End"), 0xff57},
        {QStringLiteral("PageUp"), 0xff55},   {QStringLiteral("PageDown"), 0xff56},
    };
    return named.value(key);
}

constexpr quint32 kAltL = 0xffe9, kAltR = 0xffea, kMetaL = 0xffe7, kNumLock = 0xff7f;
// The X error code that grab() reads as another client already holding the key.
constexpr quint8 kBadAccess = 10;

// Owns one malloc'd XCB reply or keycode list and frees it when the scope ends; a null value is
// harmless for std::free.
template<typename T>
struct Freed {
    T* value;
    ~Freed() { std::free(value); }
};

} // namespace

// On a failed connection m_connection stays null and no notifier is made, so probe() and grab()
// report the display unreachable.
X11Shortcuts::X11Shortcuts(const QString& display)
{
    const QByteArray name = display.toLocal8Bit();
    xcb_connection_t* connection = xcb_connect(name.isEmpty() ? nullptr : name.constData(), nullptr);
    if (xcb_connection_has_error(connection)) {
        xcb_disconnect(connection);
        return;
    }
    m_connection = connection;
    // Only the first screen's root window is grabbed on.
    m_root = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data->root;
    m_symbols = xcb_key_symbols_alloc(m_connection);

    // A held key repeats as presses alone, without the release that would end push-to-talk.
    Freed<xcb_xkb_use_extension_reply_t> xkb{xcb_xkb_use_extension_reply(m_connection, xcb_xkb_use_extension(m_connection, 1, 0), nullptr)};
    // Detectable auto-repeat is requested only when XKB is present; without it, readEvents() drops
    // release/press pairs that share a time stamp.
    if (xkb.value && xkb.value->supported) {
        const quint32 detectable = XCB_XKB_PER_CLIENT_FLAG_DETECTABLE_AUTO_REPEAT;
        Freed<xcb_xkb_per_client_flags_reply_t> flags{xcb_xkb_per_client_flags_reply(
            m_connection,
            xcb_xkb_per_client_flags(m_connection, XCB_XKB_ID_USE_CORE_KBD, detectable, detectable, 0, 0, 0),
            nullptr)};
        if (!flags.value || !(flags.value->value & detectable))
            qCInfo(lcX11Shortcuts) << "this X server cannot report auto-repeat; repeats are told apart by their time";
    }

    // Readiness of the connection's socket triggers readEvents().
    m_notifier = std::make_unique<QSocketNotifier>(xcb_get_file_descriptor(m_connection), QSocketNotifier::Read);
    connect(m_notifier.get(), &QSocketNotifier::activated, this, &X11Shortcuts::readEvents);
}

X11Shortcuts::~X11Shortcuts()
{
    // The notifier goes first, so readEvents() cannot run on a closed connection.
    m_notifier.reset();
    if (m_symbols)
        xcb_key_symbols_free(m_symbols);
    if (m_connection)
        xcb_disconnect(m_connection);
}

QFuture<FacilitySupport> X11Shortcuts::probe()
{
    if (!m_connection || xcb_connection_has_error(m_connection))
        return QtFuture::makeReadyFuture(FacilitySupport{false, QStringLiteral("the X11 display cannot be reached")});
    return QtFuture::makeReadyFuture(FacilitySupport{true, {}});
}

// Fetches the modifier map on every call, so remaps are seen. It returns the bit of the first of
// the eight modifiers that lists any keycode yielding the keysym, or 0 if none does. Example:
// Num_Lock on Mod2 (index 4) gives 1 << 4 = 16.
quint16 X11Shortcuts::modifierOf(quint32 keysym) const
{
    Freed<xcb_get_modifier_mapping_reply_t> mapping{
        xcb_get_modifier_mapping_reply(m_connection, xcb_get_modifier_mapping(m_connection), nullptr)};
    Freed<xcb_keycode_t> wanted{xcb_key_symbols_get_keycode(m_symbols, keysym)};
    if (!mapping.value || !wanted.value)
        return 0;
    const xcb_keycode_t* keycodes = xcb_get_modifier_mapping_keycodes(mapping.value);
    const int perModifier = mapping.value->keycodes_per_modifier;
    for (int modifier = 0; modifier < 8; ++modifier)
        for (int i = 0; i < perModifier; ++i)
            for (const xcb_keycode_t* code = wanted.value; *code != XCB_NO_SYMBOL; ++code)
                if (keycodes[modifier * perModifier + i] == *code)
                    return quint16(1u << modifier);
    return 0;
}

// A passive grab matches the modifier state exactly, so each accelerator is also grabbed with
// CapsLock and, when mapped, NumLock added: two or four variants.
QList<quint16> X11Shortcuts::lockVariants() const
{
    const quint16 numLock = modifierOf(kNumLock);
    QList<quint16> variants{0, XCB_MOD_MASK_LOCK};
    if (numLock)
        variants += {numLock, quint16(numLock | XCB_MOD_MASK_LOCK)};
    return variants;
}

QFuture<void> X11Shortcuts::grab(const QString& accelerator, const Accelerator& parsed)
{
    const auto fail = [&](const QString& why) {
        return QtFuture::makeExceptionalFuture<void>(
            core::HostError(QStringLiteral("The shortcut %1 could not be registered: %2.").arg(accelerator, why)));
    };
    if (!m_connection || xcb_connection_has_error(m_connection))
        return fail(QStringLiteral("the X11 display cannot be reached"));
    // Releasing first makes a repeated grab of the same accelerator replace the old one.
    release(accelerator);

    Grab grab;
    if (parsed.control)
        grab.modifiers |= XCB_MOD_MASK_CONTROL;
    if (parsed.shift)
        grab.modifiers |= XCB_MOD_MASK_SHIFT;
    // Alt is taken from whichever modifier carries Alt_L, then Alt_R, then Meta_L.
    if (parsed.alt) {
        quint16 alt = modifierOf(kAltL);
        if (!alt)
            alt = modifierOf(kAltR);
        if (!alt)
            alt = modifierOf(kMetaL);
        if (!alt)
            return fail(QStringLiteral("no modifier carries Alt on this keyboard"));
        grab.modifiers |= alt;
    }
    Freed<xcb_keycode_t> keycodes{xcb_key_symbols_get_keycode(m_symbols, keysymOf(parsed.key))};
    // Several keycodes can give the same keysym; each is grabbed once, and the list ends at
    // XCB_NO_SYMBOL.
    for (const xcb_keycode_t* code = keycodes.value; code && *code != XCB_NO_SYMBOL; ++code)
        if (!grab.keycodes.contains(*code))
            grab.keycodes.append(*code);
    if (grab.keycodes.isEmpty())
        return fail(QStringLiteral("no key of this keyboard gives %1").arg(parsed.key));

    // Every variant is sent first, then every answer checked: one round trip, and a grab held
    // by another program fails as a whole.
    QList<xcb_void_cookie_t> cookies;
    for (quint8 keycode : std::as_const(grab.keycodes))
        for (quint16 lock : lockVariants())
            cookies.append(xcb_grab_key_checked(m_connection, 1, m_root, grab.modifiers | lock, keycode,
                                                XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
    // BadAccess marks a grab that another client holds; any other error counts as a plain refusal.
    // Every error is freed.
    bool taken = false, failed = false;
    for (const xcb_void_cookie_t& cookie : cookies)
        if (xcb_generic_error_t* error = xcb_request_check(m_connection, cookie)) {
            (error->error_code == kBadAccess ? taken : failed) = true;
            std::free(error);
        }
    // On any error all variants are ungrabbed, including those that succeeded, so no partial grab
    // remains.
    if (taken || failed) {
        ungrab(grab);
        return fail(taken ? QStringLiteral("another program holds it") : QStringLiteral("the X server refused the grab"));
    }
    m_grabs.insert(accelerator, grab);
    qCInfo(lcX11Shortcuts) << "grabbed" << accelerator;
    return QtFuture::makeReadyFuture();
}

void X11Shortcuts::ungrab(const Grab& grab)
{
    for (quint8 keycode : grab.keycodes)
        for (quint16 lock : lockVariants())
            xcb_ungrab_key(m_connection, keycode, m_root, grab.modifiers | lock);
    xcb_flush(m_connection);
}

// Works on a copy taken before erasing; a held grab gets a final release.
void X11Shortcuts::release(const QString& accelerator)
{
    const auto it = m_grabs.constFind(accelerator);
    if (it == m_grabs.constEnd())
        return;
    const Grab grab = it.value();
    m_grabs.erase(it);
    if (m_connection)
        ungrab(grab);
    if (grab.pressed)
        Q_EMIT triggered(accelerator, false);
}

// Drains every queued event before handling any, so a release can look at the press that follows
// it. Matching ignores CapsLock, NumLock and bits above the low eight. Example: Control grabbed,
// NumLock on Mod2, state 4|16 leaves 4 once the locks are removed, which is a match.
void X11Shortcuts::readEvents()
{
    QList<xcb_generic_event_t*> events;
    while (xcb_generic_event_t* event = xcb_poll_for_event(m_connection))
        events.append(event);
    const quint16 locks = XCB_MOD_MASK_LOCK | modifierOf(kNumLock);
    QList<std::pair<QString, bool>> changes;
    const auto typeOf = [](const xcb_generic_event_t* event) { return event->response_type & 0x7f; };
    for (qsizetype i = 0; i < events.size(); ++i) {
        const quint8 type = typeOf(events.at(i));
        // A keyboard remap refreshes the keysym table for later grabs; existing grabs keep their
        // keycodes.
        if (type == XCB_MAPPING_NOTIFY) {
            xcb_refresh_keyboard_mapping(m_symbols, reinterpret_cast<xcb_mapping_notify_event_t*>(events.at(i)));
            continue;
        }
        if (type != XCB_KEY_PRESS && type != XCB_KEY_RELEASE)
            continue;
        const auto* key = reinterpret_cast<const xcb_key_press_event_t*>(events.at(i));
        const bool press = type == XCB_KEY_PRESS;
        if (!press && i + 1 < events.size() && typeOf(events.at(i + 1)) == XCB_KEY_PRESS) {
            // Without detectable auto-repeat a held key sends a release and a press with one
            // time stamp: that pair is no release.
            const auto* next = reinterpret_cast<const xcb_key_press_event_t*>(events.at(i + 1));
            if (next->detail == key->detail && next->time == key->time) {
                ++i;
                continue;
            }
        }
        for (auto it = m_grabs.begin(); it != m_grabs.end(); ++it) {
            if (!it->keycodes.contains(key->detail))
                continue;
            // A press needs the exact modifiers, while a release ends a held grab whatever the
            // modifiers are, so letting go of them first still ends it.
            if (press && !it->pressed && (key->state & ~locks & 0xff) == it->modifiers) {
                it->pressed = true;
                changes.append({it.key(), true});
            } else if (!press && it->pressed) {
                it->pressed = false;
                changes.append({it.key(), false});
            }
        }
    }
    // Events are freed before emitting, and the changes were collected during the walk, so the
    // emits run without iterating m_grabs.
    for (xcb_generic_event_t* event : events)
        std::free(event);
    // Told after the walk: a receiver may release grabs.
    for (const auto& [accelerator, pressed] : changes)
        Q_EMIT triggered(accelerator, pressed);
}

} // namespace velmora::host
