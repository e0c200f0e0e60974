// Messages posted per second through the local service while 50 hub connections receive every
// one of them (fan-out). The service runs as its own process, as in `./dev run`; this process
// plays the sender and the 50 listeners. Budget: at least 1000 messages per second.

#include "LocalService.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <QWebSocket>

#include <cstdio>
#include <unistd.h>
#include <memory>

namespace {

using velmora::bench::die;
constexpr int kListeners = 50;
constexpr int kMessages = 3000;
constexpr int kInFlight = 12;
constexpr double kBudgetPerSecond = 1000.0;

// Set to main's `calls` before any request; every JSON call and the listeners' URLs go through it.
velmora::bench::ServiceCalls* service;

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    velmora::bench::ServiceCalls calls;
    service = &calls;

    QTemporaryDir data;
    QProcess server;
    calls.origin = velmora::bench::startService(server, {QStringLiteral("--data"), data.path()});

    // Only catalog documents flagged requiredForRegistration are echoed back, each as its slug and
    // version, so the registration below can accept them.
    QJsonArray accepted;
    for (const QJsonValue &doc : service->call("GET", QStringLiteral("/api/legal/catalog"), {}).object().value(QStringLiteral("documents")).toArray())
        if (doc.toObject().value(QStringLiteral("requiredForRegistration")).toBool())
            accepted.append(QJsonObject{{QStringLiteral("slug"), doc[QStringLiteral("slug")]}, {QStringLiteral("version"), doc[QStringLiteral("version")]}});
    const QString token = service->call("POST", QStringLiteral("/api/auth/register"),
                               {{QStringLiteral("username"), QStringLiteral("bench")}, {QStringLiteral("email"), QStringLiteral("bench@example.org")},
                                {QStringLiteral("password"), QStringLiteral("bench-password")}, {QStringLiteral("acceptedLegalDocuments"), accepted}})
                              .object().value(QStringLiteral("accessToken")).toString();
    // A refused or unreadable registration leaves no accessToken, so the token comes out empty
    // here.
    if (token.isEmpty())
        die("registration failed");
    const QString serverId = service->call("POST", QStringLiteral("/api/servers"), {{QStringLiteral("name"), QStringLiteral("Bench")}}, token)
                                 .object().value(QStringLiteral("id")).toString();
    // If several text channels are listed, the last one wins; with none, channelId stays empty.
    QString channelId;
    for (const QJsonValue &c : service->call("GET", QStringLiteral("/api/servers/%1/channels").arg(serverId), {}, token).array())
        if (c[QStringLiteral("type")].toString() == QLatin1String("text"))
            channelId = c[QStringLiteral("id")].toString();

    // 50 listeners, each negotiated, handshaken and joined to the channel.
    std::vector<std::unique_ptr<QWebSocket>> listeners;
    // Counts NewMessage records over all sockets together, so a full run ends at kMessages *
    // kListeners = 3000 * 50 = 150000.
    qint64 received = 0;
    int joined = 0;
    QEventLoop ready;
    for (int i = 0; i < kListeners; ++i) {
        const QString connectionToken = service->call("POST", QStringLiteral("/hubs/chat/negotiate?negotiateVersion=1"), {}, token)
                                            .object().value(QStringLiteral("connectionToken")).toString();
        auto socket = std::make_unique<QWebSocket>();
        QWebSocket *raw = socket.get();
        // The handshake and the JoinChannel invocation go out in one frame, each record ended by
        // the 0x1e record separator.
        QObject::connect(raw, &QWebSocket::connected, raw, [raw, channelId] {
            raw->sendTextMessage(QStringLiteral("{\"protocol\":\"json\",\"version\":1}\x1e"
                                                "{\"type\":1,\"invocationId\":\"join\",\"target\":\"JoinChannel\",\"arguments\":[\"%1\"]}\x1e")
                                     .arg(channelId));
        });
        // One text frame may hold several records, so occurrences of the target are counted rather
        // than frames; the reply to the "join" invocation counts each listener once, and the 50th
        // quits the wait.
        QObject::connect(raw, &QWebSocket::textMessageReceived, raw, [&](const QString &text) {
            received += text.count(QLatin1String("\"target\":\"NewMessage\""));
            if (text.contains(QLatin1String("\"invocationId\":\"join\"")) && ++joined == kListeners)
                ready.quit();
        });
        // The negotiate reply's connectionToken becomes the id query, and the http origin is
        // switched to the ws scheme.
        QUrl url(service->origin + QStringLiteral("/hubs/chat?id=") + connectionToken);
        url.setScheme(QStringLiteral("ws"));
        raw->open(url);
        listeners.push_back(std::move(socket));
    }
    // die exits the process, so a listener that never joins ends the run instead of hanging it.
    QTimer::singleShot(20000, &ready, [] { die("listeners did not join in time"); });
    ready.exec();

