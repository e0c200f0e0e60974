// Two rooms in one process against the local service's media relay: A publishes a tone through the
// real capture chain (only the source replaced), B hears it, sees A speaking, and A's mute silences
// B and shows A's microphone off. Then the official LiveKit browser client (livekit-client in
// headless Chromium) publishes a tone and our room hears it.

#include "DevServerHarness.h"
#include "LoopbackCall.h"
#include "livekit/Room.h"
#include "media/MediaRelay.h"

#include "Await.h"
#include "Watchdog.h"

#include "rnnoise/WavFile.h"

#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>

using namespace velmora::voice;
using namespace velmora::voice::testing;
using velmora::devserver::testing::Harness;

namespace {

RoomOptions listening()
{
    RoomOptions options;
    options.playbackSink = QStringLiteral("appsink");
    return options;
}

// The mixed audio a room hands out over the next `ms` milliseconds.
QList<float> listen(Room& room, int ms)
{
    QList<float> heard;
    QMetaObject::Connection c = QObject::connect(&room, &Room::mixedAudio, &room, [&heard](const QList<float>& samples, qint64) { heard += samples; });
    LoopbackCall::waitUntil([&] { return heard.size() >= ms * 48; }, ms + 5000);
    QObject::disconnect(c);
    return heard;
}

bool connectRoom(Room& room, Harness& h, const QString& identity, const QString& roomName = QStringLiteral("lobby"))
{
    QFuture<void> connected = room.connect(h.server().livekitUrl(), h.server().mintLivekitToken(identity, identity.toUpper(), roomName));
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

// Listens in 300 ms windows until two in a row satisfy `accept` (rms, share of `frequency`), or
// until the time-out; answers whether they did. Tolerates the path's latency and start-up.
template<typename Accept>
bool hears(Room& room, Accept accept, double frequency = 440, int timeoutMs = 10000)
{
    QDeadlineTimer deadline(timeoutMs);
    int good = 0;
    while (good < 2 && !deadline.hasExpired()) {
        const QList<float> heard = listen(room, 300);
        good = accept(rms(heard), medianToneShare(heard, frequency)) ? good + 1 : 0;
    }
    return good == 2;
}
const auto tone = [](double level, double share) { return level > 0.05 && share > 0.7; };
const auto silence = [](double level, double) { return level < 0.005; };
// Chromium's fake microphone arrives quieter (about 0.05 rms for a 0.27 peak tone, its own gain
// processing): the level only has to be clearly above silence; the tone's share decides.
const auto browserTone = [](double level, double share) { return level > 0.02 && share > 0.7; };

} // namespace

class TestLivekitRoom : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { gst::ensureInitialized(); }

