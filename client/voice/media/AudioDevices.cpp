/*
 * Lists the system's audio inputs and outputs through a GStreamer device monitor filtered to raw
 * audio sources and sinks. Add, remove and change messages from the monitor's bus are seen by a
 * sync handler on a GStreamer thread. The handler posts a refresh() through the GUI bridge instead
 * of touching the lists itself. refresh() rebuilds both lists from the monitor and emits
 * devicesChanged() only when they differ. Nothing is listed until start() succeeds. The destructor
 * detaches the bridge before stopping the monitor and removing the handler.
 */
#include "media/AudioDevices.h"

#include <QLoggingCategory>

namespace velmora::voice {

Q_LOGGING_CATEGORY(lcDevices, "velmora.voice.devices")

namespace {

// The device id the pulse elements take ("device" property), else the display name.
QString deviceId(GstDevice* device)
{
    // The pulse provider's devices carry the server's own name of the sink or source.
    if (g_object_class_find_property(G_OBJECT_GET_CLASS(device), "internal-name")) {
        // The property is looked up first because reading a property a class lacks makes GLib
        // warn.
        gchar* raw = nullptr;
        g_object_get(device, "internal-name", &raw, nullptr);
        const gst::GCharPtr internal(raw);
        // An empty internal name falls through to the property keys.
        if (internal && *internal.get())
            return QString::fromUtf8(internal.get());
    }
    gst::StructurePtr properties(gst_device_get_properties(device));
    if (properties) {
        for (const char* key : {"node.name", "device.name", "udev.id"}) {
            if (const char* value = gst_structure_get_string(properties.get(), key))
                return QString::fromUtf8(value);
        }
    }
    gst::GCharPtr name(gst_device_get_display_name(device));
    return QString::fromUtf8(name.get());
}

// True only when the properties exist, contain the boolean is-default, and it is set.
bool isDefaultDevice(GstDevice* device)
{
    gst::StructurePtr properties(gst_device_get_properties(device));
    gboolean isDefault = FALSE;
    return properties && gst_structure_get_boolean(properties.get(), "is-default", &isDefault) && isDefault;
}

} // namespace

AudioDevices::AudioDevices(QObject* parent)
    : QObject(parent)
    , m_bridge(std::make_shared<gst::GuiBridge>(this))
{
    gst::ensureInitialized();
    m_monitor.reset(gst_device_monitor_new());
    gst::CapsPtr caps(gst_caps_new_empty_simple("audio/x-raw"));
    gst_device_monitor_add_filter(m_monitor.get(), "Audio/Source", caps.get());
    gst_device_monitor_add_filter(m_monitor.get(), "Audio/Sink", caps.get());
    gst::BusPtr bus(gst_device_monitor_get_bus(m_monitor.get()));
    // The handler runs on the thread that posts to the bus. Every message is dropped after
    // inspection, so none pile up on the bus, and only device changes trigger a refresh.
    gst_bus_set_sync_handler(
        bus.get(),
        [](GstBus*, GstMessage* message, gpointer data) -> GstBusSyncReply {
            const GstMessageType type = GST_MESSAGE_TYPE(message);
            if (type == GST_MESSAGE_DEVICE_ADDED || type == GST_MESSAGE_DEVICE_REMOVED || type == GST_MESSAGE_DEVICE_CHANGED) {
                auto* hook = static_cast<gst::Hook<AudioDevices>*>(data);
                AudioDevices* self = hook->self;
                // The handler re-reads all lists instead of applying the single message, so events
                // that arrive together just repeat the same comparison.
                hook->bridge->post([self] { self->refresh(); });
            }
            return GST_BUS_DROP;
        },
        new gst::Hook<AudioDevices>{m_bridge, this}, [](gpointer data) { delete static_cast<gst::Hook<AudioDevices>*>(data); });
}

AudioDevices::~AudioDevices()
{
    m_bridge->detach();
    if (m_started)
        gst_device_monitor_stop(m_monitor.get());
    gst::BusPtr bus(gst_device_monitor_get_bus(m_monitor.get()));
    gst_bus_set_sync_handler(bus.get(), nullptr, nullptr, nullptr);
}

// Calling start() again after a success does nothing. After a failure m_started stays false, so a
// later call tries again.
bool AudioDevices::start()
{
    if (m_started)
        return true;
    m_started = gst_device_monitor_start(m_monitor.get());
    if (!m_started)
        qCInfo(lcDevices) << "no audio device provider is available; device lists stay empty";
    // Runs even when start() failed. Empty lists then equal the initial ones, and no signal is
    // emitted.
    refresh();
    return m_started;
}

void AudioDevices::refresh()
{
    QList<AudioDevice> inputs;
    QList<AudioDevice> outputs;
    if (m_started) {
        GList* devices = gst_device_monitor_get_devices(m_monitor.get());
        for (GList* item = devices; item; item = item->next) {
            auto* device = GST_DEVICE(item->data);
            AudioDevice entry;
            entry.id = deviceId(device);
            gst::GCharPtr name(gst_device_get_display_name(device));
            entry.label = QString::fromUtf8(name.get());
            // Devices of any class other than Audio/Source are listed as outputs.
            entry.isInput = gst_device_has_classes(device, "Audio/Source");
            entry.isDefault = isDefaultDevice(device);
            if (gst::StructurePtr properties{gst_device_get_properties(device)}) {
                const char* kind = gst_structure_get_string(properties.get(), "device.class");
                // Only inputs whose device.class is "monitor" count as monitors, but monitorOf is
                // filled whenever a master device is named.
                entry.isMonitor = entry.isInput && kind && qstrcmp(kind, "monitor") == 0;
                if (const char* master = gst_structure_get_string(properties.get(), "device.master_device"))
                    entry.monitorOf = QString::fromUtf8(master);
            }
            (entry.isInput ? inputs : outputs) << entry;
        }
        g_list_free_full(devices, gst_object_unref);
    }
    // Compares entries field by field through the defaulted operator==, so a renamed, reordered or
    // changed-default device also emits.
    if (inputs == m_inputs && outputs == m_outputs)
        return;
    m_inputs = inputs;
    m_outputs = outputs;
    Q_EMIT devicesChanged();
}

} // namespace velmora::voice
