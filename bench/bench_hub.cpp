// Hub throughput.
//
//   bench_hub                  decodes NewMessage frames and applies them (budget: 50 000 / s);
//                              then, when Node and the npm packages are there, starts the blaster
//                              hub (hub_blaster.mjs) and streams the same records from it with the
//                              official SignalR JavaScript client (hub_official_client.mjs) and
//                              with ours, taking turns for five rounds each, and prints the median
//                              rate of each side and their ratio (goal: ours >= 3x the official
//                              client), and the same per CPU second of each client process
//   bench_hub --rounds N       as above with N rounds each
//   bench_hub --url HUB_URL    connects our hub client (no token) to any SignalR hub, applies the
//                              NewMessage invocations until the hub invokes Done, and prints
//                              frames per second
//
// "Applied" means: decoded into a channel message record and appended to the messages store
// (which skips ids it already holds). Ours takes the path the client takes: NewMessage records are
// parsed with simdjson and the message record is built from the parsed text (RawJson), without a
// QJsonDocument in between. The official client applies its records to the same kind
// of store (a list per channel and the ids it holds), so both sides do the same work.

#include "MessagesStore.h"
#include "ProcessCpu.h"
#include "hub/HubConnection.h"
#include "hub/HubProtocol.h"
#include "hub/Scheduler.h"
#include "realtime/RealtimeHandlers.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTimer>

#include <algorithm>
#include <cstdio>

using namespace velmora::core;
using velmora::messaging::ChannelMessage;
using velmora::messaging::MessagesStore;

