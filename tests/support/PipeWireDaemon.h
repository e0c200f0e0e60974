#pragma once

#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <optional>
#include <utility>

// A PipeWire daemon of a test's own (its socket in a private runtime directory), with video
// sources from GStreamer's test pattern offered on it, and links made by hand in place of a
// session manager. Ended with the test.
class PipeWireDaemon {
public:
    PipeWireDaemon()
    {
        if (!m_runtime.isValid() || QStandardPaths::findExecutable(QStringLiteral("pipewire")).isEmpty())
            return;
        endWithTest(m_daemon);
        m_daemon.setProcessEnvironment(environment());
        m_daemon.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_daemon.start(QStringLiteral("pipewire"), {});
        if (!m_daemon.waitForStarted(10000))
            return;
        // Listening once a connection is accepted.
        const QDeadlineTimer deadline(20000);
        while (!deadline.hasExpired() && m_daemon.state() == QProcess::Running) {
            const int fd = connect();
            if (fd >= 0) {
                ::close(fd);
                m_running = true;
                return;
            }
            m_daemon.waitForFinished(50); // returns at once once it has ended
        }
    }
    ~PipeWireDaemon()
    {
        for (QProcess* source : m_sources)
            stop(*source);
        qDeleteAll(m_sources);
        stop(m_daemon);
    }
    PipeWireDaemon(const PipeWireDaemon&) = delete;
    PipeWireDaemon& operator=(const PipeWireDaemon&) = delete;

    bool isRunning() const { return m_running; }

