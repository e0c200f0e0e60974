#pragma once

#include "media/Gst.h"

#include <QList>
#include <QString>

#include <functional>
#include <memory>

namespace velmora::voice {

class NoiseSuppressor;

// The microphone branch of a room's pipeline: capture source → 48 kHz mono → echo cancellation
// (when the platform element exists) → 10 ms chunks → RNNoise through the frame processor, run on
// the streaming thread from a pad probe → mute → a short leaky queue → Opus (DTX) → RTP. Only the source element can be
// replaced (tests feed a test tone or a WAV file through the real chain).
class AudioCapture {
public:
    struct Options {
        QString deviceId;       // pulsesrc device; empty = default
        QString sourceOverride; // launch description replacing the source element
        bool echoCancellation = true;
        QString echoProbeName;  // the playback's echo probe; echo cancellation needs it
        bool noiseSuppression = true;
        bool dtx = true;
        bool muted = false;
    };
    // Called on the streaming thread with each raw 10 ms chunk (48 kHz mono float, before noise
    // suppression) and the clock time of its first sample in nanoseconds.
    using Tap = std::function<void(const float* samples, int count, qint64 clockTimeNs)>;

    // Builds the branch inside `pipeline` (not linked, not started). Throws std::runtime_error with a
    // readable text when the source description is invalid or an element is missing.
    AudioCapture(GstBin* pipeline, const Options& options, Tap tap = {});
    ~AudioCapture();
    AudioCapture(const AudioCapture&) = delete;
    AudioCapture& operator=(const AudioCapture&) = delete;

    // Links the RTP output to `sinkPad` and starts the branch with its parent.
    bool linkTo(GstPad* sinkPad);
    // Every element of the branch is named "<name>-…" (a source description becomes the bin
    // "<name>-source"), so a pipeline message can be traced back to this branch by its path.
    const QString& name() const { return m_name; }
    bool ownsPath(const QString& elementPath) const;
    // Muting stops the audio: the encoder gets silence, which DTX sends as almost nothing.
    void setMuted(bool muted);
    bool isMuted() const { return m_muted; }
    void setNoiseSuppressionEnabled(bool enabled);
    bool isNoiseSuppressionActive() const;
    bool hasEchoCancellation() const { return m_echoCancellation; }

private:
    static GstPadProbeReturn onBuffer(GstPad* pad, GstPadProbeInfo* info, gpointer data);

    GstBin* m_pipeline;
    QString m_name;
    QList<GstElement*> m_elements; // added to the pipeline, in link order
    GstElement* m_mute = nullptr;
    GstElement* m_output = nullptr; // last element, linked to the connection
    gulong m_probe = 0;
    GstPad* m_probePad = nullptr;
    Tap m_tap;
    std::unique_ptr<NoiseSuppressor> m_suppressor;
    std::vector<float> m_scratch; // streaming thread only
    bool m_muted = false;
    bool m_echoCancellation = false;
};

} // namespace velmora::voice
