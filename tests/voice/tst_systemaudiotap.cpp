// The share's system audio on PipeWire: a capture stream of ours fed only by other processes'
// playback, against a PipeWire daemon of the test's own (no session manager; the tap makes its
// links itself). Tones of different pitches stand for the programs: another process's playback is
// heard, this process's own playback (the call we play) is not, even through a virtual sink that
// plays on into the output; streams that start later are heard and one that ends leaves the
// others playing. Without a daemon there is no tap, nor where the PulseAudio daemon plays the
// sound beside PipeWire; the daemon going away ends the capture without taking the process with
// it.

#include "PipeWireDaemon.h"
#include "media/Gst.h"
#include "media/PipeWireAudioTap.h"

#include <gst/app/gstappsink.h>

#include <QDeadlineTimer>
#include <QScopeGuard>
#include <QTest>

#include <cmath>
#include <optional>

using namespace velmora::voice;

namespace {

// Runs the tap's source into an appsink on the system clock (as in a room's pipeline, whose clock
// is not PipeWire's) and measures the tones in what it gives. The tones are multiples of 50 Hz,
// whole periods in a 20 ms block, so one does not leak into the measure of another.
class TapRecorder {
public:
    explicit TapRecorder(PipeWireAudioTap& tap)
    {
        m_pipeline.reset(GST_ELEMENT(gst_object_ref_sink(gst_pipeline_new(nullptr))));
        gst_pipeline_use_clock(GST_PIPELINE(m_pipeline.get()), gst_system_clock_obtain());
        GstElement* source = tap.makeSource();
        GstElement* convert = gst::requireElement("audioconvert");
        GstElement* caps = gst::requireCapsFilter("audio/x-raw,format=F32LE,layout=interleaved,rate=48000,channels=2");
        m_sink = gst::requireElement("appsink");
        // Only the latest audio is kept: a measure reads what plays now.
        g_object_set(m_sink, "sync", FALSE, "max-buffers", 2u, "drop", TRUE, nullptr);
        gst_bin_add_many(GST_BIN(m_pipeline.get()), source, convert, caps, m_sink, nullptr);
        m_linked = gst_element_link_many(source, convert, caps, m_sink, nullptr);
        for (GstElement* element : {source, convert, caps})
            gst_object_unref(element);
        m_playing = m_linked && gst_element_set_state(m_pipeline.get(), GST_STATE_PLAYING) != GST_STATE_CHANGE_FAILURE;
    }
    ~TapRecorder()
    {
        gst_element_set_state(m_pipeline.get(), GST_STATE_NULL);
        gst_object_unref(m_sink);
    }

    bool isPlaying() const { return m_playing; }
    GstElement* pipeline() const { return m_pipeline.get(); }

