#pragma once

#include "media/Gst.h"

#include <QHash>
#include <QString>

#include <functional>
#include <mutex>

namespace velmora::voice {

// The remote audio of a room mixed into one sink: every received Opus stream is decoded on its own
// branch with a gain (0..2.0) and a mute, and all branches meet in one mixer that a silent live
// source keeps running, so the output is continuous even when nobody speaks.
class AudioPlayback {
public:
    struct Options {
        // A launch description of the sink; empty = "pulsesink". "appsink" hands the mixed audio
        // to `mixed` instead.
        QString sink;
        // When set, an echo probe of that name sits before the sink (for the capture's echo
        // cancellation).
        QString echoProbeName;
    };
    // Streaming thread: one block of mixed audio (48 kHz mono float) and the clock time of its
    // first sample in nanoseconds.
    using MixedTap = std::function<void(const float* samples, int count, qint64 clockTimeNs)>;

    // Throws std::runtime_error when an element is missing or the sink description is invalid.
    AudioPlayback(GstBin* pipeline, const Options& options, MixedTap mixed = {});
    ~AudioPlayback();
    AudioPlayback(const AudioPlayback&) = delete;
    AudioPlayback& operator=(const AudioPlayback&) = delete;

    // Streaming thread (a new receiving pad): links a decoding branch for Opus audio, or a
    // discarding one for anything else. Answers the branch id (0 when the pad could not be linked).
    quint64 linkPad(GstPad* pad);
    bool isAudioBranch(quint64 branch) const;

    // GUI thread: gain (clamped to 0..2.0) and mute of one branch.
    void setGain(quint64 branch, double gain);
    void setMuted(quint64 branch, bool muted);
    // GUI thread: takes a branch out of the running pipeline. The connection's pad that fed it is
    // moved onto a discarding sink while it is idle (it may keep receiving until the next
    // negotiation, and an unlinked pad would stop its thread with an error), the mixer's input is
    // released, and the branch's elements are stopped and dropped.
    void removeBranch(quint64 branch);
    int branchCount() const;

private:
    struct Branch {
        GstElement* volume = nullptr;
        bool audio = false;
        QList<GstElement*> elements;
        GstPad* mixerPad = nullptr; // a reference to the mixer's request pad
    };

    GstBin* m_pipeline;
    GstElement* m_mixer = nullptr;
    QList<GstElement*> m_elements;
    MixedTap m_mixedTap;
    mutable std::mutex m_mutex;
    QHash<quint64, Branch> m_branches; // guarded by m_mutex
    QList<GstElement*> m_branchElements; // guarded by m_mutex
    quint64 m_nextBranch = 1;            // guarded by m_mutex
};

} // namespace velmora::voice