namespace {

QByteArray newMessageRecord(int n)
{
    const QJsonObject message{
        {QStringLiteral("id"), QStringLiteral("m-%1").arg(n)},
        {QStringLiteral("channelId"), QStringLiteral("c-%1").arg(n % 20)},
        {QStringLiteral("authorId"), QStringLiteral("u-%1").arg(n % 50)},
        {QStringLiteral("createdAt"), QStringLiteral("2024-05-01T12:00:00.000Z")},
        {QStringLiteral("content"), QStringLiteral("Message number %1 with a little text, like people write.").arg(n)},
        {QStringLiteral("author"), QJsonObject{{QStringLiteral("id"), QStringLiteral("u-%1").arg(n % 50)},
                                               {QStringLiteral("username"), QStringLiteral("user%1").arg(n % 50)},
                                               {QStringLiteral("displayName"), QStringLiteral("User %1").arg(n % 50)},
                                               {QStringLiteral("avatarUrl"), QJsonValue::Null}}},
        {QStringLiteral("attachments"), QJsonArray{}},
        {QStringLiteral("reactions"), QJsonArray{}},
        {QStringLiteral("mentions"), QJsonArray{}},
    };
    return hubprotocol::encodeInvocation({}, QStringLiteral("NewMessage"), {message});
}

int decodeAndApply()
{
    constexpr int kMessages = 200000;
    constexpr qsizetype kFrameBytes = 4096; // WebSocket messages cut regardless of records
    QByteArray stream;
    for (int n = 0; n < kMessages; ++n)
        stream.append(newMessageRecord(n));

    RealtimeHandlers handlers;
    MessagesStore store;
    const Remover remove = handlers.onPayload(QStringLiteral("NewMessage"), [&](const EventPayload& message) {
        store.appendMessage(ChannelMessage::fromPayload(message));
    });

    // What the realtime client does with the records of a message event.
    struct Apply : hubprotocol::RecordSink {
        explicit Apply(RealtimeHandlers& handlers) : handlers(handlers) {}
        RealtimeHandlers& handlers;
        int applied = 0;
        bool wantsRaw() const override { return true; }
        bool wantsRaw(const QString& target) const override { return target == QLatin1String("NewMessage"); }
        bool handshake(const hubprotocol::HandshakeResponse&) override { return true; }
        bool message(hubprotocol::Message&& message) override
        {
            if (message.type == hubprotocol::MessageType::Invocation)
                applied += handlers.dispatch(message.target, message.arguments.at(0).toObject());
            return true;
        }
        bool invocation(const hubprotocol::RawInvocation& invocation) override
        {
            const RawJsonObject payload = invocation.arguments.first().toObject();
            applied += handlers.dispatch(invocation.target, EventPayload(payload));
            return true;
        }
        void dropped(const QString&) override {}
    } apply(handlers);

    hubprotocol::FrameReader reader;
    reader.reset(false);
    QElapsedTimer timer;
    timer.start();
    for (qsizetype at = 0; at < stream.size(); at += kFrameBytes)
        reader.feed(QByteArrayView(stream).sliced(at, qMin(kFrameBytes, stream.size() - at)), apply);
    const int applied = apply.applied;
    const double seconds = double(timer.nsecsElapsed()) / 1e9;
    remove();
    const double perSecond = applied / seconds;
    std::printf("hub: %d NewMessage frames decoded and applied in %.3f s: %.0f / s (budget >= 50000 / s) %s\n", applied,
                seconds, perSecond, perSecond >= 50000 ? "OK" : "OVER BUDGET");
    qsizetype stored = 0;
    for (int channel = 0; channel < 20; ++channel)
        stored += store.messagesFor(QStringLiteral("c-%1").arg(channel)).size();
    std::printf("hub: applied = dispatched through the realtime handler registry and appended to the messages "
                "store; %lld messages stored, %lld bytes in %lld-byte WebSocket frames\n",
                qlonglong(stored), qlonglong(stream.size()), qlonglong(kFrameBytes));
    return applied == kMessages && stored == kMessages ? 0 : 1;
}

// One client's run: frames applied per second since connected, and per second of the client
// process's CPU time over the same span (negative when the stream did not complete).
struct StreamRate {
    double perSecond = -1;
    double perCpuSecond = -1;
};

// Streams from the hub at `url` until it invokes Done.
StreamRate streamFrom(const QUrl& url, int timeoutSeconds)
{
    MessagesStore store;
    QNetworkAccessManager network;
    HubConnection::Options options;
    options.url = url;
    options.reconnectDelaysMs = {};
    HubConnection connection(options, &network, SystemScheduler::instance());
    quint64 count = 0;
    QElapsedTimer sinceConnected;
    QElapsedTimer sinceFirst;
    double cpuAtConnected = 0;
    StreamRate rate;
    const Remover onMessage = connection.onRaw(QStringLiteral("NewMessage"), [&](const HubArguments& arguments) {
        if (count++ == 0)
            sinceFirst.start();
        if (const RawJsonArray* raw = arguments.raw()) {
            const RawJsonObject payload = raw->first().toObject();
            store.appendMessage(ChannelMessage::fromPayload(EventPayload(payload)));
        } else {
            const QJsonObject payload = arguments.json().at(0).toObject();
            store.appendMessage(ChannelMessage::fromPayload(EventPayload(payload)));
        }
    });
    const Remover onDone = connection.on(QStringLiteral("Done"), [&](const QJsonArray&) {
        const double total = double(sinceConnected.nsecsElapsed()) / 1e9;
        const double cpu = cpuSeconds() - cpuAtConnected;
        const double streaming = count ? double(sinceFirst.nsecsElapsed()) / 1e9 : 0;
        std::printf("hub stream: %llu NewMessage frames in %.3f s since connected: %.0f frames / s", qulonglong(count),
                    total, total > 0 ? count / total : 0.0);
        if (streaming > 0)
            std::printf(" (%.0f / s from the first message)", count / streaming);
        std::printf("; cpu %.3f s: %.0f frames / cpu s; %llu hub messages decoded, %llu records dropped\n", cpu,
                    cpu > 0 ? count / cpu : 0.0, qulonglong(connection.receivedMessages()),
                    qulonglong(connection.droppedRecords()));
        rate.perSecond = total > 0 ? count / total : 0.0;
        rate.perCpuSecond = cpu > 0 ? count / cpu : 0.0;
        connection.stop();
        QCoreApplication::quit();
    });
    const Remover onClose = connection.onClose([&](const QString& error) {
        if (rate.perSecond < 0) {
            std::fprintf(stderr, "hub stream: connection closed before Done: %s\n", qPrintable(error));
            QCoreApplication::quit();
        }
    });
    connection.start()
        .then(&connection, [&] {
            sinceConnected.start();
            cpuAtConnected = cpuSeconds();
        })
        .onFailed(&connection, [&](const QException& failure) {
            std::fprintf(stderr, "hub stream: could not connect: %s\n", qPrintable(hubErrorText(failure)));
            QCoreApplication::quit();
        });
    QTimer::singleShot(timeoutSeconds * 1000, qApp, [] {
        std::fprintf(stderr, "hub stream: no Done before the time limit\n");
        QCoreApplication::quit();
    });
    QCoreApplication::exec();
    return rate;
}

// The official client against the blaster at `url`, as a Node program.
StreamRate officialClientRate(const QString& node, const QString& url)
{
    QProcess client;
    client.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    client.start(node, {QStringLiteral(VELMORA_BENCH_DIR "/hub_official_client.mjs"), url});
    if (!client.waitForFinished(180000) || client.exitCode() != 0)
        return {};
    const QString line = QString::fromUtf8(client.readAllStandardOutput()).trimmed();
    std::printf("official client %s\n", qPrintable(line));
    const QRegularExpressionMatch wall = QRegularExpression(QStringLiteral("connected: (\\d+) frames / s")).match(line);
    const QRegularExpressionMatch cpu = QRegularExpression(QStringLiteral("(\\d+) frames / cpu s")).match(line);
    if (!wall.hasMatch() || !cpu.hasMatch())
        return {};
    return {wall.captured(1).toDouble(), cpu.captured(1).toDouble()};
}

double median(QList<double> values)
{
    std::sort(values.begin(), values.end());
    const qsizetype n = values.size();
    return n % 2 ? values.at(n / 2) : (values.at(n / 2 - 1) + values.at(n / 2)) / 2;
}

// Ours against the official client, streaming the same bytes from the same blaster in the same
// run, taking turns (official first) so that both see the same machine. The ratio is that of the
// median rates; the rate per CPU second of each client process is less sensitive to other work on
// the machine, and printed beside it.
int compareWithOfficialClient(int rounds)
{
    const QString node = QStandardPaths::findExecutable(QStringLiteral("node"));
    if (node.isEmpty() || !QFile::exists(QStringLiteral(VELMORA_SOURCE_DIR "/tools/npm/node_modules/@microsoft/signalr"))) {
        std::printf("hub compare: skipped (Node or the npm packages are missing; ./dev deps installs them)\n");
        return 0;
    }
    QProcess blaster;
    blaster.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    blaster.start(node, {QStringLiteral(VELMORA_BENCH_DIR "/hub_blaster.mjs"), QStringLiteral("200000"), QStringLiteral("4096")});
    QString port;
    while (port.isEmpty() && blaster.waitForReadyRead(60000)) {
        const QString line = QString::fromUtf8(blaster.readLine()).trimmed();
        if (line.startsWith(QLatin1String("listening ")))
            port = line.section(QLatin1Char(' '), 1);
    }
    if (port.isEmpty()) {
        std::fprintf(stderr, "hub compare: the blaster did not start\n");
        return 1;
    }
    const QString url = QStringLiteral("http://127.0.0.1:%1/hub").arg(port);
    QList<double> official, officialCpu, ours, oursCpu;
    for (int round = 0; round < rounds; ++round) {
        const StreamRate theirs = officialClientRate(node, url);
        std::printf("ours            ");
        std::fflush(stdout);
        const StreamRate mine = streamFrom(QUrl(url), 120);
        if (theirs.perSecond <= 0 || mine.perSecond <= 0)
            continue;
        official.append(theirs.perSecond);
        officialCpu.append(theirs.perCpuSecond);
        ours.append(mine.perSecond);
        oursCpu.append(mine.perCpuSecond);
    }
    blaster.kill();
    blaster.waitForFinished();
    if (official.size() < rounds) {
        std::fprintf(stderr, "hub compare: a stream did not complete\n");
        return 1;
    }
    const double ratio = median(ours) / median(official);
    const double cpuRatio = median(oursCpu) / median(officialCpu);
    std::printf("hub compare: ours %.0f frames / s, official client %.0f frames / s (median of %d rounds each): %.2fx "
                "(goal >= 3x) %s\n",
                median(ours), median(official), rounds, ratio, ratio >= 3 ? "OK" : "BELOW GOAL");
    std::printf("hub compare per CPU second of each client: ours %.0f, official client %.0f (median): %.2fx\n",
                median(oursCpu), median(officialCpu), cpuRatio);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Hub frame decoding and dispatch throughput"));
    parser.addHelpOption();
    QCommandLineOption url(QStringLiteral("url"), QStringLiteral("SignalR hub URL to stream from (no token)."),
                           QStringLiteral("url"));
    QCommandLineOption timeout(QStringLiteral("timeout"), QStringLiteral("Seconds to wait for Done (default 120)."),
                               QStringLiteral("seconds"), QStringLiteral("120"));
    QCommandLineOption rounds(QStringLiteral("rounds"), QStringLiteral("Rounds of the comparison (default 5)."),
                              QStringLiteral("n"), QStringLiteral("5"));
    parser.addOptions({url, timeout, rounds});
    parser.process(app);
    if (parser.isSet(url))
        return streamFrom(QUrl(parser.value(url)), parser.value(timeout).toInt()).perSecond >= 0 ? 0 : 1;
    const int decoded = decodeAndApply();
    const int compared = compareWithOfficialClient(qMax(1, parser.value(rounds).toInt()));
    return decoded != 0 ? decoded : compared;
}
