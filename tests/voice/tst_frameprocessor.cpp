// The real-time frame processor's queue rules, and the noise suppressor that runs it against the
// denoise worker thread.
#include "rnnoise/FrameProcessor.h"
#include "rnnoise/NoiseSuppressor.h"
#include "rnnoise/RnnoiseBackend.h"

#include <QtTest>

#include <vector>

using namespace velmora::voice;

namespace {

constexpr std::size_t kFrame = FrameProcessor::FRAME_SIZE;

// Frame k of the test signal holds the value (k + 1) / 100 in every sample; its "denoised"
// answer holds -(k + 1) / 100. So every output block of 480 samples names what it plays:
// "S" silence, "Uk" frame k unprocessed, "Pk" frame k denoised.
float inputValue(AudioFrameId id) { return float(id + 1) / 100.0f; }
float answerValue(AudioFrameId id) { return -inputValue(id); }

// Stands in for the denoise worker's queue: it records the id of each frame it takes, and with
// accept set to false it refuses every frame, as a full queue would. It also refuses a frame whose
// samples differ from inputValue(id), so a frame that was altered or sent under the wrong id never
// shows up in sent.
struct RecordingPort final : FrameProcessorPort {
    QStringList sent;
    bool accept = true;
    bool sendProcess(AudioFrameId id, const AudioFrameSamples& samples) override
    {
        if (!accept)
            return false;
        // The frame sent is the one taken in, unchanged.
        for (float sample : samples)
            if (sample != inputValue(id))
                return false;
        sent << QString::number(id);
        return true;
    }
};

QString nameBlock(std::span<const float> block)
{
    const float first = block.front();
    for (float sample : block)
        if (sample != first)
            return QStringLiteral("mixed");
    if (first == 0.0f)
        return QStringLiteral("S");
    const int frame = qRound(std::abs(first) * 100.0f) - 1;
    return (first > 0 ? QStringLiteral("U") : QStringLiteral("P")) + QString::number(frame);
}

} // namespace

class TestFrameProcessor : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void queueRules_data();
    void queueRules();
    void blockSizes_data();
    void blockSizes();
    void suppressorDenoisesOneFrameLate();
    void suppressorBypassesWhenRnnoiseFails_data();
    void suppressorBypassesWhenRnnoiseFails();
};

// Each row runs its script through one fresh processor. The row then checks the block names
// played, the frame ids the port took, and the processor's final pending count.
void TestFrameProcessor::queueRules_data()
{
    // script: "b" one block of 480 samples (the next input frame), "e" an empty block (no input
    // connected), "aN" the answer for frame N, "a-" an answer without a frame id, "off"/"on" toggle,
    // "full" the port refuses frames from now on.
    QTest::addColumn<QString>("script");
    QTest::addColumn<QString>("played");
    QTest::addColumn<QString>("sent");
    QTest::addColumn<int>("pending");

    QTest::newRow("silence until the first answer")
        << "b" << "S" << "0" << 1;
    QTest::newRow("answers in time: one frame behind")
        << "b a0 b a1 b a2 b" << "S P0 P1 P2" << "0 1 2 3" << 1;
    // Five blocks with no answers play S S S, then frame 0's unprocessed copy at the fourth block.
    // All five frames were sent and none answered, so five stay pending.
    QTest::newRow("no answers: fallback once more than two frames behind")
        << "b b b b b" << "S S S U0 U1" << "0 1 2 3 4" << 5;
    QTest::newRow("answer two frames late still plays")
        << "b b b a0 b" << "S S S P0" << "0 1 2 3" << 3;
    QTest::newRow("late answer: the fallback was played")
        << "b b b b a0 b" << "S S S U0 U1" << "0 1 2 3 4" << 4;
    QTest::newRow("too-late answer only lowers the pending count")
        << "b b b b a0 a0 a0" << "S S S U0" << "0 1 2 3" << 1;
    QTest::newRow("answers out of order keep frame order")
        << "b b a1 a0 b b" << "S S P0 P1" << "0 1 2 3" << 2;
    QTest::newRow("answer replaces a frame's fallback")
        << "b b b b a1 b" << "S S S U0 P1" << "0 1 2 3 4" << 4;
    // Frames 0 to 5 are sent; from frame 6 on the pending count is at six, so those frames are
    // never sent. They still play unprocessed in their turn, which keeps the output one block per
    // input block.
    QTest::newRow("six pending: the seventh frame skips processing")
        << "b b b b b b b b b b" << "S S S U0 U1 U2 U3 U4 U5 U6" << "0 1 2 3 4 5" << 6;
    // Trace: seven blocks send frames 0 to 5 and skip 6. The a5 answer drops pending to 5, so
    // frame 7 is sent and frame 8 is skipped again. The ninth block plays frame 5, which now has
    // its answer and so plays as P5.
    QTest::newRow("an answer under back-pressure frees one place")
        << "b b b b b b b a5 b b" << "S S S U0 U1 U2 U3 U4 P5" << "0 1 2 3 4 5 7" << 6;
    QTest::newRow("answer without a frame id only lowers the pending count")
        << "b b a- a0 b" << "S S P0" << "0 1 2" << 1;
    QTest::newRow("pending count never below zero")
        << "a- a- a7 b" << "S" << "0" << 1;
    QTest::newRow("answer for a frame never taken in is ignored")
        << "b a5 b" << "S S" << "0 1" << 1;
    QTest::newRow("toggle off: frames play unprocessed, nothing is sent")
        << "off b b b" << "S U0 U1" << "" << 0;
    QTest::newRow("toggle on again: sending resumes, playing waits for the target delay")
        << "off b b b on b b b b" << "S U0 U1 U2 S S U3" << "3 4 5 6" << 4;
    QTest::newRow("toggle off with frames out: their answers still play")
        << "b b off a0 a1 b b b" << "S S P0 P1 U2" << "0 1" << 0;
    QTest::newRow("no input connected: nothing happens")
        << "e e b e a0 b" << "S P0" << "0 1" << 1;
    // After the refusal only frame 0 is out. Its answer drops pending to 0, and frames 1 and 2
    // still play as U in their slots.
    QTest::newRow("port refuses frames: they wait their turn, unprocessed")
        << "b full b b a0 b b b" << "S S S P0 U1 U2" << "0" << 0;
}

