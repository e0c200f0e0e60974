#pragma once

#include <gst/gst.h>

#include <memory>

namespace velmora::voice {

// What the other programs on this computer play, without this process's own sound. A share's
// system audio read from an output's monitor also carries the call we play (the others' voices),
// which they would then hear back as an echo; a tap leaves our playback out at the source.
//
// One back end per sound system: PipeWire (PipeWireAudioTap) links the other programs' playback
// streams to a capture stream of ours. Where the system offers none, there is no tap and the
// caller falls back to the output's monitor.
class SystemAudioTap {
public:
    virtual ~SystemAudioTap() = default;

    // A new source element (or bin) giving that sound as raw audio, which we hold a reference
    // to; it is silent while nothing else plays. Throws std::runtime_error naming a missing
    // element.
    virtual GstElement* makeSource() = 0;
    // Which back end this is, for logs ("PipeWire").
    virtual const char* name() const = 0;

    // The tap this system offers, or nullptr when it offers none (a plain PulseAudio desktop: no
    // PipeWire daemon to connect to, or one beside the PulseAudio daemon that plays the sound).
    // Does not wait for the sound server beyond connecting.
    static std::unique_ptr<SystemAudioTap> create();
};

} // namespace velmora::voice
