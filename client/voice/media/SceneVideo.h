#pragma once

#include "media/Gst.h"

#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QString>

#include <atomic>
#include <memory>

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
    // `maxRate` > 0 limits the pictures drawn a second (the others are dropped before the upload).
    SceneVideoBranch(GstBin* pipeline, GstElement* tee, QObject* item, VideoFrameSource* frames, int maxRate = 0);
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

// The pictures of one tee as a VideoFrameSource's renderer may draw them: follows the source's
// renderer, making or ending the scene branch, and while the scene draws, the pictures' other side
// (converted for the appsink, guarded here) takes nothing. A scene branch that cannot start, or that
// fails later, tells the source it cannot be given a renderer; its views then draw the pictures.
// GUI thread, except the guard probe.
class SceneVideoOutput {
public:
    SceneVideoOutput(GstBin* pipeline, GstElement* tee, int maxRate = 0);
    ~SceneVideoOutput();
    SceneVideoOutput(const SceneVideoOutput&) = delete;
    SceneVideoOutput& operator=(const SceneVideoOutput&) = delete;

    // Any thread: drops the pictures entering `pad` while the scene draws them.
    void guard(GstPad* pad);
    // Follows `frames` (nullptr: none; what was drawn in the scene ends).
    void follow(VideoFrameSource* frames);
    // A media error from `elementPath`: when it lies in the scene branch, that branch ends and the
    // source is told it cannot be given a renderer. False when the path is not in it.
    bool dropFailedScene(const QString& elementPath);

private:
    void apply();
    void endScene();

    GstBin* m_pipeline;
    GstElement* m_tee;
    int m_maxRate;
    std::shared_ptr<std::atomic<bool>> m_sceneDraws = std::make_shared<std::atomic<bool>>(false);
    std::unique_ptr<SceneVideoBranch> m_scene;
    QPointer<VideoFrameSource> m_frames;
    QMetaObject::Connection m_hook;
};

} // namespace velmora::voice
