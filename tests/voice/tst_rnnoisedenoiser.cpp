// The RNNoise denoiser over the real module: its error texts and failure paths, and that it runs.
#include "rnnoise/RnnoiseBackend.h"
#include "rnnoise/RnnoiseDenoiser.h"

#include <QtTest>

#include <cmath>
#include <optional>
#include <vector>

using velmora::voice::RnnoiseDenoiser;
using velmora::voice::RnnoiseError;

// Registers RnnoiseError::Kind with Qt's meta-type system so a value of it can be held in a
// QVariant.
Q_DECLARE_METATYPE(RnnoiseError::Kind)

namespace {

// Runs `call` and returns the RnnoiseError it threw, if any.
template<typename Call>
std::optional<RnnoiseError> errorOf(Call&& call)
{
    // Only RnnoiseError is caught; any other exception passes through and fails the test that
    // called this.
    try {
        call();
    } catch (const RnnoiseError& error) {
        return error;
    }
    // Reached only when `call` returns normally, so an empty optional means nothing was thrown.
    return std::nullopt;
}

} // namespace

class TestRnnoiseDenoiser : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void frameErrors_data();
    void frameErrors();
    void allocationFailure_data();
    void allocationFailure();
    void destroyedAndMoved_data();
    void destroyedAndMoved();
    void denoisesFrames();
    void releasesAddressSpace();
};

void TestRnnoiseDenoiser::frameErrors_data()
{
    QTest::addColumn<qsizetype>("samples");
    QTest::addColumn<bool>("normalized");
    QTest::addColumn<QString>("error");

    // Each size runs through both entry points; an empty error string marks 480, the only size
    // that must pass. Refusing 960 shows a call takes exactly one frame, not a multiple of one.
    for (const bool normalized : {false, true}) {
        const char* scale = normalized ? "-1..1" : "16-bit";
        QTest::addRow("empty, %s", scale) << qsizetype(0) << normalized << "Expected frame size 480, but got 0";
        QTest::addRow("one short, %s", scale) << qsizetype(479) << normalized << "Expected frame size 480, but got 479";
        QTest::addRow("exact, %s", scale) << qsizetype(480) << normalized << QString();
        QTest::addRow("one long, %s", scale) << qsizetype(481) << normalized << "Expected frame size 480, but got 481";
        QTest::addRow("two frames, %s", scale) << qsizetype(960) << normalized << "Expected frame size 480, but got 960";
    }
}

void TestRnnoiseDenoiser::frameErrors()
{
    QFETCH(qsizetype, samples);
    QFETCH(bool, normalized);
    QFETCH(QString, error);

    RnnoiseDenoiser denoiser;
    // Every sample starts at 0.25 so the check below can tell whether a refused frame was written
    // to.
    std::vector<float> frame(size_t(samples), 0.25f);
    const auto thrown = errorOf([&] {
        normalized ? denoiser.processNormalizedFrame(frame) : denoiser.processFrame(frame);
    });
    if (error.isEmpty()) {
        QVERIFY(!thrown);
        return;
    }
    QVERIFY(thrown);
    QCOMPARE(thrown->kind(), RnnoiseError::Kind::WrongFrameSize);
    QCOMPARE(QString::fromUtf8(thrown->what()), error);
    // A refused frame is left as it was, and the denoiser stays usable.
    QVERIFY(std::all_of(frame.begin(), frame.end(), [](float sample) { return sample == 0.25f; }));
    // A correctly sized frame must still be accepted after a refusal.
    std::vector<float> good(RnnoiseDenoiser::kFrameSize, 0.0f);
    QVERIFY(!errorOf([&] { denoiser.processFrame(good); }));
}

void TestRnnoiseDenoiser::allocationFailure_data()
{
    QTest::addColumn<int>("failingAllocation");
    QTest::newRow("denoise state") << 1;
    QTest::newRow("input buffer") << 2;
    QTest::newRow("output buffer") << 3;
}

void TestRnnoiseDenoiser::allocationFailure()
{
    QFETCH(int, failingAllocation);

    // The row's number goes to velmora_rnnoise_fail_allocation; passing 0 afterwards disarms it.
    velmora_rnnoise_fail_allocation(failingAllocation);
    const auto thrown = errorOf([] { RnnoiseDenoiser denoiser; });
    // Disarmed before any QVERIFY, which could return early and leave it armed for the denoisers
    // built later.
    velmora_rnnoise_fail_allocation(0);
    QVERIFY(thrown);
    QCOMPARE(thrown->kind(), RnnoiseError::Kind::AllocationFailed);
    QCOMPARE(QString::fromUtf8(thrown->what()), QStringLiteral("Failed to allocate DenoiseState or PCM buffers."));

    // Nothing is left armed or half-built: the next denoiser works.
    RnnoiseDenoiser denoiser;
    std::vector<float> frame(RnnoiseDenoiser::kFrameSize, 100.0f);
    QVERIFY(!errorOf([&] { denoiser.processFrame(frame); }));
}

void TestRnnoiseDenoiser::destroyedAndMoved_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("destroyed") << "destroy";
    QTest::newRow("destroyed twice") << "destroy twice";
    QTest::newRow("moved from by construction") << "move construct";
    QTest::newRow("moved from by assignment") << "move assign";
}

