#pragma once

#include "screen/ScreenCapture.h"

#include <QHash>
#include <QSocketNotifier>

#include <memory>

struct xcb_connection_t;

namespace velmora::voice {

// Screens and windows of an X display, for our own picker: each monitor RandR reports (the whole
// root window when it reports none) and each top-level window the window manager manages (the
// root's mapped children without one) but the desktop's own panels and background, with a small preview read from the server. The share
// pipeline captures the chosen one with ximagesrc; a shared window that is destroyed ends the
// share.
class X11ScreenCapture final : public ScreenCaptureBackend {
    Q_OBJECT

public:
    // Connects to `display` ("" for $DISPLAY).
    explicit X11ScreenCapture(const QString& display = {}, QObject* parent = nullptr);
    ~X11ScreenCapture() override;

    // Whether the display could be reached.
    bool isConnected() const;

    QString kind() const override { return QStringLiteral("x11"); }
    bool hasOwnPicker() const override { return false; }
    QList<ScreenSource> sources(quint64 excludeWindow) override;
    QFuture<CaptureTarget> select(const QString& sourceId, bool showCursor) override;
    void release() override;

    // The width previews are scaled to (the height keeps the aspect).
    static constexpr int kThumbnailWidth = 320;

private:
    struct Monitor {
        QString name;
        QRect area;
    };
    struct Window {
        quint32 id = 0;
        QRect area; // on the root window
        QString title;
        quint8 depth = 0;
    };

    QList<Monitor> monitors();
    QList<quint32> topLevelWindows();
    bool isShellWindow(quint32 window);
    bool describeWindow(quint32 window, Window& described);
    QString windowTitle(quint32 window);
    QImage grab(quint32 drawable, QRect area, quint8 depth);
    quint32 atom(const char* name);
    void readEvents();
    void stopWatching();

    xcb_connection_t* m_connection = nullptr;
    quint32 m_root = 0;
    quint8 m_rootDepth = 0;
    std::unique_ptr<QSocketNotifier> m_notifier;
    QHash<QByteArray, quint32> m_atoms;
    // The window being shared, watched for its destruction (0 when none).
    quint32 m_watched = 0;
};

} // namespace velmora::voice