    struct Levels {
        double left = -1;
        double right = -1;
    };
    // The amplitude of a tone of `hz` on each channel over the next 400 ms of captured audio:
    // 20 ms blocks each measured (Goertzel) and averaged. -1 when no audio came within 3 s.
    Levels tone(double hz)
    {
        constexpr int kBlock = 960;
        constexpr int kBlocks = 20;
        const double coefficient = 2 * std::cos(2 * M_PI * hz / 48000.0);
        QList<float> left, right;
        double sums[2] = {0, 0};
        int blocks = 0;
        const QDeadlineTimer deadline(3000);
        while (blocks < kBlocks && !deadline.hasExpired()) {
            GstSample* sample = gst_app_sink_try_pull_sample(GST_APP_SINK(m_sink), 100 * GST_MSECOND);
            if (!sample)
                continue;
            GstMapInfo map;
            GstBuffer* buffer = gst_sample_get_buffer(sample);
            if (gst_buffer_map(buffer, &map, GST_MAP_READ)) {
                const auto* frames = reinterpret_cast<const float*>(map.data);
                for (gsize i = 0; i + 1 < map.size / sizeof(float); i += 2) {
                    left << frames[i];
                    right << frames[i + 1];
                }
                gst_buffer_unmap(buffer, &map);
            }
            gst_sample_unref(sample);
            while (left.size() >= kBlock && blocks < kBlocks) {
                int channel = 0;
                for (QList<float>* samples : {&left, &right}) {
                    double s1 = 0, s2 = 0;
                    for (int i = 0; i < kBlock; ++i) {
                        const double s0 = (*samples)[i] + coefficient * s1 - s2;
                        s2 = s1;
                        s1 = s0;
                    }
                    sums[channel++] += 2 * std::sqrt(std::max(0.0, s1 * s1 + s2 * s2 - coefficient * s1 * s2)) / kBlock;
                    samples->remove(0, kBlock);
                }
                ++blocks;
            }
        }
        if (blocks < kBlocks)
            return {};
        return {sums[0] / blocks, sums[1] / blocks};
    }

private:
    gst::ElementPtr m_pipeline;
    GstElement* m_sink = nullptr;
    bool m_linked = false;
    bool m_playing = false;
};

// This process's own playback: a tone into PipeWire through `sink` (a launch description), as
// the call's playback would be.
class OwnPlayback {
public:
    OwnPlayback(const QString& sink, int hz)
    {
        const QString description = QStringLiteral("audiotestsrc is-live=true wave=sine volume=0.5 freq=%1 ! "
                                                   "audio/x-raw,format=F32LE,rate=48000,channels=1 ! %2")
                                        .arg(hz)
                                        .arg(sink);
        GError* error = nullptr;
        m_pipeline.reset(gst_parse_launch(description.toUtf8().constData(), &error));
        if (error) {
            qWarning() << "own playback:" << error->message;
            g_error_free(error);
        }
        if (m_pipeline) {
            gst_object_ref_sink(m_pipeline.get());
            gst_element_set_state(m_pipeline.get(), GST_STATE_PLAYING);
        }
    }
    ~OwnPlayback()
    {
        if (m_pipeline)
            gst_element_set_state(m_pipeline.get(), GST_STATE_NULL);
    }
    bool isValid() const { return m_pipeline != nullptr; }

private:
    gst::ElementPtr m_pipeline;
};

// The first error on a pipeline's bus (empty while there is none).
QString busError(GstElement* pipeline)
{
    gst::BusPtr bus(gst_element_get_bus(pipeline));
    GstMessage* message = gst_bus_pop_filtered(bus.get(), GST_MESSAGE_ERROR);
    if (!message)
        return {};
    GError* error = nullptr;
    gst_message_parse_error(message, &error, nullptr);
    const QString text = QString::fromUtf8(error ? error->message : "error");
    g_clear_error(&error);
    gst_message_unref(message);
    return text;
}

constexpr double kHeard = 0.3;   // each tone plays at 0.5
constexpr double kSilent = 0.01; // -34 dB below it

} // namespace

