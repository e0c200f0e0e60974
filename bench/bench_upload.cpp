// A 25 MiB attachment upload through the client's real path against the local service (run as its
// own process, as in `./dev run`): an upload session from the service, then the file to its
// presigned form, once through the desktop host's command (as the desktop client does) and once
// through the client's own POST (no host). Prints how much this process's resident memory grew
// while each upload ran. Budget: 60 MB. `--number-array` also runs the old hand-over of the bytes
// as a JSON array of numbers, for comparison.

#include "CommandBridge.h"
#include "HostCommands.h"
#include "api/UploadToStorage.h"

#include "LocalService.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>
#include <memory>

namespace {

using velmora::bench::die;
constexpr qint64 kFileBytes = 25 * 1024 * 1024;
constexpr double kBudgetMb = 60.0;

velmora::bench::ServiceCalls* service;

// Resident memory of this process in bytes (VmRSS), and its peak since the last reset (VmHWM).
qint64 statusField(const char* name)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith(name))
            return line.mid(qstrlen(name)).trimmed().split(' ').first().toLongLong() * 1024;
    return 0;
}

void resetPeak()
{
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly))
        clear.write("5");
}

// Runs the upload to its end and answers the largest growth of resident memory seen meanwhile.
double growthMbWhile(const std::function<QFuture<void>()>& upload)
{
    resetPeak();
    const qint64 before = statusField("VmRSS:");
    qint64 peak = before;
    QTimer sampler;
    QObject::connect(&sampler, &QTimer::timeout, [&] { peak = std::max(peak, statusField("VmRSS:")); });
    sampler.start(5);
    QFuture<void> done = upload();
    while (!done.isFinished())
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
    sampler.stop();
    try {
        done.waitForFinished();
    } catch (const velmora::core::StorageUploadError& error) {
        std::fprintf(stderr, "bench_upload: the upload failed: %s\n", qPrintable(error.message()));
        std::exit(1);
    } catch (const velmora::core::HostError& error) {
        std::fprintf(stderr, "bench_upload: the host command failed: %s\n", qPrintable(error.message()));
        std::exit(1);
    }
    peak = std::max({peak, statusField("VmRSS:"), statusField("VmHWM:")});
    return double(peak - before) / (1024.0 * 1024.0);
}
} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    const bool numberArray = app.arguments().contains(QStringLiteral("--number-array"));
    velmora::bench::ServiceCalls calls;
    service = &calls;

    QTemporaryDir data;
    QProcess server;
    calls.origin = velmora::bench::startService(server, {QStringLiteral("--data"), data.path()});

    QJsonArray accepted;
    for (const QJsonValue& doc : service->call("GET", QStringLiteral("/api/legal/catalog"), {}).object().value(QStringLiteral("documents")).toArray())
        if (doc.toObject().value(QStringLiteral("requiredForRegistration")).toBool())
            accepted.append(QJsonObject{{QStringLiteral("slug"), doc[QStringLiteral("slug")]}, {QStringLiteral("version"), doc[QStringLiteral("version")]}});
    const QString token = service->call("POST", QStringLiteral("/api/auth/register"),
                               {{QStringLiteral("username"), QStringLiteral("bench")}, {QStringLiteral("email"), QStringLiteral("bench@example.org")},
                                {QStringLiteral("password"), QStringLiteral("bench-password")}, {QStringLiteral("acceptedLegalDocuments"), accepted}})
                              .object().value(QStringLiteral("accessToken")).toString();
    const QString serverId = service->call("POST", QStringLiteral("/api/servers"), {{QStringLiteral("name"), QStringLiteral("Bench")}}, token)
                                 .object().value(QStringLiteral("id")).toString();
    QString channelId;
    for (const QJsonValue& c : service->call("GET", QStringLiteral("/api/servers/%1/channels").arg(serverId), {}, token).array())
        if (c.toObject().value(QStringLiteral("type")).toString() == QLatin1String("text"))
            channelId = c.toObject().value(QStringLiteral("id")).toString();
    if (token.isEmpty() || channelId.isEmpty())
        die("could not sign up and open a channel");

    // The file, written in pieces so that making it costs no memory.
    QFile file(data.filePath(QStringLiteral("upload.bin")));
    if (!file.open(QIODevice::WriteOnly))
        die("cannot write the file");
    const QByteArray chunk(1024 * 1024, 'u');
    for (qint64 written = 0; written < kFileBytes; written += chunk.size())
        file.write(chunk);
    file.close();
    auto session = [&] {
        const QJsonObject answer = service->call("POST", QStringLiteral("/api/channels/%1/messages/attachments/upload-session").arg(channelId),
                                        {{QStringLiteral("fileName"), QStringLiteral("upload.bin")},
                                         {QStringLiteral("contentType"), QStringLiteral("application/octet-stream")},
                                         {QStringLiteral("size"), double(kFileBytes)}},
                                        token).object();
        const velmora::core::UploadSession granted = velmora::core::UploadSession::fromJson(answer);
        if (granted.uploadUrl.isEmpty())
            die("no upload session");
        return granted;
    };

    velmora::host::CommandBridge bridge;
    velmora::host::installOwnCommands(bridge);
    const QString path = file.fileName();

    const double viaHost = growthMbWhile([&] {
        return velmora::core::uploadToStorage(&bridge, &calls.network, session(), QStringLiteral("upload.bin"), path, [](qint64, qint64) {});
    });
    const double viaClient = growthMbWhile([&] {
        return velmora::core::uploadToStorage(nullptr, &calls.network, session(), QStringLiteral("upload.bin"), path, [](qint64, qint64) {});
    });
    std::printf("upload: 25 MiB attachment, resident memory growth: desktop host %.1f MB, client's own POST %.1f MB (budget %.0f MB)\n",
                viaHost, viaClient, kBudgetMb);
    if (numberArray) {
        // The former hand-over: the whole file read, then passed as a JSON array of numbers.
        const double asNumbers = growthMbWhile([&] {
            const velmora::core::UploadSession granted = session();
            QFile in(path);
            in.open(QIODevice::ReadOnly);
            QJsonArray numbers;
            for (const char byte : in.readAll())
                numbers.append(int(static_cast<unsigned char>(byte)));
            return bridge
                .invoke(QStringLiteral("upload_presigned_post"),
                        {{QStringLiteral("url"), granted.uploadUrl},
                         {QStringLiteral("fields"), granted.fields},
                         {QStringLiteral("fileName"), QStringLiteral("upload.bin")},
                         {QStringLiteral("fileBytes"), numbers}})
                .then([](const QJsonValue&) {});
        });
        std::printf("upload: the same file as a JSON number array through the host command: %.1f MB\n", asNumbers);
    }
    const bool withinBudget = viaHost <= kBudgetMb && viaClient <= kBudgetMb;
    std::printf("upload: %s\n", withinBudget ? "within budget" : "OVER BUDGET");
    server.terminate();
    server.waitForFinished(5000);
    return 0;
}
