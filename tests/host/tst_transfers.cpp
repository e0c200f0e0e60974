// Attachment transfers and external links: file-name cleaning, the presigned upload's form and
// status texts (against a recording endpoint and the local service's storage), downloads that
// write nothing unless the whole file arrived, and the opener.

#include "../devserver/DevServerHarness.h"
#include "CommandBridge.h"
#include "Database.h"
#include "HostCommands.h"
#include "RecordingServer.h"
#include "Transfers.h"

#include <QFile>
#include <QRandomGenerator>
#include <QtConcurrent/QtConcurrentRun>
#include <QTemporaryDir>
#include <QTest>

using namespace velmora::host;
using velmora::core::HostError;
using velmora::devserver::testing::Harness;

namespace {

// Runs a blocking transfer on a worker (as the bridge does) while this thread serves the event
// loop that in-process servers need.
template<typename Body>
QString failureOf(Body body)
{
    QFuture<QString> run = QtConcurrent::run([body]() -> QString {
        try {
            body();
            return {};
        } catch (const HostError& error) {
            return error.message();
        }
    });
    while (!run.isFinished())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return run.result();
}

// A channel of a fresh server and an upload session for a file in it.
struct UploadSession {
    QString url;
    QHash<QString, QString> fields;
    QString objectKey;
    QString token;
    QString channelId;
};

UploadSession uploadSession(Harness& harness, qint64 size, const QString& fileName = QStringLiteral("a.png"))
{
    UploadSession session;
    session.token = harness.registerUser(QStringLiteral("uploader%1").arg(QRandomGenerator::global()->bounded(1000000))).value("accessToken").toString();
    const QString serverId = harness.request("POST", "/api/servers", QJsonObject{{"name", "Files"}}, session.token).json().value("id").toString();
    for (const QJsonValue& channel : harness.request("GET", "/api/servers/" + serverId + "/channels", QByteArray(), session.token).array())
        if (channel.toObject().value("type").toString() == QLatin1String("text"))
            session.channelId = channel.toObject().value("id").toString();
    const QJsonObject answer = harness.request("POST", "/api/channels/" + session.channelId + "/messages/attachments/upload-session",
                                               QJsonObject{{"fileName", fileName}, {"contentType", "image/png"}, {"size", size}},
                                               session.token).json();
    session.url = answer.value("uploadUrl").toString();
    session.objectKey = answer.value("objectKey").toString();
    const QJsonObject fields = answer.value("fields").toObject();
    for (auto it = fields.begin(); it != fields.end(); ++it)
        session.fields.insert(it.key(), it.value().toString());
    return session;
}

} // namespace

class TestTransfers : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void sanitizeFileName_data();
    void sanitizeFileName();
    void uploadFormCarriesTheContentTypeTwice();
    void uploadStatusTexts_data();
    void uploadStatusTexts();
    void uploadToTheLocalStorage();
    void downloadWritesOnlyAWholeFile();
    void openExternalUrl();
};

void TestTransfers::sanitizeFileName_data()
{
    QTest::addColumn<QString>("suggested");
    QTest::addColumn<QString>("expected");
    QTest::newRow("spaces and a question mark") << "  report?.pdf  " << "report_.pdf";
    QTest::newRow("leading dots") << "..hidden" << "hidden";
    QTest::newRow("leading dash") << "-rf" << "rf";
    QTest::newRow("reserved name with extension") << "con.txt" << "_con.txt";
    QTest::newRow("reserved name, other case") << "Lpt3" << "_Lpt3";
    QTest::newRow("stem is not reserved") << "con.tar.gz" << "con.tar.gz";
    QTest::newRow("three dots") << "..." << "velmora-ek";
    QTest::newRow("pipe") << "a|b" << "a_b";
    QTest::newRow("every replaced character") << "a\"*/:<>?\\|b" << "a_________b";
    QTest::newRow("control characters dropped") << QString("a\x01\tb\x7F") + QChar(0x9F) + "c" << "abc";
    QTest::newRow("trailing dots and spaces") << "notes. . " << "notes";
    QTest::newRow("other Unicode kept") << "Çalışma planı 📎.docx" << "Çalışma planı 📎.docx";
    QTest::newRow("only white space") << " \t " << "velmora-ek";
    QTest::newRow("COM0 is not reserved") << "COM0.log" << "COM0.log";
    QTest::newRow("nul without extension") << "nul" << "_nul";
}

