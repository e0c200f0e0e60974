// Screen sharing between two rooms through the local service's media relay: A shares a real X11
// window (a moving test pattern on an Xvfb display of the test's own) captured by ximagesrc and
// encoded as VP8 beside its microphone; B receives it only while it watches, decodes it and gets
// pictures of the pattern with the square moving. Unpublishing, and closing the shared window, end
// B's track. A share with system audio (a tone in its place) is heard by B whether it watches or
// not, and silent once detached or ended; on PipeWire (a daemon of the test's own) it carries what
// another program plays but not the call A plays. The official browser client (livekit-client in
// headless Chromium) watches our share of that window, and we watch its share of the same
// pattern, made by the page.

#include "DevServerHarness.h"
#include "livekit/Room.h"
#include "media/MediaRelay.h"
#include "media/AudioDevices.h"
#include "media/ScreenShareCapture.h"
#include "media/SystemAudioCapture.h"
#include "media/VideoFrames.h"
#include "media/VideoReceiver.h"

#include "Await.h"
#include "PipeWireDaemon.h"
#include "TestPatternWindow.h"
#include "VirtualDisplay.h"

#include <QFileInfo>
#include <QProcess>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>
#include <QTimer>

#include <cmath>

using namespace velmora::voice;
using velmora::devserver::testing::Harness;

namespace {

RoomOptions quiet()
{
    RoomOptions options;
    options.playbackSink = QStringLiteral("appsink");
    return options;
}

bool connectRoom(Room& room, Harness& h, const QString& identity)
{
    QFuture<void> connected = room.connect(h.server().livekitUrl(), h.server().mintLivekitToken(identity, identity.toUpper(), QStringLiteral("stage")));
    if (!velmora::test::await(connected, 20000))
        return false;
    try {
        connected.waitForFinished();
    } catch (const RoomError& error) {
        qWarning() << "connect failed:" << error.what();
        return false;
    }
    return room.state() == Room::State::Connected;
}

// The amplitude of a tone of `hz` in the remote mix a room plays, over the next window of audio
// (counted in samples delivered): the mix is cut in 20 ms blocks, each block's content at that
// frequency measured (Goertzel), and the blocks averaged. -1 when the room delivers no audio.
double toneLevel(Room& room, double hz, int windowMs = 400)
{
    constexpr int kBlock = 960;
    const double coefficient = 2 * std::cos(2 * M_PI * hz / 48000.0);
    QList<float> pending;
    double sum = 0;
    int blocks = 0;
    const int wanted = windowMs / 20;
    const auto connection = QObject::connect(&room, &Room::mixedAudio, [&](const QList<float>& samples, qint64) {
        pending += samples;
        while (pending.size() >= kBlock && blocks < wanted) {
            double s1 = 0, s2 = 0;
            for (int i = 0; i < kBlock; ++i) {
                const double s0 = pending[i] + coefficient * s1 - s2;
                s2 = s1;
                s1 = s0;
            }
            sum += 2 * std::sqrt(std::max(0.0, s1 * s1 + s2 * s2 - coefficient * s1 * s2)) / kBlock;
            ++blocks;
            pending.remove(0, kBlock);
        }
    });
    if (!QTest::qWaitFor([&] { return blocks >= wanted; }, windowMs + 10000))
        qWarning() << "the mix delivered" << blocks << "of" << wanted << "blocks";
    QObject::disconnect(connection);
    return blocks ? sum / blocks : -1;
}

// "r,g,b r,g,b ..." for failure messages.
QString describe(const QList<QColor>& colours)
{
    QStringList parts;
    for (const QColor& colour : colours)
        parts << QStringLiteral("%1,%2,%3").arg(colour.red()).arg(colour.green()).arg(colour.blue());
    return parts.join(QLatin1Char(' '));
}

// The official browser client: tests/devserver/livekit_relay_peer.js run by Node, in one of its
// modes, with the pattern's colours. What it prints on standard output collects in said().
class OfficialClient {
public:
    // Why the browser client cannot run here; empty when it can.
    static QString missing()
    {
        if (QStandardPaths::findExecutable(QStringLiteral("node")).isEmpty() || chromium().isEmpty())
            return QStringLiteral("node or chromium is not installed (./dev deps installs both)");
        if (!QFileInfo::exists(QStringLiteral(VELMORA_NODE_MODULES "/livekit-client")))
            return QStringLiteral("tools/npm/node_modules lacks livekit-client; run ./dev deps");
        return {};
    }

