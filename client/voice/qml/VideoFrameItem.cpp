#include "VideoFrameItem.h"

#include <QQuickWindow>
#include <QSGImageNode>

namespace velmora::voice {

VideoFrameItem::VideoFrameItem(QQuickItem* parent) : QQuickItem(parent)
{
    setFlag(ItemHasContents);
}

void VideoFrameItem::setSource(QObject* source)
{
    auto* frames = qobject_cast<VideoFrameSource*>(source);
    if (frames == m_source)
        return;
    if (m_source)
        disconnect(m_source, nullptr, this, nullptr);
    m_source = frames;
    if (m_source)
        connect(m_source, &VideoFrameSource::frameChanged, this, &VideoFrameItem::takeFrame);
    Q_EMIT sourceChanged();
    takeFrame();
}

void VideoFrameItem::setImage(const QImage& image)
{
    if (image.cacheKey() == m_image.cacheKey())
        return;
    m_image = image;
    Q_EMIT imageChanged();
    if (!m_source)
        show(m_image);
}

void VideoFrameItem::takeFrame()
{
    if (!m_source) {
        show(m_image);
        return;
    }
    const QImage frame = m_source->frame();
    if (!frame.isNull())
        ++m_framesShown;
    show(frame);
}

void VideoFrameItem::show(const QImage& picture)
{
    const bool changed = picture.cacheKey() != m_current.cacheKey() || picture.isNull() != m_current.isNull();
    m_current = picture;
    m_textureStale = true;
    update();
    if (changed || m_source)
        Q_EMIT framesShownChanged();
}

QRectF VideoFrameItem::pictureRect() const
{
    if (m_current.isNull() || width() <= 0 || height() <= 0)
        return {};
    const QSizeF fitted = QSizeF(m_current.size()).scaled(size(), Qt::KeepAspectRatio);
    return {(width() - fitted.width()) / 2, (height() - fitted.height()) / 2, fitted.width(), fitted.height()};
}

void VideoFrameItem::geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry)
{
    QQuickItem::geometryChange(newGeometry, oldGeometry);
    if (newGeometry.size() != oldGeometry.size())
        update();
}

QSGNode* VideoFrameItem::updatePaintNode(QSGNode* old, UpdatePaintNodeData*)
{
    auto* node = static_cast<QSGImageNode*>(old);
    const QRectF target = pictureRect();
    if (m_current.isNull() || target.isEmpty() || !window()) {
        delete node;
        return nullptr;
    }
    if (!node) {
        node = window()->createImageNode();
        node->setOwnsTexture(true);
        node->setFiltering(QSGTexture::Linear);
        m_textureStale = true;
    }
    if (m_textureStale) {
        node->setTexture(window()->createTextureFromImage(m_current));
        m_textureStale = false;
    }
    node->setRect(target);
    node->setSourceRect(QRectF(QPointF(0, 0), node->texture()->textureSize()));
    return node;
}

} // namespace velmora::voice
