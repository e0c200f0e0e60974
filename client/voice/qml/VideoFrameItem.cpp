/*
 * A Quick item that shows either a still image or the latest picture of a VideoFrameSource as a
 * scene-graph image node, or hands drawing to a GStreamer video item made as its child. setSource
 * wires frameChanged to takeFrame and rendererChanged to followRenderer. followRenderer decides
 * whether the child item is wanted, creates it once from inline QML and offers it to the source
 * once it reports itemInitialized. takeFrame either only counts pictures, when GStreamer draws, or
 * copies the picture through show. updatePaintNode uploads a texture only when show has marked it
 * stale.
 */
#include "VideoFrameItem.h"

#include "media/Gst.h"

#include <QLoggingCategory>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQmlProperty>
#include <QQuickWindow>
#include <QSGImageNode>
#include <QSGRendererInterface>

namespace velmora::voice {

Q_LOGGING_CATEGORY(lcVideoItem, "velmora.voice.videoitem")

VideoFrameItem::VideoFrameItem(QQuickItem* parent) : QQuickItem(parent)
{
    setFlag(ItemHasContents);
}

VideoFrameItem::~VideoFrameItem()
{
    // The renderer is cleared only while it is still this item's child, so another view's renderer
    // is left alone.
    if (m_source && m_sceneItem && m_source->renderer() == m_sceneItem)
        m_source->setRenderer(nullptr);
}

void VideoFrameItem::setSource(QObject* source)
{
    // Any object that is not a VideoFrameSource is treated as no source.
    auto* frames = qobject_cast<VideoFrameSource*>(source);
    if (frames == m_source)
        return;
    if (m_source) {
        disconnect(m_source, nullptr, this, nullptr);
        if (m_sceneItem && m_source->renderer() == m_sceneItem)
            m_source->setRenderer(nullptr);
    }
    m_source = frames;
    if (m_source) {
        connect(m_source, &VideoFrameSource::frameChanged, this, &VideoFrameItem::takeFrame);
        connect(m_source, &VideoFrameSource::rendererChanged, this, &VideoFrameItem::followRenderer);
    }
    Q_EMIT sourceChanged();
    // followRenderer runs before takeFrame so takeFrame already knows whether GStreamer draws.
    followRenderer();
    takeFrame();
}

bool VideoFrameItem::drawnByGStreamer() const
{
    return m_source && m_sceneItem && m_source->renderer() == m_sceneItem;
}

void VideoFrameItem::itemChange(ItemChange change, const ItemChangeData& value)
{
    QQuickItem::itemChange(change, value);
    if (change == ItemSceneChange)
        followRenderer();
}

void VideoFrameItem::followRenderer()
{
    // A producer supports a renderer only where GStreamer's OpenGL elements exist.
    const bool wanted = m_source && m_source->rendererSupported() && window() && !m_sceneItemFailed
                        && window()->rendererInterface()->graphicsApi() == QSGRendererInterface::OpenGL;
    if (!wanted) {
        const bool was = drawnByGStreamer();
        dropSceneItem();
        // If GStreamer had been drawing, the current picture is taken again so this item resumes
        // drawing at once.
        if (was)
            takeFrame();
        return;
    }
    if (!m_sceneItem) {
        QQmlEngine* engine = qmlEngine(this);
        if (!engine)
            return;
        // The item's QML type is registered by GStreamer's Qt plugin when its sink is first made.
        static const bool registered = gst::makeElement("qml6glsink") != nullptr;
        QQmlComponent component(engine);
        if (registered)
            component.setData("import org.freedesktop.gstreamer.Qt6GLVideoItem 1.0\nGstGLQt6VideoItem {}", QUrl());
        m_sceneItem = registered ? qobject_cast<QQuickItem*>(component.create()) : nullptr;
        if (!m_sceneItem) {
            qCWarning(lcVideoItem) << "GStreamer's video item is not available; video is drawn from pictures:" << component.errorString();
            m_sceneItemFailed = true;
            return;
        }
        m_sceneItem->setObjectName(QStringLiteral("videoFrameSceneItem"));
        // The QObject parent gives ownership; the parent item places it in this item's visual
        // tree, and geometryChange keeps its size in step.
        m_sceneItem->setParent(this);
        m_sceneItem->setParentItem(this);
        m_sceneItem->setSize(size());
        // It can be given to a sink once it has the scene's OpenGL context.
        QQmlProperty(m_sceneItem, QStringLiteral("itemInitialized")).connectNotifySignal(this, SLOT(offerSceneItem()));
    }
    offerSceneItem();
}

void VideoFrameItem::offerSceneItem()
{
    // This is called both directly and from the itemInitialized notify signal; until that property
    // is true the item is not offered.
    if (!m_source || !m_sceneItem || !m_sceneItem->property("itemInitialized").toBool())
        return;
    m_source->setRenderer(m_sceneItem);
    update();
    Q_EMIT framesShownChanged();
}

void VideoFrameItem::dropSceneItem()
{
    if (!m_sceneItem)
        return;
    if (m_source && m_source->renderer() == m_sceneItem)
        m_source->setRenderer(nullptr);
    delete std::exchange(m_sceneItem, nullptr);
    Q_EMIT framesShownChanged();
}

void VideoFrameItem::setImage(const QImage& image)
{
    // An equal cache key means the same image data, so nothing changes and no signal is sent.
    if (image.cacheKey() == m_image.cacheKey())
        return;
    m_image = image;
    Q_EMIT imageChanged();
    // The still image is shown only while there is no source.
    if (!m_source)
        show(m_image);
}

void VideoFrameItem::takeFrame()
{
    if (!m_source) {
        show(m_image);
        return;
    }
    if (drawnByGStreamer()) {
        // GStreamer's item draws it; only its size and count are followed here.
        if (m_source->hasFrame())
            ++m_framesShown;
        // Clearing the current picture makes updatePaintNode drop its node, so only GStreamer's
        // item draws.
        m_current = QImage();
        m_pictureSize = m_source->frameSize();
        update();
        Q_EMIT framesShownChanged();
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
    m_pictureSize = picture.size();
    m_textureStale = true;
    update();
    // With a source, the frame count may have risen even if the picture is unchanged, so the
    // signal is always sent.
    if (changed || m_source)
        Q_EMIT framesShownChanged();
}

QRectF VideoFrameItem::pictureRect() const
{
    if (!m_pictureSize.isValid() || width() <= 0 || height() <= 0)
        return {};
    // Example: a 1920x1080 picture in a 400x400 item fits as 400x225, giving the rectangle (0,
    // 87.5, 400, 225).
    const QSizeF fitted = QSizeF(m_pictureSize).scaled(size(), Qt::KeepAspectRatio);
    return {(width() - fitted.width()) / 2, (height() - fitted.height()) / 2, fitted.width(), fitted.height()};
}

void VideoFrameItem::geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry)
{
    QQuickItem::geometryChange(newGeometry, oldGeometry);
    if (newGeometry.size() != oldGeometry.size()) {
        if (m_sceneItem)
            m_sceneItem->setSize(newGeometry.size());
        update();
    }
}

QSGNode* VideoFrameItem::updatePaintNode(QSGNode* old, UpdatePaintNodeData*)
{
    auto* node = static_cast<QSGImageNode*>(old);
    const QRectF target = pictureRect();
    // Returning null after deleting the old node removes the picture from the scene.
    if (m_current.isNull() || target.isEmpty() || !window()) {
        delete node;
        return nullptr;
    }
    if (!node) {
        node = window()->createImageNode();
        // The node takes ownership of the textures it is given, so this code never deletes them
        // itself.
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
