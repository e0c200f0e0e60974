// RNNoise end to end through velmora-denoise: speech made with espeak-ng, resampled to 48 kHz with
// sox and mixed with noise at a known signal-to-noise ratio; the denoised file must be clearly
// closer to the clean speech than the noisy one.
#include "rnnoise/WavFile.h"

#include <QtTest>

#include <cmath>

using velmora::voice::PcmAudio;
using velmora::voice::readPcmWav;
using velmora::voice::writePcmWav;

namespace {

QString requireTool(const QString& name)
{
    const QString path = QStandardPaths::findExecutable(name);
    if (path.isEmpty())
        qFatal("%s is not installed; it is in tools/debian-packages.txt (./dev deps installs it)", qPrintable(name));
    return path;
}

// Runs a program to completion; fails the test with its error output otherwise.
bool run(const QString& program, const QStringList& arguments, QString* errors = nullptr)
{
    QProcess process;
    process.start(program, arguments);
    const bool ok = process.waitForFinished(120000) && process.exitStatus() == QProcess::NormalExit
                    && process.exitCode() == 0;
    if (errors)
        *errors = QString::fromLocal8Bit(process.readAllStandardError());
    if (!ok && !errors)
        qWarning("%s %s failed: %s", qPrintable(program), qPrintable(arguments.join(' ')),
                 process.readAllStandardError().constData());
    return ok;
}

double energy(const std::vector<double>& samples)
{
    double sum = 0;
    for (double sample : samples)
        sum += sample * sample;
    return sum;
}

// SNR in dB of `signal` against the clean reference, comparing `signal` delayed by `lag` samples.
double snrDb(const std::vector<double>& clean, const std::vector<std::int16_t>& signal, int lag = 0)
{
    double cleanEnergy = 0, errorEnergy = 0;
    for (std::size_t i = 0; i < clean.size(); ++i) {
        const long j = long(i) + lag;
        const double value = j >= 0 && j < long(signal.size()) ? signal[std::size_t(j)] : 0.0;
        cleanEnergy += clean[i] * clean[i];
        errorEnergy += (value - clean[i]) * (value - clean[i]);
    }
    return 10 * std::log10(cleanEnergy / errorEnergy);
}

} // namespace

class TestDenoiseSnr : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void improvesSnr_data();
    void improvesSnr();
    void refusesOtherFormats_data();
    void refusesOtherFormats();

private:
    QTemporaryDir m_dir;
    QString m_sox;
    QString m_speechPath;
    std::vector<double> m_speech;
};

void TestDenoiseSnr::initTestCase()
{
    QVERIFY(m_dir.isValid());
    const QString espeak = requireTool("espeak-ng");
    m_sox = requireTool("sox");
    const QString spoken = m_dir.filePath("spoken.wav");
    m_speechPath = m_dir.filePath("speech.wav");
    QVERIFY(run(espeak, {"-v", "en-us", "-s", "150", "-w", spoken,
                         "Noise suppression keeps every voice in the channel clear. The quick brown fox jumps "
                         "over the lazy dog, while the fan in the corner keeps humming along."}));
    // espeak-ng speaks at 22050 Hz; RNNoise wants 48 kHz mono 16-bit. Lower the level so mixing in
    // noise never clips.
    QVERIFY(run(m_sox, {spoken, "-r", "48000", "-c", "1", "-b", "16", m_speechPath, "gain", "-n", "-6"}));
    const PcmAudio speech = readPcmWav(m_speechPath.toStdString());
    QCOMPARE(speech.sampleRateHz, 48000);
    QCOMPARE(speech.channels, 1);
    QVERIFY(speech.samples.size() > 48000 * 4);
    m_speech.assign(speech.samples.begin(), speech.samples.end());
}

void TestDenoiseSnr::improvesSnr_data()
{
    QTest::addColumn<QString>("noise");    // sox synth noise type
    QTest::addColumn<double>("inputSnr");  // dB, speech against noise over the whole file
    QTest::addColumn<double>("minGainDb"); // required improvement

    // Measured with the wasm2c build of RNNoise 0.2.1: white 0 dB -> 10.9 dB (+10.9),
    // white 10 dB -> 15.8 dB (+5.8), pink 5 dB -> 11.0 dB (+6.0), brown 5 dB -> 13.9 dB (+8.9).
    // The thresholds leave about 2 dB of margin.
    QTest::newRow("white noise, 0 dB") << "whitenoise" << 0.0 << 9.0;
    QTest::newRow("white noise, 10 dB") << "whitenoise" << 10.0 << 4.0;
    QTest::newRow("pink noise, 5 dB") << "pinknoise" << 5.0 << 4.0;
    QTest::newRow("brown noise, 5 dB") << "brownnoise" << 5.0 << 7.0;
}

