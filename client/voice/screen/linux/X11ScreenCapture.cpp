/*
 * Lists and selects X11 capture sources over its own XCB connection, which the constructor opens
 * and a socket notifier watches. sources() builds the picker's entries from the RandR monitors (or
 * the root window) and from the window manager's client list (or the root's mapped children), each
 * with a thumbnail read by grab(). Ids are "screen:" followed by the monitor index, or "window:"
 * followed by the hexadecimal XID. select() parses such an id back and resolves at once. For a
 * window it subscribes to structure events, so readEvents() can emit ended() when that window is
 * destroyed or the connection breaks. Each new select() and release() drops that subscription.
 * Atoms are interned once and cached.
 */
#include "X11ScreenCapture.h"

#include <QHash>
#include <QLoggingCategory>

#include <xcb/randr.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <utility>

Q_LOGGING_CATEGORY(lcX11Capture, "velmora.voice.screen.x11")

namespace velmora::voice {

namespace {

// Owns one reply (or error) of XCB, which the caller frees with free().
template<typename T>
struct Reply {
    T* value = nullptr;
    Reply() = default;
    explicit Reply(T* reply)
        : value(reply)
    {
    }
    // Not copyable, so each reply is freed exactly once. Freeing null does nothing, so an empty
    // Reply is fine.
    Reply(const Reply&) = delete;
    Reply& operator=(const Reply&) = delete;
    ~Reply() { std::free(value); }
    T* operator->() const { return value; }
    explicit operator bool() const { return value != nullptr; }
};

const QString kScreenPrefix = QStringLiteral("screen:");
const QString kWindowPrefix = QStringLiteral("window:");

// A future that has already failed with a ScreenCaptureError whose refused flag is false.
QFuture<CaptureTarget> failed(const QString& reason)
{
    return QtFuture::makeExceptionalFuture<CaptureTarget>(std::make_exception_ptr(ScreenCaptureError(reason.toStdString())));
}

} // namespace

X11ScreenCapture::X11ScreenCapture(const QString& display, QObject* parent)
    : ScreenCaptureBackend(parent)
{
    const QByteArray name = display.toLocal8Bit();
    // An empty name passes null, so xcb_connect falls back to the DISPLAY environment variable.
    xcb_connection_t* connection = xcb_connect(name.isEmpty() ? nullptr : name.constData(), nullptr);
    // xcb_connect returns a connection object even on failure, and that object must still be
    // disconnected. m_connection stays null, so isConnected() is false.
    if (xcb_connection_has_error(connection)) {
        xcb_disconnect(connection);
        qCInfo(lcX11Capture) << "no X display to capture" << display;
        return;
    }
    m_connection = connection;
    // Only the setup's first screen is used. Its root window and depth serve for every screen grab
    // and every window list.
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data;
    m_root = screen->root;
    m_rootDepth = screen->root_depth;
    // The notifier fires when the connection has data to read, and readEvents() then drains the
    // queued events.
    m_notifier = std::make_unique<QSocketNotifier>(xcb_get_file_descriptor(m_connection), QSocketNotifier::Read);
    connect(m_notifier.get(), &QSocketNotifier::activated, this, &X11ScreenCapture::readEvents);
}

X11ScreenCapture::~X11ScreenCapture()
{
    // The notifier is destroyed before the connection whose descriptor it watches.
    m_notifier.reset();
    if (m_connection)
        xcb_disconnect(m_connection);
}

// A connection can break later, for instance when the server goes away, so its error state is
// checked on every call and not only at construction.
bool X11ScreenCapture::isConnected() const { return m_connection && !xcb_connection_has_error(m_connection); }

quint32 X11ScreenCapture::atom(const char* name)
{
    const QByteArray key(name);
    // A failed lookup returns XCB_ATOM_NONE and is not cached, so it is asked for again next time.
    if (const auto known = m_atoms.constFind(key); known != m_atoms.cend())
        return *known;
    // only_if_exists is 0, so the server creates the atom if it does not exist yet.
    Reply<xcb_intern_atom_reply_t> reply(
        xcb_intern_atom_reply(m_connection, xcb_intern_atom(m_connection, 0, quint16(key.size()), name), nullptr));
    if (!reply)
        return XCB_ATOM_NONE;
    m_atoms.insert(key, reply->atom);
    return reply->atom;
}

QList<X11ScreenCapture::Monitor> X11ScreenCapture::monitors()
{
    QList<Monitor> found;
    // GetMonitors needs RandR 1.5. The server answers with the version it supports, and 1.4 or no
    // RandR at all skips straight to the fallback.
    Reply<xcb_randr_query_version_reply_t> version(
        xcb_randr_query_version_reply(m_connection, xcb_randr_query_version(m_connection, 1, 5), nullptr));
    if (version && (version->major_version > 1 || version->minor_version >= 5)) {
        Reply<xcb_randr_get_monitors_reply_t> reply(
            xcb_randr_get_monitors_reply(m_connection, xcb_randr_get_monitors(m_connection, m_root, 1), nullptr));
        if (reply) {
            for (auto it = xcb_randr_get_monitors_monitors_iterator(reply.value); it.rem; xcb_randr_monitor_info_next(&it)) {
                const xcb_randr_monitor_info_t* monitor = it.data;
                // Monitors with zero width or height are left out, so they neither appear in the
                // picker nor take an index.
                if (monitor->width == 0 || monitor->height == 0)
                    continue;
                Reply<xcb_get_atom_name_reply_t> name(
                    xcb_get_atom_name_reply(m_connection, xcb_get_atom_name(m_connection, monitor->name), nullptr));
                // A monitor's name is an atom. When it cannot be read, the name stays empty and is
                // filled in below.
                QString text = name ? QString::fromUtf8(xcb_get_atom_name_name(name.value),
                                                        xcb_get_atom_name_name_length(name.value))
                                    : QString();
                found.append({text, QRect(monitor->x, monitor->y, monitor->width, monitor->height)});
            }
        }
    }
    if (found.isEmpty()) {
        // No RandR monitors: the root window is the one screen.
        Reply<xcb_get_geometry_reply_t> root(xcb_get_geometry_reply(m_connection, xcb_get_geometry(m_connection, m_root), nullptr));
        if (root)
            found.append({QString(), QRect(0, 0, root->width, root->height)});
    }
    // Unnamed entries get their 1-based position; for example, the third entry becomes "Screen 3".
    for (qsizetype i = 0; i < found.size(); ++i) {
        if (found[i].name.isEmpty())
            found[i].name = QStringLiteral("Screen %1").arg(i + 1);
    }
    return found;
}

QList<quint32> X11ScreenCapture::topLevelWindows()
{
    QList<quint32> windows;
    // The window manager's list of the windows it manages, in mapping order.
    const quint32 clientList = atom("_NET_CLIENT_LIST");
    // Reads up to 65536 values, because the length counts 4-byte units.
    Reply<xcb_get_property_reply_t> listed(xcb_get_property_reply(
        m_connection, xcb_get_property(m_connection, 0, m_root, clientList, XCB_ATOM_WINDOW, 0, 65536), nullptr));
    // A property of another type or format, or no property at all, counts as no window manager.
    if (listed && listed->type == XCB_ATOM_WINDOW && listed->format == 32) {
        const auto* ids = static_cast<const quint32*>(xcb_get_property_value(listed.value));
        // The value length is in bytes, with four bytes per window id.
        const int count = xcb_get_property_value_length(listed.value) / 4;
        for (int i = 0; i < count; ++i)
            windows.append(ids[i]);
        return windows;
    }
    // No window manager: the root's mapped children are the top-level windows, leaving out
    // pop-ups (override-redirect) and input-only windows.
    Reply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(m_connection, xcb_query_tree(m_connection, m_root), nullptr));
    if (!tree)
        return windows;
    const xcb_window_t* children = xcb_query_tree_children(tree.value);
    const int count = xcb_query_tree_children_length(tree.value);
    // All attribute requests are sent before any reply is read, so the server answers them in one
    // round trip instead of one per child.
    QList<xcb_get_window_attributes_cookie_t> cookies;
    for (int i = 0; i < count; ++i)
        cookies.append(xcb_get_window_attributes(m_connection, children[i]));
    for (int i = 0; i < count; ++i) {
        Reply<xcb_get_window_attributes_reply_t> attributes(xcb_get_window_attributes_reply(m_connection, cookies[i], nullptr));
        if (attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE && !attributes->override_redirect
            && attributes->_class == XCB_WINDOW_CLASS_INPUT_OUTPUT)
            windows.append(children[i]);
    }
    return windows;
}

