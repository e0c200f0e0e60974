#pragma once

#include <QColor>
#include <QImage>
#include <QList>
#include <QRect>
#include <QString>
#include <QThread>

#include <xcb/xcb.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

// A window on an X display (a VirtualDisplay's) showing a test pattern: four coloured quadrants
// (red, green / blue, yellow) and a small grey square that moves along the middle each time
// advance() is called, so that consecutive captures differ while the mean colour of each quadrant
// stays close to its own colour. close() destroys the window as a user closing it would.
class TestPatternWindow {
public:
    static QList<QColor> quadrantColours()
    {
        return {QColor(220, 30, 30), QColor(30, 200, 40), QColor(40, 60, 220), QColor(230, 210, 20)};
    }

    TestPatternWindow(const QString& display, int width = 320, int height = 240)
        : m_width(width)
        , m_height(height)
    {
        const QByteArray name = display.toLocal8Bit();
        // A connection can be refused while the server is still closing another client's; a
        // second try then gets through.
        for (int attempt = 0; attempt < 5; ++attempt) {
            m_connection = xcb_connect(name.constData(), nullptr);
            m_connectError = xcb_connection_has_error(m_connection);
            if (!m_connectError)
                break;
            xcb_disconnect(m_connection);
            m_connection = nullptr;
            QThread::msleep(200);
        }
        if (!m_connection)
            return;
        xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data;
        m_window = xcb_generate_id(m_connection);
        const uint32_t values[] = {screen->black_pixel, XCB_EVENT_MASK_EXPOSURE};
        xcb_create_window(m_connection, XCB_COPY_FROM_PARENT, m_window, screen->root, 0, 0, uint16_t(width), uint16_t(height), 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK, values);
        const QByteArray title = "Test pattern";
        xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, m_window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                            uint32_t(title.size()), title.constData());
        m_gc = xcb_generate_id(m_connection);
        xcb_create_gc(m_connection, m_gc, m_window, 0, nullptr);
        xcb_map_window(m_connection, m_window);
        xcb_aux_sync();
        paint();
    }
    ~TestPatternWindow()
    {
        if (m_connection)
            xcb_disconnect(m_connection);
    }
    TestPatternWindow(const TestPatternWindow&) = delete;
    TestPatternWindow& operator=(const TestPatternWindow&) = delete;

    bool isValid() const { return m_connection && !xcb_connection_has_error(m_connection) && m_window; }
    quint64 windowId() const { return m_window; }
    // The connection's error code when the window could not be made (0 when none).
    int connectError() const { return m_connectError; }
    QSize size() const { return {m_width, m_height}; }

    // Moves the square one step and repaints.
    void advance()
    {
        ++m_step;
        paint();
    }
    void close()
    {
        if (!m_window)
            return;
        xcb_destroy_window(m_connection, m_window);
        m_window = 0;
        xcb_aux_sync();
    }

    // Mean colour of each quadrant of an image of the pattern (TL, TR, BL, BR), leaving out a band
    // around the middle where the moving square runs and scaling blurs the edges.
    static QList<QColor> quadrantMeans(const QImage& image)
    {
        QList<QColor> means;
        const int w = image.width(), h = image.height();
        for (int q = 0; q < 4; ++q) {
            const QRect area((q % 2) ? w / 2 + w / 8 : w / 16, (q / 2) ? h / 2 + h / 8 : h / 16, w / 2 - w / 8 - w / 16,
                             h / 2 - h / 8 - h / 16);
            double r = 0, g = 0, b = 0;
            int n = 0;
            for (int y = area.top(); y <= area.bottom(); y += 2)
                for (int x = area.left(); x <= area.right(); x += 2) {
                    const QRgb px = image.pixel(x, y);
                    r += qRed(px);
                    g += qGreen(px);
                    b += qBlue(px);
                    ++n;
                }
            means << (n ? QColor(int(r / n), int(g / n), int(b / n)) : QColor());
        }
        return means;
    }
    // True when every quadrant's mean is within `tolerance` (per channel) of the pattern's colour.
    static bool matchesPattern(const QImage& image, int tolerance = 40)
    {
        const QList<QColor> means = quadrantMeans(image);
        const QList<QColor> wanted = quadrantColours();
        for (int q = 0; q < 4; ++q)
            if (std::abs(means[q].red() - wanted[q].red()) > tolerance || std::abs(means[q].green() - wanted[q].green()) > tolerance
                || std::abs(means[q].blue() - wanted[q].blue()) > tolerance)
                return false;
        return true;
    }

    // Where the grey square is in an image of the pattern: the mean x of the grey pixels on the rows
    // around the middle, as a share of the width (0..1); -1 when none is seen. Pictures whose
    // positions differ show the square moving (coding noise alone also makes pictures differ).
    static double squarePosition(const QImage& image)
    {
        const int h = image.height();
        double sum = 0;
        int n = 0;
        for (int y = std::max(0, h / 2 - h / 40); y <= std::min(h - 1, h / 2 + h / 40); ++y)
            for (int x = 0; x < image.width(); ++x) {
                const QRgb px = image.pixel(x, y);
                const int low = std::min({qRed(px), qGreen(px), qBlue(px)}), high = std::max({qRed(px), qGreen(px), qBlue(px)});
                if (low > 96 && high < 160 && high - low < 30) {
                    sum += x;
                    ++n;
                }
            }
        return n ? sum / n / image.width() : -1;
    }

private:
    void xcb_aux_sync()
    {
        free(xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr));
    }
    void fill(QColor colour, int x, int y, int w, int h)
    {
        const uint32_t pixel = (uint32_t(colour.red()) << 16) | (uint32_t(colour.green()) << 8) | uint32_t(colour.blue());
        xcb_change_gc(m_connection, m_gc, XCB_GC_FOREGROUND, &pixel);
        const xcb_rectangle_t rect{int16_t(x), int16_t(y), uint16_t(w), uint16_t(h)};
        xcb_poly_fill_rectangle(m_connection, m_window, m_gc, 1, &rect);
    }
    void paint()
    {
        if (!isValid())
            return;
        const QList<QColor> colours = quadrantColours();
        fill(colours[0], 0, 0, m_width / 2, m_height / 2);
        fill(colours[1], m_width / 2, 0, m_width - m_width / 2, m_height / 2);
        fill(colours[2], 0, m_height / 2, m_width / 2, m_height - m_height / 2);
        fill(colours[3], m_width / 2, m_height / 2, m_width - m_width / 2, m_height - m_height / 2);
        const int side = std::max(8, m_height / 12);
        const int x = (m_step * side / 2) % std::max(1, m_width - side);
        fill(QColor(128, 128, 128), x, m_height / 2 - side / 2, side, side);
        xcb_aux_sync();
    }

    xcb_connection_t* m_connection = nullptr;
    xcb_window_t m_window = 0;
    xcb_gcontext_t m_gc = 0;
    int m_width;
    int m_height;
    int m_step = 0;
    int m_connectError = 0;
};