void TestDenoiseSnr::improvesSnr()
{
    QFETCH(QString, noise);
    QFETCH(double, inputSnr);
    QFETCH(double, minGainDb);

    // Repeatable noise (-R: sox's fixed seed) as long as the speech.
    const QString noisePath = m_dir.filePath(noise + ".wav");
    const double seconds = double(m_speech.size()) / 48000.0;
    QVERIFY(run(m_sox, {"-R", "-n", "-r", "48000", "-c", "1", "-b", "16", noisePath, "synth",
                        QString::number(seconds, 'f', 3), noise, "vol", "0.5"}));
    const PcmAudio noiseAudio = readPcmWav(noisePath.toStdString());
    QVERIFY(noiseAudio.samples.size() >= m_speech.size() - 1);

    std::vector<double> noiseSamples(m_speech.size(), 0.0);
    std::copy_n(noiseAudio.samples.begin(), std::min(noiseAudio.samples.size(), noiseSamples.size()),
                noiseSamples.begin());
    const double scale = std::sqrt(energy(m_speech) / energy(noiseSamples) / std::pow(10.0, inputSnr / 10));
    std::vector<std::int16_t> noisy(m_speech.size());
    for (std::size_t i = 0; i < noisy.size(); ++i)
        noisy[i] = std::int16_t(std::clamp(std::lround(m_speech[i] + scale * noiseSamples[i]), -32768L, 32767L));
    const double noisySnr = snrDb(m_speech, noisy);
    QVERIFY(std::abs(noisySnr - inputSnr) < 0.1);

    const QString noisyPath = m_dir.filePath("noisy.wav");
    const QString denoisedPath = m_dir.filePath("denoised.wav");
    writePcmWav(noisyPath.toStdString(), 48000, 1, noisy);
    QVERIFY(run(QStringLiteral(VELMORA_DENOISE_EXECUTABLE), {noisyPath, denoisedPath}));
    const PcmAudio denoised = readPcmWav(denoisedPath.toStdString());
    QCOMPARE(denoised.sampleRateHz, 48000);
    QCOMPARE(denoised.samples.size(), noisy.size());

    const double denoisedSnr = snrDb(m_speech, denoised.samples);
    qInfo("%s: SNR %.1f dB -> %.1f dB (%+.1f dB)", qPrintable(noise), noisySnr, denoisedSnr, denoisedSnr - noisySnr);
    QVERIFY2(denoisedSnr - noisySnr >= minGainDb,
             qPrintable(QString("gain %1 dB, expected at least %2 dB").arg(denoisedSnr - noisySnr).arg(minGainDb)));
    // The output is aligned with the input: no other lag within one frame either way fits better.
    for (int lag : {-480, -240, -1, 1, 240, 480})
        QVERIFY2(snrDb(m_speech, denoised.samples, lag) < denoisedSnr, qPrintable(QString::number(lag)));
}

void TestDenoiseSnr::refusesOtherFormats_data()
{
    QTest::addColumn<QStringList>("format"); // sox output options
    QTest::addColumn<QString>("error");

    QTest::newRow("44.1 kHz") << QStringList{"-r", "44100", "-c", "1", "-b", "16"}
                              << "44100 Hz, 1 channel(s); RNNoise needs 48000 Hz mono";
    QTest::newRow("stereo") << QStringList{"-r", "48000", "-c", "2", "-b", "16"}
                            << "48000 Hz, 2 channel(s); RNNoise needs 48000 Hz mono";
    QTest::newRow("24-bit") << QStringList{"-r", "48000", "-c", "1", "-b", "24"}
                            << "24-bit samples; 16-bit PCM is expected";
    QTest::newRow("float") << QStringList{"-r", "48000", "-c", "1", "-e", "floating-point", "-b", "32"}
                           << "is not uncompressed PCM";
    QTest::newRow("not a WAV file") << QStringList{} << "not a WAV file";
}

void TestDenoiseSnr::refusesOtherFormats()
{
    QFETCH(QStringList, format);
    QFETCH(QString, error);

    const QString input = m_dir.filePath("other.wav");
    if (format.isEmpty()) {
        QFile file(input);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("ID3 this is not audio");
    } else {
        QVERIFY(run(m_sox, QStringList{m_speechPath} + format + QStringList{input, "trim", "0", "0.5"}));
    }
    QString errors;
    QVERIFY(!run(QStringLiteral(VELMORA_DENOISE_EXECUTABLE), {input, m_dir.filePath("out.wav")}, &errors));
    QVERIFY2(errors.contains(error), qPrintable(errors));
    QVERIFY(!QFile::exists(m_dir.filePath("out.wav")));
}

QTEST_GUILESS_MAIN(TestDenoiseSnr)
#include "tst_denoisesnr.moc"
