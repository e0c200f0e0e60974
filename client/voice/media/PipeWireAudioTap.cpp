#include "media/PipeWireAudioTap.h"

#include "media/Gst.h"

#include <gst/app/gstappsrc.h>
#include <pipewire/pipewire.h>
#include <spa/param/audio/raw-utils.h>
#include <spa/utils/result.h>

#include <QAtomicInteger>
#include <QFile>
#include <QLoggingCategory>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <utility>

namespace velmora::voice {

Q_LOGGING_CATEGORY(lcAudioTap, "velmora.voice.audiotap")

namespace {

// Whether the PulseAudio daemon itself (not PipeWire's pulse server) plays this session's sound:
// the process whose pid the pulse server left in its runtime directory is called "pulseaudio".
// PipeWire may run beside it for screen casts only, and a tap there would hear nothing.
bool pulseAudioPlaysHere()
{
    QString runtime = qEnvironmentVariable("PULSE_RUNTIME_PATH");
    if (runtime.isEmpty()) {
        const QString sessionRuntime = qEnvironmentVariable("XDG_RUNTIME_DIR");
        if (sessionRuntime.isEmpty())
            return false;
        runtime = sessionRuntime + QStringLiteral("/pulse");
    }
    QFile pidFile(runtime + QStringLiteral("/pid"));
    if (!pidFile.open(QIODevice::ReadOnly))
        return false;
    bool ok = false;
    const qint64 pid = pidFile.readAll().trimmed().toLongLong(&ok);
    if (!ok || pid <= 0)
        return false;
    QFile command(QStringLiteral("/proc/%1/comm").arg(pid));
    return command.open(QIODevice::ReadOnly) && command.readAll().trimmed() == "pulseaudio";
}

} // namespace

// Linux has one tap: PipeWire's, where PipeWire plays the sound. A system without a PipeWire
// daemon, or whose sound the PulseAudio daemon plays, has none.
std::unique_ptr<SystemAudioTap> SystemAudioTap::create()
{
    if (pulseAudioPlaysHere()) {
        qCInfo(lcAudioTap) << "the PulseAudio daemon plays this session's sound, not PipeWire: no tap";
        return nullptr;
    }
    return PipeWireAudioTap::connect();
}

namespace {

// The playback streams of programs (what the other participants hear of the computer).
constexpr const char* kPlaybackClass = "Stream/Output/Audio";
// How long our capture node may go without input ports before we say the share will be silent.
constexpr int kPortsDeadlineSeconds = 5;
constexpr int kRate = 48000;

std::optional<qint64> numberIn(const spa_dict* props, const char* key)
{
    const char* text = props ? spa_dict_lookup(props, key) : nullptr;
    if (!text || !*text)
        return std::nullopt;
    bool ok = false;
    const qint64 value = QByteArray(text).toLongLong(&ok);
    return ok ? std::optional<qint64>(value) : std::nullopt;
}

QByteArray textIn(const spa_dict* props, const char* key)
{
    const char* text = props ? spa_dict_lookup(props, key) : nullptr;
    return text ? QByteArray(text) : QByteArray();
}

} // namespace

PipeWireAudioTap::Side PipeWireAudioTap::sideOf(const QByteArray& channel)
{
    static const std::map<QByteArray, Side> named = {
        {"MONO", Both}, {"FC", Both},  {"RC", Both},  {"TC", Both},   {"TFC", Both},  {"TRC", Both},
        {"FL", Left},   {"RL", Left},  {"SL", Left},  {"FLC", Left},  {"RLC", Left},  {"TFL", Left},
        {"TRL", Left},  {"FLW", Left}, {"FR", Right}, {"RR", Right},  {"SR", Right},  {"FRC", Right},
        {"RRC", Right}, {"TFR", Right}, {"TRR", Right}, {"FRW", Right}, {"LFE", None}, {"LFE2", None},
    };
    if (const auto it = named.find(channel); it != named.end())
        return it->second;
    if (channel.isEmpty())
        return None; // not audio (a control port)
    if (channel.startsWith("AUX")) {
        bool ok = false;
        const int index = channel.mid(3).toInt(&ok);
        if (ok && index >= 0)
            return index % 2 == 0 ? Left : Right;
    }
    return Both;
}

// The watcher: the registry's nodes, ports and clients as far as the tap needs them, the links it
// made, and our capture stream. Created, used and destroyed on the loop's thread or under its lock.
struct PipeWireAudioTap::Graph {
    struct Playback {
        Graph* graph = nullptr;
        uint32_t id = 0;
        uint32_t client = SPA_ID_INVALID;
        QByteArray label;
        pw_proxy* proxy = nullptr;
        spa_hook listener{};
        bool described = false;        // its properties arrived
        std::optional<qint64> ownPid;  // application.process.id on the node itself
        // The playback half of a loopback or filter (a node.link-group with a virtual sink: echo
        // cancellers, equalisers, combined outputs): it plays on what programs played into that
        // sink, ours included. Those programs are linked on their own; this one is left out.
        bool forwards = false;
        bool announced = false;
    };
    struct Port {
        uint32_t node = 0;
        bool output = false;
        QByteArray channel;
    };
    struct Link {
        uint32_t output = 0;
        uint32_t input = 0;
        pw_proxy* proxy = nullptr;
        spa_hook listener{};
    };

