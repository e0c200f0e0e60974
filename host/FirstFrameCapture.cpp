#include "FirstFrameCapture.h"

#include <QCoreApplication>
#include <QDir>
#include <QDateTime>
#include <QFileInfo>
#include <QImage>
#include <QLoggingCategory>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTimer>

#include <cstdio>

Q_LOGGING_CATEGORY(lcCapture, "velmora.host.capture")

namespace velmora::host {

FirstFrameCapture::FirstFrameCapture(QQuickWindow* window, QString path)
    : QObject(window)
    , m_window(window)
    , m_path(std::move(path))
{
    // frameSwapped fires on the render thread when the threaded loop is used: hop to ours.
    connect(m_window, &QQuickWindow::frameSwapped, this, [this] {
        QMetaObject::invokeMethod(this, &FirstFrameCapture::capture, Qt::QueuedConnection);
    }, Qt::DirectConnection);
}

bool FirstFrameCapture::rootIsComplete() const
{
    // The client root says when its stage shows real content (the start-up steps ran and, when
    // signed in, the page finished loading). A root without that property is complete at once.
    const QQuickItem* root = m_window->contentItem()->childItems().value(0);
    if (!root)
        return false;
    const QVariant ready = root->property("ready");
    return !ready.isValid() || ready.toBool();
}

void FirstFrameCapture::capture()
{
    if (m_done)
        return;
    if (!rootIsComplete()) {
        m_window->update(); // ask for another frame; we look again when it is shown
        return;
    }
    m_done = true;
    const QImage frame = m_window->grabWindow();
    QDir().mkpath(QFileInfo(m_path).absolutePath());
    const bool saved = !frame.isNull() && frame.save(m_path, "PNG");
    if (!saved)
        qCCritical(lcCapture) << "could not save the first frame to" << m_path;
    // The start-up benchmark reads this wall-clock instant and subtracts the moment it started us.
    std::printf("first-frame-epoch-ms %lld\n", static_cast<long long>(QDateTime::currentMSecsSinceEpoch()));
    std::fflush(stdout);
    QCoreApplication::exit(saved ? 0 : 1);
}

} // namespace velmora::host
