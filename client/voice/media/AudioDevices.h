#pragma once

#include "media/Gst.h"

#include <QList>
#include <QObject>
#include <QString>

namespace velmora::voice {

// One capture or playback device as the system lists it.
struct AudioDevice {
    QString id;    // what the capture/playback element takes as its device (pulse: the sink/source name)
    QString label; // human-readable name; may be empty
    bool isInput = true;
    bool isDefault = false;
    // An input that records what an output plays (its "monitor"), and that output's id when the
    // system states it.
    bool isMonitor = false;
    QString monitorOf;

    bool operator==(const AudioDevice&) const = default;
};

// The system's audio inputs and outputs, in system order, with change notification. Without a
// sound server (CI) the lists are empty and nothing fails. Device changes arrive on a GStreamer
// thread and are handed to the GUI thread; devicesChanged() then carries the new lists.
class AudioDevices : public QObject {
    Q_OBJECT
public:
    explicit AudioDevices(QObject* parent = nullptr);
    ~AudioDevices() override;

    // Starts watching; false (and empty lists) when no device provider could start.
    bool start();
    QList<AudioDevice> inputs() const { return m_inputs; }
    QList<AudioDevice> outputs() const { return m_outputs; }
    // Reads the lists again now.
    void refresh();

Q_SIGNALS:
    void devicesChanged();

private:
    gst::ObjectPtr<GstDeviceMonitor> m_monitor;
    gst::GuiBridgePtr m_bridge;
    bool m_started = false;
    QList<AudioDevice> m_inputs;
    QList<AudioDevice> m_outputs;
};

} // namespace velmora::voice