void TestFrameProcessor::queueRules()
{
    QFETCH(QString, script);
    QFETCH(QString, played);
    QFETCH(QString, sent);
    QFETCH(int, pending);

    RecordingPort port;
    FrameProcessor processor(port);
    AudioFrameId nextInput = 0;
    QStringList blocks;
    std::vector<float> input(kFrame), output(kFrame);
    for (const QString& step : script.split(' ', Qt::SkipEmptyParts)) {
        if (step == "b") {
            std::fill(input.begin(), input.end(), inputValue(nextInput++));
            // The 99 prefill shows any sample that process leaves unwritten; see nameBlock.
            std::fill(output.begin(), output.end(), 99.0f);
            processor.process(input, output);
            blocks << nameBlock(output);
        } else if (step == "e") {
            // Empty spans mean no input is connected. The final nextFrameId check proves these
            // calls use up no frame id.
            processor.process({}, {});
        } else if (step == "a-") {
            AudioFrameSamples answer{};
            processor.processed(std::nullopt, answer);
        } else if (step.startsWith('a')) {
            const AudioFrameId id = step.mid(1).toULongLong();
            AudioFrameSamples answer;
            answer.fill(answerValue(id));
            processor.processed(id, answer);
        } else if (step == "off" || step == "on") {
            processor.toggle(step == "on");
        } else if (step == "full") {
            port.accept = false;
        } else {
            QFAIL(qPrintable("unknown step " + step));
        }
    }
    QCOMPARE(blocks.join(' '), played);
    QCOMPARE(port.sent.join(' '), sent);
    QCOMPARE(processor.pending(), pending);
    // Frame ids count only the "b" blocks taken in, so ids run from 0 with no gaps.
    QCOMPARE(processor.nextFrameId(), nextInput);
}

// The rules work per sample: however the audio arrives in blocks, with no answers the output is the
// input delayed by exactly three frames (1440 samples, 30 ms), the fallback copies.
void TestFrameProcessor::blockSizes_data()
{
    QTest::addColumn<int>("blockSize");
    QTest::newRow("1 sample") << 1;
    QTest::newRow("128 samples") << 128;
    QTest::newRow("479 samples") << 479;
    QTest::newRow("480 samples") << 480;
    QTest::newRow("481 samples") << 481;
    QTest::newRow("2048 samples") << 2048;
}

