#pragma once

#include <QImage>
#include <QObject>
#include <QPointer>

#include <mutex>

namespace velmora::voice {

// The latest decoded picture of one remote video track. Written on a streaming thread, read on the
// GUI thread; frameChanged() is queued to the GUI thread once per picture that arrived (pictures
// that arrive faster than the GUI takes them replace each other). A view draws frame() when told.
//
// Where the scene graph draws with OpenGL, a view may instead hand over a renderer: GStreamer's own
// video item, which the producer feeds on the GPU (no conversion or copy on the processor). Only
// producers that can do so say rendererSupported(); while a renderer is set, pictures are counted
// here (noteFrame) but frame() stays empty.
class VideoFrameSource : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool hasFrame READ hasFrame NOTIFY frameChanged)
    Q_PROPERTY(QSize frameSize READ frameSize NOTIFY frameChanged)
public:
    using QObject::QObject;

    QImage frame() const
    {
        std::lock_guard lock(m_mutex);
        return m_frame;
    }
    bool hasFrame() const
    {
        std::lock_guard lock(m_mutex);
        return m_size.isValid();
    }
    QSize frameSize() const
    {
        std::lock_guard lock(m_mutex);
        return m_size;
    }
    quint64 frameCount() const
    {
        std::lock_guard lock(m_mutex);
        return m_count;
    }

    // Any thread.
    void push(QImage frame)
    {
        bool notify = false;
        {
            std::lock_guard lock(m_mutex);
            m_size = frame.size();
            m_frame = std::move(frame);
            ++m_count;
            notify = !std::exchange(m_notifyPending, true);
        }
        if (notify)
            notifyQueued();
    }
    // Any thread: a picture of `size` was drawn by the renderer.
    void noteFrame(QSize size)
    {
        bool notify = false;
        {
            std::lock_guard lock(m_mutex);
            m_size = size;
            m_frame = QImage();
            ++m_count;
            notify = !std::exchange(m_notifyPending, true);
        }
        if (notify)
            notifyQueued();
    }
    // Any thread: the track is gone; nothing may go on showing its last picture.
    void clear()
    {
        {
            std::lock_guard lock(m_mutex);
            m_frame = QImage();
            m_size = QSize();
        }
        QMetaObject::invokeMethod(this, [this] { Q_EMIT frameChanged(); }, Qt::QueuedConnection);
    }

    // GUI thread.
    bool rendererSupported() const { return m_rendererSupported; }
    void setRendererSupported(bool supported)
    {
        if (std::exchange(m_rendererSupported, supported) != supported)
            Q_EMIT rendererChanged();
    }
    QObject* renderer() const { return m_renderer; }
    void setRenderer(QObject* item)
    {
        if (m_renderer == item)
            return;
        m_renderer = item;
        Q_EMIT rendererChanged();
    }

Q_SIGNALS:
    void frameChanged();
    void rendererChanged();

private:
    void notifyQueued()
    {
        QMetaObject::invokeMethod(this, [this] {
            {
                std::lock_guard lock(m_mutex);
                m_notifyPending = false;
            }
            Q_EMIT frameChanged();
        }, Qt::QueuedConnection);
    }

    mutable std::mutex m_mutex;
    QImage m_frame;
    QSize m_size;
    quint64 m_count = 0;
    bool m_notifyPending = false;
    bool m_rendererSupported = false; // GUI thread
    QPointer<QObject> m_renderer;     // GUI thread
};

} // namespace velmora::voice