    Graph(pw_loop* loop, pw_core* core, QByteArray captureName)
        : loop(loop), core(core), captureName(std::move(captureName))
    {
        static const pw_core_events coreEvents = [] {
            pw_core_events events{};
            events.version = PW_VERSION_CORE_EVENTS;
            events.error = [](void* data, uint32_t id, int, int res, const char* message) {
                static_cast<Graph*>(data)->onCoreError(id, res, message);
            };
            return events;
        }();
        static const pw_registry_events registryEvents = [] {
            pw_registry_events events{};
            events.version = PW_VERSION_REGISTRY_EVENTS;
            events.global = [](void* data, uint32_t id, uint32_t, const char* type, uint32_t, const spa_dict* props) {
                static_cast<Graph*>(data)->onGlobal(id, type, props);
            };
            events.global_remove = [](void* data, uint32_t id) { static_cast<Graph*>(data)->onGlobalRemoved(id); };
            return events;
        }();
        pw_core_add_listener(core, &coreListener, &coreEvents, this);
        registry = pw_core_get_registry(core, PW_VERSION_REGISTRY, 0);
        if (registry)
            pw_registry_add_listener(registry, &registryListener, &registryEvents, this);
        else
            qCWarning(lcAudioTap) << "PipeWire gave no registry; the share's system audio stays silent";
        portsTimer = pw_loop_add_timer(loop, [](void* data, uint64_t) { static_cast<Graph*>(data)->onPortsDeadline(); }, this);
    }

    ~Graph()
    {
        if (stream) {
            spa_hook_remove(&streamListener);
            pw_stream_destroy(stream);
        }
        if (appsrc)
            gst_object_unref(appsrc);
        for (auto& [key, link] : links)
            dropProxy(link->proxy, link->listener);
        for (auto& [id, node] : playback)
            dropProxy(node->proxy, node->listener);
        if (portsTimer)
            pw_loop_destroy_source(loop, portsTimer);
        if (registry) {
            spa_hook_remove(&registryListener);
            pw_proxy_destroy(reinterpret_cast<pw_proxy*>(registry));
        }
        spa_hook_remove(&coreListener);
        // Our links were made with object.linger=false: they end with this connection.
        pw_core_disconnect(core);
    }

