#pragma once

#include <QFuture>
#include <QImage>
#include <QList>
#include <QObject>
#include <QRect>
#include <QSize>
#include <QString>

#include <memory>
#include <stdexcept>

#include <unistd.h>

namespace velmora::voice {

// A file descriptor shared by copies and closed when the last copy goes (the PipeWire remote the
// desktop hands us). Dup it before giving it to something that closes it itself.
class SharedFd {
public:
    SharedFd() = default;
    explicit SharedFd(int fd)
        : m_fd(fd < 0 ? nullptr : std::shared_ptr<int>(new int(fd), [](int* p) { ::close(*p); delete p; }))
    {
    }
    bool isValid() const { return m_fd != nullptr; }
    int get() const { return m_fd ? *m_fd : -1; }

private:
    std::shared_ptr<int> m_fd;
};

// Something the user may share: a whole screen or one window, as our own picker lists it.
struct ScreenSource {
    enum class Kind { Screen, Window };
    QString id; // handed back to ScreenCaptureBackend::select()
    Kind kind = Kind::Screen;
    QString title; // the window's title, or the screen's name
    QImage thumbnail; // a small preview; null when none could be taken
};

// What a share captures once the user chose it. The share pipeline builds its video source from
// this: ximagesrc for the X11 kinds, pipewiresrc for a PipeWire stream.
struct CaptureTarget {
    enum class Kind { None, X11Screen, X11Window, PipeWire };
    Kind kind = Kind::None;
    quint64 windowId = 0; // X11Window: the window's XID
    QRect area; // X11Screen: the screen's rectangle on the root window
    SharedFd pipewireFd; // PipeWire: the remote to connect to
    quint32 nodeId = 0; // PipeWire: the stream's node on that remote
    QSize size; // the source's size when known
    bool showCursor = true;
};

// Choosing failed (no permission, the desktop refused, the source is gone); what() is the reason
// for the log. A user's cancellation is not an error: select()'s future is cancelled instead.
class ScreenCaptureError : public std::runtime_error {
public:
    // `refused`: the desktop or the user denied access (no capture permission) rather than
    // something going wrong; a share treats it like a cancellation and shows nothing.
    explicit ScreenCaptureError(const std::string& what, bool refused = false) : std::runtime_error(what), m_refused(refused) {}
    bool refused() const { return m_refused; }

private:
    bool m_refused;
};

// Chooses what a share captures. The desktop portal shows the desktop's own picker; on X11
// without the portal our picker lists sources().
class ScreenCaptureBackend : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;
    ~ScreenCaptureBackend() override = default;

    // "portal" or "x11".
    virtual QString kind() const = 0;
    // True when the desktop shows the picker itself: sources() is empty and select() ignores the id.
    virtual bool hasOwnPicker() const = 0;
    // Screens and windows that can be shared, leaving out the given window (our own).
    virtual QList<ScreenSource> sources(quint64 excludeWindow) = 0;
    // Resolves with the target; the future is cancelled when the user cancelled; it fails with
    // ScreenCaptureError otherwise.
    virtual QFuture<CaptureTarget> select(const QString& sourceId, bool showCursor) = 0;
    // Ends the capture session that select() opened (the portal's session). Nothing when none.
    virtual void release() = 0;

Q_SIGNALS:
    // The desktop ended the capture on its own (the portal closed the session, the shared window
    // went away). The share must end; nothing may go on showing the last frame as live.
    void ended(const QString& reason);
};

// The back end for this desktop, chosen at run time: the portal when the session bus offers
// ScreenCast, else X11 when there is an X display; nullptr with the reason when neither.
std::unique_ptr<ScreenCaptureBackend> createScreenCaptureBackend(QString* unsupportedReason = nullptr);

} // namespace velmora::voice

Q_DECLARE_METATYPE(velmora::voice::CaptureTarget)