void TestTransfers::sanitizeFileName()
{
    QFETCH(QString, suggested);
    QFETCH(QString, expected);
    QCOMPARE(velmora::host::sanitizeFileName(suggested), expected);
}

void TestTransfers::uploadFormCarriesTheContentTypeTwice()
{
    RecordingServer storage;
    storage.answerWith(204, {});
    const QString error = failureOf([url = storage.origin() + "/upload"] {
        uploadPresignedPost(url, {{"key", "objects/1"}, {"Content-Type", "image/png"}}, "pic \"1\".png", QByteArray("\x89PNG", 4));
    });
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QCOMPARE(storage.requests.size(), 1);
    const RecordingServer::Request& request = storage.requests.first();
    QCOMPARE(request.method, QByteArray("POST"));
    QVERIFY(request.headers.value("content-type").startsWith("multipart/form-data; boundary="));
    const QByteArray body = request.body;
    // The field as an ordinary form field, before the file part, which carries it as its type.
    const qsizetype field = body.indexOf("name=\"Content-Type\"\r\n\r\nimage/png\r\n");
    const qsizetype file = body.indexOf("name=\"file\"; filename=\"pic %221%22.png\"");
    QVERIFY2(field >= 0, body.constData());
    QVERIFY2(file > field, body.constData());
    QVERIFY(body.indexOf("Content-Type: image/png", file) > file);
    QVERIFY(body.contains(QByteArray("\x89PNG", 4)));
    QVERIFY(body.contains("name=\"key\"\r\n\r\nobjects/1\r\n"));
}

void TestTransfers::uploadStatusTexts_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("contentType");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<int>("requestsSent");
    QTest::newRow("2xx") << "" << "image/png" << 201 << "" << 1;
    QTest::newRow("too large") << "" << "image/png" << 413 << "Dosya boyutu izin verilen sınırı aşıyor." << 1;
    QTest::newRow("storage not ready") << "" << "image/png" << 404 << "Dosya depolama alanı hazır değil." << 1;
    QTest::newRow("any other status") << "" << "image/png" << 503 << "Dosya yüklenemedi (503)." << 1;
    QTest::newRow("ftp refused before sending") << "ftp://127.0.0.1/x" << "image/png" << 200
                                                << "Yalnızca http veya https yükleme bağlantıları desteklenir." << 0;
    QTest::newRow("not a URL") << "http://[::1" << "image/png" << 200 << "Geçersiz yükleme bağlantısı." << 0;
    QTest::newRow("invalid content type") << "" << "not a type" << 200 << "Dosya türü yükleme isteğine eklenemedi." << 0;
    QTest::newRow("unreachable") << "http://127.0.0.1:1/upload" << "image/png" << 200
                                 << "Dosya depolama servisine güvenli bağlantı kurulamadı." << 0;
}

void TestTransfers::uploadStatusTexts()
{
    QFETCH(QString, url);
    QFETCH(QString, contentType);
    QFETCH(int, status);
    QFETCH(QString, expected);
    QFETCH(int, requestsSent);
    RecordingServer storage;
    storage.answerWith(status, {});
    const QString target = url.isEmpty() ? storage.origin() + "/upload" : url;
    QCOMPARE(failureOf([target, contentType] {
                 uploadPresignedPost(target, {{"content-type", contentType}}, "f.bin", "data");
             }),
             expected);
    QCOMPARE(storage.requests.size(), requestsSent);
}