    // Our capture stream, fed by the links, handing what it gets to `source`. Not connected to
    // anything by itself; it waits, without a format, until a link brings one.
    bool startCapture(GstElement* source)
    {
        if (stream) {
            qCWarning(lcAudioTap) << "a tap has one capture stream";
            return false;
        }
        appsrc = GST_ELEMENT(gst_object_ref(source));
        pw_properties* props = pw_properties_new(
            PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_MEDIA_CATEGORY, "Capture", PW_KEY_NODE_NAME, captureName.constData(),
            PW_KEY_NODE_DESCRIPTION, "Velmora: the sound of a screen share",
            // Only our own links feed it: the session manager must not connect it to a microphone,
            // nor move it elsewhere.
            PW_KEY_NODE_AUTOCONNECT, "false", PW_KEY_NODE_DONT_RECONNECT, "true",
            // One port per channel (FL, FR: the ports our links go to), whether or not a session
            // manager configures the stream.
            "adapter.auto-port-config", "{ mode=dsp position=preserve }", nullptr);
        stream = pw_stream_new(core, "Velmora screen share audio", props);
        if (!stream) {
            qCWarning(lcAudioTap) << "could not make our capture stream:" << std::strerror(errno);
            return false;
        }
        static const pw_stream_events streamEvents = [] {
            pw_stream_events events{};
            events.version = PW_VERSION_STREAM_EVENTS;
            events.state_changed = [](void* data, pw_stream_state, pw_stream_state state, const char* error) {
                if (state == PW_STREAM_STATE_ERROR)
                    static_cast<Graph*>(data)->fail(QStringLiteral("our capture stream failed: %1").arg(QString::fromUtf8(error)));
            };
            events.process = [](void* data) { static_cast<Graph*>(data)->onCaptured(); };
            return events;
        }();
        pw_stream_add_listener(stream, &streamListener, &streamEvents, this);
        spa_audio_info_raw format{};
        format.format = SPA_AUDIO_FORMAT_F32_LE;
        format.rate = kRate;
        format.channels = 2;
        format.position[0] = SPA_AUDIO_CHANNEL_FL;
        format.position[1] = SPA_AUDIO_CHANNEL_FR;
        uint8_t buffer[512];
        spa_pod_builder builder{};
        spa_pod_builder_init(&builder, buffer, sizeof buffer);
        const spa_pod* params[] = {spa_format_audio_raw_build(&builder, SPA_PARAM_EnumFormat, &format)};
        const int res = pw_stream_connect(stream, PW_DIRECTION_INPUT, PW_ID_ANY, PW_STREAM_FLAG_MAP_BUFFERS, params, 1);
        if (res < 0) {
            qCWarning(lcAudioTap) << "could not connect our capture stream:" << spa_strerror(res);
            return false;
        }
        return true;
    }

    // A period of what the links bring, handed on as it is (the format is fixed: 48 kHz stereo
    // float). Stamped by the source with the room pipeline's clock as it arrives.
    void onCaptured()
    {
        pw_buffer* captured = pw_stream_dequeue_buffer(stream);
        if (!captured)
            return;
        const spa_buffer* data = captured->buffer;
        if (data->n_datas > 0 && data->datas[0].data && data->datas[0].chunk->size > 0) {
            const spa_data& plane = data->datas[0];
            const uint32_t offset = std::min(plane.chunk->offset, plane.maxsize);
            const uint32_t size = std::min(plane.chunk->size, plane.maxsize - offset);
            GstBuffer* buffer = gst_buffer_new_memdup(static_cast<const uint8_t*>(plane.data) + offset, size);
            gst_app_src_push_buffer(GST_APP_SRC(appsrc), buffer); // flushing while the room is not playing
        }
        pw_stream_queue_buffer(stream, captured);
    }

    // The capture cannot go on: said on the source's bus as an element error (the room then
    // drops the share's audio and keeps the picture).
    void fail(const QString& message)
    {
        qCWarning(lcAudioTap).noquote() << message;
        if (failed || !appsrc)
            return;
        failed = true;
        const QByteArray text = message.toUtf8();
        GST_ELEMENT_ERROR(appsrc, RESOURCE, READ, ("%s", text.constData()), (nullptr));
    }

    static void dropProxy(pw_proxy*& proxy, spa_hook& listener)
    {
        if (!proxy)
            return;
        spa_hook_remove(&listener);
        pw_proxy_destroy(proxy);
        proxy = nullptr;
    }

    void onCoreError(uint32_t id, int res, const char* message)
    {
        if (id != PW_ID_CORE)
            return; // an object's error, reported by its proxy
        connected = false;
        if (res == -EPIPE)
            fail(QStringLiteral("the PipeWire daemon went away; the share's system audio stops"));
        else
            fail(QStringLiteral("PipeWire connection error: %1 (%2)").arg(QString::fromUtf8(message), QString::fromUtf8(spa_strerror(res))));
    }

