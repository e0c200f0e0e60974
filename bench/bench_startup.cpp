// Start-up benchmark: process start to the first frame of the client root, measured by starting the
// real executable with --screenshot several times. Prints the median and the best run.

#include <QCoreApplication>
#include <QDateTime>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

// Launches the executable 7 times and measures from just before each launch to the epoch time the
// child prints for its first frame. It exits 1 if a run fails, times out or prints no figure.
int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int runs = 7;
    QTemporaryDir dir;
    std::vector<qint64> times;
    for (int i = 0; i < runs; ++i) {
        QProcess process;
        process.setProcessChannelMode(QProcess::SeparateChannels);
        // Both stamps are wall-clock milliseconds since the epoch, so they compare across
        // processes, and the launch itself is included.
        const qint64 started = QDateTime::currentMSecsSinceEpoch();
        process.start(QStringLiteral(VELMORA_EXECUTABLE),
                      {QStringLiteral("--screenshot"), dir.filePath(QStringLiteral("startup.png"))});
        // Waits up to 30 s per run.
        if (!process.waitForFinished(30000) || process.exitCode() != 0) {
            std::fprintf(stderr, "velmora did not render: %s\n", process.readAllStandardError().constData());
            return 1;
        }
        const QByteArray out = process.readAllStandardOutput();
        const qsizetype at = out.indexOf("first-frame-epoch-ms ");
        if (at < 0) {
            std::fprintf(stderr, "no first-frame figure in the output\n");
            return 1;
        }
        // 21 is the length of "first-frame-epoch-ms ". The rest of that line is read as the
        // number.
        const qint64 frameAt = out.mid(at + 21).split('\n').first().trimmed().toLongLong();
        times.push_back(frameAt - started);
    }
    std::sort(times.begin(), times.end());
    std::printf("startup: process start -> first frame of the root: median %lld ms, best %lld ms (%d runs, budget 300 ms)\n",
                static_cast<long long>(times[times.size() / 2]), static_cast<long long>(times.front()), runs);
    return 0;
}
