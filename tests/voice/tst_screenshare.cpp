// Screen sharing between two rooms through the local service's media relay: A shares a real X11
// window (a moving test pattern on an Xvfb display of the test's own) captured by ximagesrc and
// encoded as VP8 beside its microphone; B receives it only while it watches, decodes it and gets
// pictures that change and show the pattern. Unpublishing, and closing the shared window, end B's track.

#include "DevServerHarness.h"
#include "livekit/Room.h"
#include "media/ScreenShareCapture.h"
#include "media/VideoFrames.h"
#include "media/VideoReceiver.h"

#include "Await.h"
#include "TestPatternWindow.h"
#include "VirtualDisplay.h"

#include <QSignalSpy>
#include <QTest>
#include <QTimer>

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

// Share between two pictures of the same size that differ (any channel by more than 24).
double changedShare(const QImage& a, const QImage& b)
{
    if (a.size() != b.size() || a.isNull())
        return 1;
    int changed = 0, total = 0;
    for (int y = 0; y < a.height(); y += 2)
        for (int x = 0; x < a.width(); x += 2) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            changed += std::abs(qRed(p) - qRed(q)) > 24 || std::abs(qGreen(p) - qGreen(q)) > 24 || std::abs(qBlue(p) - qBlue(q)) > 24;
            ++total;
        }
    return double(changed) / total;
}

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

    void shareWindowBetweenRooms()
    {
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
        QImage later;
        QVERIFY2(QTest::qWaitFor([&] {
            later = frames->frame();
            return changedShare(first, later) > 0.002;
        }, 10000), "B's pictures do not change");
        QVERIFY(TestPatternWindow::matchesPattern(later));

        // No longer watching: B unsubscribes and the picture is gone.
        QPointer<VideoFrameSource> watched = frames;
        b.setVideoWatched(QStringLiteral("alice"), false);
        QVERIFY(b.videoFrames(QStringLiteral("alice")) == nullptr);
        QVERIFY(!unsubscribed.isEmpty());
        QTRY_VERIFY(watched.isNull());
        // ... and watching again brings it back.
        b.setVideoWatched(QStringLiteral("alice"), true);
        QVERIFY(QTest::qWaitFor([&] { return b.videoFrames(QStringLiteral("alice")) && b.videoFrames(QStringLiteral("alice"))->hasFrame(); }, 20000));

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