    void onGlobal(uint32_t id, const char* type, const spa_dict* props)
    {
        if (std::strcmp(type, PW_TYPE_INTERFACE_Client) == 0) {
            // The pid the daemon read from the client's socket.
            clientPids[id] = numberIn(props, PW_KEY_SEC_PID).value_or(-1);
            reconcile();
        } else if (std::strcmp(type, PW_TYPE_INTERFACE_Node) == 0) {
            onNode(id, props);
        } else if (std::strcmp(type, PW_TYPE_INTERFACE_Port) == 0) {
            const std::optional<qint64> node = numberIn(props, PW_KEY_NODE_ID);
            if (!node || textIn(props, PW_KEY_PORT_MONITOR) == "true")
                return;
            ports[id] = Port{uint32_t(*node), textIn(props, PW_KEY_PORT_DIRECTION) == "out", textIn(props, PW_KEY_AUDIO_CHANNEL)};
            reconcile();
        }
    }

    void onNode(uint32_t id, const spa_dict* props)
    {
        if (textIn(props, PW_KEY_NODE_NAME) == captureName) {
            captureNode = id;
            qCDebug(lcAudioTap) << "our capture node is" << id;
            if (portsTimer) {
                timespec deadline{kPortsDeadlineSeconds, 0};
                pw_loop_update_timer(loop, portsTimer, &deadline, nullptr, false);
            }
            reconcile();
            return;
        }
        if (textIn(props, PW_KEY_MEDIA_CLASS) != kPlaybackClass)
            return;
        // The node's own properties (where pipewire-pulse puts each PulseAudio client's pid) are
        // not among those the registry announces: bind it to read them.
        auto node = std::make_unique<Playback>();
        node->graph = this;
        node->id = id;
        node->client = uint32_t(numberIn(props, PW_KEY_CLIENT_ID).value_or(SPA_ID_INVALID));
        // "application (node)", for logs.
        const QByteArray application = textIn(props, PW_KEY_APP_NAME);
        const QByteArray nodeName = textIn(props, PW_KEY_NODE_NAME);
        node->label = application.isEmpty() || application == nodeName ? nodeName : application + " (" + nodeName + ')';
        node->proxy = static_cast<pw_proxy*>(pw_registry_bind(registry, id, PW_TYPE_INTERFACE_Node, PW_VERSION_NODE, 0));
        if (!node->proxy) {
            qCWarning(lcAudioTap) << "could not watch the playback stream" << node->label << "; it is left out";
            return;
        }
        static const pw_node_events nodeEvents = [] {
            pw_node_events events{};
            events.version = PW_VERSION_NODE_EVENTS;
            events.info = [](void* data, const pw_node_info* info) {
                auto* node = static_cast<Playback*>(data);
                if (!(info->change_mask & PW_NODE_CHANGE_MASK_PROPS))
                    return;
                node->ownPid = numberIn(info->props, PW_KEY_APP_PROCESS_ID);
                node->forwards = spa_dict_lookup(info->props, "node.link-group") != nullptr;
                node->described = true;
                node->graph->reconcile();
            };
            return events;
        }();
        pw_proxy_add_object_listener(node->proxy, &node->listener, &nodeEvents, node.get());
        playback[id] = std::move(node);
    }

    void onGlobalRemoved(uint32_t id)
    {
        if (id == captureNode) {
            captureNode = SPA_ID_INVALID;
            qCDebug(lcAudioTap) << "our capture node is gone";
        }
        if (const auto node = playback.find(id); node != playback.end()) {
            if (node->second->announced)
                qCInfo(lcAudioTap) << "no longer capturing" << node->second->label << "(it stopped playing)";
            dropProxy(node->second->proxy, node->second->listener);
            playback.erase(node);
        }
        clientPids.erase(id);
        if (ports.erase(id)) {
            // The daemon removed the links of a port that went away; forget ours.
            for (auto it = links.begin(); it != links.end();) {
                if (it->first.first == id || it->first.second == id) {
                    dropProxy(it->second->proxy, it->second->listener);
                    it = links.erase(it);
                } else {
                    ++it;
                }
            }
        }
    }