    void callBetweenTwoRooms()
    {
        Harness h;
        QVERIFY(h.started());
        Room a(listening());
        Room b(listening());
        QSignalSpy bJoined(&a, &Room::participantConnected);
        QVERIFY(connectRoom(a, h, QStringLiteral("alice")));
        QVERIFY(connectRoom(b, h, QStringLiteral("bob")));
        QCOMPARE(a.localParticipant().identity, QStringLiteral("alice"));
        QVERIFY(a.localParticipant().sid.startsWith(QLatin1String("PA_")));
        // B finds A in the join answer; A is told about B.
        QVERIFY(b.remoteParticipant(QStringLiteral("alice")).has_value());
        QCOMPARE(b.remoteParticipant(QStringLiteral("alice"))->name, QStringLiteral("ALICE"));
        QVERIFY(bJoined.wait(5000) || !bJoined.isEmpty());
        QCOMPARE(bJoined.at(0).at(0).value<RoomParticipant>().identity, QStringLiteral("bob"));

        QSignalSpy published(&b, &Room::trackPublished);
        QSignalSpy subscribed(&b, &Room::trackSubscribed);
        QSignalSpy localPublished(&a, &Room::localTrackPublished);
        QSignalSpy speaking(&b, &Room::activeSpeakersChanged);
        MicrophoneOptions microphone;
        microphone.sourceOverride = QStringLiteral("audiotestsrc is-live=true wave=sine volume=0.3 freq=440");
        microphone.noiseSuppression = false;
        QFuture<TrackPublication> publishing = a.publishMicrophone(microphone);
        QVERIFY(velmora::test::await(publishing, 15000));
        const TrackPublication mine = publishing.result();
        QVERIFY(mine.sid.startsWith(QLatin1String("TR_")));
        QCOMPARE(mine.source, TrackSource::Microphone);
        QCOMPARE(localPublished.size(), 1);
        QVERIFY(a.localParticipant().isMicrophoneEnabled());

        QVERIFY(QTest::qWaitFor([&] { return !subscribed.isEmpty(); }, 15000));
        QCOMPARE(subscribed.at(0).at(0).value<TrackPublication>().sid, mine.sid);
        QCOMPARE(subscribed.at(0).at(1).value<RoomParticipant>().identity, QStringLiteral("alice"));
        QVERIFY(!published.isEmpty());
        QVERIFY(b.remoteParticipant(QStringLiteral("alice"))->isMicrophoneEnabled());

        QVERIFY2(hears(b, tone), "B does not hear A's 440 Hz tone");

        // A is an active speaker at B.
        QVERIFY(QTest::qWaitFor([&] { return b.activeSpeakers().contains(QStringLiteral("alice")); }, 5000));
        QVERIFY(b.remoteParticipant(QStringLiteral("alice"))->speaking);

        // B's gain for A: 0 silences, 1 restores.
        b.setParticipantVolume(QStringLiteral("alice"), 0.0);
        QVERIFY(hears(b, silence));
        b.setParticipantVolume(QStringLiteral("alice"), 1.0);

        // A mutes: B is told and hears silence.
        QSignalSpy muted(&b, &Room::trackMuted);
        a.setMicrophoneEnabled(false);
        QVERIFY(!a.localParticipant().isMicrophoneEnabled());
        QVERIFY(QTest::qWaitFor([&] { return !muted.isEmpty(); }, 5000));
        QVERIFY(!b.remoteParticipant(QStringLiteral("alice"))->isMicrophoneEnabled());
        QVERIFY2(hears(b, silence), "A's mute does not silence B");

        QSignalSpy unmuted(&b, &Room::trackUnmuted);
        a.setMicrophoneEnabled(true);
        QVERIFY(QTest::qWaitFor([&] { return !unmuted.isEmpty(); }, 5000));
        QVERIFY(hears(b, tone));

        // A leaves: B loses the participant with its track.
        QSignalSpy left(&b, &Room::participantDisconnected);
        QSignalSpy gone(&b, &Room::trackUnsubscribed);
        QSignalSpy aDisconnected(&a, &Room::disconnected);
        a.disconnect();
        QCOMPARE(aDisconnected.size(), 1);
        QCOMPARE(aDisconnected.at(0).at(0).value<DisconnectReason>(), DisconnectReason::ClientInitiated);
        QVERIFY(QTest::qWaitFor([&] { return !left.isEmpty(); }, 5000));
        QCOMPARE(left.at(0).at(0).value<RoomParticipant>().identity, QStringLiteral("alice"));
        QVERIFY(!gone.isEmpty());
        QVERIFY(!b.remoteParticipant(QStringLiteral("alice")).has_value());
        // Her playback branch left B's mix with her (not only silenced).
        QCOMPARE(b.receivingBranchCount(), 0);
    }

    // The microphone goes away while everything streams, many times over: by the client's own
    // unpublish or by the service's. Stopping the capture under the running pipeline must never
    // hang (a watchdog aborts the test if it does), B's branch for each old track is removed, and
    // the next publish is heard again.
    void microphoneUnpublishedWhileStreaming_data()
    {
        QTest::addColumn<bool>("byService");
        QTest::newRow("client unpublishes") << false;
        QTest::newRow("service unpublishes") << true;
    }
    void microphoneUnpublishedWhileStreaming()
    {
        QFETCH(bool, byService);
        Harness h;
        QVERIFY(h.started());
        Room a(listening());
        Room b(listening());
        QVERIFY(connectRoom(a, h, QStringLiteral("alice")));
        QVERIFY(connectRoom(b, h, QStringLiteral("bob")));
        MicrophoneOptions microphone;
        microphone.sourceOverride = QStringLiteral("audiotestsrc is-live=true wave=sine volume=0.3 freq=440");
        microphone.noiseSuppression = false;
        constexpr int kRounds = 8;
        for (int round = 0; round < kRounds; ++round) {
            QFuture<TrackPublication> publishing = a.publishMicrophone(microphone);
            QVERIFY2(velmora::test::await(publishing, 15000), qPrintable(QStringLiteral("round %1: no publish").arg(round)));
            QVERIFY2(hears(b, tone, 440, 15000), qPrintable(QStringLiteral("round %1: B does not hear A").arg(round)));

            QSignalSpy unpublished(&a, &Room::localTrackUnpublished);
            {
                velmora::test::Watchdog watchdog(std::chrono::seconds(20), "unpublishing the microphone");
                if (byService) {
                    QVERIFY(h.server().services().relay->unpublishTrack(QStringLiteral("lobby"), QStringLiteral("alice"),
                                                                        QStringLiteral("microphone")));
                    QVERIFY(QTest::qWaitFor([&] { return !unpublished.isEmpty(); }, 10000));
                } else {
                    a.unpublishMicrophone();
                    QCOMPARE(unpublished.size(), 1);
                }
            }
            QVERIFY(!a.hasMicrophonePublication());
            QVERIFY2(QTest::qWaitFor([&] { return !b.remoteParticipant(QStringLiteral("alice"))->track(TrackSource::Microphone); }, 10000),
                     qPrintable(QStringLiteral("round %1: B still lists A's microphone").arg(round)));
            QTRY_COMPARE_WITH_TIMEOUT(b.receivingBranchCount(), 0, 10000);
            QVERIFY(hears(b, silence));
        }
        QCOMPARE(a.state(), Room::State::Connected);
        QCOMPARE(b.state(), Room::State::Connected);
    }