    OfficialClient(Harness& h, const QString& mode, const QHash<QString, QString>& settings)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("NODE_PATH"), QStringLiteral(VELMORA_NODE_MODULES));
        env.insert(QStringLiteral("VELMORA_CHROMIUM"), chromium());
        env.insert(QStringLiteral("VELMORA_RELAY_URL"), h.server().livekitUrl());
        env.insert(QStringLiteral("VELMORA_RELAY_MODE"), mode);
        QStringList colours;
        for (const QColor& colour : TestPatternWindow::quadrantColours())
            colours << QStringLiteral("%1,%2,%3").arg(colour.red()).arg(colour.green()).arg(colour.blue());
        env.insert(QStringLiteral("VELMORA_PATTERN_COLOURS"), colours.join(QLatin1Char(';')));
        for (auto it = settings.cbegin(); it != settings.cend(); ++it)
            env.insert(it.key(), it.value());
        m_process.setProcessEnvironment(env);
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QObject::connect(&m_process, &QProcess::readyReadStandardOutput, [this] { m_said += m_process.readAllStandardOutput(); });
        m_process.start(QStandardPaths::findExecutable(QStringLiteral("node")), {QStringLiteral(VELMORA_RELAY_PEER_SCRIPT)});
    }
    ~OfficialClient()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }

    // Waits (with the event loop going: the relay runs on this thread) until the client printed
    // text or ended.
    bool waitForOutput(const QByteArray& text, int timeoutMs)
    {
        (void)QTest::qWaitFor([&] { return m_said.contains(text) || m_process.state() == QProcess::NotRunning; }, timeoutMs);
        if (m_said.contains(text))
            return true;
        qWarning().noquote() << "the browser client said:" << m_said; // the failure message keeps only its start
        return false;
    }
    // Closing its standard input makes a client that stays in the room leave; true when it then
    // ended by itself with exit code 0.
    bool leave(int timeoutMs)
    {
        m_process.closeWriteChannel();
        return finished(timeoutMs);
    }
    bool finished(int timeoutMs)
    {
        return QTest::qWaitFor([&] { return m_process.state() == QProcess::NotRunning; }, timeoutMs)
               && m_process.exitStatus() == QProcess::NormalExit && m_process.exitCode() == 0;
    }
    const QByteArray& said() const { return m_said; }
    // For failure messages, which keep only their start: the client's own failure line when it
    // printed one, else the end of what it said (the browser's console comes first).
    QByteArray outcome() const
    {
        for (const QByteArray& line : m_said.split('\n'))
            if (!line.startsWith('[') && line.contains(" failed: ")) // "[page] ..." is the browser's console
                return line;
        return m_said.right(1500);
    }

private:
    static QString chromium()
    {
        const QString chosen = qEnvironmentVariable("VELMORA_CHROMIUM");
        return chosen.isEmpty() ? QStandardPaths::findExecutable(QStringLiteral("chromium")) : chosen;
    }

    QProcess m_process;
    QByteArray m_said;
};

} // namespace