QString X11ScreenCapture::windowTitle(quint32 window)
{
    // Reads up to 1024 four-byte units of the property and returns its bytes and type. A missing
    // property, or one whose format is not 8, gives an empty pair.
    const auto property = [this, window](quint32 name, quint32 type) {
        Reply<xcb_get_property_reply_t> reply(
            xcb_get_property_reply(m_connection, xcb_get_property(m_connection, 0, window, name, type, 0, 1024), nullptr));
        if (!reply || reply->type == XCB_ATOM_NONE || reply->format != 8)
            return std::pair<QByteArray, quint32>{};
        return std::pair<QByteArray, quint32>{
            QByteArray(static_cast<const char*>(xcb_get_property_value(reply.value)), xcb_get_property_value_length(reply.value)),
            reply->type};
    };
    const quint32 utf8 = atom("UTF8_STRING");
    const auto [modern, modernType] = property(atom("_NET_WM_NAME"), utf8);
    // _NET_WM_NAME is read only as UTF8_STRING. When it is empty or missing, WM_NAME of any type
    // is used instead.
    if (!modern.isEmpty())
        return QString::fromUtf8(modern);
    // WM_NAME is Latin-1 text (STRING), or UTF-8 where a client sets it so.
    const auto [legacy, legacyType] = property(XCB_ATOM_WM_NAME, XCB_GET_PROPERTY_TYPE_ANY);
    return legacyType == utf8 ? QString::fromUtf8(legacy) : QString::fromLatin1(legacy);
}

