#pragma once

#include "media/Gst.h"
#include "media/SystemAudioTap.h"

#include <QList>
#include <QString>

#include <memory>

namespace velmora::voice {

struct AudioDevice;

// The system-audio branch of a share inside a room's pipeline: what the computer plays → 48 kHz
// stereo → a short leaky queue → Opus for music (no DTX) → RTP. What the computer plays comes from
// a tap that leaves out our own playback (PipeWire) where the system has one, else from the
// monitor source of an output (pulsesrc), which also carries the call we play. The source can be
// replaced (tests feed a test tone through the real chain).
class SystemAudioCapture {
public:
    struct Options {
        QString device;                      // the pulse source to read (an output's monitor)
        QString sourceOverride;              // launch description replacing the source element
        std::shared_ptr<SystemAudioTap> tap; // read instead of `device` when set; kept while capturing
    };

    // Builds the branch inside `pipeline` (not linked, not started). Throws std::runtime_error with
    // a readable text when the source description is invalid or an element is missing.
    SystemAudioCapture(GstBin* pipeline, const Options& options);
    ~SystemAudioCapture();
    SystemAudioCapture(const SystemAudioCapture&) = delete;
    SystemAudioCapture& operator=(const SystemAudioCapture&) = delete;

    // Links the RTP output to `sinkPad` and starts the branch with its parent.
    bool linkTo(GstPad* sinkPad);
    bool ownsPath(const QString& elementPath) const;
    const QString& name() const { return m_name; }

    // The monitor source of the default output among the listed devices: the source monitoring
    // the default output (else the first output), else the first monitor listed; when the list
    // has outputs but no monitor sources (PipeWire lists only the outputs), "<output>.monitor",
    // the name its pulse server gives that monitor. Empty when there is nothing to read.
    static QString monitorOf(const QList<AudioDevice>& devices);
    // The same for the devices the system lists now; empty without a sound server.
    static QString defaultOutputMonitor();

private:
    GstBin* m_pipeline;
    std::shared_ptr<SystemAudioTap> m_tap;
    QString m_name;
    QList<GstElement*> m_elements;
    GstElement* m_output = nullptr;
};

} // namespace velmora::voice