    QProcessEnvironment environment() const
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_runtime.path());
        environment.remove(QStringLiteral("PIPEWIRE_REMOTE"));
        return environment;
    }

    // A new connection to the daemon, as a portal hands it out; -1 when it cannot be made.
    int connect() const
    {
        const QByteArray path = (m_runtime.path() + QStringLiteral("/pipewire-0")).toLocal8Bit();
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        if (size_t(path.size()) >= sizeof(address.sun_path))
            return -1;
        std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return -1;
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
            ::close(fd);
            return -1;
        }
        return fd;
    }

    // Offers a live test pattern as the video source node `name` (320×240 at 30 fps).
    bool addTestSource(const QString& name, const QString& pattern)
    {
        return startChild(QStringLiteral("gst-launch-1.0"),
                          {QStringLiteral("-q"), QStringLiteral("videotestsrc"), QStringLiteral("is-live=true"),
                           QStringLiteral("pattern=") + pattern, QStringLiteral("!"),
                           QStringLiteral("video/x-raw,format=BGRx,width=320,height=240,framerate=30/1"), QStringLiteral("!"),
                           QStringLiteral("pipewiresink"), QStringLiteral("mode=provide"),
                           QStringLiteral("stream-properties=props,media.class=Video/Source,node.name=") + name});
    }

    // Plays a sine of `hz` from another process as the playback stream `name` (mono; only on the
    // left of a stereo stream when `leftOnly`): GStreamer makes the tone, pw-cat plays it as a
    // PipeWire client of its own (pipewiresink mixes up the channels of a stereo stream). Its
    // ports are one per channel, as a session manager would configure them. The player returned
    // ends the stream when stopped; both processes end with the daemon.
    QProcess* playTone(const QString& name, int hz, bool leftOnly = false)
    {
        auto* tone = new QProcess;
        auto* player = new QProcess;
        m_sources << player << tone;
        for (QProcess* process : {tone, player}) {
            endWithTest(*process);
            process->setProcessEnvironment(environment());
            process->setProcessChannelMode(QProcess::SeparateChannels);
            process->setStandardErrorFile(QProcess::nullDevice());
        }
        tone->setStandardOutputProcess(player);
        player->setStandardOutputFile(QProcess::nullDevice());
        const int channels = leftOnly ? 2 : 1;
        QStringList pipeline{QStringLiteral("-q"), QStringLiteral("audiotestsrc"), QStringLiteral("is-live=true"),
                             QStringLiteral("wave=sine"), QStringLiteral("volume=0.5"), QStringLiteral("freq=%1").arg(hz),
                             QStringLiteral("!"), QStringLiteral("audio/x-raw,format=S16LE,rate=48000,channels=1")};
        if (leftOnly)
            pipeline << QStringLiteral("!") << QStringLiteral("audiopanorama") << QStringLiteral("panorama=-1") << QStringLiteral("!")
                     << QStringLiteral("audio/x-raw,format=S16LE,channels=2");
        pipeline << QStringLiteral("!") << QStringLiteral("fdsink") << QStringLiteral("fd=1");
        player->start(QStringLiteral("pw-cat"),
                      {QStringLiteral("--playback"), QStringLiteral("--format=s16"), QStringLiteral("--rate=48000"),
                       QStringLiteral("--channels=%1").arg(channels), QStringLiteral("--properties"),
                       QStringLiteral("{ node.name=%1 adapter.auto-port-config={ mode=dsp position=preserve } }").arg(name),
                       QStringLiteral("-")});
        tone->start(QStringLiteral("gst-launch-1.0"), pipeline);
        return player->waitForStarted(10000) && tone->waitForStarted(10000) ? player : nullptr;
    }

    // Starts a PulseAudio server on the daemon, as pipewire-pulse is on a desktop (PipeWire's pulse
    // module in a process of its own), whose streams get one port per channel. Its address for
    // pulsesink's "server" ("unix:/..."); empty when it did not start.
    QString startPulseServer()
    {
        const QString configPath = m_runtime.filePath(QStringLiteral("pulse-server.conf"));
        QFile config(configPath);
        if (!config.open(QIODevice::WriteOnly))
            return {};
        config.write(R"(context.spa-libs = {
    audio.convert.* = audioconvert/libspa-audioconvert
    support.*       = support/libspa-support
}
context.modules = [
    { name = libpipewire-module-protocol-native }
    { name = libpipewire-module-client-node }
    { name = libpipewire-module-adapter }
    { name = libpipewire-module-metadata }
    { name = libpipewire-module-protocol-pulse args = { server.address = [ "unix:native" ] } }
]
stream.properties = { adapter.auto-port-config = { mode = dsp position = preserve } }
)");
        config.close();
        QProcess* server = startChild(QStringLiteral("pipewire"), {QStringLiteral("-c"), configPath});
        if (!server)
            return {};
        const QString socket = m_runtime.filePath(QStringLiteral("pulse/native"));
        const QDeadlineTimer deadline(20000);
        while (!deadline.hasExpired() && server->state() == QProcess::Running) {
            if (QFileInfo(socket).exists())
                return QStringLiteral("unix:") + socket;
            server->waitForFinished(50); // returns at once once it has ended
        }
        return {};
    }

    // The ports of the node called `node` ("node:port"), its outputs or its inputs.
    QStringList ports(const QString& node, bool outputs) const
    {
        const std::optional<QByteArray> listed = runTool(QStringLiteral("pw-link"), {outputs ? QStringLiteral("-o") : QStringLiteral("-i")});
        if (!listed)
            return {};
        QStringList found;
        for (const QString& line : QString::fromUtf8(*listed).split(QLatin1Char('\n')))
            if (line.startsWith(node + QLatin1Char(':')))
                found << line.trimmed();
        return found;
    }

    // A virtual sink that plays on what is played into it, as echo cancellers and equalisers do:
    // pw-loopback's sink "<name>-sink" and its playback stream "<name>-out", their ports
    // configured (stereo, one port per channel) as a session manager would. Ended with the daemon.
    bool addLoopback(const QString& name)
    {
        QProcess* loopback = startChild(QStringLiteral("pw-loopback"),
                                        {QStringLiteral("--name=") + name,
                                         QStringLiteral("--capture-props=media.class=Audio/Sink node.name=%1-sink").arg(name),
                                         QStringLiteral("--playback-props=node.name=%1-out").arg(name)});
        if (!loopback)
            return false;
        const QDeadlineTimer deadline(20000);
        while (!nodeId(name + QStringLiteral("-sink")) || !nodeId(name + QStringLiteral("-out"))) {
            if (deadline.hasExpired() || loopback->state() != QProcess::Running)
                return false;
            loopback->waitForFinished(50); // returns at once once it has ended
        }
        const QString format = QStringLiteral("format: { mediaType: audio, mediaSubtype: raw, format: F32P, rate: 48000, "
                                              "channels: 2, position: [ FL, FR ] }");
        return setParam(name + QStringLiteral("-sink"), QStringLiteral("PortConfig"),
                        QStringLiteral("{ direction: Input, mode: dsp, %1 }").arg(format))
               && setParam(name + QStringLiteral("-out"), QStringLiteral("PortConfig"),
                           QStringLiteral("{ direction: Output, mode: dsp, %1 }").arg(format));
    }

    // How many links go from the node called `from` to the node called `to`.
    int linksBetween(const QString& from, const QString& to) const
    {
        const std::optional<QByteArray> listed = runTool(QStringLiteral("pw-link"), {QStringLiteral("-l")});
        if (!listed)
            return -1;
        // "node:port" lines, each followed by its links ("  |-> node:port", "  |<- node:port").
        bool fromOutput = false;
        int count = 0;
        for (const QString& line : QString::fromUtf8(*listed).split(QLatin1Char('\n'))) {
            if (!line.startsWith(QLatin1Char(' ')))
                fromOutput = line.startsWith(from + QLatin1Char(':'));
            else if (fromOutput && line.trimmed().startsWith(QStringLiteral("|-> ") + to + QLatin1Char(':')))
                ++count;
        }
        return count;
    }

    // Stream properties (for a GStreamer launch line) that give an audio stream one port per
    // channel where no session manager configures it.
    static QString dspPorts() { return QStringLiteral("adapter.auto-port-config=\\\"{ mode=dsp position=preserve }\\\""); }

    // The id of the node called `name`; 0 while there is none.
    quint32 nodeId(const QString& name) const
    {
        for (const auto& [id, nodeName] : nodes())
            if (nodeName == name)
                return id;
        return 0;
    }
    // The name of a node whose name starts with `prefix`; empty while there is none.
    QString nodeNamed(const QString& prefix) const
    {
        for (const auto& [id, nodeName] : nodes())
            if (nodeName.startsWith(prefix))
                return nodeName;
        return {};
    }

    // Links an output port to an input port ("source:out_0", "sink:in_0"); true when made.
    bool link(const QString& output, const QString& input) const
    {
        return runTool(QStringLiteral("pw-link"), {output, input}).has_value();
    }