    // A capture that fails after it was published (a device that went away) is unpublished and
    // reported; the room stays connected and B sees the microphone gone.
    void captureFailureIsReported()
    {
        Harness h;
        QVERIFY(h.started());
        Room a(listening());
        Room b(listening());
        QVERIFY(connectRoom(a, h, QStringLiteral("alice")));
        QVERIFY(connectRoom(b, h, QStringLiteral("bob")));
        QSignalSpy failed(&a, &Room::microphoneFailed);
        MicrophoneOptions microphone;
        // The source stops with an error after 500 buffers (5 s of 10 ms buffers).
        microphone.sourceOverride = QStringLiteral("audiotestsrc is-live=true wave=sine volume=0.3 freq=440 samplesperbuffer=480 "
                                                   "! identity error-after=500");
        microphone.noiseSuppression = false;
        QFuture<TrackPublication> publishing = a.publishMicrophone(microphone);
        QVERIFY(velmora::test::await(publishing, 15000));
        QVERIFY(QTest::qWaitFor([&] { return b.remoteParticipant(QStringLiteral("alice"))->track(TrackSource::Microphone).has_value(); }, 10000));
        {
            velmora::test::Watchdog watchdog(std::chrono::seconds(60), "reporting the capture failure");
            QVERIFY(failed.wait(40000) || !failed.isEmpty());
        }
        QVERIFY(!a.hasMicrophonePublication());
        QCOMPARE(a.state(), Room::State::Connected);
        QVERIFY(QTest::qWaitFor([&] { return !b.remoteParticipant(QStringLiteral("alice"))->track(TrackSource::Microphone); }, 10000));
    }

    // The official client publishes Chromium's fake microphone fed with a 440 Hz tone; our room
    // subscribes to it through the relay and hears the tone, carried as redundant audio.
    void officialClientIsHeard()
    {
        const QString node = QStandardPaths::findExecutable(QStringLiteral("node"));
        QString chromium = qEnvironmentVariable("VELMORA_CHROMIUM");
        if (chromium.isEmpty())
            chromium = QStandardPaths::findExecutable(QStringLiteral("chromium"));
        if (node.isEmpty() || chromium.isEmpty())
            QSKIP("node or chromium is not installed (./dev deps installs both)");
        const QString modules = QStringLiteral(VELMORA_NODE_MODULES);
        QVERIFY2(QFileInfo::exists(modules + QStringLiteral("/livekit-client")), "run ./dev deps (tools/npm)");

        QTemporaryDir dir;
        const QString wav = dir.filePath(QStringLiteral("tone.wav"));
        std::vector<std::int16_t> samples(48000 * 2);
        for (std::size_t i = 0; i < samples.size(); ++i)
            samples[i] = std::int16_t(9000 * std::sin(2 * M_PI * 440 * double(i) / 48000));
        writePcmWav(wav.toStdString(), 48000, 1, samples);

        Harness h;
        QVERIFY(h.started());
        QProcess browser;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("NODE_PATH"), modules);
        env.insert(QStringLiteral("VELMORA_CHROMIUM"), chromium);
        env.insert(QStringLiteral("VELMORA_RELAY_MODE"), QStringLiteral("publish"));
        env.insert(QStringLiteral("VELMORA_FAKE_AUDIO_FILE"), wav);
        env.insert(QStringLiteral("VELMORA_RELAY_URL"), h.server().livekitUrl());
        env.insert(QStringLiteral("VELMORA_PUBLISHER_TOKEN"),
                   h.server().mintLivekitToken(QStringLiteral("browser"), QStringLiteral("Browser"), QStringLiteral("lobby")));
        browser.setProcessEnvironment(env);
        browser.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QByteArray said;
        connect(&browser, &QProcess::readyReadStandardOutput, this, [&] { said += browser.readAllStandardOutput(); });
        browser.start(node, {QStringLiteral(VELMORA_RELAY_PEER_SCRIPT)});
        QVERIFY(browser.waitForStarted());
        // The relay runs on this thread: wait with the event loop going.
        QVERIFY2(QTest::qWaitFor([&] { return said.contains("published browser") || browser.state() == QProcess::NotRunning; }, 60000),
                 said.constData());
        QVERIFY2(said.contains("published browser"), said.constData());