void TestRnnoiseDenoiser::destroyedAndMoved()
{
    QFETCH(QString, how);

    RnnoiseDenoiser denoiser;
    // Holds the denoiser the state moved into in the two move rows; it stays empty in the destroy
    // rows, so the last block is skipped there.
    std::optional<RnnoiseDenoiser> other;
    if (how == "destroy") {
        denoiser.destroy();
    } else if (how == "destroy twice") {
        denoiser.destroy();
        denoiser.destroy();
    } else if (how == "move construct") {
        other.emplace(std::move(denoiser));
    } else {
        // A live denoiser is built first, so the assignment replaces a state that already exists.
        other.emplace();
        *other = std::move(denoiser);
    }
    // Whichever of the four ways was taken, the original object must report itself destroyed.
    QVERIFY(denoiser.isDestroyed());
    std::vector<float> frame(RnnoiseDenoiser::kFrameSize, 0.0f);
    // The state check comes before the size check.
    std::vector<float> wrongSize(12, 0.0f);
    // Both a 480-sample frame and a 12-sample frame must get Destroyed rather than WrongFrameSize.
    for (std::vector<float>* samples : {&frame, &wrongSize}) {
        const auto thrown = errorOf([&] { denoiser.processFrame(*samples); });
        QVERIFY(thrown);
        QCOMPARE(thrown->kind(), RnnoiseError::Kind::Destroyed);
        QCOMPARE(QString::fromUtf8(thrown->what()), QStringLiteral("This denoise state has already been destroyed."));
    }
    if (other) {
        QVERIFY(!other->isDestroyed());
        QVERIFY(!errorOf([&] { other->processFrame(frame); }));
    }
}

// White noise loses most of its energy, and a loud tone is clamped to the 16-bit range on the way
// in rather than overflowing: the output stays within -1..1.
void TestRnnoiseDenoiser::denoisesFrames()
{
    RnnoiseDenoiser denoiser;
    // A fixed seed gives the same noise on every run. Each sample takes the top 24 bits of the
    // generator, scales them to 0..1, centres them and multiplies by 0.2, so samples lie in
    // -0.1..0.1.
    quint32 seed = 12345;
    double inputEnergy = 0, outputEnergy = 0;
    std::vector<float> frame(RnnoiseDenoiser::kFrameSize);
    for (int index = 0; index < 300; ++index) { // 3 s
        for (float& sample : frame) {
            seed = seed * 1664525u + 1013904223u;
            sample = (float(seed >> 8) / float(1 << 24) - 0.5f) * 0.2f;
        }
        // Frames 0..99, the first second of the three, are left out of both sums while the
        // denoiser adapts.
        for (float sample : frame)
            inputEnergy += index >= 100 ? double(sample) * sample : 0.0;
        denoiser.processNormalizedFrame(frame);
        for (float sample : frame) {
            QVERIFY(std::isfinite(sample) && sample >= -1.0f && sample <= 1.0f);
            outputEnergy += index >= 100 ? double(sample) * sample : 0.0;
        }
    }
    // Measured: 7.5 dB on this uniform noise at -23 dBFS once RNNoise has adapted (1 s); assert 5 dB.
    const double attenuationDb = 10 * std::log10(outputEnergy / inputEnergy);
    qInfo("white noise attenuated by %.1f dB (backend %s)", -attenuationDb, RnnoiseDenoiser::backendName());
    QVERIFY2(attenuationDb < -5, qPrintable(QString::number(attenuationDb)));

    // Amplitude 3.0 is three times the -1..1 range. The phase, index * 480 + i, carries on across
    // frames, so the tone has no jumps at frame edges.
    for (int index = 0; index < 10; ++index) {
        for (size_t i = 0; i < frame.size(); ++i)
            frame[i] = 3.0f * std::sin(float(index * 480 + int(i)) * 0.06f);
        denoiser.processNormalizedFrame(frame);
        for (float sample : frame)
            QVERIFY(sample >= -1.0f && sample <= 1.0f);
    }
}

// Each module reserves gigabytes of address space for its guard pages; a suppressor is rebuilt on
// every microphone change, so destroying a denoiser must give all of it back.
void TestRnnoiseDenoiser::releasesAddressSpace()
{
    // VmSize is given in kB and is multiplied by 1024 to get bytes; -1 means the file or the line
    // is missing.
    const auto virtualBytes = [] {
        QFile status(QStringLiteral("/proc/self/status"));
        if (!status.open(QIODevice::ReadOnly))
            return qint64(-1);
        for (const QByteArray& line : status.readAll().split('\n'))
            if (line.startsWith("VmSize:"))
                return line.mid(7).trimmed().split(' ').first().toLongLong() * 1024;
        return qint64(-1);
    };
    if (virtualBytes() < 0)
        QSKIP("no /proc/self/status on this system");
    { RnnoiseDenoiser warmUp; }
    const qint64 before = virtualBytes();
    // Twenty build, process and destroy cycles; a cycle that kept its reservation would push the
    // total far past the limit.
    for (int i = 0; i < 20; ++i) {
        RnnoiseDenoiser denoiser;
        std::vector<float> frame(RnnoiseDenoiser::kFrameSize, 0.0f);
        denoiser.processFrame(frame);
    }
    const qint64 grown = virtualBytes() - before;
    // The limit is 256 MiB (256 << 20 bytes), and the failure message shows the growth in MiB.
    QVERIFY2(grown < qint64(256) << 20, qPrintable(QString("%1 MiB").arg(grown >> 20)));
}

QTEST_GUILESS_MAIN(TestRnnoiseDenoiser)
#include "tst_rnnoisedenoiser.moc"
