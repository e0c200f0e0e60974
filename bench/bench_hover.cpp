// The client's CPU while messages arrive in the open channel: 5 messages per second from another
// member, with the pointer resting over the message list, then with the pointer elsewhere, then
// idle. The client is the real host window (software rendering) signed in as the demo user; the
// local service runs as its own process and the messages are posted by a second process, so the
// CPU time read here is the client's alone. Budget: 20 % of a core with the pointer over the list.
//
// Every wait is bounded and sleeps in the event loop (a loop that polls without sleeping would be
// measured as the client's CPU); the service and the poster are stopped on every way out.
//
// `bench_hover --post ORIGIN TOKEN CHANNEL COUNT` is the poster: COUNT messages, one every 200 ms.

#include "ProcessCpu.h"
#include "HostRuntime.h"
#include "MessagingModule.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QQuickItem>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUuid>

#include <sys/resource.h>

#include <cstdio>
#include <functional>

using namespace velmora;

namespace {

constexpr int kRatePerSecond = 5;
constexpr int kSettleMs = 1500;
constexpr int kMeasureMs = 8000;
constexpr int kIdleMeasureMs = 4000;
constexpr int kRequestTimeoutMs = 10000;
constexpr double kBudgetPercent = 20.0;

// Runs the event loop (sleeping between events) until the condition holds; false on time-out.
bool waitFor(const std::function<bool()>& condition, int timeoutMs = 20000)
{
    if (condition())
        return true;
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (condition())
            loop.quit();
    });
    poll.start(20);
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    loop.exec();
    return condition();
}