void TestFrameProcessor::blockSizes()
{
    QFETCH(int, blockSize);

    RecordingPort port;
    port.accept = true;
    FrameProcessor processor(port);
    // Twenty frames is more than the delay plus the pending cap, so the run reaches both the
    // fallback copies and back-pressure.
    constexpr std::size_t total = 20 * kFrame;
    std::vector<float> input(total), output(total, 99.0f);
    for (std::size_t i = 0; i < total; ++i)
        input[i] = inputValue(i / kFrame);
    // The last block may be shorter than blockSize; count clips it to the end of the signal.
    // Blocks of 1, 479 or 481 samples split frames across process calls.
    for (std::size_t start = 0; start < total; start += std::size_t(blockSize)) {
        const std::size_t count = std::min(std::size_t(blockSize), total - start);
        processor.process(std::span(input).subspan(start, count), std::span(output).subspan(start, count));
    }
    constexpr std::size_t delay = (FrameProcessor::TARGET_DELAY_FRAMES + 1) * kFrame;
    for (std::size_t i = 0; i < total; ++i) {
        const float expected = i < delay ? 0.0f : input[i - delay];
        if (output[i] != expected)
            QFAIL(qPrintable(QString("sample %1: %2, expected %3").arg(i).arg(output[i]).arg(expected)));
    }
    // No answer ever arrives, so the pending count climbs and holds at the cap, whatever the block
    // size.
    QCOMPARE(processor.pending(), FrameProcessor::MAX_PENDING_FRAMES);
}

// With the worker answering before the next block, the output is RNNoise's result for each frame,
// exactly one frame late.
void TestFrameProcessor::suppressorDenoisesOneFrameLate()
{
    // The suppressor runs its own denoiser on a worker thread. reference is a second denoiser fed
    // the same frames in the same order, so its output should match the suppressor's bit for bit.
    NoiseSuppressor suppressor;
    QVERIFY(suppressor.start());
    QVERIFY(!suppressor.isBypassed());
    RnnoiseDenoiser reference;

    quint32 seed = 7;
    std::vector<float> input(kFrame), output(kFrame);
    AudioFrameSamples expected{};
    bool haveExpected = false;
    for (int frame = 0; frame < 50; ++frame) {
        for (std::size_t i = 0; i < kFrame; ++i) {
            // A linear congruential generator with a fixed seed. Its top 24 bits give a value in
            // [0, 1), which becomes noise of ±0.05 laid over a 0.3 sine, the same on every run.
            seed = seed * 1664525u + 1013904223u;
            input[i] = (float(seed >> 8) / float(1 << 24) - 0.5f) * 0.1f
                       + 0.3f * std::sin(float(frame * int(kFrame) + int(i)) * 0.03f);
        }
        suppressor.render(input, output);
        // Before frame 0 has an answer the processor plays silence. After that, each block must
        // equal the previous frame as denoised by reference.
        if (haveExpected)
            QVERIFY2(std::equal(output.begin(), output.end(), expected.begin()), qPrintable(QString::number(frame)));
        else
            QVERIFY(std::all_of(output.begin(), output.end(), [](float sample) { return sample == 0.0f; }));
        std::copy(input.begin(), input.end(), expected.begin());
        reference.processNormalizedFrame(expected);
        haveExpected = true;
        // This waits until the worker has denoised the frame just rendered, so its answer is in
        // before the next render. Without the wait, the output could fall back to an unprocessed
        // copy and the exact comparison would fail.
        QTRY_COMPARE(suppressor.framesDenoised(), std::uint64_t(frame + 1));
    }
    suppressor.stop();
    QVERIFY(suppressor.isBypassed());
}

void TestFrameProcessor::suppressorBypassesWhenRnnoiseFails_data()
{
    QTest::addColumn<int>("failingAllocation");
    QTest::newRow("denoise state") << 1;
    QTest::newRow("a PCM buffer") << 3;
}

// When RNNoise cannot start, the warning is logged and the microphone passes through unchanged.
void TestFrameProcessor::suppressorBypassesWhenRnnoiseFails()
{
    QFETCH(int, failingAllocation);

    NoiseSuppressor suppressor;
    // The allocation number picks which RNNoise allocation fails: 1 is the denoise state and 3 is
    // a PCM buffer, as the row names say.
    velmora_rnnoise_fail_allocation(failingAllocation);
    // The test fails if start does not log exactly this warning.
    QTest::ignoreMessage(QtWarningMsg,
                         "[RNNoise] AudioWorklet başlatılamadı, bypass: Failed to allocate DenoiseState or PCM buffers.");
    const bool started = suppressor.start();
    // This resets to 0 before any check runs, so a failing QVERIFY cannot leave the injected
    // failure active for later tests.
    velmora_rnnoise_fail_allocation(0);
    QVERIFY(!started);
    QVERIFY(suppressor.isBypassed());
    std::vector<float> input(1000), output(1000, 99.0f);
    for (std::size_t i = 0; i < input.size(); ++i)
        input[i] = std::sin(float(i) * 0.1f);
    suppressor.render(input, output);
    // In bypass the output is the input exactly, with none of the three-frame delay of the
    // processing path.
    QCOMPARE(output, input);
}

QTEST_GUILESS_MAIN(TestFrameProcessor)
#include "tst_frameprocessor.moc"