private:
    bool setParam(const QString& node, const QString& param, const QString& value) const
    {
        return runTool(QStringLiteral("pw-cli"), {QStringLiteral("set-param"), node, param, value}).has_value();
    }

    // The daemon's nodes: id and node.name.
    QList<std::pair<quint32, QString>> nodes() const
    {
        const std::optional<QByteArray> dumped = runTool(QStringLiteral("pw-dump"), {});
        if (!dumped)
            return {};
        QList<std::pair<quint32, QString>> found;
        const QJsonArray objects = QJsonDocument::fromJson(*dumped).array();
        for (const QJsonValue& object : objects)
            if (object[QStringLiteral("type")].toString() == QLatin1String("PipeWire:Interface:Node"))
                found.append({quint32(object[QStringLiteral("id")].toInt()),
                              object[QStringLiteral("info")][QStringLiteral("props")][QStringLiteral("node.name")].toString()});
        return found;
    }

    // Starts a helper program against the daemon (its errors shown, its output dropped), kept
    // until the daemon ends; nullptr when it did not start.
    QProcess* startChild(const QString& program, const QStringList& arguments)
    {
        auto* child = new QProcess;
        m_sources.append(child);
        endWithTest(*child);
        child->setProcessEnvironment(environment());
        child->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child->setStandardOutputFile(QProcess::nullDevice());
        child->start(program, arguments);
        return child->waitForStarted(10000) ? child : nullptr;
    }

    // Runs one of PipeWire's tools against the daemon: its output, or nothing when it failed or
    // did not finish.
    std::optional<QByteArray> runTool(const QString& program, const QStringList& arguments) const
    {
        QProcess tool;
        tool.setProcessEnvironment(environment());
        tool.start(program, arguments);
        if (!tool.waitForFinished(20000) || tool.exitStatus() != QProcess::NormalExit || tool.exitCode() != 0)
            return std::nullopt;
        return tool.readAllStandardOutput();
    }

    // Children end with the test even when it crashes.
    static void endWithTest(QProcess& process)
    {
        process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
    }

    static void stop(QProcess& process)
    {
        if (process.state() == QProcess::NotRunning)
            return;
        process.terminate();
        if (!process.waitForFinished(5000)) {
            process.kill();
            process.waitForFinished(5000);
        }
    }

    QTemporaryDir m_runtime;
    QProcess m_daemon;
    QList<QProcess*> m_sources;
    bool m_running = false;
};