    // The process a playback stream belongs to: the node's own pid, else its client's; nullopt
    // while that is not known yet. -1 when neither says (then it is not ours).
    std::optional<qint64> processOf(const Playback& node) const
    {
        if (!node.described)
            return std::nullopt;
        if (node.ownPid)
            return node.ownPid;
        if (node.client == SPA_ID_INVALID)
            return -1;
        const auto client = clientPids.find(node.client);
        return client == clientPids.end() ? std::nullopt : std::optional<qint64>(client->second);
    }

    // Links every output port of every other process's playback stream to our capture node's
    // input of its side; what is already linked (or was refused) stays as it is.
    void reconcile()
    {
        if (!connected || captureNode == SPA_ID_INVALID)
            return;
        uint32_t inputs[2] = {SPA_ID_INVALID, SPA_ID_INVALID}; // left, right
        for (const auto& [id, port] : ports) {
            if (port.node != captureNode || port.output)
                continue;
            if (port.channel == "FL")
                inputs[0] = id;
            else if (port.channel == "FR")
                inputs[1] = id;
        }
        if (inputs[0] == SPA_ID_INVALID && inputs[1] == SPA_ID_INVALID)
            return;
        for (const auto& [id, port] : ports) {
            if (!port.output)
                continue;
            const auto node = playback.find(port.node);
            if (node == playback.end())
                continue;
            const std::optional<qint64> pid = processOf(*node->second);
            if (!pid || *pid == ownPid || node->second->forwards)
                continue; // not known yet, our own sound (the call we play), or a virtual sink's
            const Side side = sideOf(port.channel);
            for (int i = 0; i < 2; ++i)
                if ((side & (i == 0 ? Left : Right)) && inputs[i] != SPA_ID_INVALID && !links.count({id, inputs[i]}))
                    makeLink(*node->second, id, inputs[i]);
        }
    }

    void makeLink(Playback& node, uint32_t output, uint32_t input)
    {
        if (!node.announced) {
            node.announced = true;
            qCInfo(lcAudioTap) << "capturing" << node.label << "(node" << node.id << ")";
        }
        auto link = std::make_unique<Link>();
        link->output = output;
        link->input = input;
        pw_properties* props = pw_properties_new(PW_KEY_OBJECT_LINGER, "false", nullptr);
        pw_properties_setf(props, PW_KEY_LINK_OUTPUT_NODE, "%u", node.id);
        pw_properties_setf(props, PW_KEY_LINK_OUTPUT_PORT, "%u", output);
        pw_properties_setf(props, PW_KEY_LINK_INPUT_NODE, "%u", captureNode);
        pw_properties_setf(props, PW_KEY_LINK_INPUT_PORT, "%u", input);
        link->proxy = static_cast<pw_proxy*>(
            pw_core_create_object(core, "link-factory", PW_TYPE_INTERFACE_Link, PW_VERSION_LINK, &props->dict, 0));
        pw_properties_free(props);
        if (!link->proxy) {
            // Kept without a proxy: not tried again for this pair of ports.
            qCWarning(lcAudioTap) << "could not ask for a link from" << node.label << ":" << std::strerror(errno);
        } else {
            static const pw_proxy_events linkEvents = [] {
                pw_proxy_events events{};
                events.version = PW_VERSION_PROXY_EVENTS;
                events.error = [](void* data, int, int res, const char* message) {
                    const auto* link = static_cast<Link*>(data);
                    qCWarning(lcAudioTap) << "PipeWire refused the link from port" << link->output << "to" << link->input << ":"
                                          << message << spa_strerror(res);
                };
                return events;
            }();
            pw_proxy_add_listener(link->proxy, &link->listener, &linkEvents, link.get());
        }
        links[{output, input}] = std::move(link);
    }

    void onPortsDeadline()
    {
        if (captureNode == SPA_ID_INVALID)
            return;
        for (const auto& [id, port] : ports)
            if (port.node == captureNode && !port.output && sideOf(port.channel) != None)
                return;
        qCWarning(lcAudioTap) << "our capture node" << captureNode << "still has no input ports after" << kPortsDeadlineSeconds
                              << "s; the share's system audio stays silent";
    }

