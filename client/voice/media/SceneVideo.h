#pragma once

#include "media/Gst.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

namespace velmora::voice {

class VideoFrameSource;

// A branch from a tee of decoded pictures into GStreamer's own video item in the Qt Quick scene
// (qml6glsink): the pictures are uploaded as they are and converted to RGBA on the GPU, in
// GStreamer's OpenGL context shared with the scene's. Each picture drawn is counted on `frames`.
// Only where the scene graph draws with OpenGL; `available()` says whether the elements exist.
class SceneVideoBranch {
public:
    static bool available();

    // Builds and starts the branch and links it to a new pad of `tee`. The item must have its
    // OpenGL context (its itemInitialized property set). std::runtime_error with a readable text
    // when an element is missing or the sink cannot start; nothing is left in the pipeline then.
    SceneVideoBranch(GstBin* pipeline, GstElement* tee, QObject* item, VideoFrameSource* frames);
    // Unlinks from the tee between two pictures and takes the elements out.
    ~SceneVideoBranch();
    SceneVideoBranch(const SceneVideoBranch&) = delete;
    SceneVideoBranch& operator=(const SceneVideoBranch&) = delete;

    QObject* item() const { return m_item; }
    bool ownsPath(const QString& elementPath) const;

private:
    GstBin* m_pipeline;
    GstElement* m_tee;
    GstPad* m_teePad = nullptr;
    QPointer<QObject> m_item;
    QString m_name;
    QList<GstElement*> m_elements;
};

} // namespace velmora::voice