// Runs the event loop for `ms` milliseconds.
void idle(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// The visible item with this object name under `item`, searched through the visual tree.
QQuickItem* findItem(QQuickItem* item, const QString& name)
{
    if (item->objectName() == name && item->isVisible())
        return item;
    for (QQuickItem* child : item->childItems())
        if (QQuickItem* found = findItem(child, name))
            return found;
    return nullptr;
}

// One request to the service; an empty object when it fails or takes longer than the time-out.
QJsonObject call(QNetworkAccessManager& network, const QString& origin, const QByteArray& verb, const QString& path,
                 const QJsonObject& body, const QString& token = {})
{
    QNetworkRequest request(QUrl(origin + path));
    request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
    request.setTransferTimeout(kRequestTimeoutMs);
    if (!token.isEmpty())
        request.setRawHeader("Authorization", "Bearer " + token.toLatin1());
    QNetworkReply* reply = verb == "GET" ? network.get(request)
                                         : network.sendCustomRequest(request, verb, QJsonDocument(body).toJson(QJsonDocument::Compact));
    waitFor([reply] { return reply->isFinished(); }, kRequestTimeoutMs + 2000);
    reply->deleteLater();
    if (!reply->isFinished()) {
        reply->abort();
        return {};
    }
    return QJsonDocument::fromJson(reply->readAll()).object();
}

// The poster process: one message every 1/kRatePerSecond s, paced by a timer.
int post(const QString& origin, const QString& token, const QString& channelId, int count)
{
    QNetworkAccessManager network;
    int sent = 0;
    QEventLoop loop;
    QTimer pace;
    QObject::connect(&pace, &QTimer::timeout, &loop, [&] {
        QNetworkRequest request(QUrl(origin + QStringLiteral("/api/channels/%1/messages").arg(channelId)));
        request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
        request.setTransferTimeout(kRequestTimeoutMs);
        request.setRawHeader("Authorization", "Bearer " + token.toLatin1());
        const QJsonObject body{{"content", QStringLiteral("status line %1: all good").arg(sent)},
                               {"replyToMessageId", QJsonValue::Null},
                               {"attachments", QJsonArray()}};
        QNetworkReply* reply = network.post(request, QJsonDocument(body).toJson(QJsonDocument::Compact));
        QObject::connect(reply, &QNetworkReply::finished, reply, [reply] {
            reply->deleteLater();
            if (reply->error() != QNetworkReply::NoError)
                std::fprintf(stderr, "bench_hover: a post failed: %s %s\n", qPrintable(reply->errorString()), reply->readAll().constData());
        });
        if (++sent == count) {
            pace.stop();
            QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        }
    });
    pace.start(1000 / kRatePerSecond);
    QTimer::singleShot(count * 1000 / kRatePerSecond + kRequestTimeoutMs, &loop, &QEventLoop::quit);
    loop.exec();
    return 0;
}

// Child processes that must not outlive the bench.
QProcess* g_service = nullptr;
QProcess* g_poster = nullptr;

void stopChildren()
{
    for (QProcess* child : {g_poster, g_service}) {
        if (!child || child->state() == QProcess::NotRunning)
            continue;
        child->terminate();
        if (!child->waitForFinished(3000)) {
            child->kill();
            child->waitForFinished(3000);
        }
    }
}

[[noreturn]] void die(const char* what)
{
    std::fprintf(stderr, "bench_hover: %s\n", what);
    stopChildren();
    std::exit(1);
}

} // namespace

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() == 6 && args.at(1) == QLatin1String("--post"))
        return post(args.at(2), args.at(3), args.at(4), args.at(5).toInt());
    QLoggingCategory::setFilterRules(QStringLiteral("velmora.*.info=false\nvelmora.*.debug=false"));
    // The whole run has an upper bound, whatever happens inside.
    QTimer::singleShot(90000, &app, [] { die("gave up after 90 s"); });

    // The local service with the demo seed, in its own process.
    QTemporaryDir data;
    QProcess service;
    g_service = &service;
    service.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    service.start(QStringLiteral(VELMORA_DEVSERVER), {QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--data"),
                                                      data.filePath(QStringLiteral("service")), QStringLiteral("--seed"), QStringLiteral("demo")});
    QString origin;
    QDeadlineTimer serviceDeadline(20000);
    while (!origin.startsWith(QLatin1String("http"))) {
        if (serviceDeadline.hasExpired() || !service.waitForReadyRead(int(std::max<qint64>(1, serviceDeadline.remainingTime()))))
            die("the service did not start");
        while (service.canReadLine()) {
            const QString line = QString::fromUtf8(service.readLine()).trimmed();
            if (line.startsWith(QLatin1String("velmora-devserver listening on ")))
                origin = line.section(QLatin1Char(' '), 3);
        }
    }

    // The client: the real host window, signed in as the demo user on its first server.
    core::ClientEnvironment environment;
    environment.service = core::ServiceConfig{QUrl(origin), QUrl(origin)};
    environment.localStoragePath = data.filePath(QStringLiteral("local-storage.json"));
    environment.credentialService = QStringLiteral("com.kivo.velmora.bench-") + QUuid::createUuid().toString(QUuid::Id128);
    host::HostRuntime runtime(environment);
    if (!runtime.loadClient())
        die("the client did not load");
    runtime.window().resize(1280, 800);
    runtime.window().showMainWindow();
    core::ClientContext& client = runtime.client();
    if (!waitFor([&] { return client.started() && runtime.window().isExposed(); }))
        die("the window did not show");
    client.signIn()->setIdentifier(QStringLiteral("demo"));
    client.signIn()->setPassword(QStringLiteral("demo1234"));
    client.signIn()->submit();
    auto* messaging = client.findChild<messaging::MessagingModule*>();
    const bool opened = waitFor([&] {
        if (!client.auth()->isAuthenticated() || client.page()->loading())
            return false;
        const QString serverId = messaging->store()->activeServerId();
        return !serverId.isEmpty() && messaging->store()->hasStructure(serverId)
               && messaging->timeline()->channelId() == messaging->store()->activeTextChannelId()
               && !messaging->timeline()->model()->loading() && messaging->timeline()->model()->rowCount() > 0;
    });
    if (!opened)
        die("the demo workspace did not open");
    const QString serverId = messaging->store()->activeServerId();
    const QString channelId = messaging->store()->activeTextChannelId();

    // The poster: a new member of the demo server.
    QNetworkAccessManager network;
    const QString demoToken = call(network, origin, "POST", QStringLiteral("/api/auth/login"),
                                   {{"identifier", "demo"}, {"password", "demo1234"}}).value("accessToken").toString();
    const QString code = call(network, origin, "POST", QStringLiteral("/api/servers/%1/invites").arg(serverId),
                              {{"expiresInHours", 24}, {"isUnlimited", false}}, demoToken).value("code").toString();
    QJsonArray accepted;
    for (const QJsonValue& doc : call(network, origin, "GET", QStringLiteral("/api/legal/catalog"), {}).value("documents").toArray())
        if (doc.toObject().value("requiredForRegistration").toBool())
            accepted.append(QJsonObject{{"slug", doc[QStringLiteral("slug")]}, {"version", doc[QStringLiteral("version")]}});
    const QString posterToken = call(network, origin, "POST", QStringLiteral("/api/auth/register"),
                                     {{"username", "poster"}, {"email", "poster@example.org"}, {"password", "poster-password"},
                                      {"acceptedLegalDocuments", accepted}}).value("accessToken").toString();
    if (demoToken.isEmpty() || code.isEmpty() || posterToken.isEmpty())
        die("the poster could not be invited or sign up");
    if (call(network, origin, "POST", QStringLiteral("/api/invites/%1/join").arg(code), {}, posterToken).isEmpty())
        die("the poster could not join the demo server");

    QQuickItem* list = nullptr;
    if (!waitFor([&] { return (list = findItem(runtime.window().contentItem(), QStringLiteral("messageList"))) && list->height() > 100; }))
        die("no message list on screen");
    // Over the lower rows, at the height of the hovered row's action buttons (and their tooltips).
    const QPoint overList = list->mapToScene(QPointF(list->width() - 60, list->height() * 0.7)).toPoint();
    const QPoint elsewhere(runtime.window().width() / 2, 8); // the title bar

    // The client's CPU over the measuring window, in % of one core.
    auto measure = [&](const QPoint& pointer, bool posting, int measureMs) {
        QTest::mouseMove(&runtime.window(), pointer + QPoint(0, 1));
        QTest::mouseMove(&runtime.window(), pointer);
        QProcess poster;
        g_poster = &poster;
        poster.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        const int count = (kSettleMs + measureMs + 1000) * kRatePerSecond / 1000;
        if (posting)
            poster.start(QCoreApplication::applicationFilePath(),
                         {QStringLiteral("--post"), origin, posterToken, channelId, QString::number(count)});
        idle(kSettleMs); // the first messages arrive and the list settles
        const double cpu = cpuSeconds();
        QElapsedTimer wall;
        wall.start();
        idle(measureMs);
        const double percent = (cpuSeconds() - cpu) * 1000.0 / double(wall.elapsed()) * 100.0;
        if (posting && !waitFor([&] { return poster.state() == QProcess::NotRunning; }, 15000))
            poster.kill();
        poster.waitForFinished(3000);
        g_poster = nullptr;
        return percent;
    };
    // The pointer elsewhere first: each phase adds rows, so the pointer over the list is measured
    // with the longer list.
    const double away = measure(elsewhere, true, kMeasureMs);
    const int before = messaging->timeline()->model()->rowCount();
    const double over = measure(overList, true, kMeasureMs);
    const int arrived = messaging->timeline()->model()->rowCount() - before;
    const double still = measure(elsewhere, false, kIdleMeasureMs);

    std::printf("bench_hover: %d messages/s for %d s in the open channel (%d rows arrived), software rendering on %s\n",
                kRatePerSecond, kMeasureMs / 1000, arrived, qPrintable(QGuiApplication::platformName()));
    std::printf("bench_hover: client CPU, pointer over the list: %.1f %% of a core (budget %.0f %%: %s)\n", over, kBudgetPercent,
                over <= kBudgetPercent ? "within" : "OVER");
    std::printf("bench_hover: client CPU, pointer elsewhere: %.1f %% of a core\n", away);
    std::printf("bench_hover: client CPU, idle: %.1f %% of a core\n", still);
    std::fflush(stdout);
    stopChildren();
    return arrived > 0 ? 0 : 1;
}
