#pragma once

#include <QDeadlineTimer>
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
        auto* source = new QProcess;
        m_sources.append(source);
        endWithTest(*source);
        source->setProcessEnvironment(environment());
        source->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        source->setStandardOutputFile(QProcess::nullDevice());
        source->start(QStringLiteral("gst-launch-1.0"),
                      {QStringLiteral("-q"), QStringLiteral("videotestsrc"), QStringLiteral("is-live=true"),
                       QStringLiteral("pattern=") + pattern, QStringLiteral("!"),
                       QStringLiteral("video/x-raw,format=BGRx,width=320,height=240,framerate=30/1"), QStringLiteral("!"),
                       QStringLiteral("pipewiresink"), QStringLiteral("mode=provide"),
                       QStringLiteral("stream-properties=props,media.class=Video/Source,node.name=") + name});
        return source->waitForStarted(10000);
    }

    // The id of the node called `name`; 0 while there is none.
    quint32 nodeId(const QString& name) const
    {
        QProcess dump;
        dump.setProcessEnvironment(environment());
        dump.start(QStringLiteral("pw-dump"), {});
        if (!dump.waitForFinished(20000))
            return 0;
        const QJsonArray objects = QJsonDocument::fromJson(dump.readAllStandardOutput()).array();
        for (const QJsonValue& object : objects) {
            const QJsonObject properties = object[QStringLiteral("info")][QStringLiteral("props")].toObject();
            if (object[QStringLiteral("type")].toString() == QLatin1String("PipeWire:Interface:Node")
                && properties.value(QStringLiteral("node.name")).toString() == name)
                return quint32(object[QStringLiteral("id")].toInt());
        }
        return 0;
    }

    // Links an output port to an input port ("source:out_0", "sink:in_0"); true when made.
    bool link(const QString& output, const QString& input) const
    {
        QProcess tool;
        tool.setProcessEnvironment(environment());
        tool.setProcessChannelMode(QProcess::MergedChannels);
        tool.start(QStringLiteral("pw-link"), {output, input});
        return tool.waitForFinished(20000) && tool.exitStatus() == QProcess::NormalExit && tool.exitCode() == 0;
    }

private:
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
