#pragma once

#include "media/SystemAudioTap.h"

#include <QByteArray>

#include <memory>

struct pw_thread_loop;
struct pw_context;

namespace velmora::voice {

// The PipeWire tap: a capture stream of ours (never connected by the session manager) fed only by
// the playback streams of other processes, handed to GStreamer through an appsrc. A watcher on its
// own PipeWire thread follows the graph: every node of class "Stream/Output/Audio" whose process
// is not ours gets its output ports linked to our stream's input ports (PipeWire mixes several
// links into one port); streams that start later are linked as they appear, those that end drop
// out by themselves. The stream and the links belong to the watcher's connection and end with it.
//
// A stream's process: the node's own application.process.id when it has one (pipewire-pulse sets
// it for each PulseAudio client, ours included, whose playback all comes through one PipeWire
// client), else the pid of the PipeWire client that made it. The playback half of a loopback or
// filter (a node in a node.link-group: a virtual sink playing on into the output, as echo
// cancellers and equalisers do) is left out too: it carries what was played into that sink, our
// call included, and the programs behind it are linked on their own.
//
// Failures are logged. A link refused, or ports that never appear, leave the capture silent; the
// daemon going away, or our stream failing, is also an element error of the source (a room then
// drops the share's audio and keeps its picture). The GUI thread only takes the loop's lock to
// start and to end.
class PipeWireAudioTap final : public SystemAudioTap {
public:
    // Connects to the session's PipeWire daemon; nullptr (logged) when there is none.
    static std::unique_ptr<PipeWireAudioTap> connect();
    ~PipeWireAudioTap() override;
    PipeWireAudioTap(const PipeWireAudioTap&) = delete;
    PipeWireAudioTap& operator=(const PipeWireAudioTap&) = delete;

    // The source of our capture stream (48 kHz stereo float; nothing while nothing else plays).
    // One per tap.
    GstElement* makeSource() override;
    const char* name() const override { return "PipeWire"; }
    // The name of our capture node ("velmora-system-audio-<pid>-<n>").
    const QByteArray& nodeName() const { return m_nodeName; }

    // Which of our two input channels an output channel of a playback stream is mixed into: its
    // own side for the left and right speakers (front, rear, side, top), none for the subwoofer
    // and for ports without a channel (control); positionless channels AUX0, AUX1, ... alternate
    // left and right; mono, the centre and any other channel ("UNK") go to both, so what plays
    // is heard even where its position is not known.
    enum Side { None = 0, Left = 1, Right = 2, Both = Left | Right };
    static Side sideOf(const QByteArray& channel);

    struct Graph; // the watcher's state, touched only on its thread

private:
    PipeWireAudioTap() = default;

    pw_thread_loop* m_loop = nullptr;
    pw_context* m_context = nullptr;
    std::unique_ptr<Graph> m_graph;
    QByteArray m_nodeName;
};

} // namespace velmora::voice