class TestSystemAudioTap : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        gst::ensureInitialized();
        if (QStandardPaths::findExecutable(QStringLiteral("pipewire")).isEmpty() || !gst::hasElement("pipewiresrc"))
            QSKIP("pipewire or GStreamer's pipewiresrc is not installed (./dev deps installs both)");
        m_originalRuntime = qgetenv("XDG_RUNTIME_DIR");
    }

    void cleanup() { qputenv("XDG_RUNTIME_DIR", m_originalRuntime); }

    // Which of our two channels each channel of a playback stream is mixed into.
    void sides_data()
    {
        QTest::addColumn<QByteArray>("channel");
        QTest::addColumn<int>("side");
        QTest::newRow("mono") << QByteArray("MONO") << int(PipeWireAudioTap::Both);
        QTest::newRow("front left") << QByteArray("FL") << int(PipeWireAudioTap::Left);
        QTest::newRow("front right") << QByteArray("FR") << int(PipeWireAudioTap::Right);
        QTest::newRow("centre") << QByteArray("FC") << int(PipeWireAudioTap::Both);
        QTest::newRow("subwoofer") << QByteArray("LFE") << int(PipeWireAudioTap::None);
        QTest::newRow("rear left") << QByteArray("RL") << int(PipeWireAudioTap::Left);
        QTest::newRow("side right") << QByteArray("SR") << int(PipeWireAudioTap::Right);
        QTest::newRow("first positionless") << QByteArray("AUX0") << int(PipeWireAudioTap::Left);
        QTest::newRow("second positionless") << QByteArray("AUX1") << int(PipeWireAudioTap::Right);
        QTest::newRow("eleventh positionless") << QByteArray("AUX10") << int(PipeWireAudioTap::Left);
        QTest::newRow("AUX without a number") << QByteArray("AUX") << int(PipeWireAudioTap::Both);
        QTest::newRow("unknown position") << QByteArray("UNK") << int(PipeWireAudioTap::Both);
        QTest::newRow("empty (a control port)") << QByteArray() << int(PipeWireAudioTap::None);
    }
    void sides()
    {
        QFETCH(QByteArray, channel);
        QTEST(int(PipeWireAudioTap::sideOf(channel)), "side");
    }

    // Another process plays 400 Hz, this one 1 kHz: the capture has the first on both channels
    // and not the second, and the tap made no link from our stream, whether we play as a PipeWire
    // client of our own (the client's pid is ours) or through the PulseAudio server, as pulsesink
    // does on a desktop (one PipeWire client, pipewire-pulse, for every PulseAudio program; the
    // stream itself names our pid). Our PipeWire client's stream, linked by hand, is heard: it is
    // left out by the tap, not silent by itself. (pipewire-pulse keeps a stream suspended here,
    // with no sink to play to, so that one stays silent when linked and only its links are
    // checked.)
    void leavesOutOwnPlayback_data()
    {
        QTest::addColumn<bool>("throughPulse");
        QTest::newRow("PipeWire client") << false;
        QTest::newRow("PulseAudio client") << true;
    }
    void leavesOutOwnPlayback()
    {
        QFETCH(bool, throughPulse);
        PipeWireDaemon daemon;
        QVERIFY2(daemon.isRunning(), "the PipeWire daemon did not start");
        useDaemon(daemon);
        const QString ownName = QStringLiteral("velmora-test-own");
        const QString foreignName = QStringLiteral("velmora-test-foreign");
        QString sink = QStringLiteral("pipewiresink client-name=%1 stream-properties=\"props,node.name=%1,%2\"").arg(ownName, PipeWireDaemon::dspPorts());
        if (throughPulse) {
            const QString server = daemon.startPulseServer();
            QVERIFY2(!server.isEmpty(), "PipeWire's PulseAudio server did not start");
            sink = QStringLiteral("pulsesink server=%1 stream-properties=\"props,node.name=%2\"").arg(server, ownName);
        }
        OwnPlayback own(sink, 1000);
        QVERIFY(own.isValid());
        QVERIFY(daemon.playTone(foreignName, 400));
        QTRY_VERIFY_WITH_TIMEOUT(!daemon.ports(ownName, true).isEmpty() && !daemon.ports(foreignName, true).isEmpty(), 20000);

        std::unique_ptr<PipeWireAudioTap> tap = PipeWireAudioTap::connect();
        QVERIFY2(tap, "no tap with a PipeWire daemon running");
        TapRecorder recorder(*tap);
        QVERIFY(recorder.isPlaying());
        const QString capture = QString::fromUtf8(tap->nodeName());

        TapRecorder::Levels foreign;
        QVERIFY2(QTest::qWaitFor([&] {
            foreign = recorder.tone(400);
            return foreign.left > kHeard && foreign.right > kHeard;
        }, 30000), qPrintable(QStringLiteral("the other process's tone measures %1 / %2").arg(foreign.left).arg(foreign.right)));
        QCOMPARE(daemon.linksBetween(foreignName, capture), 2); // its mono port to our left and right
        // Several windows, each without our tone (a link made late would show in a later one).
        for (int i = 0; i < 3; ++i) {
            const TapRecorder::Levels own = recorder.tone(1000);
            QVERIFY2(own.left >= 0 && own.left < kSilent && own.right < kSilent,
                     qPrintable(QStringLiteral("our own tone is in the capture: %1 / %2").arg(own.left).arg(own.right)));
        }
        QCOMPARE(daemon.linksBetween(ownName, capture), 0);
        if (throughPulse)
            return;

        const QStringList ownPorts = daemon.ports(ownName, true);
        QVERIFY(!ownPorts.isEmpty());
        QVERIFY(daemon.link(ownPorts.first(), capture + QStringLiteral(":input_FL")));
        TapRecorder::Levels linked;
        QVERIFY2(QTest::qWaitFor([&] {
            linked = recorder.tone(1000);
            return linked.left > kHeard;
        }, 20000), qPrintable(QStringLiteral("our tone linked by hand measures %1").arg(linked.left)));
        QVERIFY(linked.right < kSilent);
    }

    // Our call plays into a virtual sink that plays on into the output (as an echo canceller or an
    // equaliser does): the capture hears another program, but neither our tone nor the virtual
    // sink's output stream, which carries it.
    void leavesOutVirtualSinkOutputs()
    {
        PipeWireDaemon daemon;
        QVERIFY2(daemon.isRunning(), "the PipeWire daemon did not start");
        useDaemon(daemon);
        QVERIFY2(daemon.addLoopback(QStringLiteral("velmora-test-virtual")), "pw-loopback did not start");
        const QString ownName = QStringLiteral("velmora-test-own");
        OwnPlayback own(QStringLiteral("pipewiresink client-name=%1 stream-properties=\"props,node.name=%1,%2\"")
                            .arg(ownName, PipeWireDaemon::dspPorts()),
                        1000);
        QVERIFY(own.isValid());
        QTRY_VERIFY_WITH_TIMEOUT(!daemon.ports(ownName, true).isEmpty(), 20000);
        // Where a session manager would send our call: into the virtual sink.
        QVERIFY(daemon.link(ownName + QStringLiteral(":output_MONO"), QStringLiteral("velmora-test-virtual-sink:playback_FL")));
        QVERIFY(daemon.link(ownName + QStringLiteral(":output_MONO"), QStringLiteral("velmora-test-virtual-sink:playback_FR")));
        QVERIFY(daemon.playTone(QStringLiteral("velmora-test-foreign"), 400));

        std::unique_ptr<PipeWireAudioTap> tap = PipeWireAudioTap::connect();
        QVERIFY(tap);
        TapRecorder recorder(*tap);
        QVERIFY(recorder.isPlaying());
        const QString capture = QString::fromUtf8(tap->nodeName());
        QVERIFY2(QTest::qWaitFor([&] { return recorder.tone(400).left > kHeard; }, 30000), "the other program is not heard");
        for (int i = 0; i < 3; ++i) {
            const TapRecorder::Levels own = recorder.tone(1000);
            QVERIFY2(own.left >= 0 && own.left < kSilent && own.right < kSilent,
                     qPrintable(QStringLiteral("our tone comes back through the virtual sink: %1 / %2").arg(own.left).arg(own.right)));
        }
        QVERIFY(!daemon.ports(QStringLiteral("velmora-test-virtual-out"), true).isEmpty());
        QCOMPARE(daemon.linksBetween(QStringLiteral("velmora-test-virtual-out"), capture), 0);
    }

    // The capture starts before anything plays: a stream that starts afterwards is heard, one
    // panned left only on the left, and when the first ends the second goes on.
    void followsStreamsThatComeAndGo()
    {
        PipeWireDaemon daemon;
        QVERIFY2(daemon.isRunning(), "the PipeWire daemon did not start");
        useDaemon(daemon);
        std::unique_ptr<PipeWireAudioTap> tap = PipeWireAudioTap::connect();
        QVERIFY(tap);
        TapRecorder recorder(*tap);
        QVERIFY(recorder.isPlaying());
        QTRY_VERIFY_WITH_TIMEOUT(daemon.nodeId(QString::fromUtf8(tap->nodeName())) != 0, 20000);

        QProcess* first = daemon.playTone(QStringLiteral("velmora-test-first"), 400);
        QVERIFY(first);
        QVERIFY2(QTest::qWaitFor([&] { return recorder.tone(400).left > kHeard; }, 30000), "a stream started later is not heard");

        QVERIFY(daemon.playTone(QStringLiteral("velmora-test-second"), 600, true));
        TapRecorder::Levels second;
        QVERIFY2(QTest::qWaitFor([&] {
            second = recorder.tone(600);
            return second.left > kHeard;
        }, 30000), qPrintable(QStringLiteral("the second stream measures %1").arg(second.left)));
        QVERIFY2(second.right < kSilent, qPrintable(QStringLiteral("the left-only stream is on the right: %1").arg(second.right)));
        QVERIFY(recorder.tone(400).left > kHeard);

        first->terminate();
        QVERIFY(first->waitForFinished(10000));
        QVERIFY2(QTest::qWaitFor([&] { return recorder.tone(400).left < kSilent; }, 20000), "the ended stream is still heard");
        const TapRecorder::Levels after = recorder.tone(600);
        QVERIFY2(after.left > kHeard, qPrintable(QStringLiteral("the second stream stopped with the first: %1").arg(after.left)));
        QCOMPARE(busError(recorder.pipeline()), QString());
    }

    // The daemon goes away under a running capture: the capture reports an error on its bus (the
    // room then drops the share's audio), the tap is let go without hanging, and with no daemon
    // there is no tap to make (the output's monitor is used instead).
    void daemonGoingAway()
    {
        auto daemon = std::make_unique<PipeWireDaemon>();
        QVERIFY2(daemon->isRunning(), "the PipeWire daemon did not start");
        useDaemon(*daemon);
        std::unique_ptr<PipeWireAudioTap> tap = PipeWireAudioTap::connect();
        QVERIFY(tap);
        auto recorder = std::make_unique<TapRecorder>(*tap);
        QVERIFY(recorder->isPlaying());
        QVERIFY(daemon->playTone(QStringLiteral("velmora-test-foreign"), 400));
        QVERIFY(QTest::qWaitFor([&] { return recorder->tone(400).left > kHeard; }, 30000));

        daemon.reset(); // its runtime directory, and the socket in it, go with it
        QString error;
        QVERIFY2(QTest::qWaitFor([&] { return !(error = busError(recorder->pipeline())).isEmpty(); }, 20000),
                 "the capture did not report the daemon's end");
        recorder.reset();
        tap.reset();
        QVERIFY(!PipeWireAudioTap::connect());
    }

    // PipeWire plays the sound through its own pulse server: a tap. The PulseAudio daemon plays
    // it, with PipeWire beside it for screen casts only (a process called pulseaudio behind the
    // pulse server's pid file): none, so the output's monitor is read instead of silence.
    void tapOnlyWherePipeWirePlays()
    {
        PipeWireDaemon daemon;
        QVERIFY2(daemon.isRunning(), "the PipeWire daemon did not start");
        useDaemon(daemon);
        QVERIFY2(!daemon.startPulseServer().isEmpty(), "PipeWire's PulseAudio server did not start");
        QVERIFY(SystemAudioTap::create());

        QTemporaryDir programs;
        const QString pulseaudio = programs.filePath(QStringLiteral("pulseaudio"));
        QVERIFY(QFile::copy(QStandardPaths::findExecutable(QStringLiteral("sleep")), pulseaudio));
        QProcess server;
        server.start(pulseaudio, {QStringLiteral("60")});
        QVERIFY(server.waitForStarted(10000));
        const auto stop = qScopeGuard([&] {
            server.kill();
            server.waitForFinished(5000);
        });
        QFile pidFile(QString::fromLocal8Bit(qgetenv("XDG_RUNTIME_DIR")) + QStringLiteral("/pulse/pid"));
        QVERIFY(pidFile.open(QIODevice::WriteOnly | QIODevice::Truncate));
        pidFile.write(QByteArray::number(server.processId()) + '\n');
        pidFile.close();
        QVERIFY(!SystemAudioTap::create());
    }

private:
    static void useDaemon(const PipeWireDaemon& daemon)
    {
        // This process's PipeWire clients (the tap, pipewiresrc, pipewiresink) connect to it.
        qputenv("XDG_RUNTIME_DIR", daemon.environment().value(QStringLiteral("XDG_RUNTIME_DIR")).toLocal8Bit());
        qunsetenv("PIPEWIRE_REMOTE");
    }

    QByteArray m_originalRuntime;
};

QTEST_GUILESS_MAIN(TestSystemAudioTap)
#include "tst_systemaudiotap.moc"