bool X11ScreenCapture::isShellWindow(quint32 window)
{
    // The desktop's own surfaces (the desktop background, panels and docks) are no application.
    Reply<xcb_get_property_reply_t> types(xcb_get_property_reply(
        m_connection, xcb_get_property(m_connection, 0, window, atom("_NET_WM_WINDOW_TYPE"), XCB_ATOM_ATOM, 0, 32), nullptr));
    if (!types || types->type != XCB_ATOM_ATOM || types->format != 32)
        return false;
    const quint32 desktop = atom("_NET_WM_WINDOW_TYPE_DESKTOP"), dock = atom("_NET_WM_WINDOW_TYPE_DOCK");
    const auto* values = static_cast<const quint32*>(xcb_get_property_value(types.value));
    const int count = xcb_get_property_value_length(types.value) / 4;
    return std::any_of(values, values + count, [&](quint32 type) { return type == desktop || type == dock; });
}

bool X11ScreenCapture::describeWindow(quint32 window, Window& described)
{
    Reply<xcb_get_geometry_reply_t> geometry(xcb_get_geometry_reply(m_connection, xcb_get_geometry(m_connection, window), nullptr));
    // A window of zero size, or one that is already gone, yields no source.
    if (!geometry || geometry->width == 0 || geometry->height == 0)
        return false;
    // Geometry is relative to the parent window, so the origin is translated to root coordinates
    // to give the area.
    Reply<xcb_translate_coordinates_reply_t> position(
        xcb_translate_coordinates_reply(m_connection, xcb_translate_coordinates(m_connection, window, m_root, 0, 0), nullptr));
    if (!position)
        return false;
    described.id = window;
    described.area = QRect(position->dst_x, position->dst_y, geometry->width, geometry->height);
    // grab() needs the depth to choose the pixel format.
    described.depth = geometry->depth;
    described.title = windowTitle(window);
    return true;
}