    pw_loop* loop;
    pw_core* core;
    pw_stream* stream = nullptr;
    spa_hook streamListener{};
    GstElement* appsrc = nullptr;
    bool failed = false;
    pw_registry* registry = nullptr;
    spa_hook coreListener{};
    spa_hook registryListener{};
    spa_source* portsTimer = nullptr;
    const QByteArray captureName;
    const qint64 ownPid = ::getpid();
    bool connected = true;
    uint32_t captureNode = SPA_ID_INVALID;
    std::map<uint32_t, qint64> clientPids;
    std::map<uint32_t, std::unique_ptr<Playback>> playback;
    std::map<uint32_t, Port> ports;
    std::map<std::pair<uint32_t, uint32_t>, std::unique_ptr<Link>> links;
};

std::unique_ptr<PipeWireAudioTap> PipeWireAudioTap::connect()
{
    static std::once_flag once;
    std::call_once(once, [] { pw_init(nullptr, nullptr); });
    static QAtomicInteger<int> counter;

    std::unique_ptr<PipeWireAudioTap> tap(new PipeWireAudioTap);
    tap->m_nodeName = "velmora-system-audio-" + QByteArray::number(qint64(::getpid())) + '-'
                      + QByteArray::number(counter.fetchAndAddRelaxed(1));
    tap->m_loop = pw_thread_loop_new("velmora-audiotap", nullptr);
    if (!tap->m_loop)
        return nullptr;
    tap->m_context = pw_context_new(pw_thread_loop_get_loop(tap->m_loop), nullptr, 0);
    if (!tap->m_context || pw_thread_loop_start(tap->m_loop) < 0) {
        qCWarning(lcAudioTap) << "could not start a PipeWire loop:" << std::strerror(errno);
        return nullptr;
    }
    pw_thread_loop_lock(tap->m_loop);
    // Connecting to the local socket answers at once: refused (or no socket) without a daemon.
    pw_core* core = pw_context_connect(tap->m_context, pw_properties_new(PW_KEY_APP_NAME, "Velmora", nullptr), 0);
    const int error = errno;
    if (core)
        tap->m_graph = std::make_unique<Graph>(pw_thread_loop_get_loop(tap->m_loop), core, tap->m_nodeName);
    pw_thread_loop_unlock(tap->m_loop);
    if (!core) {
        qCInfo(lcAudioTap) << "no PipeWire daemon to connect to:" << std::strerror(error);
        return nullptr;
    }
    return tap;
}

PipeWireAudioTap::~PipeWireAudioTap()
{
    if (m_loop) {
        pw_thread_loop_lock(m_loop);
        m_graph.reset();
        pw_thread_loop_unlock(m_loop);
        pw_thread_loop_stop(m_loop);
    }
    if (m_context)
        pw_context_destroy(m_context);
    if (m_loop)
        pw_thread_loop_destroy(m_loop);
}

GstElement* PipeWireAudioTap::makeSource()
{
    // Our own stream rather than pipewiresrc: pipewiresrc (0.3.65) waits in its start, up to 30 s,
    // for its stream to be linked and fails after, while ours may wait without anything to link
    // for as long as nothing else plays. Until then the source gives nothing; the chain after it
    // does not need it to.
    GstElement* source = gst::requireElement("appsrc");
    gst::CapsPtr caps(gst_caps_from_string("audio/x-raw,format=F32LE,layout=interleaved,rate=48000,channels=2,channel-mask=(bitmask)0x3"));
    g_object_set(source, "is-live", TRUE, "format", GST_FORMAT_TIME, "do-timestamp", TRUE, "caps", caps.get(),
                 // 200 ms at most, the oldest dropped first when the room falls behind.
                 "max-bytes", guint64(kRate / 5 * 2 * sizeof(float)), nullptr);
    gst_util_set_object_arg(G_OBJECT(source), "leaky-type", "downstream");
    pw_thread_loop_lock(m_loop);
    const bool started = m_graph->startCapture(source);
    pw_thread_loop_unlock(m_loop);
    if (!started) {
        gst_object_unref(source);
        throw std::runtime_error("the PipeWire capture stream could not be made");
    }
    return source;
}

} // namespace velmora::voice