void TestTransfers::uploadToTheLocalStorage()
{
    velmora::devserver::DevServerConfig config;
    config.maxUploadBytes = 1024;
    Harness harness(config);
    QVERIFY(harness.started());

    // Exactly the declared size is stored; one more byte than the session allows is refused.
    UploadSession exact = uploadSession(harness, 1024);
    QCOMPARE(failureOf([&] { uploadPresignedPost(exact.url, exact.fields, "a.png", QByteArray(1024, 'x')); }), QString());
    UploadSession over = uploadSession(harness, 1024);
    QCOMPARE(failureOf([&] { uploadPresignedPost(over.url, over.fields, "a.png", QByteArray(1025, 'x')); }),
             QStringLiteral("Dosya boyutu izin verilen sınırı aşıyor."));

    // A session the storage no longer expects.
    UploadSession gone = uploadSession(harness, 10);
    harness.server().services().db->execute(QStringLiteral("DELETE FROM uploads WHERE object_key = ?"), {gone.objectKey});
    QCOMPARE(failureOf([&] { uploadPresignedPost(gone.url, gone.fields, "a.png", "0123456789"); }),
             QStringLiteral("Dosya depolama alanı hazır değil."));
}

void TestTransfers::downloadWritesOnlyAWholeFile()
{
    Harness harness;
    QTemporaryDir dir;
    const QString target = dir.filePath(QStringLiteral("saved.bin"));
    QString proposed;
    TransferEnvironment env;
    env.pickSaveLocation = [&](const QString& name) -> std::optional<QString> {
        proposed = name;
        return target;
    };

    // A refused download (403: the access link's signature is wrong) creates no file.
    const QString refused = harness.origin() + "/storage/objects/nothing?expires=9999999999&signature=AAAA";
    QCOMPARE(failureOf([&] { downloadAttachmentToPath(env, refused, " report?.pdf "); }),
             QStringLiteral("Dosya indirilemedi."));
    QCOMPARE(proposed, QStringLiteral("report_.pdf"));
    QVERIFY(!QFile::exists(target));

    // A real attachment: uploaded, then fetched through its access URL.
    RecordingServer file;
    file.answerWith(200, "whole body");
    QCOMPARE(failureOf([&] { downloadAttachmentToPath(env, file.origin() + "/a", "a.txt"); }), QString());
    QFile saved(target);
    QVERIFY(saved.open(QIODevice::ReadOnly));
    QCOMPARE(saved.readAll(), QByteArray("whole body"));

    // Cancelled in the dialog: nothing is fetched, the answer is null.
    env.pickSaveLocation = [](const QString&) { return std::optional<QString>(); };
    const int before = int(file.requests.size());
    std::optional<QString> result = QString("unset");
    QCOMPARE(failureOf([&] { result = downloadAttachmentToPath(env, file.origin() + "/a", "a.txt"); }), QString());
    QVERIFY(!result);
    QCOMPARE(int(file.requests.size()), before);

    QCOMPARE(failureOf([&] { downloadAttachmentToPath(env, "file:///etc/passwd", "p"); }),
             QStringLiteral("Yalnızca http veya https dosyaları indirilebilir."));
}

void TestTransfers::openExternalUrl()
{
    QList<QUrl> opened;
    bool openerWorks = true;
    TransferEnvironment env;
    env.openUrl = [&](const QUrl& url) {
        opened.append(url);
        return openerWorks;
    };
    CommandBridge bridge;
    installOwnCommands(bridge, env);
    auto invoke = [&](const QJsonObject& args) {
        QFuture<QJsonValue> call = bridge.invoke("open_external_url", args);
        try {
            call.waitForFinished();
            return QString();
        } catch (const HostError& error) {
            return error.message();
        }
    };

    QCOMPARE(invoke({{"url", "https://example.org/a/../b?q=1"}}), QString());
    QCOMPARE(opened.size(), 1);
    QCOMPARE(opened.first().toString(), QStringLiteral("https://example.org/b?q=1"));
    QCOMPARE(invoke({{"url", "mailto:someone@example.org"}}), QStringLiteral("Yalnızca http veya https bağlantıları açılabilir."));
    QCOMPARE(invoke({{"url", "http://exa mple.org"}}), QStringLiteral("Geçersiz bağlantı."));
    QVERIFY(invoke({}).startsWith(QStringLiteral("invalid args `url`"))); // nothing opened
    openerWorks = false;
    QCOMPARE(invoke({{"url", "https://example.org"}}), QStringLiteral("Varsayılan tarayıcı başlatılamadı."));
    QCOMPARE(opened.size(), 2);
}

QTEST_MAIN(TestTransfers)
#include "tst_transfers.moc"
