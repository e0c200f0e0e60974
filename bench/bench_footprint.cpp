// Memory of a signed-in client: the local service runs with the large seed (20 servers, 5 000
// members, 20 000 messages), the real program signs the demo user in through a one-time handoff
// link, on an X server of its own (Xvfb) when there is one, else offscreen; once the service sees
// the user online and the client's memory has settled, its proportional set size (PSS) is printed
// against the 150 MB budget.

#include "LocalService.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <cstdio>

namespace {

using velmora::bench::die;

constexpr double kBudgetMb = 150.0;

velmora::bench::ServiceCalls* service;

// Kilobytes of the process's proportional set size; 0 when it is gone.
qint64 pssKb(qint64 pid)
{
    QFile rollup(QStringLiteral("/proc/%1/smaps_rollup").arg(pid));
    if (!rollup.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : rollup.readAll().split('\n'))
        if (line.startsWith("Pss:"))
            return line.mid(4).trimmed().split(' ').first().toLongLong();
    return 0;
}

void pause(int ms)
{
    QDeadlineTimer deadline(ms);
    while (!deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    velmora::bench::ServiceCalls calls;
    service = &calls;

    QTemporaryDir data;
    QProcess server;
    calls.origin = velmora::bench::startService(
        server, {QStringLiteral("--data"), data.filePath(QStringLiteral("service")), QStringLiteral("--seed"), QStringLiteral("large")}, 300000);
    const QJsonObject signedIn =
        service->call("POST", QStringLiteral("/api/auth/login"),
             {{QStringLiteral("identifier"), QStringLiteral("demo")}, {QStringLiteral("password"), QStringLiteral("demo1234")}})
            .object();
    const QString token = signedIn.value(QStringLiteral("accessToken")).toString();
    const QString userId = signedIn.value(QStringLiteral("user")).toObject().value(QStringLiteral("id")).toString();
    if (token.isEmpty())
        die("the demo user could not sign in");
    const QString serverId = service->call("GET", QStringLiteral("/api/servers"), {}, token).array().first().toObject().value(QStringLiteral("id")).toString();
    // The demo user's presence as the other members of a server see it.
    auto presence = [&] {
        for (const QJsonValue& member : service->call("GET", QStringLiteral("/api/servers/%1/members").arg(serverId), {}, token).array())
            if (member.toObject().value(QStringLiteral("userId")).toString() == userId)
                return member.toObject().value(QStringLiteral("status")).toString();
        return QString();
    };
    const QString code = service->call("POST", QStringLiteral("/api/auth/handoff"), {}, token).object().value(QStringLiteral("code")).toString();
    if (code.isEmpty())
        die("no handoff code");

    // The program gets a home of its own (no settings, storage or keychain entries of a real user).
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char* variable : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"})
        environment.insert(QString::fromLatin1(variable), data.filePath(QStringLiteral("home")));
    QProcess display;
    QString where = QStringLiteral("offscreen");
    if (!QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty()) {
        display.start(QStringLiteral("Xvfb"), {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"), QStringLiteral("0"),
                                               QStringLiteral("1280x800x24"), QStringLiteral("-nolisten"), QStringLiteral("tcp")});
        if (display.waitForReadyRead(15000)) {
            const QString number = QString::fromLatin1(display.readLine()).trimmed();
            environment.insert(QStringLiteral("DISPLAY"), QLatin1Char(':') + number);
            environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
            where = QStringLiteral("Xvfb");
        }
    }
    if (where == QLatin1String("offscreen"))
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));

    QProcess client;
    client.setProcessEnvironment(environment);
    client.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    client.start(QStringLiteral(VELMORA_EXECUTABLE),
                 {QStringLiteral("--service"), service->origin, QStringLiteral("velmora://auth?code=") + code});
    if (!client.waitForStarted(10000))
        die("the program did not start");

    // Signed in: the hub connection reports the user online.
    QDeadlineTimer online(60000);
    while (presence() != QLatin1String("online")) {
        if (online.hasExpired() || client.state() != QProcess::Running)
            die("the program did not sign in");
        pause(250);
    }
    // Settled: under 1 MB of change over three seconds (at most a minute).
    QList<qint64> samples;
    QDeadlineTimer settle(60000);
    while (!settle.hasExpired()) {
        pause(500);
        samples.append(pssKb(client.processId()));
        if (samples.size() >= 6 && std::abs(samples.last() - samples.at(samples.size() - 6)) < 1024)
            break;
    }
    const double pssMb = samples.last() / 1024.0;
    std::printf("footprint: signed in on the large seed (%s): %.1f MB PSS (budget %.0f MB)\n", qPrintable(where), pssMb, kBudgetMb);

    client.terminate();
    if (!client.waitForFinished(5000))
        client.kill();
    display.terminate();
    display.waitForFinished(5000);
    server.terminate();
    server.waitForFinished(5000);
    return 0;
}
