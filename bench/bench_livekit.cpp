// End-to-end audio latency of a call on loopback: room A publishes ticks (20 ms beeps every 500 ms)
// through the real capture chain, the local service's media relay forwards them, room B decodes and
// mixes them. Latency = the clock time of a beep's first sample at B's output minus its clock time
// at A's capture (both from buffer timestamps on the one system clock of the process). Prints the
// median, best and worst over the beeps of a few seconds, with RNNoise off and on, what noise
// suppression adds, and the CPU the whole call takes (both ends and the relay run in this process)
// in percent of one core.
//
// The microphone is a tone source delivering 10 ms periods, as a PulseAudio capture does by
// default; a source delivering 1024-sample blocks (21.3 ms) is measured too: its blocks reach the
// suppressor as bursts of two or three 10 ms chunks, and a chunk that needs the frame completed
// microseconds before it in the same burst finds no answer yet, so the processor's lag climbs to
// its three-frame limit.

#include "ProcessCpu.h"
#include "DevServer.h"
#include "livekit/Room.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <sys/resource.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

using namespace velmora::voice;

namespace {

// Clock times of beep onsets: a sample above the threshold after at least 200 ms below it.
class OnsetDetector {
public:
    void feed(const QList<float>& samples, qint64 clockTimeNs)
    {
        for (qsizetype i = 0; i < samples.size(); ++i) {
            const qint64 t = clockTimeNs + qint64(i) * 1000000000 / 48000;
            if (std::abs(samples[i]) > 0.05f) {
                if (t - m_lastLoud > 200000000)
                    onsets << t;
                m_lastLoud = t;
            }
        }
    }
    QList<qint64> onsets;

private:
    qint64 m_lastLoud = -1000000000000;
};

template<typename Predicate>
bool waitUntil(Predicate predicate, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!predicate()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

struct Result {
    double medianMs = -1;
    double cpuPercent = -1;
};

Result measure(velmora::devserver::DevServer& server, bool noiseSuppression, const QString& roomName, int samplesPerBuffer)
{
    RoomOptions options;
    options.playbackSink = QStringLiteral("appsink");
    Room a(options);
    Room b(options);
    bool aUp = false, bUp = false;
    a.connect(server.livekitUrl(), server.mintLivekitToken(QStringLiteral("a"), QStringLiteral("A"), roomName)).then([&] { aUp = true; });
    b.connect(server.livekitUrl(), server.mintLivekitToken(QStringLiteral("b"), QStringLiteral("B"), roomName)).then([&] { bUp = true; });
    if (!waitUntil([&] { return aUp && bUp; }, 20000)) {
        std::fprintf(stderr, "rooms did not connect\n");
        return {};
    }
    OnsetDetector sent, received;
    QObject::connect(&a, &Room::microphoneAudio, [&](const QList<float>& s, qint64 t) { sent.feed(s, t); });
    QObject::connect(&b, &Room::mixedAudio, [&](const QList<float>& s, qint64 t) { received.feed(s, t); });
    MicrophoneOptions microphone;
    microphone.noiseSuppression = noiseSuppression;
    microphone.sourceOverride = QStringLiteral("audiotestsrc is-live=true wave=ticks freq=1000 volume=0.5 sine-periods-per-tick=20 "
                                               "tick-interval=500000000 samplesperbuffer=%1")
                                    .arg(samplesPerBuffer);
    bool subscribed = false;
    QObject::connect(&b, &Room::trackSubscribed, [&] { subscribed = true; });
    a.publishMicrophone(microphone).onFailed([] {
        try {
            throw;
        } catch (const std::exception& error) {
            std::fprintf(stderr, "publish failed: %s\n", error.what());
        }
        return TrackPublication{};
    });
    if (!waitUntil([&] { return subscribed; }, 15000)) {
        std::fprintf(stderr, "B never received A's microphone\n");
        return {};
    }
    waitUntil([] { return false; }, 1500); // settle
    received.onsets.clear();
    QElapsedTimer wall;
    wall.start();
    const double cpuBefore = cpuSeconds();
    waitUntil([] { return false; }, 8000);
    const double cpuPercent = (cpuSeconds() - cpuBefore) / (double(wall.nsecsElapsed()) / 1e9) * 100;

    QList<double> latencies;
    for (qint64 heard : std::as_const(received.onsets)) {
        qint64 best = -1;
        for (qint64 said : std::as_const(sent.onsets))
            if (said <= heard && heard - said < 450000000)
                best = said;
        if (best >= 0)
            latencies << double(heard - best) / 1e6;
    }
    if (latencies.isEmpty()) {
        std::fprintf(stderr, "no beep matched (%lld sent, %lld heard)\n", qlonglong(sent.onsets.size()), qlonglong(received.onsets.size()));
        return {};
    }
    std::sort(latencies.begin(), latencies.end());
    std::printf("livekit loopback latency, %4d-sample source, RNNoise %s: median %.1f ms, best %.1f ms, worst %.1f ms "
                "over %lld beeps; call CPU %.1f %% of a core\n",
                samplesPerBuffer, noiseSuppression ? "on " : "off", latencies[latencies.size() / 2], latencies.first(),
                latencies.last(), qlonglong(latencies.size()), cpuPercent);
    a.disconnect();
    b.disconnect();
    return {latencies[latencies.size() / 2], cpuPercent};
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    velmora::devserver::DevServerConfig config;
    config.dataDir = dir.path();
    velmora::devserver::DevServer server(config);
    QString error;
    if (!server.start(&error)) {
        std::fprintf(stderr, "local service did not start: %s\n", qPrintable(error));
        return 1;
    }
    bool failed = false;
    for (int samplesPerBuffer : {480, 1024}) {
        const Result off = measure(server, false, QStringLiteral("bench-raw-%1").arg(samplesPerBuffer), samplesPerBuffer);
        const Result on = measure(server, true, QStringLiteral("bench-rnnoise-%1").arg(samplesPerBuffer), samplesPerBuffer);
        if (off.medianMs < 0 || on.medianMs < 0) {
            failed = true;
            continue;
        }
        std::printf("RNNoise adds %.1f ms mouth to ear with a %d-sample source (budget 35 ms)\n", on.medianMs - off.medianMs,
                    samplesPerBuffer);
    }
    return failed ? 1 : 0;
}