QImage X11ScreenCapture::grab(quint32 drawable, QRect area, quint8 depth)
{
    if (area.isEmpty())
        return {};
    const xcb_setup_t* setup = xcb_get_setup(m_connection);
    int bitsPerPixel = 0;
    // The server's pixmap formats tell how many bits a pixel of this depth takes. With no match,
    // bitsPerPixel stays 0 and no preview is made.
    for (auto it = xcb_setup_pixmap_formats_iterator(setup); it.rem; xcb_format_next(&it)) {
        if (it.data->depth == depth)
            bitsPerPixel = it.data->bits_per_pixel;
    }
    QImage::Format format = QImage::Format_Invalid;
    // For example, depth 24 stored in 32 bits becomes RGB32; 16-bit depth stored in 16 bits
    // becomes RGB16.
    if (bitsPerPixel == 32 && (depth == 24 || depth == 32))
        format = QImage::Format_RGB32;
    else if (bitsPerPixel == 16 && depth == 16)
        format = QImage::Format_RGB16;
    if (format == QImage::Format_Invalid || setup->image_byte_order != XCB_IMAGE_ORDER_LSB_FIRST)
        return {}; // an unusual server: no preview rather than a wrong one

    xcb_generic_error_t* error = nullptr;
    // The plane mask ~0u asks for all planes.
    Reply<xcb_get_image_reply_t> image(xcb_get_image_reply(
        m_connection,
        xcb_get_image(m_connection, XCB_IMAGE_FORMAT_Z_PIXMAP, drawable, qint16(area.x()), qint16(area.y()),
                      quint16(area.width()), quint16(area.height()), ~0u),
        &error));
    // An error reply, if there is one, is owned too so that it is freed; the image reply alone
    // decides success.
    Reply<xcb_generic_error_t> failure(error);
    if (!image)
        return {}; // not viewable, or gone meanwhile
    const int length = xcb_get_image_data_length(image.value);
    // The row stride comes from the data's length, since the server may pad rows. For example,
    // 320000 bytes for 100 rows gives 3200, exactly enough for an 800-pixel row at 32 bits.
    const qsizetype stride = area.height() > 0 ? length / area.height() : 0;
    if (stride < qsizetype(area.width()) * bitsPerPixel / 8)
        return {};
    // view only borrows the reply's bytes, which are freed when image goes out of scope. Scaling
    // or copy() makes a picture of its own before that happens.
    const QImage view(xcb_get_image_data(image.value), area.width(), area.height(), stride, format);
    const QImage scaled = area.width() > kThumbnailWidth ? view.scaledToWidth(kThumbnailWidth, Qt::SmoothTransformation)
                                                         : view.copy();
    // Sixteen-bit pictures are converted too, so every thumbnail returned is RGB32.
    return scaled.convertToFormat(QImage::Format_RGB32);
}

QList<ScreenSource> X11ScreenCapture::sources(quint64 excludeWindow)
{
    QList<ScreenSource> found;
    if (!isConnected())
        return found;
    const QList<Monitor> screens = monitors();
    for (qsizetype i = 0; i < screens.size(); ++i) {
        ScreenSource source;
        // select() calls monitors() again and takes the same index, so the id names the same
        // screen only while the set of monitors is unchanged.
        source.id = kScreenPrefix + QString::number(i);
        source.kind = ScreenSource::Kind::Screen;
        source.title = screens[i].name;
        source.thumbnail = grab(m_root, screens[i].area, m_rootDepth);
        found.append(source);
    }
    Reply<xcb_get_geometry_reply_t> root(xcb_get_geometry_reply(m_connection, xcb_get_geometry(m_connection, m_root), nullptr));
    // If the root's geometry cannot be read, rootArea is empty; every visible part is then empty,
    // and windows get no thumbnail.
    const QRect rootArea = root ? QRect(0, 0, root->width, root->height) : QRect();
    for (const quint32 window : topLevelWindows()) {
        Window described;
        if (window == excludeWindow || isShellWindow(window) || !describeWindow(window, described))
            continue;
        // Only the part on the screen can be read.
        const QRect visible = described.area.intersected(rootArea).translated(-described.area.topLeft());
        ScreenSource source;
        // The XID is written in hexadecimal without a prefix; for example, window 0x1a00004 gives
        // "window:1a00004".
        source.id = kWindowPrefix + QString::number(window, 16);
        source.kind = ScreenSource::Kind::Window;
        source.title = described.title;
        source.thumbnail = grab(window, visible, described.depth);
        found.append(source);
    }
    return found;
}