class TestScreenShare : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(m_display.isRunning(), "Xvfb did not start");
        qputenv("DISPLAY", m_display.name().toLocal8Bit());
        gst::ensureInitialized();
    }

    // The preset table and the content hint rule, as the capture applies them.
    void presets_data()
    {
        QTest::addColumn<QString>("resolution");
        QTest::addColumn<int>("fps");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<int>("bitrate");
        QTest::addColumn<QString>("hint");
        QTest::newRow("720p30") << "720p" << 30 << QSize(1280, 720) << 2'500'000 << "text";
        QTest::newRow("720p60") << "720p" << 60 << QSize(1280, 720) << 4'000'000 << "motion";
        QTest::newRow("900p30") << "900p" << 30 << QSize(1600, 900) << 3'500'000 << "text";
        QTest::newRow("900p60") << "900p" << 60 << QSize(1600, 900) << 5'500'000 << "motion";
        QTest::newRow("1080p30") << "1080p" << 30 << QSize(1920, 1080) << 5'000'000 << "detail";
        QTest::newRow("1080p60") << "1080p" << 60 << QSize(1920, 1080) << 8'000'000 << "motion";
    }
    void presets()
    {
        QFETCH(QString, resolution);
        QFETCH(int, fps);
        const ScreenSharePreset preset{resolution, fps};
        QTEST(preset.size(), "size");
        QTEST(preset.maxBitrate(), "bitrate");
        QTEST(preset.contentHint(), "hint");
    }

    // The size sent: the preset's box fitted to the source, never enlarged, always even.
    void fitting_data()
    {
        QTest::addColumn<QSize>("source");
        QTest::addColumn<QSize>("box");
        QTest::addColumn<QSize>("sent");
        QTest::newRow("small window kept") << QSize(321, 241) << QSize(1920, 1080) << QSize(320, 240);
        QTest::newRow("4k screen to 1080p") << QSize(3840, 2160) << QSize(1920, 1080) << QSize(1920, 1080);
        QTest::newRow("tall window to 720p") << QSize(1000, 2000) << QSize(1280, 720) << QSize(360, 720);
        QTest::newRow("ultra-wide to 900p") << QSize(5120, 1440) << QSize(1600, 900) << QSize(1600, 450);
        QTest::newRow("unknown source") << QSize() << QSize(1280, 720) << QSize(1280, 720);
    }
    void fitting()
    {
        QFETCH(QSize, source);
        QFETCH(QSize, box);
        QTEST(ScreenShareCapture::fitInto(source, box), "sent");
    }

    // What each kind of target captures with; a target without its data is refused.
    void sourceDescriptions()
    {
        QString error;
        CaptureTarget window;
        window.kind = CaptureTarget::Kind::X11Window;
        window.windowId = 0x1234;
        window.showCursor = false;
        QCOMPARE(ScreenShareCapture::sourceDescription(window, &error), QStringLiteral("ximagesrc xid=4660 use-damage=false show-pointer=false"));
        CaptureTarget screen;
        screen.kind = CaptureTarget::Kind::X11Screen;
        screen.area = QRect(1920, 0, 1280, 1024);
        QCOMPARE(ScreenShareCapture::sourceDescription(screen, &error),
                 QStringLiteral("ximagesrc use-damage=false show-pointer=true startx=1920 starty=0 endx=3199 endy=1023"));
        for (CaptureTarget::Kind kind : {CaptureTarget::Kind::None, CaptureTarget::Kind::X11Window, CaptureTarget::Kind::X11Screen,
                                         CaptureTarget::Kind::PipeWire}) {
            CaptureTarget empty;
            empty.kind = kind;
            error.clear();
            QVERIFY(ScreenShareCapture::sourceDescription(empty, &error).isEmpty());
            QVERIFY(!error.isEmpty());
        }
    }

    // Both codecs end to end: the relay forwards each as it came, and B decodes it.
    void shareWindowBetweenRooms_data()
    {
        QTest::addColumn<VideoCodec>("codec");
        QTest::addColumn<QString>("mimeType");
        QTest::newRow("VP8") << VideoCodec::Vp8 << QStringLiteral("video/VP8");
        QTest::newRow("H.264") << VideoCodec::H264 << QStringLiteral("video/H264");
    }

    void shareWindowBetweenRooms()
    {
        QFETCH(VideoCodec, codec);
        QFETCH(QString, mimeType);
        TestPatternWindow window(m_display.name());
        QVERIFY2(window.isValid(), qPrintable(QStringLiteral("X connection error %1").arg(window.connectError())));
        QTimer animate;
        QObject::connect(&animate, &QTimer::timeout, [&] { window.advance(); });
        animate.start(50);

        Harness h;
        QVERIFY(h.started());
        Room a(quiet());
        Room b(quiet());
        QVERIFY(connectRoom(a, h, QStringLiteral("alice")));
        QVERIFY(connectRoom(b, h, QStringLiteral("bob")));

        // A speaks first, as people in a voice channel do: B already plays A's microphone when the
        // share is offered beside it.
        MicrophoneOptions microphone;
        microphone.sourceOverride = QStringLiteral("audiotestsrc is-live=true");
        QVERIFY(velmora::test::await(a.publishMicrophone(microphone), 15000));
        QVERIFY(QTest::qWaitFor([&] { return b.receivingBranchCount() > 0; }, 15000));
        QSignalSpy published(&b, &Room::trackPublished);
        QSignalSpy subscribed(&b, &Room::trackSubscribed);
        QSignalSpy unsubscribed(&b, &Room::trackUnsubscribed);
        QSignalSpy unpublished(&b, &Room::trackUnpublished);

        ScreenShareOptions share;
        share.target.kind = CaptureTarget::Kind::X11Window;
        share.target.windowId = window.windowId();
        share.target.size = window.size();
        share.surface = QStringLiteral("window");
        share.preset = ScreenSharePreset{QStringLiteral("720p"), 30};
        share.codec = codec;
        QFuture<TrackPublication> publishing = a.publishScreenShare(share);
        QVERIFY(velmora::test::await(publishing, 15000));
        const TrackPublication mine = publishing.result();
        QVERIFY(mine.sid.startsWith(QLatin1String("TR_")));
        QCOMPARE(mine.source, TrackSource::ScreenShare);
        QCOMPARE(mine.kind, TrackKind::Video);
        QVERIFY(a.hasScreenSharePublication());

        // B learns of the share, with the surface, but receives nothing while it does not watch.
        QVERIFY(QTest::qWaitFor([&] {
            const auto alice = b.remoteParticipant(QStringLiteral("alice"));
            return alice && alice->track(TrackSource::ScreenShare).has_value();
        }, 15000));
        const TrackPublication remote = *b.remoteParticipant(QStringLiteral("alice"))->track(TrackSource::ScreenShare);
        QCOMPARE(remote.sid, mine.sid);
        QCOMPARE(remote.kind, TrackKind::Video);
        QCOMPARE(remote.mimeType, mimeType);
        QCOMPARE(screenShareSurface(remote), QStringLiteral("window"));
        QTest::qWait(0);
        QVERIFY(b.videoFrames(QStringLiteral("alice")) == nullptr);

        // Watching: B subscribes and decodes pictures of the pattern that keep changing.
        b.setVideoWatched(QStringLiteral("alice"), true);
        QVERIFY(QTest::qWaitFor([&] { return b.videoFrames(QStringLiteral("alice")) != nullptr; }, 20000));
        QCOMPARE(subscribed.last().at(0).value<TrackPublication>().sid, mine.sid);
        VideoFrameSource* frames = b.videoFrames(QStringLiteral("alice"));
        QVERIFY(QTest::qWaitFor([&] { return frames->hasFrame(); }, 20000));
        QCOMPARE(frames->frameSize(), QSize(320, 240));
        QImage first;
        QVERIFY2(QTest::qWaitFor([&] {
            first = frames->frame();
            return TestPatternWindow::matchesPattern(first);
        }, 15000), qPrintable(QStringLiteral("B's picture does not show the pattern")));
        // The square moves (pictures that merely differ could be coding noise).
        const double start = TestPatternWindow::squarePosition(first);
        QVERIFY2(start >= 0, "no grey square in B's picture");
        QImage later;
        QVERIFY2(QTest::qWaitFor([&] {
            later = frames->frame();
            const double now = TestPatternWindow::squarePosition(later);
            return now >= 0 && std::abs(now - start) > 0.02 && TestPatternWindow::matchesPattern(later);
        }, 10000), "the square in B's pictures does not move");

        // A renderer that is not GStreamer's video item is refused without harm: the source says
        // it cannot take one, and its pictures go on arriving as pictures.
        QVERIFY(frames->rendererSupported());
        QObject notAVideoItem;
        frames->setRenderer(&notAVideoItem);
        QVERIFY(!frames->rendererSupported());
        const quint64 counted = frames->frameCount();
        QVERIFY(QTest::qWaitFor([&] { return frames->frameCount() > counted + 3 && TestPatternWindow::matchesPattern(frames->frame()); }, 10000));
        frames->setRenderer(nullptr);

        // No longer watching: B unsubscribes and the picture is gone.
        QPointer<VideoFrameSource> watched = frames;
        b.setVideoWatched(QStringLiteral("alice"), false);
        QVERIFY(b.videoFrames(QStringLiteral("alice")) == nullptr);
        QVERIFY(!unsubscribed.isEmpty());
        QTRY_VERIFY(watched.isNull());
        // Watching again brings pictures back, whether the service has already moved the track
        // off its first mid (a wait) or not yet (hide and watch at once).
        const auto watchAgain = [&] {
            b.setVideoWatched(QStringLiteral("alice"), true);
            return QTest::qWaitFor([&] {
                VideoFrameSource* again = b.videoFrames(QStringLiteral("alice"));
                return again && again->hasFrame() && TestPatternWindow::matchesPattern(again->frame());
            }, 20000);
        };
        QVERIFY2(watchAgain(), "no picture when watching again after a while");
        b.setVideoWatched(QStringLiteral("alice"), false);
        QVERIFY2(watchAgain(), "no picture when watching again at once");

        // A stops: B's track goes away with its pictures.
        QSignalSpy aUnpublished(&a, &Room::localTrackUnpublished);
        watched = b.videoFrames(QStringLiteral("alice"));
        a.unpublishScreenShare();
        QCOMPARE(aUnpublished.size(), 1);
        QVERIFY(!a.hasScreenSharePublication());
        QVERIFY(QTest::qWaitFor([&] {
            const auto alice = b.remoteParticipant(QStringLiteral("alice"));
            return alice && !alice->track(TrackSource::ScreenShare);
        }, 15000));
        QVERIFY(b.videoFrames(QStringLiteral("alice")) == nullptr);
        QTRY_VERIFY(watched.isNull());
        QVERIFY(!unpublished.isEmpty());
    }

    // A shares with its system audio (a 1 kHz tone in place of what the computer plays) beside a
    // test picture: B hears the tone in its mix without watching the share, not while that audio
    // is detached (as when deafened) while A's microphone still plays, and no longer once A ends
    // the share, whose audio goes with it.
    void shareAudioBetweenRooms()
    {
        Harness h;
        QVERIFY(h.started());
        Room a(quiet());
        Room b(quiet());
        QVERIFY(connectRoom(a, h, QStringLiteral("alice")));
        QVERIFY(connectRoom(b, h, QStringLiteral("bob")));
        const QString alice = QStringLiteral("alice");
        constexpr double kTone = 1000;
        constexpr double kVoice = 440;

        // A speaks at another pitch: the share's audio travels beside the microphone, not in it.
        MicrophoneOptions microphone;
        microphone.sourceOverride = QStringLiteral("audiotestsrc is-live=true wave=sine volume=0.3 freq=%1").arg(kVoice);
        QVERIFY(velmora::test::await(a.publishMicrophone(microphone), 15000));
        QVERIFY(QTest::qWaitFor([&] { return toneLevel(b, kVoice) > 0.1; }, 20000));
        QCOMPARE_LT(toneLevel(b, kTone), 0.01);

        QSignalSpy aPublished(&a, &Room::localTrackPublished);
        ScreenShareOptions share;
        share.sourceOverride = QStringLiteral("videotestsrc is-live=true pattern=ball");
        share.target.size = QSize(320, 240);
        share.preset = ScreenSharePreset{QStringLiteral("720p"), 30};
        share.includeAudio = true;
        share.audioSourceOverride = QStringLiteral("audiotestsrc is-live=true wave=sine volume=0.4 freq=%1").arg(kTone);
        QFuture<TrackPublication> publishing = a.publishScreenShare(share);
        QVERIFY(velmora::test::await(publishing, 15000));
        QTRY_VERIFY_WITH_TIMEOUT(a.hasScreenShareAudioPublication(), 15000);
        const TrackPublication mine = *a.localParticipant().track(TrackSource::ScreenShareAudio);
        QVERIFY(mine.sid.startsWith(QLatin1String("TR_")));
        QCOMPARE(mine.kind, TrackKind::Audio);
        QVERIFY(std::any_of(aPublished.cbegin(), aPublished.cend(), [&](const QList<QVariant>& args) {
            return args.at(0).value<TrackPublication>().sid == mine.sid;
        }));

        // B receives it as the share's audio of A, without watching, and hears the tone.
        QVERIFY(QTest::qWaitFor([&] {
            const auto sharer = b.remoteParticipant(alice);
            const auto audio = sharer ? sharer->track(TrackSource::ScreenShareAudio) : std::nullopt;
            return audio && audio->subscribed;
        }, 20000));
        const TrackPublication received = *b.remoteParticipant(alice)->track(TrackSource::ScreenShareAudio);
        QCOMPARE(received.sid, mine.sid);
        QCOMPARE(received.kind, TrackKind::Audio);
        QVERIFY(b.videoFrames(alice) == nullptr);
        QVERIFY2(QTest::qWaitFor([&] { return toneLevel(b, kTone) > 0.2; }, 20000), "B does not hear A's shared audio");

        // Detached (B deafened, or A muted for B) the share is silent while A's voice goes on;
        // attached again it plays at the volume set for it.
        b.setAudioAttached(alice, TrackSource::ScreenShareAudio, false);
        QVERIFY2(QTest::qWaitFor([&] { return toneLevel(b, kTone) < 0.01; }, 10000), "the detached share audio still plays");
        // (Waited for, like every level here: on a busy machine one window can hold a gap.)
        QVERIFY2(QTest::qWaitFor([&] { return toneLevel(b, kVoice) > 0.1; }, 10000), "A's voice stopped with the share audio");
        b.setParticipantVolume(alice, 0.25, TrackSource::ScreenShareAudio);
        b.setAudioAttached(alice, TrackSource::ScreenShareAudio, true);
        double quieter = 0;
        QVERIFY2(QTest::qWaitFor([&] {
            quieter = toneLevel(b, kTone);
            return quieter > 0.05 && quieter < 0.15;
        }, 10000), qPrintable(QStringLiteral("at a quarter of its volume the share audio measures %1").arg(quieter)));

        // A ends the share: its audio is unpublished with it and B hears only A's voice.
        QSignalSpy aUnpublished(&a, &Room::localTrackUnpublished);
        a.unpublishScreenShare();
        QVERIFY(!a.hasScreenShareAudioPublication());
        QCOMPARE(aUnpublished.size(), 2);
        QVERIFY(QTest::qWaitFor([&] {
            const auto sharer = b.remoteParticipant(alice);
            return sharer && !sharer->track(TrackSource::ScreenShareAudio) && !sharer->track(TrackSource::ScreenShare);
        }, 15000));
        QVERIFY2(QTest::qWaitFor([&] { return toneLevel(b, kTone) < 0.01; }, 10000), "B still hears the ended share");
        QVERIFY2(QTest::qWaitFor([&] { return toneLevel(b, kVoice) > 0.1; }, 10000), "A's voice stopped with the share");
    }

    // On PipeWire the share's system audio is what the other programs on A's computer play, not
    // the call A plays: B hears a program's tone (another process playing into A's PipeWire) and
    // not its own voice, which A plays into the same PipeWire; an output's monitor would have sent
    // that voice back to B. The call's stream has ports the tap could link, and it made no link
    // from them. (A plays as a PipeWire client: pipewire-pulse, with no sink here, would refuse
    // its format. tst_systemaudiotap checks a stream played through it.)
    void shareAudioLeavesOutTheCall()
    {
        PipeWireDaemon daemon;
        QVERIFY2(daemon.isRunning(), "the PipeWire daemon did not start (pipewire from tools/debian-packages.txt)");
        const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
        const auto restore = qScopeGuard([&] { qputenv("XDG_RUNTIME_DIR", runtime); });
        qputenv("XDG_RUNTIME_DIR", daemon.environment().value(QStringLiteral("XDG_RUNTIME_DIR")).toLocal8Bit());
        qunsetenv("PIPEWIRE_REMOTE");

        Harness h;
        QVERIFY(h.started());
        RoomOptions aOptions;
        const QString call = QStringLiteral("velmora-alice-call");
        aOptions.playbackSink = QStringLiteral("pipewiresink client-name=%1 stream-properties=\"props,node.name=%1,%2\"")
                                    .arg(call, PipeWireDaemon::dspPorts());
        Room a(aOptions);
        Room b(quiet());
        QVERIFY(connectRoom(a, h, QStringLiteral("alice")));
        QVERIFY(connectRoom(b, h, QStringLiteral("bob")));
        const QString alice = QStringLiteral("alice");
        // Whole periods in the 20 ms blocks toneLevel measures: neither leaks into the other.
        constexpr double kProgram = 1000;
        constexpr double kBobsVoice = 400;

        MicrophoneOptions microphone;
        microphone.sourceOverride = QStringLiteral("audiotestsrc is-live=true wave=sine volume=0.4 freq=%1").arg(kBobsVoice);
        QVERIFY(velmora::test::await(b.publishMicrophone(microphone), 15000));
        QVERIFY2(QTest::qWaitFor([&] { return a.receivingBranchCount() > 0; }, 15000), "A does not play B's voice");
        QVERIFY(daemon.playTone(QStringLiteral("velmora-test-program"), int(kProgram)));
        QTRY_VERIFY_WITH_TIMEOUT(!daemon.ports(call, true).isEmpty(), 20000);

        ScreenShareOptions share;
        share.sourceOverride = QStringLiteral("videotestsrc is-live=true pattern=ball");
        share.target.size = QSize(320, 240);
        share.preset = ScreenSharePreset{QStringLiteral("720p"), 30};
        share.includeAudio = true;
        QFuture<TrackPublication> publishing = a.publishScreenShare(share);
        QVERIFY(velmora::test::await(publishing, 15000));
        QTRY_VERIFY_WITH_TIMEOUT(a.hasScreenShareAudioPublication(), 15000);
        QVERIFY(QTest::qWaitFor([&] {
            const auto sharer = b.remoteParticipant(alice);
            const auto audio = sharer ? sharer->track(TrackSource::ScreenShareAudio) : std::nullopt;
            return audio && audio->subscribed;
        }, 20000));

        double program = 0;
        QVERIFY2(QTest::qWaitFor([&] { return (program = toneLevel(b, kProgram)) > 0.15; }, 30000),
                 qPrintable(QStringLiteral("B does not hear the program A's computer plays: %1").arg(program)));
        // Two seconds of windows, none with B's voice: a link from A's call made with the program's
        // would carry it within a second (A's playback starts once linked).
        for (int i = 0; i < 5; ++i) {
            const double echo = toneLevel(b, kBobsVoice);
            QVERIFY2(echo >= 0 && echo < 0.01, qPrintable(QStringLiteral("B hears its own voice back at %1").arg(echo)));
        }

        const QString capture = daemon.nodeNamed(QStringLiteral("velmora-system-audio-"));
        QVERIFY(!capture.isEmpty());
        QCOMPARE(daemon.linksBetween(QStringLiteral("velmora-test-program"), capture), 2);
        QVERIFY(!daemon.ports(call, true).isEmpty());
        QCOMPARE(daemon.linksBetween(call, capture), 0);
        a.unpublishScreenShare();
    }

    // Audio asked for but nothing to record it from (a source that cannot start): the share goes
    // on as video only.
    void shareWithoutAudioSourceIsVideoOnly()
    {
        Harness h;
        QVERIFY(h.started());
        Room a(quiet());
        QVERIFY(connectRoom(a, h, QStringLiteral("alice")));
        ScreenShareOptions share;
        share.sourceOverride = QStringLiteral("videotestsrc is-live=true");
        share.target.size = QSize(320, 240);
        share.includeAudio = true;
        share.audioSourceOverride = QStringLiteral("no-such-element");
        QFuture<TrackPublication> publishing = a.publishScreenShare(share);
        QVERIFY(velmora::test::await(publishing, 15000));
        QCOMPARE(publishing.result().source, TrackSource::ScreenShare);
        QVERIFY(a.hasScreenSharePublication());
        QVERIFY(!a.hasScreenShareAudioPublication());
    }

    // Which source records what the computer plays: the default output's monitor.
    void outputMonitor_data()
    {
        QTest::addColumn<QList<AudioDevice>>("devices");
        QTest::addColumn<QString>("monitor");
        const auto output = [](const QString& id, bool isDefault) { return AudioDevice{id, id, false, isDefault, false, {}}; };
        const auto input = [](const QString& id) { return AudioDevice{id, id, true, false, false, {}}; };
        const auto monitor = [](const QString& id, const QString& of) { return AudioDevice{id, id, true, false, true, of}; };
        QTest::newRow("nothing") << QList<AudioDevice>{} << QString();
        QTest::newRow("only a microphone") << QList<AudioDevice>{input("mic")} << QString();
        QTest::newRow("the default output's monitor, by name")
            << QList<AudioDevice>{input("mic"), monitor("hdmi.monitor", {}), monitor("speakers.monitor", {}), output("hdmi", false),
                                  output("speakers", true)}
            << QStringLiteral("speakers.monitor");
        QTest::newRow("the default output's monitor, as stated")
            << QList<AudioDevice>{monitor("m1", "hdmi"), monitor("m2", "speakers"), output("hdmi", false), output("speakers", true)}
            << QStringLiteral("m2");
        QTest::newRow("no default: the first output's")
            << QList<AudioDevice>{monitor("b.monitor", {}), monitor("a.monitor", {}), output("a", false), output("b", false)}
            << QStringLiteral("a.monitor");
        QTest::newRow("a monitor of an unknown output") << QList<AudioDevice>{input("mic"), monitor("other.monitor", {})}
                                                        << QStringLiteral("other.monitor");
        QTest::newRow("outputs listed without monitors")
            << QList<AudioDevice>{input("mic"), output("hdmi", false), output("speakers", true)} << QStringLiteral("speakers.monitor");
    }
    void outputMonitor()
    {
        QFETCH(QList<AudioDevice>, devices);
        QTEST(SystemAudioCapture::monitorOf(devices), "monitor");
    }

    // The shared window closes: the share ends by itself with a signal, and B's track goes away.
    void closedWindowEndsTheShare()
    {
        auto window = std::make_unique<TestPatternWindow>(m_display.name(), 200, 160);
        QVERIFY2(window->isValid(), qPrintable(QStringLiteral("X connection error %1").arg(window->connectError())));
        Harness h;
        QVERIFY(h.started());
        Room a(quiet());
        Room b(quiet());
        QVERIFY(connectRoom(a, h, QStringLiteral("alice")));
        QVERIFY(connectRoom(b, h, QStringLiteral("bob")));
        b.setVideoWatched(QStringLiteral("alice"), true);

        ScreenShareOptions share;
        share.target.kind = CaptureTarget::Kind::X11Window;
        share.target.windowId = window->windowId();
        share.target.size = window->size();
        QFuture<TrackPublication> publishing = a.publishScreenShare(share);
        QVERIFY(velmora::test::await(publishing, 15000));
        QVERIFY(QTest::qWaitFor([&] { return b.videoFrames(QStringLiteral("alice")) && b.videoFrames(QStringLiteral("alice"))->hasFrame(); }, 20000));

        QSignalSpy ended(&a, &Room::screenShareEnded);
        QSignalSpy unpublished(&a, &Room::localTrackUnpublished);
        window->close();
        QVERIFY(ended.wait(15000) || !ended.isEmpty());
        QCOMPARE(unpublished.size(), 1);
        QVERIFY(!a.hasScreenSharePublication());
        QVERIFY(QTest::qWaitFor([&] {
            const auto alice = b.remoteParticipant(QStringLiteral("alice"));
            return alice && !alice->track(TrackSource::ScreenShare) && !b.videoFrames(QStringLiteral("alice"));
        }, 15000));
        // The room goes on: the microphone can still be published.
        QCOMPARE(a.state(), Room::State::Connected);
    }

    // The official browser client subscribes to our share of the pattern window and checks what
    // it decodes: every quadrant's colour and the square moving, at the size we send (one layer),
    // in either codec.
    void officialClientWatchesOurShare_data()
    {
        QTest::addColumn<VideoCodec>("codec");
        QTest::newRow("VP8") << VideoCodec::Vp8;
        QTest::newRow("H.264") << VideoCodec::H264;
    }

    void officialClientWatchesOurShare()
    {
        QFETCH(VideoCodec, codec);
        if (const QString missing = OfficialClient::missing(); !missing.isEmpty())
            QSKIP(qPrintable(missing));
        TestPatternWindow window(m_display.name());
        QVERIFY2(window.isValid(), qPrintable(QStringLiteral("X connection error %1").arg(window.connectError())));
        QTimer animate;
        QObject::connect(&animate, &QTimer::timeout, [&] { window.advance(); });
        animate.start(50);

        Harness h;
        QVERIFY(h.started());
        Room a(quiet());
        QVERIFY(connectRoom(a, h, QStringLiteral("alice")));
        ScreenShareOptions share;
        share.target.kind = CaptureTarget::Kind::X11Window;
        share.target.windowId = window.windowId();
        share.target.size = window.size();
        share.surface = QStringLiteral("window");
        share.codec = codec;
        QFuture<TrackPublication> publishing = a.publishScreenShare(share);
        QVERIFY(velmora::test::await(publishing, 15000));
        QCOMPARE(publishing.result().source, TrackSource::ScreenShare);

        OfficialClient browser(h, QStringLiteral("watch"),
                               {{QStringLiteral("VELMORA_WATCH_IDENTITY"), QStringLiteral("alice")},
                                {QStringLiteral("VELMORA_LISTENER_TOKEN"),
                                 h.server().mintLivekitToken(QStringLiteral("watcher"), QStringLiteral("Watcher"), QStringLiteral("stage"), {})}});
        // (The waits come before the messages: QVERIFY2 may evaluate its message first.)
        const bool answered = browser.waitForOutput("watched alice", 100000);
        QVERIFY2(answered, browser.outcome().constData());
        QVERIFY2(browser.said().contains("watched alice ok 320x240"), browser.outcome().constData());
        const bool ended = browser.finished(15000);
        QVERIFY2(ended, browser.outcome().constData());
        // The browser left: nobody is subscribed any more, and our share goes on.
        QTRY_COMPARE_WITH_TIMEOUT(h.server().services().relay->participantIdentities(QStringLiteral("stage")), QStringList{QStringLiteral("alice")}, 15000);
        QVERIFY(a.hasScreenSharePublication());
    }

    // The official browser client shares the pattern (a canvas it paints, published as a
    // screen-share track, VP8, one layer); our room watches it and decodes the pattern, moving.
    // (Debian's Chromium decodes H.264 but cannot encode it: our H.264 receiving is shown by
    // shareWindowBetweenRooms.)
    void weWatchOfficialClientsShare()
    {
        if (const QString missing = OfficialClient::missing(); !missing.isEmpty())
            QSKIP(qPrintable(missing));
        Harness h;
        QVERIFY(h.started());
        OfficialClient browser(h, QStringLiteral("share"),
                               {{QStringLiteral("VELMORA_PUBLISHER_TOKEN"),
                                 h.server().mintLivekitToken(QStringLiteral("browser"), QStringLiteral("Browser"), QStringLiteral("stage"))}});
        const bool shared = browser.waitForOutput("shared browser", 60000);
        QVERIFY2(shared, browser.outcome().constData());

        Room b(quiet());
        QVERIFY(connectRoom(b, h, QStringLiteral("bob")));
        QVERIFY(QTest::qWaitFor([&] {
            const auto sharer = b.remoteParticipant(QStringLiteral("browser"));
            return sharer && sharer->track(TrackSource::ScreenShare).has_value();
        }, 15000));
        const TrackPublication remote = *b.remoteParticipant(QStringLiteral("browser"))->track(TrackSource::ScreenShare);
        QVERIFY(remote.sid.startsWith(QLatin1String("TR_")));
        QCOMPARE(remote.kind, TrackKind::Video);

        b.setVideoWatched(QStringLiteral("browser"), true);
        // The room's current pictures of the share, read afresh each time.
        const auto picture = [&] {
            const VideoFrameSource* frames = b.videoFrames(QStringLiteral("browser"));
            return frames && frames->hasFrame() ? frames->frame() : QImage();
        };
        QVERIFY(QTest::qWaitFor([&] { return !picture().isNull(); }, 30000));
        // One layer at the canvas's size, showing the pattern.
        QImage first;
        const bool shown = QTest::qWaitFor([&] {
            first = picture();
            return first.size() == QSize(320, 240) && TestPatternWindow::matchesPattern(first)
                   && TestPatternWindow::squarePosition(first) >= 0;
        }, 20000);
        QVERIFY2(shown, qPrintable(QStringLiteral("our pictures of the browser's share do not show the pattern (the last: %1x%2, "
                                                  "square at %3, quadrants %4)")
                                       .arg(first.width())
                                       .arg(first.height())
                                       .arg(TestPatternWindow::squarePosition(first))
                                       .arg(describe(TestPatternWindow::quadrantMeans(first)))));
        // A later picture of the pattern where the square has moved (pictures that merely differ
        // could be coding noise).
        const double start = TestPatternWindow::squarePosition(first);
        QImage later;
        const bool moved = QTest::qWaitFor([&] {
            later = picture();
            const double now = later.isNull() ? -1 : TestPatternWindow::squarePosition(later);
            return now >= 0 && std::abs(now - start) > 0.02 && TestPatternWindow::matchesPattern(later);
        }, 15000);
        QVERIFY2(moved, qPrintable(QStringLiteral("no later picture of the browser's share shows the pattern with the square "
                                                  "moved from %1 (the last: %2x%3, square at %4, quadrants %5)")
                                       .arg(start)
                                       .arg(later.width())
                                       .arg(later.height())
                                       .arg(TestPatternWindow::squarePosition(later))
                                       .arg(describe(TestPatternWindow::quadrantMeans(later)))));

        // The browser leaves: its share and our pictures of it go away.
        QPointer<VideoFrameSource> watched = b.videoFrames(QStringLiteral("browser"));
        QVERIFY(watched);
        const bool left = browser.leave(20000);
        QVERIFY2(left, browser.outcome().constData());
        QVERIFY(QTest::qWaitFor([&] { return !b.remoteParticipant(QStringLiteral("browser")); }, 15000));
        QVERIFY(b.videoFrames(QStringLiteral("browser")) == nullptr);
        QTRY_VERIFY(watched.isNull());
    }

    // A target that cannot be captured fails the publish with a reason; nothing is published.
    void unusableTargetIsRefused()
    {
        Harness h;
        QVERIFY(h.started());
        Room a(quiet());
        QVERIFY(connectRoom(a, h, QStringLiteral("alice")));
        ScreenShareOptions share;
        share.target.kind = CaptureTarget::Kind::PipeWire; // no remote
        QFuture<TrackPublication> publishing = a.publishScreenShare(share);
        QVERIFY(velmora::test::await(publishing, 5000));
        bool failed = false;
        try {
            publishing.waitForFinished();
        } catch (const RoomError& error) {
            failed = QString::fromUtf8(error.what()).contains(QLatin1String("PipeWire"));
        }
        QVERIFY(failed);
        QVERIFY(!a.hasScreenSharePublication());
    }

private:
    VirtualDisplay m_display;
};

QTEST_GUILESS_MAIN(TestScreenShare)
#include "tst_screenshare.moc"