    // Post with a bounded number of requests in flight; done when every listener has every message.
    const QByteArray body = QJsonDocument(QJsonObject{{QStringLiteral("content"), QStringLiteral("fan-out benchmark message")},
                                                      {QStringLiteral("replyToMessageId"), QJsonValue::Null},
                                                      {QStringLiteral("attachments"), QJsonArray()}})
                                .toJson(QJsonDocument::Compact);
    QNetworkRequest request(QUrl(service->origin + QStringLiteral("/api/channels/%1/messages").arg(channelId)));
    request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
    request.setRawHeader("Authorization", "Bearer " + token.toLatin1());
    // posted counts requests started, not finished; failed counts replies other than 201 Created.
    int posted = 0, failed = 0;
    QEventLoop done;
    // Each finished reply starts the next post, so kInFlight chains keep at most 12 requests
    // outstanding; once 3000 have started, calls return without posting and the chains die out.
    std::function<void()> postOne = [&] {
        if (posted >= kMessages)
            return;
        ++posted;
        QNetworkReply *reply = calls.network.post(request, body);
        QObject::connect(reply, &QNetworkReply::finished, reply, [&, reply] {
            // The reply is captured by value because each post's lambda outlives the call that
            // made it.
            if (reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() != 201)
                ++failed;
            reply->deleteLater();
            postOne();
        });
    };
    QTimer check;
    // Polled every millisecond, since the run ends on deliveries seen by the listeners, not on the
    // posts' replies; any refusal also ends it at once.
    QObject::connect(&check, &QTimer::timeout, &done, [&] {
        if (received >= qint64(kMessages) * kListeners || failed > 0)
            done.quit();
    });
    check.start(1);
    QElapsedTimer clock;
    clock.start();
    for (int i = 0; i < kInFlight; ++i)
        postOne();
    QTimer::singleShot(120000, &done, [] { die("fan-out did not finish in 120 s"); });
    done.exec();
    // Measured from the first post until every delivery was counted, to within one tick of the
    // check timer.
    const double seconds = clock.nsecsElapsed() / 1e9;
    if (failed > 0)
        die("some messages were refused");

    // For example 3000 messages in 2.5 s give 1200 messages/s, that is 60000 deliveries/s, which
    // meets the budget.
    const double rate = kMessages / seconds;
    std::printf("devserver fan-out: %d messages to %d hub clients in %.2f s = %.0f messages/s (%.0f deliveries/s); budget >= %.0f/s: %s\n",
                kMessages, kListeners, seconds, rate, rate * kListeners, kBudgetPerSecond, rate >= kBudgetPerSecond ? "ok" : "MISSED");
    // CPU seconds the service used in total, to tell service cost from this process's own.
    QFile stat(QStringLiteral("/proc/%1/stat").arg(server.processId()));
    if (stat.open(QIODevice::ReadOnly)) {
        // In /proc/PID/stat, fields 13 and 14 are the user and system times in clock ticks,
        // divided by the tick rate to give seconds; the size check keeps both indices in range.
        const QList<QByteArray> fields = stat.readAll().split(' ');
        if (fields.size() > 15)
            std::printf("service CPU time: %.2f s\n", (fields[13].toDouble() + fields[14].toDouble()) / double(sysconf(_SC_CLK_TCK)));
    }
    // The sockets are closed before the service is asked to stop.
    listeners.clear();
    server.terminate();
    server.waitForFinished(5000);
    // The exit status reports only the budget; refusals have already exited with status 1.
    return rate >= kBudgetPerSecond ? 0 : 1;
}
