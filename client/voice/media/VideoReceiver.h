#pragma once

#include "media/Gst.h"

#include <QHash>
#include <QList>

#include <memory>
#include <mutex>

namespace velmora::voice {

class SceneVideoOutput;
class VideoFrameSource;

// The remote video of a room: every received video stream is depacketised and decoded on its own
// branch into an appsink whose pictures go to the VideoFrameSource the room assigns to the track.
// When a view hands that source a renderer in the scene, the decoded pictures go to it on the GPU
// instead (through a SceneVideoOutput on a tee after the decoder).
// Branch ids carry a high bit so that they never meet the audio mixer's ids.
class VideoReceiver {
public:
    static constexpr quint64 kVideoBranchBit = quint64(1) << 62;
    static bool isVideoBranch(quint64 branch) { return branch & kVideoBranchBit; }
    // Streaming thread: whether a receiving pad carries video (by its caps, else its transceiver).
    static bool isVideoPad(GstPad* pad);

    explicit VideoReceiver(GstBin* pipeline);
    ~VideoReceiver();
    VideoReceiver(const VideoReceiver&) = delete;
    VideoReceiver& operator=(const VideoReceiver&) = delete;

    // Streaming thread: links a decoding branch to a new video pad; 0 when it could not.
    quint64 linkPad(GstPad* pad);
    // GUI thread: where the branch's pictures go (nullptr: decoded and dropped). Set to nullptr
    // before the source is destroyed. The branch follows the renderer the source is given.
    void setTarget(quint64 branch, VideoFrameSource* target);
    // GUI thread: a media error raised inside a scene branch ends that branch and tells its source
    // that it cannot be given a renderer (its views go back to pictures converted here); false
    // when the path is not in one.
    bool dropFailedScene(const QString& elementPath);
    // GUI thread: asks the sender for a key frame (a picture decodable on its own) through the
    // connection, as a receiver does when it cannot start decoding.
    void requestKeyFrame(quint64 branch);
    // GUI thread: takes the branch out of the running pipeline (the connection's pad is moved
    // onto a discarding sink, as for audio).
    void removeBranch(quint64 branch);
    int branchCount() const;

private:
    struct Branch {
        QList<GstElement*> elements;
        VideoFrameSource* target = nullptr;
        std::shared_ptr<SceneVideoOutput> scene; // used on the GUI thread only
    };
    static GstFlowReturn onSample(GstElement* sink, gpointer data);

    GstBin* m_pipeline;
    mutable std::mutex m_mutex;
    QHash<quint64, Branch> m_branches; // guarded by m_mutex
    quint64 m_next = 1;                 // guarded by m_mutex
};

} // namespace velmora::voice
