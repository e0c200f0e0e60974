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

public:
    explicit VideoFrameItem(QQuickItem* parent = nullptr);

    QObject* source() const { return m_source; }
    void setSource(QObject* source);
    QImage image() const { return m_image; }
    void setImage(const QImage& image);
    bool hasFrame() const { return !m_current.isNull(); }
    int framesShown() const { return m_framesShown; }
    QRectF pictureRect() const;

Q_SIGNALS:
    void sourceChanged();
    void imageChanged();
    void framesShownChanged();

protected:
    QSGNode* updatePaintNode(QSGNode* old, UpdatePaintNodeData*) override;
    void geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) override;

private:
    void takeFrame();
    void show(const QImage& picture);

    QPointer<VideoFrameSource> m_source;
    QImage m_image;
    QImage m_current;
    bool m_textureStale = false;
    int m_framesShown = 0;
};

} // namespace velmora::voice
