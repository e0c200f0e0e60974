#pragma once

// What the benchmarks that drive the local service as its own process share: starting it, JSON
// calls to it, and giving up with a reason.

#include <QCoreApplication>
#include <QEventLoop>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>

#include <cstdio>
#include <cstdlib>

namespace velmora::bench {

[[noreturn]] inline void die(const char* what)
{
    std::fprintf(stderr, "%s: %s\n", qPrintable(QCoreApplication::applicationName()), what);
    std::exit(1);
}

// The local service at `origin`, called with JSON bodies (an empty body is sent as no content).
struct ServiceCalls {
    QNetworkAccessManager network;
    QString origin;

    QJsonDocument call(const QByteArray& verb, const QString& path, const QJsonObject& body, const QString& token = {})
    {
        QNetworkRequest request(QUrl(origin + path));
        request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
        if (!token.isEmpty())
            request.setRawHeader("Authorization", "Bearer " + token.toLatin1());
        QNetworkReply* reply = network.sendCustomRequest(request, verb, body.isEmpty() ? QByteArray("") : QJsonDocument(body).toJson());
        QEventLoop loop;
        QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        loop.exec();
        reply->deleteLater();
        return QJsonDocument::fromJson(reply->readAll());
    }
};

// Starts the service program on a free port with `arguments` (its data folder, a seed) and answers
// the origin it reports once listening; gives up after `timeoutMs` without a line.
inline QString startService(QProcess& server, const QStringList& arguments, int timeoutMs = 10000)
{
    server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    server.start(QStringLiteral(VELMORA_DEVSERVER), QStringList{QStringLiteral("--port"), QStringLiteral("0")} + arguments);
    QString origin;
    while (!origin.startsWith(QLatin1String("http"))) {
        if (!server.waitForReadyRead(timeoutMs))
            die("the service did not start");
        while (server.canReadLine()) {
            const QString line = QString::fromUtf8(server.readLine()).trimmed();
            if (line.startsWith(QLatin1String("velmora-devserver listening on ")))
                origin = line.section(QLatin1Char(' '), 3);
        }
    }
    return origin;
}

} // namespace velmora::bench
