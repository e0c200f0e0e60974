#pragma once

#include "media/Gst.h"
#include "screen/ScreenCapture.h"
#include "screen/ScreenSharePresets.h"

#include <QList>
#include <QString>

#include <functional>
#include <memory>

namespace velmora::voice {

class SceneVideoOutput;
class VideoFrameSource;

// The video branch of a share inside a room's pipeline: the captured surface (ximagesrc for an X11
// window or screen, pipewiresrc for a desktop portal stream) → raw video scaled to fit the preset
// (never enlarged, aspect kept) at the preset's frame rate → a short leaky queue → VP8 or H.264 in
// real time with the preset's bit-rate cap → RTP, and beside the encoder a small preview for the
// sharer. Only the source can be replaced (tests and benchmarks feed a test pattern through the
// real chain).
class ScreenShareCapture {
public:
    struct Options {
        CaptureTarget target;
        ScreenSharePreset preset;
        VideoCodec codec = VideoCodec::Vp8;
        QString contentHint;    // "text", "detail" or "motion"; empty = the preset's rule
        QString sourceOverride; // launch description replacing the capture source
        // Where the sharer's own preview goes (a small copy of what is sent, at most 960 × 540, or
        // what is sent drawn by the renderer the source is given); nullptr: no preview. Must
        // outlive the capture.
        VideoFrameSource* preview = nullptr;
    };
    // Streaming thread: the capture ended by itself (end of stream, e.g. the shared window was
    // closed or the desktop ended the stream).
    using EndedCallback = std::function<void()>;

    // Builds the branch inside `pipeline` (not linked, not started). Throws std::runtime_error with
    // a readable text when the target cannot be captured or an element is missing.
    ScreenShareCapture(GstBin* pipeline, const Options& options, EndedCallback ended = {});
    ~ScreenShareCapture();
    ScreenShareCapture(const ScreenShareCapture&) = delete;
    ScreenShareCapture& operator=(const ScreenShareCapture&) = delete;

    // Links the RTP output to `sinkPad` and starts the branch with its parent.
    bool linkTo(GstPad* sinkPad);
    // True when a pipeline message from that element path comes from this branch.
    bool ownsPath(const QString& elementPath) const;
    // GUI thread: a media error in the preview drawn in the scene ends that drawing (the preview
    // goes back to pictures); false when the path is not in it.
    bool dropFailedScene(const QString& elementPath);
    const QString& name() const { return m_name; }
    // The size sent (the preset's box fitted to the source's aspect), when the source size was known.
    QSize sentSize() const { return m_sentSize; }

    // The source part of the launch description for a target ("ximagesrc …", "pipewiresrc …").
    // The PipeWire remote is duplicated: the element closes what it is given.
    static QString sourceDescription(const CaptureTarget& target, QString* error);
    // The codec's name as the service states it in a track's announcement ("vp8", "h264").
    static QString codecName(VideoCodec codec);
    // The largest size inside `box` with the aspect of `source`, both even (what the encoder needs);
    // `box` when the source size is unknown; the source size when it already fits.
    static QSize fitInto(const QSize& source, const QSize& box);

private:
    // Adds the preview branch after `split` to the pipeline and to `chain` (what the capture owns).
    void addPreview(QList<GstElement*>& chain, GstElement* split, VideoFrameSource* target);

    GstBin* m_pipeline;
    QString m_name;
    QList<GstElement*> m_elements;
    GstElement* m_output = nullptr;
    QSize m_sentSize;
    std::unique_ptr<SceneVideoOutput> m_previewScene;

public:
    struct EndedHook;

private:
    EndedHook* m_endedHook = nullptr;
    GstPad* m_probePad = nullptr;
    gulong m_probe = 0;
};

} // namespace velmora::voice
