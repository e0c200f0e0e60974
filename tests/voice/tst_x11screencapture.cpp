// Choosing what to share on X11: the screens and windows of an Xvfb display of the test's own,
// as our picker lists them, and the targets the share pipeline gets.

#include "VirtualDisplay.h"
#include "screen/linux/X11ScreenCapture.h"

#include <QSignalSpy>
#include <QTest>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>

using namespace velmora::voice;

namespace {

// Another program's windows on the test display: coloured, titled, mapped or not.
class TestWindows {
public:
    explicit TestWindows(const QString& display)
    {
        const QByteArray name = display.toLocal8Bit();
        m_connection = xcb_connect(name.constData(), nullptr);
        if (!xcb_connection_has_error(m_connection))
            m_screen = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data;
    }
    // Its windows are gone once this returns (a connection's end destroys them only when the
    // server gets to it), and so is a window manager's list.
    ~TestWindows()
    {
        if (m_screen) {
            for (const xcb_window_t window : std::as_const(m_windows))
                xcb_destroy_window(m_connection, window);
            if (m_listed)
                removeClientList();
            sync();
        }
        xcb_disconnect(m_connection);
    }
    bool isConnected() const { return m_screen != nullptr; }

    xcb_window_t create(QRect area, quint32 colour, const QByteArray& netTitle, const QByteArray& legacyTitle, bool mapped = true)
    {
        const xcb_window_t window = xcb_generate_id(m_connection);
        const quint32 values[] = {colour};
        xcb_create_window(m_connection, XCB_COPY_FROM_PARENT, window, m_screen->root, qint16(area.x()), qint16(area.y()),
                          quint16(area.width()), quint16(area.height()), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                          m_screen->root_visual, XCB_CW_BACK_PIXEL, values);
        if (!netTitle.isEmpty())
            xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, window, atom("_NET_WM_NAME"), atom("UTF8_STRING"), 8,
                                quint32(netTitle.size()), netTitle.constData());
        if (!legacyTitle.isEmpty())
            xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                                quint32(legacyTitle.size()), legacyTitle.constData());
        if (mapped)
            xcb_map_window(m_connection, window);
        sync();
        m_windows.append(window);
        return window;
    }

    void destroy(xcb_window_t window)
    {
        if (!m_windows.removeOne(window))
            return;
        xcb_destroy_window(m_connection, window);
        sync();
    }

    // What a window manager publishes: the windows it manages.
    void setClientList(const QList<xcb_window_t>& windows)
    {
        xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, m_screen->root, atom("_NET_CLIENT_LIST"), XCB_ATOM_WINDOW,
                            32, quint32(windows.size()), windows.constData());
        m_listed = true;
        sync();
    }

    void setWindowType(xcb_window_t window, const char* type)
    {
        const xcb_atom_t value = atom(type);
        xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, window, atom("_NET_WM_WINDOW_TYPE"), XCB_ATOM_ATOM, 32, 1, &value);
        sync();
    }

    void removeClientList()
    {
        xcb_delete_property(m_connection, m_screen->root, atom("_NET_CLIENT_LIST"));
        m_listed = false;
        sync();
    }

    // A round trip: everything sent before has been done by the server.
    void sync() { std::free(xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr)); }

private:
    xcb_atom_t atom(const char* name)
    {
        xcb_intern_atom_reply_t* reply =
            xcb_intern_atom_reply(m_connection, xcb_intern_atom(m_connection, 0, quint16(std::strlen(name)), name), nullptr);
        const xcb_atom_t value = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
        std::free(reply);
        return value;
    }

    xcb_connection_t* m_connection = nullptr;
    xcb_screen_t* m_screen = nullptr;
    bool m_listed = false;
    QList<xcb_window_t> m_windows;
};

constexpr quint32 kRed = 0xff0000, kBlue = 0x0000ff, kGreen = 0x00ff00;

const ScreenSource* findTitled(const QList<ScreenSource>& sources, const QString& title)
{
    for (const ScreenSource& source : sources) {
        if (source.kind == ScreenSource::Kind::Window && source.title == title)
            return &source;
    }
    return nullptr;
}

