#pragma once

#include "media/VideoFrames.h"

#include <QImage>
#include <QPointer>
#include <QQuickItem>
#include <QtQml/qqmlregistration.h>

namespace velmora::voice {

// Draws pictures in the scene: the latest picture of a VideoFrameSource (a received or previewed
// video), else a still `image` (a source's thumbnail). The picture keeps its aspect, centred, with
// the rest left empty. A new texture is made only when a new picture arrived.
//
// Where the scene graph draws with OpenGL and the source's producer can feed it, the video is
// drawn by GStreamer's own video item instead (a child of this one): the pictures stay on the GPU.
// If that fails, the source says so and this item goes back to drawing pictures itself.
class VideoFrameItem : public QQuickItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QObject* source READ source WRITE setSource NOTIFY sourceChanged)
    Q_PROPERTY(QImage image READ image WRITE setImage NOTIFY imageChanged)
    Q_PROPERTY(bool hasFrame READ hasFrame NOTIFY framesShownChanged)
    // Pictures taken from the source so far (tests and the waiting card read it).
    Q_PROPERTY(int framesShown READ framesShown NOTIFY framesShownChanged)
    // The rectangle the picture covers, in item coordinates.
    Q_PROPERTY(QRectF pictureRect READ pictureRect NOTIFY framesShownChanged)
    // Whether GStreamer's video item draws the source (else this item draws its pictures).
    Q_PROPERTY(bool drawnByGStreamer READ drawnByGStreamer NOTIFY framesShownChanged)

public:
    explicit VideoFrameItem(QQuickItem* parent = nullptr);
    ~VideoFrameItem() override;

    QObject* source() const { return m_source; }
    void setSource(QObject* source);
    QImage image() const { return m_image; }
    void setImage(const QImage& image);
    bool hasFrame() const { return m_pictureSize.isValid(); }
    int framesShown() const { return m_framesShown; }
    QRectF pictureRect() const;
    bool drawnByGStreamer() const;

Q_SIGNALS:
    void sourceChanged();
    void imageChanged();
    void framesShownChanged();

protected:
    QSGNode* updatePaintNode(QSGNode* old, UpdatePaintNodeData*) override;
    void geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) override;
    void itemChange(ItemChange change, const ItemChangeData& value) override;

private Q_SLOTS:
    void offerSceneItem();

private:
    void takeFrame();
    void show(const QImage& picture);
    // Makes or drops GStreamer's video item to match what the source and the window allow.
    void followRenderer();
    void dropSceneItem();

    QPointer<VideoFrameSource> m_source;
    QImage m_image;
    QImage m_current;
    QSize m_pictureSize;
    QQuickItem* m_sceneItem = nullptr; // GStreamer's video item, a child
    bool m_sceneItemFailed = false;
    bool m_textureStale = false;
    int m_framesShown = 0;
};

} // namespace velmora::voice
