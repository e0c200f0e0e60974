#pragma once

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <xcb/xcb.h>

// An X server of a test's own (Xvfb on the first free display, which Xvfb picks itself and
// reports), ended with the test; keys typed into it with xdotool (XTEST), and a window of another
// program that holds the keyboard focus meanwhile.
class VirtualDisplay {
public:
    VirtualDisplay()
    {
        m_server.start(QStringLiteral("Xvfb"), {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-nolisten"),
                                                QStringLiteral("tcp"), QStringLiteral("-screen"), QStringLiteral("0"),
                                                QStringLiteral("640x480x24")});
        if (!m_server.waitForStarted(10000))
            return;
        // The display number is written once the server accepts connections.
        while (!m_server.canReadLine() && m_server.waitForReadyRead(20000)) {
        }
        const QString number = QString::fromUtf8(m_server.readLine()).trimmed();
        if (!number.isEmpty())
            m_name = QLatin1Char(':') + number;
    }
    ~VirtualDisplay()
    {
        if (m_focus)
            xcb_disconnect(m_focus);
        m_server.terminate();
        if (!m_server.waitForFinished(5000)) {
            m_server.kill();
            m_server.waitForFinished(5000);
        }
    }
    VirtualDisplay(const VirtualDisplay&) = delete;
    VirtualDisplay& operator=(const VirtualDisplay&) = delete;

    bool isRunning() const { return !m_name.isEmpty(); }
    QString name() const { return m_name; }

    // Runs xdotool against this display ("keydown", "alt+shift+v"); true when it succeeded.
    bool xdotool(const QStringList& arguments) const
    {
        QProcess tool;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DISPLAY"), m_name);
        tool.setProcessEnvironment(environment);
        tool.start(QStringLiteral("xdotool"), arguments);
        return tool.waitForFinished(20000) && tool.exitStatus() == QProcess::NormalExit && tool.exitCode() == 0;
    }

    // Maps a window of another client and gives it the keyboard focus; true when the server
    // reports the focus there.
    bool focusOtherWindow()
    {
        const QByteArray display = m_name.toLocal8Bit();
        m_focus = xcb_connect(display.constData(), nullptr);
        if (xcb_connection_has_error(m_focus))
            return false;
        xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(m_focus)).data;
        const xcb_window_t window = xcb_generate_id(m_focus);
        const uint32_t events = XCB_EVENT_MASK_KEY_PRESS | XCB_EVENT_MASK_KEY_RELEASE;
        xcb_create_window(m_focus, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 200, 100, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_EVENT_MASK, &events);
        xcb_map_window(m_focus, window);
        xcb_set_input_focus(m_focus, XCB_INPUT_FOCUS_POINTER_ROOT, window, XCB_CURRENT_TIME);
        xcb_get_input_focus_reply_t* focus = xcb_get_input_focus_reply(m_focus, xcb_get_input_focus(m_focus), nullptr);
        const bool focused = focus && focus->focus == window;
        free(focus);
        m_focusWindow = window;
        return focused;
    }

    // Key presses the focused window received (it gets none of a grabbed shortcut).
    int keyEventsAtFocusedWindow()
    {
        if (!m_focus)
            return 0;
        while (xcb_generic_event_t* event = xcb_poll_for_event(m_focus)) {
            const int type = event->response_type & 0x7f;
            if (type == XCB_KEY_PRESS || type == XCB_KEY_RELEASE)
                ++m_focusKeyEvents;
            free(event);
        }
        return m_focusKeyEvents;
    }

private:
    QProcess m_server;
    QString m_name;
    xcb_connection_t* m_focus = nullptr;
    xcb_window_t m_focusWindow = 0;
    int m_focusKeyEvents = 0;
};