QString windowId(xcb_window_t window) { return QStringLiteral("window:") + QString::number(window, 16); }

} // namespace

class TestX11ScreenCapture : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        m_display = std::make_unique<VirtualDisplay>();
        if (!m_display->isRunning())
            QSKIP("Xvfb could not be started");
        // Xvfb resets itself whenever its last client leaves, and refuses connections meanwhile.
        m_keepAlive = std::make_unique<TestWindows>(m_display->name());
        QVERIFY(m_keepAlive->isConnected());
    }

    void cleanupTestCase()
    {
        m_keepAlive.reset();
        m_display.reset();
    }

    void listsScreensAndWindows_data()
    {
        QTest::addColumn<bool>("windowManager");
        QTest::newRow("windows managed by a window manager") << true;
        QTest::newRow("no window manager: the root's mapped children") << false;
    }

    // Each screen and each top-level window, with its title as plain text and a preview of what
    // it shows; our own window, hidden windows and windows the manager does not list are left out.
    void listsScreensAndWindows()
    {
        QFETCH(bool, windowManager);
        TestWindows windows(m_display->name());
        QVERIFY(windows.isConnected());
        const QString drawing = QStringLiteral("Çizim <b>tahtası</b> — 2");
        const xcb_window_t red = windows.create(QRect(20, 20, 400, 200), kRed, drawing.toUtf8(), "ignored legacy title");
        const xcb_window_t blue = windows.create(QRect(100, 300, 200, 100), kBlue, {}, "Terminal \xe9t\xe9"); // Latin-1
        const xcb_window_t own = windows.create(QRect(300, 50, 150, 150), kGreen, "Velmora", {});
        const xcb_window_t hidden = windows.create(QRect(0, 0, 50, 50), kGreen, "Hidden", {}, false);
        // Every window goes with `windows` at the end.
        if (windowManager) {
            // The manager lists the unmapped one too (a minimised window); a mapped window it does
            // not manage (a panel of its own) is not offered.
            windows.create(QRect(500, 400, 60, 60), kGreen, "Panel", {});
            // Nor the desktop's own surfaces it manages.
            const xcb_window_t dock = windows.create(QRect(0, 440, 640, 40), kGreen, "Dock", {});
            windows.setWindowType(dock, "_NET_WM_WINDOW_TYPE_DOCK");
            windows.setClientList({red, blue, own, hidden, dock});
        }

        X11ScreenCapture capture(m_display->name());
        QVERIFY(capture.isConnected());
        QCOMPARE(capture.kind(), QStringLiteral("x11"));
        QVERIFY(!capture.hasOwnPicker());
        const QList<ScreenSource> sources = capture.sources(own);

        QCOMPARE(sources.first().kind, ScreenSource::Kind::Screen);
        QVERIFY(!sources.first().title.isEmpty());
        const QImage screen = sources.first().thumbnail;
        QCOMPARE(screen.size(), QSize(320, 240)); // 640×480 at the preview width, aspect kept
        // The red window's middle (220, 120) is at half scale in the screen's preview.
        QCOMPARE(QColor(screen.pixel(110, 60)), QColor(Qt::red));

        const ScreenSource* redSource = findTitled(sources, drawing);
        QVERIFY2(redSource, "the UTF-8 title is read from _NET_WM_NAME");
        QCOMPARE(redSource->id, windowId(red));
        QCOMPARE(redSource->thumbnail.size(), QSize(320, 160));
        QCOMPARE(QColor(redSource->thumbnail.pixel(160, 80)), QColor(Qt::red));

        const ScreenSource* blueSource = findTitled(sources, QStringLiteral("Terminal été"));
        QVERIFY2(blueSource, "WM_NAME is Latin-1 text");
        QCOMPARE(blueSource->thumbnail.size(), QSize(200, 100)); // small windows are not enlarged
        QCOMPARE(QColor(blueSource->thumbnail.pixel(100, 50)), QColor(Qt::blue));

        QVERIFY(!findTitled(sources, QStringLiteral("Velmora")));
        QVERIFY(!findTitled(sources, QStringLiteral("Panel")));
        QVERIFY(!findTitled(sources, QStringLiteral("Dock")));
        if (!windowManager)
            QVERIFY(!findTitled(sources, QStringLiteral("Hidden")));
        const qsizetype windowCount =
            std::count_if(sources.begin(), sources.end(), [](const ScreenSource& s) { return s.kind == ScreenSource::Kind::Window; });
        QCOMPARE(windowCount, windowManager ? 3 : 2);

    }

    // The chosen source becomes what ximagesrc captures; a source that went away is an error.
    void selectsTargets()
    {
        TestWindows windows(m_display->name());
        QVERIFY(windows.isConnected());
        const xcb_window_t window = windows.create(QRect(40, 60, 300, 120), kRed, "Editor", {});
        X11ScreenCapture capture(m_display->name());

        QFuture<CaptureTarget> chosen = capture.select(windowId(window), false);
        chosen.waitForFinished();
        QCOMPARE(chosen.result().kind, CaptureTarget::Kind::X11Window);
        QCOMPARE(chosen.result().windowId, quint64(window));
        QCOMPARE(chosen.result().size, QSize(300, 120));
        QCOMPARE(chosen.result().area, QRect(40, 60, 300, 120));
        QCOMPARE(chosen.result().showCursor, false);

        QFuture<CaptureTarget> screen = capture.select(capture.sources(0).first().id, true);
        screen.waitForFinished();
        QCOMPARE(screen.result().kind, CaptureTarget::Kind::X11Screen);
        QCOMPARE(screen.result().area, QRect(0, 0, 640, 480));
        QVERIFY(screen.result().showCursor);

        const QString gone = windowId(window);
        windows.destroy(window);
        for (const QString& id : {gone, QStringLiteral("screen:7"), QStringLiteral("window:zz"), QStringLiteral("tab:1")}) {
            QVERIFY_THROWS_EXCEPTION(ScreenCaptureError, capture.select(id, true).waitForFinished());
        }
    }

    // A shared window that is closed ends the share, once; windows no longer shared do not.
    void closingTheSharedWindowEndsTheShare()
    {
        TestWindows windows(m_display->name());
        QVERIFY(windows.isConnected());
        const xcb_window_t first = windows.create(QRect(0, 0, 100, 100), kRed, "First", {});
        const xcb_window_t second = windows.create(QRect(100, 0, 100, 100), kBlue, "Second", {});
        const xcb_window_t third = windows.create(QRect(200, 0, 100, 100), kGreen, "Third", {});
        X11ScreenCapture capture(m_display->name());
        QSignalSpy ended(&capture, &ScreenCaptureBackend::ended);

        capture.select(windowId(first), true).waitForFinished();
        capture.select(windowId(second), true).waitForFinished(); // switched source: the first is no longer watched
        windows.destroy(first);
        windows.destroy(second);
        QVERIFY(ended.wait(10000));
        QCOMPARE(ended.count(), 1);
        QVERIFY(!ended.first().first().toString().isEmpty());

        // Released: closing the window afterwards says nothing. Its event, had there been one,
        // would come before the next share's.
        const xcb_window_t fourth = windows.create(QRect(300, 0, 100, 100), kGreen, "Fourth", {});
        capture.select(windowId(third), true).waitForFinished();
        capture.release();
        windows.destroy(third);
        capture.select(windowId(fourth), true).waitForFinished();
        windows.destroy(fourth);
        QVERIFY(ended.wait(10000));
        QCOMPARE(ended.count(), 2);
    }

    void unreachableDisplay()
    {
        X11ScreenCapture capture(QStringLiteral(":4242"));
        QVERIFY(!capture.isConnected());
        QVERIFY(capture.sources(0).isEmpty());
        QVERIFY_THROWS_EXCEPTION(ScreenCaptureError, capture.select(QStringLiteral("screen:0"), true).waitForFinished());
    }

private:
    std::unique_ptr<VirtualDisplay> m_display;
    std::unique_ptr<TestWindows> m_keepAlive;
};

QTEST_GUILESS_MAIN(TestX11ScreenCapture)
#include "tst_x11screencapture.moc"