QFuture<CaptureTarget> X11ScreenCapture::select(const QString& sourceId, bool showCursor)
{
    if (!isConnected())
        return failed(QStringLiteral("The X display cannot be reached."));
    CaptureTarget target;
    target.showCursor = showCursor;
    bool valid = false;
    if (sourceId.startsWith(kScreenPrefix)) {
        // toInt fails on trailing text, so "screen:1x" is rejected, as is an index beyond the
        // current monitors.
        const int index = sourceId.mid(kScreenPrefix.size()).toInt(&valid);
        const QList<Monitor> screens = monitors();
        if (!valid || index < 0 || index >= screens.size())
            return failed(QStringLiteral("The screen %1 is no longer there.").arg(sourceId));
        // A screen share watches no window, so any earlier watch ends here.
        stopWatching();
        target.kind = CaptureTarget::Kind::X11Screen;
        target.area = screens[index].area;
        target.size = target.area.size();
        return QtFuture::makeReadyFuture(target);
    }
    if (!sourceId.startsWith(kWindowPrefix))
        return failed(QStringLiteral("There is no source %1 to capture.").arg(sourceId));
    // Parsed as hexadecimal, as sources() wrote it. XID 0 is not a window.
    const quint32 window = sourceId.mid(kWindowPrefix.size()).toUInt(&valid, 16);
    if (!valid || window == 0)
        return failed(QStringLiteral("There is no source %1 to capture.").arg(sourceId));

    stopWatching();
    // Watch before looking: a window destroyed after this point still tells us so.
    const quint32 mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    // A checked request: an error means the window is already gone. Waiting for that result makes
    // select() block for one round trip.
    Reply<xcb_generic_error_t> watchError(
        xcb_request_check(m_connection, xcb_change_window_attributes_checked(m_connection, window, XCB_CW_EVENT_MASK, &mask)));
    Window described;
    if (watchError || !describeWindow(window, described))
        return failed(QStringLiteral("The window %1 is no longer there.").arg(sourceId));
    // Set only after both checks passed, so readEvents() reports only the window that is actually
    // shared.
    m_watched = window;
    target.kind = CaptureTarget::Kind::X11Window;
    target.windowId = window;
    target.area = described.area;
    target.size = described.area.size();
    return QtFuture::makeReadyFuture(target);
}

void X11ScreenCapture::stopWatching()
{
    if (!m_watched || !isConnected())
        return;
    const quint32 none = XCB_EVENT_MASK_NO_EVENT;
    // Removing the event mask stops DestroyNotify for the old window, and m_watched is cleared in
    // the same step. The flush sends the request now, since no reply is awaited.
    xcb_change_window_attributes(m_connection, std::exchange(m_watched, 0u), XCB_CW_EVENT_MASK, &none);
    xcb_flush(m_connection);
}

// An X11 share holds no session, so releasing only stops watching.
void X11ScreenCapture::release() { stopWatching(); }

void X11ScreenCapture::readEvents()
{
    QString reason;
    // Drains every queued event, since one notification may stand for several events.
    while (xcb_generic_event_t* event = xcb_poll_for_event(m_connection)) {
        // The top bit marks events sent by other clients; masking it handles them like events from
        // the server.
        const int type = event->response_type & 0x7f;
        if (type == XCB_DESTROY_NOTIFY) {
            const auto* destroyed = reinterpret_cast<const xcb_destroy_notify_event_t*>(event);
            if (m_watched && destroyed->window == m_watched) {
                m_watched = 0;
                reason = QStringLiteral("The shared window was closed.");
            }
        }
        // Errors of unchecked requests (type 0) concern windows that went away meanwhile.
        std::free(event);
    }
    if (xcb_connection_has_error(m_connection)) {
        // A broken connection stays readable, so the notifier is turned off to keep it from firing
        // again and again. A watched window then counts as lost.
        m_notifier->setEnabled(false);
        if (m_watched) {
            m_watched = 0;
            reason = QStringLiteral("The connection to the X display was lost.");
        }
    }
    // ended() is emitted at most once per call, after draining, with the last reason found.
    if (!reason.isEmpty())
        Q_EMIT ended(reason);
}

} // namespace velmora::voice