        Room room(listening());
        QSignalSpy subscribed(&room, &Room::trackSubscribed);
        QVERIFY(connectRoom(room, h, QStringLiteral("listener")));
        QVERIFY(room.remoteParticipant(QStringLiteral("browser")).has_value());
        QVERIFY(QTest::qWaitFor([&] { return !subscribed.isEmpty(); }, 15000));
        QCOMPARE(subscribed.at(0).at(1).value<RoomParticipant>().identity, QStringLiteral("browser"));
        QVERIFY2(hears(room, browserTone, 440, 15000), "our room does not hear the browser's 440 Hz tone");
        // The browser sends its microphone as redundant audio (RED), and the relay forwards it
        // so to us: the tone above came through RED both ways.
        const auto& relay = *h.server().services().relay;
        QVERIFY2(relay.receivesRedFrom(QStringLiteral("lobby"), QStringLiteral("browser")), "the browser's audio does not arrive as RED");
        QVERIFY2(relay.redPacketsSentTo(QStringLiteral("lobby"), QStringLiteral("listener")) > 0, "no RED packets went to our room");

        QSignalSpy left(&room, &Room::participantDisconnected);
        browser.closeWriteChannel(); // the script leaves the room and exits
        QVERIFY(QTest::qWaitFor([&] { return !left.isEmpty(); }, 15000));
        QVERIFY(QTest::qWaitFor([&] { return browser.state() == QProcess::NotRunning; }, 15000));
        QCOMPARE(browser.exitCode(), 0);
        room.disconnect();
    }

    // The relay cuts A's signalling socket in the middle of a call (as a network failure does):
    // A rejoins the same room on its own within seconds, republishes its microphone and is heard
    // again; B never lists A twice and A never reports the call as ended.
    void rejoinsAfterSignallingLoss()
    {
        Harness h;
        QVERIFY(h.started());
        Room a(listening());
        Room b(listening());
        QVERIFY(connectRoom(a, h, QStringLiteral("alice")));
        QVERIFY(connectRoom(b, h, QStringLiteral("bob")));
        MicrophoneOptions microphone;
        microphone.sourceOverride = QStringLiteral("audiotestsrc is-live=true wave=sine volume=0.3 freq=440");
        microphone.noiseSuppression = false;
        QFuture<TrackPublication> publishing = a.publishMicrophone(microphone);
        QVERIFY(velmora::test::await(publishing, 15000));
        QVERIFY2(hears(b, tone), "B does not hear A before the loss");
        const QString oldSid = a.localParticipant().sid;

        // How many entries B holds for alice, after every participant change.
        int most = 0;
        auto count = [&] {
            const QList<RoomParticipant> remotes = b.remoteParticipants();
            most = std::max<int>(most, int(std::count_if(remotes.cbegin(), remotes.cend(),
                                                         [](const RoomParticipant& p) { return p.identity == QLatin1String("alice"); })));
        };
        QObject::connect(&b, &Room::participantConnected, &b, count);
        QObject::connect(&b, &Room::participantDisconnected, &b, count);
        QSignalSpy reconnecting(&a, &Room::reconnecting);
        QSignalSpy reconnected(&a, &Room::reconnected);
        QSignalSpy ended(&a, &Room::disconnected);
        QSignalSpy unpublished(&a, &Room::localTrackUnpublished);

        QVERIFY(h.server().services().relay->dropSignalling(QStringLiteral("lobby"), QStringLiteral("alice")));
        QVERIFY(reconnecting.wait(5000) || !reconnecting.isEmpty());
        QVERIFY(reconnected.wait(5000) || !reconnected.isEmpty());
        QCOMPARE(a.state(), Room::State::Connected);
        QVERIFY(ended.isEmpty());
        QVERIFY(unpublished.isEmpty()); // for the user the microphone never went away
        QVERIFY(a.localParticipant().sid != oldSid);
        QVERIFY(a.remoteParticipant(QStringLiteral("bob")).has_value());
        QCOMPARE(h.server().services().relay->participantIdentities(QStringLiteral("lobby")).count(QStringLiteral("alice")), 1);

        QVERIFY(QTest::qWaitFor([&] { return b.remoteParticipant(QStringLiteral("alice"))
                                             && b.remoteParticipant(QStringLiteral("alice"))->sid == a.localParticipant().sid; }, 10000));
        QVERIFY(QTest::qWaitFor([&] { return a.localParticipant().isMicrophoneEnabled(); }, 10000));
        QVERIFY2(hears(b, tone), "B does not hear A after the rejoin");
        count();
        QCOMPARE(most, 1);
        QCOMPARE(int(b.remoteParticipants().size()), 1);

        // A mute made after the rejoin still works on the republished microphone.
        a.setMicrophoneEnabled(false);
        QVERIFY2(hears(b, silence), "A's mute after the rejoin does not silence B");
    }

    // A relay that reuses subscriber transceivers (as large media servers do) sends a newcomer's
    // track on the mid that a participant who left had used. A must hear the newcomer on it, and
    // know that the track there is the newcomer's, not the one that left.
    void newcomerHeardOnReusedTransceiver()
    {
        Harness h;
        QVERIFY(h.started());
        velmora::devserver::MediaRelay& relay = *h.server().services().relay;
        relay.setTransceiverReuse(true);
        Room a(listening());
        QVERIFY(connectRoom(a, h, QStringLiteral("alice")));
        auto publishTone = [](Room& room, int frequency) {
            MicrophoneOptions microphone;
            microphone.sourceOverride = QStringLiteral("audiotestsrc is-live=true wave=sine volume=0.3 freq=%1").arg(frequency);
            microphone.noiseSuppression = false;
            return velmora::test::await(room.publishMicrophone(microphone), 15000);
        };
        QSignalSpy subscribed(&a, &Room::trackSubscribed);
        {
            Room b(listening());
            QVERIFY(connectRoom(b, h, QStringLiteral("bob")));
            QVERIFY(publishTone(b, 440));
            QVERIFY2(hears(a, tone, 440), "A does not hear B");
            QSignalSpy left(&a, &Room::participantDisconnected);
            b.disconnect();
            QVERIFY(left.wait(5000) || !left.isEmpty());
            QTRY_COMPARE_WITH_TIMEOUT(a.receivingBranchCount(), 0, 10000);
        }
        Room c(listening());
        QVERIFY(connectRoom(c, h, QStringLiteral("carol")));
        QVERIFY(publishTone(c, 660));
        QVERIFY2(hears(a, tone, 660), "A does not hear the newcomer on the reused transceiver");
        QCOMPARE(relay.reusedTransceivers(QStringLiteral("lobby"), QStringLiteral("alice")), 1);
        QVERIFY(QTest::qWaitFor([&] { return subscribed.size() == 2; }, 5000));
        QCOMPARE(subscribed.at(1).at(1).value<RoomParticipant>().identity, QStringLiteral("carol"));
        QCOMPARE(a.receivingBranchCount(), 1);
        // Carol's volume at A reaches the branch that plays her.
        a.setParticipantVolume(QStringLiteral("carol"), 0.0);
        QVERIFY2(hears(a, silence), "the newcomer's gain does not reach the reused transceiver's branch");
    }

    // The service ends the session with a leave: resume and reconnect actions bring the room back
    // into the same room at once, a plain disconnect ends the call with the service's reason.
    void serviceLeaveActions_data()
    {
        QTest::addColumn<int>("action");
        QTest::addColumn<bool>("comesBack");
        QTest::newRow("disconnect") << 0 << false;
        QTest::newRow("resume") << 1 << true;
        QTest::newRow("reconnect") << 2 << true;
    }

    void serviceLeaveActions()
    {
        QFETCH(int, action);
        QFETCH(bool, comesBack);
        Harness h;
        QVERIFY(h.started());
        Room a(listening());
        QVERIFY(connectRoom(a, h, QStringLiteral("alice")));
        const QString oldSid = a.localParticipant().sid;
        QSignalSpy reconnected(&a, &Room::reconnected);
        QSignalSpy ended(&a, &Room::disconnected);
        QVERIFY(h.server().services().relay->removeParticipant(QStringLiteral("lobby"), QStringLiteral("alice"), 3 /* server shutdown */, action));
        if (comesBack) {
            QVERIFY(reconnected.wait(10000) || !reconnected.isEmpty());
            QCOMPARE(a.state(), Room::State::Connected);
            QVERIFY(a.localParticipant().sid != oldSid);
            QTRY_COMPARE(h.server().services().relay->participantIdentities(QStringLiteral("lobby")), QStringList{QStringLiteral("alice")});
            QVERIFY(ended.isEmpty());
        } else {
            QVERIFY(ended.wait(10000) || !ended.isEmpty());
            QCOMPARE(ended.at(0).at(0).value<DisconnectReason>(), DisconnectReason::ServerShutdown);
            QCOMPARE(a.state(), Room::State::Disconnected);
            QVERIFY(reconnected.isEmpty());
        }
    }

    // The own speaking flag is measured from the published microphone: a tone lights it once the
    // microphone is unmuted and muting puts it out at once; a silent microphone never lights it.
    void ownSpeakingFromTheMicrophone_data()
    {
        QTest::addColumn<double>("volume");
        QTest::addColumn<bool>("lights");
        QTest::newRow("tone") << 0.3 << true;
        QTest::newRow("silence") << 0.0 << false;
    }

    void ownSpeakingFromTheMicrophone()
    {
        QFETCH(double, volume);
        QFETCH(bool, lights);
        Harness h;
        QVERIFY(h.started());
        Room a(listening());
        QVERIFY(connectRoom(a, h, QStringLiteral("alice")));
        QSignalSpy speaking(&a, &Room::speakingChanged);
        MicrophoneOptions microphone;
        microphone.sourceOverride = QStringLiteral("audiotestsrc is-live=true wave=sine freq=440 volume=%1").arg(volume);
        microphone.noiseSuppression = false;
        microphone.startMuted = true;
        QFuture<TrackPublication> publishing = a.publishMicrophone(microphone);
        QVERIFY(velmora::test::await(publishing, 15000));
        // Muted, the captured tone (a second of it) does not count.
        int chunks = 0;
        const auto counting = QObject::connect(&a, &Room::microphoneAudio, &a, [&] { ++chunks; });
        QVERIFY(QTest::qWaitFor([&] { return chunks >= 100; }, 15000));
        QVERIFY(speaking.isEmpty());
        QVERIFY(!a.localParticipant().speaking);

        a.setMicrophoneEnabled(true);
        chunks = 0;
        if (lights) {
            QVERIFY(speaking.wait(5000) || !speaking.isEmpty());
            QCOMPARE(speaking.at(0).at(0).value<RoomParticipant>().identity, QStringLiteral("alice"));
            QVERIFY(speaking.at(0).at(1).toBool());
            QVERIFY(a.localParticipant().speaking);
            QCOMPARE(a.activeSpeakers(), QStringList{QStringLiteral("alice")});
            a.setMicrophoneEnabled(false);
            QVERIFY(!a.localParticipant().speaking);
            QVERIFY(a.activeSpeakers().isEmpty());
            QCOMPARE(speaking.size(), 2);
        } else {
            QVERIFY(QTest::qWaitFor([&] { return chunks >= 100; }, 15000));
            QVERIFY(speaking.isEmpty());
        }
        QObject::disconnect(counting);
    }

    // A refused token fails the connect with a reason and no disconnected(); the room stays usable.
    void refusedTokenFailsTheConnect()
    {
        Harness h;
        QVERIFY(h.started());
        Room room(listening());
        QSignalSpy disconnected(&room, &Room::disconnected);
        QFuture<void> connecting = room.connect(h.server().livekitUrl(),
                                                h.server().mintLivekitToken(QStringLiteral("eve"), QStringLiteral("Eve"), QStringLiteral("lobby"))
                                                    + QStringLiteral("x"));
        QVERIFY(velmora::test::await(connecting, 20000));
        bool failed = false;
        try {
            connecting.waitForFinished();
        } catch (const RoomError&) {
            failed = true;
        }
        QVERIFY(failed);
        QCOMPARE(room.state(), Room::State::Disconnected);
        QVERIFY(disconnected.isEmpty());
        QVERIFY(connectRoom(room, h, QStringLiteral("eve")));
    }
};

QTEST_GUILESS_MAIN(TestLivekitRoom)
#include "tst_livekitroom.moc"
