#pragma once

#include <QImage>
#include <QObject>

#include <mutex>

namespace velmora::voice {

// The latest decoded picture of one remote video track. Written on a streaming thread, read on the
// GUI thread; frameChanged() is queued to the GUI thread once per picture that arrived (pictures
// that arrive faster than the GUI takes them replace each other). A view draws frame() when told.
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
        return !m_frame.isNull();
    }
    QSize frameSize() const
    {
        std::lock_guard lock(m_mutex);
        return m_frame.size();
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
            m_frame = std::move(frame);
            ++m_count;
            notify = !std::exchange(m_notifyPending, true);
        }
        if (notify)
            QMetaObject::invokeMethod(this, [this] {
                {
                    std::lock_guard lock(m_mutex);
                    m_notifyPending = false;
                }
                Q_EMIT frameChanged();
            }, Qt::QueuedConnection);
    }
    // Any thread: the track is gone; nothing may go on showing its last picture.
    void clear()
    {
        {
            std::lock_guard lock(m_mutex);
            m_frame = QImage();
        }
        QMetaObject::invokeMethod(this, [this] { Q_EMIT frameChanged(); }, Qt::QueuedConnection);
    }

Q_SIGNALS:
    void frameChanged();

private:
    mutable std::mutex m_mutex;
    QImage m_frame;
    quint64 m_count = 0;
    bool m_notifyPending = false;
};

} // namespace velmora::voice
