// The media path of a call between two peer connections in one process: the real capture chain
// (only the source element replaced), Opus over ICE/DTLS/SRTP on loopback, the real receiving mixer.

#include "LoopbackCall.h"
#include "media/AudioDevices.h"

#include <QDeadlineTimer>
#include <QTest>

using namespace velmora::voice;
using namespace velmora::voice::testing;

class TestLivekitMedia : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { gst::ensureInitialized(); }

    // The tone sent by A is what B hears: the dominant frequency survives encoding, transport and
    // mixing, the receiving branch is mapped to the sender's msid, and A's mute silences B.
    void toneArrivesAndMuteSilencesIt_data()
    {
        QTest::addColumn<double>("frequency");
        QTest::addColumn<bool>("noiseSuppression");
        QTest::newRow("440 Hz raw") << 440.0 << false;
        QTest::newRow("1 kHz through RNNoise") << 1000.0 << true;
    }
    void toneArrivesAndMuteSilencesIt()
    {
        QFETCH(double, frequency);
        QFETCH(bool, noiseSuppression);
        LoopbackCall call(QStringLiteral("audiotestsrc is-live=true wave=sine volume=0.3 freq=%1").arg(frequency), noiseSuppression);
        QVERIFY(call.start());
        QVERIFY2(LoopbackCall::waitUntil([&] { return call.branch != 0 || !call.failures.isEmpty(); }), "no remote track");
        QVERIFY2(call.failures.isEmpty(), qPrintable(call.failures.join(QLatin1Char('\n'))));
        QCOMPARE(call.receiver->remoteMsid(call.remoteMid).section(QLatin1Char(' '), 0, 0), QStringLiteral("PA_sender|TR_microphone"));
        QVERIFY(call.playback->isAudioBranch(call.branch));

        // Audio must be flowing at a level first (the path's start-up varies with the load), then
        // a second of it is measured.
        const double flowing = call.waitForLevel([](double level) { return level > 0.05; }, 15000);
        QVERIFY2(flowing > 0.05, qPrintable(QStringLiteral("B hears almost nothing: rms %1").arg(flowing)));
        const QList<float> heard = call.record(1000);
        QVERIFY2(rms(heard) > 0.05, qPrintable(QStringLiteral("B hears almost nothing: rms %1").arg(rms(heard))));
        const double share = medianToneShare(heard, frequency);
        QVERIFY2(share > 0.7, qPrintable(QStringLiteral("%1 Hz carries only %2 of B's audio").arg(frequency).arg(share)));
        QVERIFY(medianToneShare(heard, frequency * 1.37) < 0.05);

        call.capture->setMuted(true);
        const double muted = call.waitForSilence();
        QVERIFY2(muted < 0.005, qPrintable(QStringLiteral("still audible after mute: rms %1").arg(muted)));

        call.capture->setMuted(false);
        QVERIFY(call.waitForLevel([](double level) { return level > 0.05; }, 10000) > 0.05);
    }

    // Per-participant gain in the mixer: 2.0 doubles the level, 0 and a detached branch silence it.
    void gainScalesTheMix()
    {
        LoopbackCall call(QStringLiteral("audiotestsrc is-live=true wave=sine volume=0.2 freq=600"));
        QVERIFY(call.start());
        QVERIFY(LoopbackCall::waitUntil([&] { return call.branch != 0; }));
        QVERIFY(call.waitForLevel([](double level) { return level > 0.05; }, 15000) > 0.05);
        // The level at unity gain, from two 200 ms windows in a row that agree within 5 %: on a
        // busy machine a window can hold a concealed gap and read low, and every ratio after it
        // would be off.
        double unity = 0;
        for (QDeadlineTimer deadline(8000); unity == 0 && !deadline.hasExpired();) {
            const double first = rms(call.record(200));
            const double second = rms(call.record(200));
            if (std::abs(first - second) < 0.05 * std::max(first, second))
                unity = (first + second) / 2;
        }
        QVERIFY(unity > 0.05);

        const auto doubledLevel = [unity](double level) { return std::abs(level / unity - 2.0) < 0.2; };
        call.playback->setGain(call.branch, 2.0);
        double doubled = call.waitForLevel(doubledLevel);
        QVERIFY2(doubledLevel(doubled), qPrintable(QStringLiteral("ratio %1").arg(doubled / unity)));

        call.playback->setGain(call.branch, 0.5);
        QVERIFY(std::abs(call.waitForLevel([unity](double level) { return std::abs(level / unity - 0.5) < 0.1; }) / unity - 0.5) < 0.1);
        call.playback->setGain(call.branch, 5.0); // clamped to 2.0
        doubled = call.waitForLevel(doubledLevel);
        QVERIFY2(doubledLevel(doubled), qPrintable(QStringLiteral("ratio %1 above the limit").arg(doubled / unity)));

        call.playback->setGain(call.branch, 1.0);
        call.playback->setMuted(call.branch, true);
        QVERIFY(call.waitForSilence() < 0.001);
    }

    // Without a sound server (as in CI) starting must not fail or block; with one, every entry is
    // classified and has an id the capture element can take.
    void deviceListsWithOrWithoutSoundServer()
    {
        AudioDevices devices;
        devices.start();
        for (const AudioDevice& input : devices.inputs()) {
            QVERIFY(input.isInput);
            QVERIFY(!input.id.isEmpty());
        }
        for (const AudioDevice& output : devices.outputs())
            QVERIFY(!output.isInput);
    }

    void invalidSourceIsAClearError()
    {
        gst::Pipeline pipeline("bad");
        AudioCapture::Options options;
        options.sourceOverride = QStringLiteral("no-such-element-here");
        try {
            AudioCapture capture(pipeline.bin(), options);
            QFAIL("an invalid source description was accepted");
        } catch (const std::runtime_error& error) {
            QVERIFY2(QString::fromUtf8(error.what()).contains(QLatin1String("invalid capture source")), error.what());
        }
    }
};

QTEST_GUILESS_MAIN(TestLivekitMedia)
#include "tst_livekitmedia.moc"
