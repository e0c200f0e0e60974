// Attachment transfers and external links: file-name cleaning, the presigned upload's form and
// status texts (against a recording endpoint and the local service's storage), form names that
// cannot smuggle headers in (on the host's and the client's path, read back by the service's form
// reader), uploads streamed from disk with their progress, transfers that do not wait on each
// other, downloads that write nothing unless the whole file arrived, and the opener.

#include "../devserver/DevServerHarness.h"
#include "Await.h"
#include "CommandBridge.h"
#include "Database.h"
#include "HostCommands.h"
#include "MultipartForm.h"
#include "RecordingServer.h"
#include "Transfers.h"
#include "api/UploadToStorage.h"

#include <QFile>
#include <QNetworkAccessManager>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace velmora::host;
using velmora::core::HostError;
using velmora::devserver::testing::Harness;

namespace {

// Waits for a transfer while the event loop runs (the transfer and the in-process servers need
// it); its error text, empty on success.
template<typename T>
QString failureOf(QFuture<T> transfer)
{
    // await runs the event loop for up to 60 s and returns false when the transfer has not
    // finished by then.
    if (!velmora::test::await(transfer, 60000))
        return QStringLiteral("(still running after a minute)");
    try {
        // waitForFinished rethrows any exception stored in the future. Only the two error types
        // below become a text; any other exception escapes and fails the test.
        transfer.waitForFinished();
        return {};
    } catch (const HostError& error) {
        return error.message();
    } catch (const velmora::core::StorageUploadError& error) {
        return error.message();
    }
}

// This overload forwards bridge call results to the template above.
QString failureOf(QFuture<QJsonValue> call)
{
    return failureOf<QJsonValue>(std::move(call));
}

// A loopback server whose `/slow` downloads send half their body and then wait until released;
// anything else is answered at once (uploads with 204, downloads with "fast").
class HoldingServer : public QTcpServer {
public:
    // The server listens on loopback at a port chosen by the system, and origin reads that port
    // back.
    HoldingServer() { listen(QHostAddress::LocalHost); }
    QString origin() const { return QStringLiteral("http://127.0.0.1:%1").arg(serverPort()); }
    int heldCount() const { return int(m_held.size()); }
    void release()
    {
        // Each held reply has already sent "01234" of its declared 10 bytes. Writing "56789"
        // completes exactly that length.
        for (QTcpSocket* socket : std::as_const(m_held))
            socket->write("56789");
        // The list is cleared, so a second release writes nothing to sockets that are already
        // done.
        m_held.clear();
    }

protected:
    void incomingConnection(qintptr descriptor) override
    {
        // The socket is a child of the server and is deleted with it.
        auto* socket = new QTcpSocket(this);
        socket->setSocketDescriptor(descriptor);
        // The shared buffer outlives each call and collects a request that may arrive over several
        // readyRead signals.
        auto buffer = std::make_shared<QByteArray>();
        connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer] {
            buffer->append(socket->readAll());
            const qsizetype headerEnd = buffer->indexOf("\r\n\r\n");
            if (headerEnd < 0)
                return;
            const QByteArray head = buffer->left(headerEnd).toLower();
            const qsizetype lengthAt = head.indexOf("content-length:");
            // The length is parsed from the lowercased head, and 15 is the length of
            // "content-length:". For example, "content-length: 1000\r\n" gives " 1000", which
            // trims to 1000. A missing header means a body of 0.
            const qint64 length = lengthAt < 0 ? 0 : head.mid(lengthAt + 15).split('\r').first().trimmed().toLongLong();
            // The handler waits for the whole request: the head, the 4 bytes of the empty line,
            // and the declared body.
            if (buffer->size() < headerEnd + 4 + length)
                return;
            // The target is the second space-separated token of the request line, so "GET /slow
            // HTTP/1.1" gives "/slow".
            const QByteArray target = buffer->split(' ').value(1);
            // The buffer is cleared so that a next request on the same connection is read from its
            // start.
            buffer->clear();
            if (target.startsWith("/slow")) {
                // The response declares 10 bytes but sends only 5, so the client's reply stays
                // open until release.
                socket->write("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n01234");
                m_held.append(socket);
            } else if (head.startsWith("post")) {
                socket->write("HTTP/1.1 204 No Content\r\n\r\n");
            } else {
                socket->write("HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nfast");
            }
        });
    }

private:
    // These are replies waiting for their second half. The server owns these sockets as their
    // parent; the list only points at them.
    QList<QTcpSocket*> m_held;
};

// The function returns an empty path when the file cannot be opened. It writes size bytes of 'v'
// in 64 KiB chunks and trims the last chunk; for example, 16 MiB takes 256 full writes and 1000
// takes a single write of 1000.
QString writeFile(const QTemporaryDir& dir, const QString& name, qint64 size)
{
    QFile out(dir.filePath(name));
    if (!out.open(QIODevice::WriteOnly))
        return {};
    QByteArray chunk(64 * 1024, 'v');
    for (qint64 written = 0; written < size; written += chunk.size())
        out.write(chunk.constData(), std::min<qint64>(chunk.size(), size - written));
    return out.fileName();
}

// The path is empty and the data sits in memory. Disk-backed files are built as UploadFile{path,
// {}} instead.
UploadFile bytes(const QByteArray& data)
{
    return UploadFile{QString(), data};
}

// A channel of a fresh server and an upload session for a file in it.
struct UploadSession {
    QString url;
    QHash<QString, QString> fields;
    QString objectKey;
    QString token;
    QString channelId;
};

// The steps register a new user, create a server, take its text channel and ask for an upload
// session of the given size. The answer gives the URL, the object key and the form fields.
UploadSession uploadSession(Harness& harness, qint64 size, const QString& fileName = QStringLiteral("a.png"))
{
    UploadSession session;
    // A random suffix keeps the user names apart when one harness opens several sessions.
    session.token = harness.registerUser(QStringLiteral("uploader%1").arg(QRandomGenerator::global()->bounded(1000000))).value("accessToken").toString();
    const QString serverId = harness.request("POST", "/api/servers", QJsonObject{{"name", "Files"}}, session.token).json().value("id").toString();
    // When there are several text channels, the last one listed wins.
    for (const QJsonValue& channel : harness.request("GET", "/api/servers/" + serverId + "/channels", QByteArray(), session.token).array())
        if (channel.toObject().value("type").toString() == QLatin1String("text"))
            session.channelId = channel.toObject().value("id").toString();
    const QJsonObject answer = harness.request("POST", "/api/channels/" + session.channelId + "/messages/attachments/upload-session",
                                               QJsonObject{{"fileName", fileName}, {"contentType", "image/png"}, {"size", size}},
                                               session.token).json();
    session.url = answer.value("uploadUrl").toString();
    session.objectKey = answer.value("objectKey").toString();
    const QJsonObject fields = answer.value("fields").toObject();
    // Field values are copied as strings. A non-string JSON value becomes an empty string.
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
    void formNamesCannotCarryHeaders_data();
    void formNamesCannotCarryHeaders();
    void formReaderIsNotConfused_data();
    void formReaderIsNotConfused();
    void uploadReportsItsProgress();
    void slowDownloadsDoNotHoldUpOtherTransfers_data();
    void slowDownloadsDoNotHoldUpOtherTransfers();
    void exitDoesNotWaitForAnOpenSaveDialog();
    void downloadWritesOnlyAWholeFile();
    void openExternalUrl();

private:
    // One temporary directory serves every test function and is removed with the test object. Rows
    // that reuse a file name overwrite that file.
    QTemporaryDir m_dir;
};

void TestTransfers::sanitizeFileName_data()
{
    QTest::addColumn<QString>("suggested");
    QTest::addColumn<QString>("expected");
    QTest::newRow("spaces and a question mark") << "  report?.pdf  " << "report_.pdf";
    QTest::newRow("leading dots") << "..hidden" << "hidden";
    QTest::newRow("leading dash") << "-rf" << "rf";
    // Reserved device names get a leading underscore, whether or not they have an extension.
    QTest::newRow("reserved name with extension") << "con.txt" << "_con.txt";
    QTest::newRow("reserved name, other case") << "Lpt3" << "_Lpt3";
    // "con.tar.gz" is kept while "con.txt" is not. This shows the reserved check looks at the name
    // before the last dot, here "con.tar".
    QTest::newRow("stem is not reserved") << "con.tar.gz" << "con.tar.gz";
    // Removing leading and trailing dots leaves nothing, so the name falls back to the default
    // one, as for white space only.
    QTest::newRow("three dots") << "..." << "velmora-ek";
    QTest::newRow("pipe") << "a|b" << "a_b";
    QTest::newRow("every replaced character") << "a\"*/:<>?\\|b" << "a_________b";
    // Tab, DEL and the C1 character U+009F are dropped, not replaced with an underscore.
    QTest::newRow("control characters dropped") << QString("a\x01\tb\x7F") + QChar(0x9F) + "c" << "abc";
    QTest::newRow("trailing dots and spaces") << "notes. . " << "notes";
    QTest::newRow("other Unicode kept") << "Çalışma planı 📎.docx" << "Çalışma planı 📎.docx";
    QTest::newRow("only white space") << " \t " << "velmora-ek";
    // COM0 is not in the reserved set, while Lpt3 is reserved in any letter case.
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
    // The quotes in the file name must come out percent-encoded as %22 in the part header.
    const QString error = failureOf(uploadPresignedPost(storage.origin() + "/upload", {{"key", "objects/1"}, {"Content-Type", "image/png"}},
                                                        "pic \"1\".png", bytes(QByteArray("\x89PNG", 4))));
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
    // The search starts at the file part, so the match proves that the type sits in the file
    // part's own header.
    QVERIFY(body.indexOf("Content-Type: image/png", file) > file);
    QVERIFY(body.contains(QByteArray("\x89PNG", 4)));
    QVERIFY(body.contains("name=\"key\"\r\n\r\nobjects/1\r\n"));
}

// A requestsSent of 0 means the upload was refused before any request reached the recording
// server.
void TestTransfers::uploadStatusTexts_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("contentType");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<int>("requestsSent");
    // An empty url means the row targets the recording server's /upload.
    QTest::newRow("2xx") << "" << "image/png" << 201 << "" << 1;
    QTest::newRow("too large") << "" << "image/png" << 413 << "Dosya boyutu izin verilen sınırı aşıyor." << 1;
    QTest::newRow("storage not ready") << "" << "image/png" << 404 << "Dosya depolama alanı hazır değil." << 1;
    QTest::newRow("any other status") << "" << "image/png" << 503 << "Dosya yüklenemedi (503)." << 1;
    QTest::newRow("ftp refused before sending") << "ftp://127.0.0.1/x" << "image/png" << 200
                                                << "Yalnızca http veya https yükleme bağlantıları desteklenir." << 0;
    // The unclosed IPv6 bracket makes the URL invalid.
    QTest::newRow("not a URL") << "http://[::1" << "image/png" << 200 << "Geçersiz yükleme bağlantısı." << 0;
    // The field key is lower case here, and its value is still checked as the content type and
    // refused.
    QTest::newRow("invalid content type") << "" << "not a type" << 200 << "Dosya türü yükleme isteğine eklenemedi." << 0;
    // The target is port 1, not the recording server, so the server counts 0 requests whatever
    // happens there.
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
    QCOMPARE(failureOf(uploadPresignedPost(target, {{"content-type", contentType}}, "f.bin", bytes("data"))), expected);
    QCOMPARE(storage.requests.size(), requestsSent);
}

void TestTransfers::uploadToTheLocalStorage()
{
    velmora::devserver::DevServerConfig config;
    // The local service accepts at most 1024 bytes per upload, and the first two sessions below
    // test exactly that limit.
    config.maxUploadBytes = 1024;
    Harness harness(config);
    QVERIFY(harness.started());

    // Exactly the declared size is stored; one more byte than the session allows is refused.
    UploadSession exact = uploadSession(harness, 1024);
    QCOMPARE(failureOf(uploadPresignedPost(exact.url, exact.fields, "a.png", bytes(QByteArray(1024, 'x')))), QString());
    // This is a fresh session of the same declared size, this time sent 1025 bytes.
    UploadSession over = uploadSession(harness, 1024);
    QCOMPARE(failureOf(uploadPresignedPost(over.url, over.fields, "a.png", bytes(QByteArray(1025, 'x')))),
             QStringLiteral("Dosya boyutu izin verilen sınırı aşıyor."));
    // Streamed from disk, the stored object holds the file's bytes.
    UploadSession fromDisk = uploadSession(harness, 1000);
    const QString path = writeFile(m_dir, QStringLiteral("disk.png"), 1000);
    QCOMPARE(failureOf(uploadPresignedPost(fromDisk.url, fromDisk.fields, "a.png", UploadFile{path, {}})), QString());
    // The stored size comes from the service's own database, so it counts what actually arrived.
    QCOMPARE(harness.server().services().db->scalar(QStringLiteral("SELECT stored_size FROM uploads WHERE object_key = ?"),
                                                   {fromDisk.objectKey}).toInt(),
             1000);
    // This reuses the same session with a path that does not exist, so reading the file fails.
    QCOMPARE(failureOf(uploadPresignedPost(fromDisk.url, fromDisk.fields, "a.png", UploadFile{m_dir.filePath("missing"), {}})),
             QStringLiteral("Dosya verisi okunamadı."));

    // A session the storage no longer expects.
    UploadSession gone = uploadSession(harness, 10);
    // With the session's row deleted, the upload gets the same storage-not-ready text as a 404 in
    // the status table.
    harness.server().services().db->execute(QStringLiteral("DELETE FROM uploads WHERE object_key = ?"), {gone.objectKey});
    QCOMPARE(failureOf(uploadPresignedPost(gone.url, gone.fields, "a.png", bytes("0123456789"))),
             QStringLiteral("Dosya depolama alanı hazır değil."));
}

void TestTransfers::formNamesCannotCarryHeaders_data()
{
    QTest::addColumn<QString>("fieldName");
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<QString>("contentType"); // empty: no content-type field
    QTest::addColumn<QString>("error");
    // sentFieldName and sentFileName hold the names as the storage's reader must see them. CR, LF,
    // quotes and other control characters are percent-encoded; space and colon stay as they are.
    QTest::addColumn<QByteArray>("sentFieldName");
    QTest::addColumn<QByteArray>("sentFileName");
    const QString refusedType = QStringLiteral("Dosya türü yükleme isteğine eklenemedi.");
    // For example, "x\r\nX-Injected: 1" is sent as "x%0D%0AX-Injected: 1", which is still one
    // field name.
    QTest::newRow("CRLF in a field name") << "x\r\nX-Injected: 1" << "a.bin" << "" << ""
                                          << QByteArray("x%0D%0AX-Injected: 1") << QByteArray("a.bin");
    QTest::newRow("CRLF and an empty line in a file name")
        << "tag" << "a\r\nX-Injected: 1\r\n\r\nfake.bin" << "" << "" << QByteArray("tag")
        << QByteArray("a%0D%0AX-Injected: 1%0D%0A%0D%0Afake.bin");
    QTest::newRow("bare LF and a quote in a field name") << "k\"\nX-Injected: 1" << "a.bin" << "" << ""
                                                         << QByteArray("k%22%0AX-Injected: 1") << QByteArray("a.bin");
    // The quote is encoded, so the file name cannot end early and add a name="key" parameter.
    QTest::newRow("quote that would end the file name") << "tag" << "evil\"; name=\"key" << "" << ""
                                                        << QByteArray("tag") << QByteArray("evil%22; name=%22key");
    QTest::newRow("other control characters") << QString("t\tab\x01") << QString("n\x1Fm\x7F.bin") << "" << ""
                                              << QByteArray("t%09ab%01") << QByteArray("n%1Fm%7F.bin");
    // Non-ASCII characters are sent as UTF-8, not percent-encoded.
    QTest::newRow("Unicode kept") << "etiket" << "Çalışma planı.pdf" << "application/pdf" << ""
                                  << QByteArray("etiket") << QString("Çalışma planı.pdf").toUtf8();
    // A line break in the content type is not encoded. The whole upload is refused, so the
    // expected names are empty.
    QTest::newRow("line break in the content type") << "tag" << "a.png" << "image/png\r\nX-Injected: 1" << refusedType
                                                    << QByteArray() << QByteArray();
    QTest::newRow("line break in a type parameter") << "tag" << "a.png" << "text/plain; charset=utf-8\nX-Injected: 1"
                                                    << refusedType << QByteArray() << QByteArray();
}

void TestTransfers::formNamesCannotCarryHeaders()
{
    QFETCH(QString, fieldName);
    QFETCH(QString, fileName);
    QFETCH(QString, contentType);
    QFETCH(QString, error);
    QFETCH(QByteArray, sentFieldName);
    QFETCH(QByteArray, sentFileName);
    const QString path = writeFile(m_dir, QStringLiteral("form.bin"), 100);
    // QHash order is unspecified, so later checks compare counts and look parts up by name, never
    // by position.
    QHash<QString, QString> fields{{"key", "objects/1"}, {fieldName, "v"}};
    if (!contentType.isEmpty())
        fields.insert("Content-Type", contentType);
    QJsonObject jsonFields;
    for (auto it = fields.begin(); it != fields.end(); ++it)
        jsonFields.insert(it.key(), it.value());

    // The host's command and the client's own path build the same form.
    for (const bool viaHost : {true, false}) {
        RecordingServer storage;
        storage.answerWith(204, {});
        const QString url = storage.origin() + "/upload";
        QNetworkAccessManager network;
        const QString failure = viaHost
            ? failureOf(uploadPresignedPost(url, fields, fileName, UploadFile{path, {}}))
            : failureOf(velmora::core::uploadToStorage(nullptr, &network, {url, jsonFields, "objects/1", {}}, fileName, path));
        QCOMPARE(failure, error);
        if (!error.isEmpty()) {
            QCOMPARE(storage.requests.size(), 0); // refused before anything was sent
            continue;
        }
        QCOMPARE(storage.requests.size(), 1);
        const QByteArray body = storage.requests.first().body;
        // No header line may start with the injected name, whether a CR or an LF comes before it.
        QVERIFY2(!body.contains("\nX-Injected") && !body.contains("\rX-Injected"), body.constData());

        // The storage's reader sees exactly the fields and one file, under the encoded names.
        const velmora::devserver::MultipartForm form =
            velmora::devserver::MultipartForm::parse(storage.requests.first().headers.value("content-type"), body);
        QVERIFY2(form.isValid(), body.constData());
        // The form has the fields plus the one file part. For example, key and the tested field
        // with no content type give 3 parts.
        QCOMPARE(form.parts().size(), fields.size() + 1);
        QCOMPARE(form.count("file"), 1);
        QVERIFY(form.part("file")->isFile);
        QCOMPARE(form.part("file")->fileName, QString::fromUtf8(sentFileName));
        QCOMPARE(form.part("file")->data, QByteArray(100, 'v'));
        QVERIFY(form.part(QString::fromUtf8(sentFieldName)));
        QCOMPARE(form.part(QString::fromUtf8(sentFieldName))->data, QByteArray("v"));
        int files = 0;
        for (const auto& part : form.parts())
            files += part.isFile ? 1 : 0;
        QCOMPARE(files, 1);
    }
}

void TestTransfers::formReaderIsNotConfused_data()
{
    QTest::addColumn<QByteArray>("headers"); // the headers of one part, before the empty line
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("isFile");
    QTest::newRow("field") << QByteArray("Content-Disposition: form-data; name=\"key\"") << true << "key" << false;
    QTest::newRow("file with type") << QByteArray("Content-Disposition: form-data; name=\"file\"; filename=\"a.bin\"\r\nContent-Type: image/png")
                                    << true << "file" << true;
    // An unquoted name, a lowercase header name and mixed-case form-data are all accepted.
    QTest::newRow("token values, other case") << QByteArray("content-disposition: Form-Data; NAME=key") << true << "key" << false;
    // Inside quotes, ';' and 'filename=' belong to the name, so the part does not become a file.
    QTest::newRow("';' and 'filename=' inside a quoted name")
        << QByteArray("Content-Disposition: form-data; name=\"a; filename=x.exe\"") << true << "a; filename=x.exe" << false;
    QTest::newRow("bare LF inside the headers")
        << QByteArray("Content-Disposition: form-data; name=\"key\"\nX-Injected: 1") << false << "" << false;
    QTest::newRow("bare CR inside a name") << QByteArray("Content-Disposition: form-data; name=\"k\rey\"") << false << "" << false;
    // A continued header line is refused rather than joined to the line before it.
    QTest::newRow("folded header line") << QByteArray("Content-Disposition: form-data;\r\n name=\"key\"") << false << "" << false;
    // A repeated name or a second disposition would leave the part's name in doubt, so the whole
    // form is invalid.
    QTest::newRow("name given twice") << QByteArray("Content-Disposition: form-data; name=\"a\"; name=\"file\"") << false << ""
                                      << false;
    QTest::newRow("two dispositions") << QByteArray("Content-Disposition: form-data; name=\"a\"\r\nContent-Disposition: form-data; name=\"file\"")
                                      << false << "" << false;
    QTest::newRow("unterminated quote") << QByteArray("Content-Disposition: form-data; name=\"key") << false << "" << false;
    QTest::newRow("not form-data") << QByteArray("Content-Disposition: attachment; name=\"key\"") << false << "" << false;
    QTest::newRow("line without a colon") << QByteArray("Content-Disposition: form-data; name=\"key\"\r\nX-Injected") << false << ""
                                          << false;
}

void TestTransfers::formReaderIsNotConfused()
{
    QFETCH(QByteArray, headers);
    QFETCH(bool, valid);
    QFETCH(QString, name);
    QFETCH(bool, isFile);
    const QByteArray body = "--B\r\n" + headers + "\r\n\r\nDATA\r\n--B--\r\n";
    const velmora::devserver::MultipartForm form = velmora::devserver::MultipartForm::parse("multipart/form-data; boundary=B", body);
    QCOMPARE(form.isValid(), valid);
    if (!valid)
        return;
    QCOMPARE(form.parts().size(), 1);
    QCOMPARE(form.parts().first().name, name);
    QCOMPARE(form.parts().first().isFile, isFile);
    QCOMPARE(form.parts().first().data, QByteArray("DATA"));
}

void TestTransfers::uploadReportsItsProgress()
{
    // Through the bridge as the client calls it: the file by path, progress as events with its id.
    CommandBridge bridge;
    installOwnCommands(bridge);
    RecordingServer storage;
    storage.answerWith(204, {});
    // The file is 16 MiB so that the upload reports progress several times, not just at its end.
    const qint64 size = 16 * 1024 * 1024;
    const QString path = writeFile(m_dir, QStringLiteral("progress.bin"), size);
    QList<QPair<qint64, qint64>> reports;
    QStringList otherIds;
    // listen returns a function that unsubscribes, and it is called once the upload has finished.
    const auto stop = bridge.listen(QString(velmora::core::kUploadProgressEvent), [&](const QJsonValue& payload) {
        const QJsonObject report = payload.toObject();
        if (report.value("uploadId").toString() != QLatin1String("u-1"))
            otherIds.append(report.value("uploadId").toString());
        else
            reports.append({qint64(report.value("sentBytes").toDouble()), qint64(report.value("totalBytes").toDouble())});
    });
    QCOMPARE(failureOf(bridge.invoke("upload_presigned_post", {{"url", storage.origin() + "/upload"},
                                                                {"fields", QJsonObject{{"key", "objects/1"}}},
                                                                {"fileName", "progress.bin"},
                                                                {"filePath", path},
                                                                {"uploadId", "u-1"}})),
             QString());
    stop();
    QCOMPARE(storage.requests.size(), 1);
    // The body is larger than the file because boundaries and part headers are added. totalBytes
    // counts the whole body, not the file alone.
    QVERIFY(storage.requests.first().body.size() > size);
    QVERIFY(otherIds.isEmpty());
    QVERIFY2(reports.size() >= 2, qPrintable(QString::number(reports.size())));
    const qint64 total = reports.last().second;
    QCOMPARE(total, qint64(storage.requests.first().body.size()));
    QCOMPARE(reports.last().first, total);
    // between becomes true only for a report strictly between 0 and total, which proves progress
    // was reported mid-way.
    bool between = false;
    for (qsizetype i = 0; i < reports.size(); ++i) {
        QCOMPARE(reports[i].second, total);
        if (i > 0)
            QVERIFY(reports[i].first >= reports[i - 1].first);
        between = between || (reports[i].first > 0 && reports[i].first < total);
    }
    QVERIFY(between);
    QVERIFY(reports.size() <= 102); // at most one per whole percent, plus the end

    // Exactly one of path and bytes.
    QVERIFY(failureOf(bridge.invoke("upload_presigned_post", {{"url", storage.origin() + "/upload"},
                                                              {"fields", QJsonObject{}},
                                                              {"fileName", "x"}}))
                .startsWith("invalid args `filePath`"));
}

void TestTransfers::slowDownloadsDoNotHoldUpOtherTransfers_data()
{
    QTest::addColumn<QString>("sixth");
    QTest::newRow("an upload") << "upload";
    QTest::newRow("a download") << "download";
}

void TestTransfers::slowDownloadsDoNotHoldUpOtherTransfers()
{
    QFETCH(QString, sixth);
    HoldingServer server;
    int picked = 0;
    TransferEnvironment env;
    // Each download gets its own save path, for example "upload-0" to "upload-4", through
    // picked++.
    env.pickSaveLocation = [&](const QString&) {
        return QtFuture::makeReadyFuture(std::optional<QString>(m_dir.filePath(QStringLiteral("%1-%2").arg(sixth).arg(picked++))));
    };
    CommandBridge bridge;
    installOwnCommands(bridge, env);

    // Five downloads that stall halfway through their body.
    QList<QFuture<QJsonValue>> slow;
    for (int i = 0; i < 5; ++i)
        slow.append(bridge.invoke("download_attachment_to_path", {{"url", server.origin() + "/slow"}, {"fileName", "s.bin"}}));
    // All five downloads have received their first half once the server holds five sockets.
    QTRY_COMPARE_WITH_TIMEOUT(server.heldCount(), 5, 30000);

    // A sixth transfer completes while all five are still waiting.
    const QString path = writeFile(m_dir, QStringLiteral("sixth.bin"), 1000);
    // The upload goes to /upload and gets 204 back, while the download goes to /fast and gets
    // "fast" at once.
    QFuture<QJsonValue> other =
        sixth == QLatin1String("upload")
            ? bridge.invoke("upload_presigned_post", {{"url", server.origin() + "/upload"},
                                                      {"fields", QJsonObject{{"key", "k"}}},
                                                      {"fileName", "sixth.bin"},
                                                      {"filePath", path}})
            : bridge.invoke("download_attachment_to_path", {{"url", server.origin() + "/fast"}, {"fileName", "f.bin"}});
    QCOMPARE(failureOf(other), QString());
    // The slow downloads are still unfinished, so the sixth transfer did not wait behind them.
    for (const QFuture<QJsonValue>& download : slow)
        QVERIFY(!download.isFinished());

    // Released, the five finish with whole files.
    server.release();
    for (QFuture<QJsonValue> download : slow) {
        QCOMPARE(failureOf(download), QString());
        // The download's result is the saved path. The file must hold all ten bytes.
        QFile saved(download.result().toString());
        QVERIFY(saved.open(QIODevice::ReadOnly));
        QCOMPARE(saved.readAll(), QByteArray("0123456789"));
    }
}

void TestTransfers::exitDoesNotWaitForAnOpenSaveDialog()
{
    // A save dialog the user has not answered when the program ends: nothing holds a thread for
    // it, so taking the bridge down returns at once instead of waiting forever.
    auto dialog = std::make_unique<QPromise<std::optional<QString>>>();
    // The promise is started but never given a result, so it stands for a dialog nobody answers.
    dialog->start();
    TransferEnvironment env;
    env.pickSaveLocation = [&](const QString&) { return dialog->future(); };
    auto bridge = std::make_unique<CommandBridge>();
    installOwnCommands(*bridge, env);
    // Port 1 is never reached, because the download stops at the unanswered dialog.
    QFuture<QJsonValue> download = bridge->invoke("download_attachment_to_path", {{"url", "http://127.0.0.1:1/a"}, {"fileName", "a"}});
    QCoreApplication::processEvents();
    QVERIFY(!download.isFinished());
    bridge.reset(); // waits for the blocking pool
    dialog.reset(); // the dialog goes away unanswered
    // Destroying an unfinished QPromise cancels and finishes its future, which lets the download
    // end.
    QTRY_VERIFY(download.isFinished());
    // Answered as not saved: cancelled, or failed with the dialog's text; never a saved path.
    QVERIFY(download.isCanceled() || failureOf(download) == QStringLiteral("Kaydetme penceresi açılamadı."));
}

void TestTransfers::downloadWritesOnlyAWholeFile()
{
    Harness harness;
    QTemporaryDir dir;
    const QString target = dir.filePath(QStringLiteral("saved.bin"));
    QString proposed;
    TransferEnvironment env;
    env.pickSaveLocation = [&](const QString& name) {
        proposed = name;
        return QtFuture::makeReadyFuture(std::optional<QString>(target));
    };

    // A refused download (403: the access link's signature is wrong) creates no file.
    const QString refused = harness.origin() + "/storage/objects/nothing?expires=9999999999&signature=AAAA";
    // The bogus signature gets a 403 from the service, and the download reports its general
    // failure text.
    QCOMPARE(failureOf(downloadAttachmentToPath(env, refused, " report?.pdf ")),
             QStringLiteral("Dosya indirilemedi."));
    // The dialog is offered the cleaned name, just as in sanitizeFileName: " report?.pdf " becomes
    // "report_.pdf".
    QCOMPARE(proposed, QStringLiteral("report_.pdf"));
    QVERIFY(!QFile::exists(target));

    // A real attachment: uploaded, then fetched through its access URL.
    RecordingServer file;
    file.answerWith(200, "whole body");
    QCOMPARE(failureOf(downloadAttachmentToPath(env, file.origin() + "/a", "a.txt")), QString());
    QFile saved(target);
    QVERIFY(saved.open(QIODevice::ReadOnly));
    QCOMPARE(saved.readAll(), QByteArray("whole body"));

    // Cancelled in the dialog: nothing is fetched, the answer is null.
    env.pickSaveLocation = [](const QString&) { return QtFuture::makeReadyFuture(std::optional<QString>()); };
    // The request count taken before the call shows that a cancelled dialog leads to no fetch.
    const int before = int(file.requests.size());
    QFuture<std::optional<QString>> cancelled = downloadAttachmentToPath(env, file.origin() + "/a", "a.txt");
    QCOMPARE(failureOf(cancelled), QString());
    // A cancelled download succeeds with an empty optional, not with a path.
    QVERIFY(!cancelled.result());
    QCOMPARE(int(file.requests.size()), before);

    // A file URL is refused with the http-or-https-only text.
    QCOMPARE(failureOf(downloadAttachmentToPath(env, "file:///etc/passwd", "p")),
             QStringLiteral("Yalnızca http veya https dosyaları indirilebilir."));
}

void TestTransfers::openExternalUrl()
{
    QList<QUrl> opened;
    bool openerWorks = true;
    TransferEnvironment env;
    // The fake opener records every URL and returns openerWorks, so a failed browser start can be
    // tested.
    env.openUrl = [&](const QUrl& url) {
        opened.append(url);
        return openerWorks;
    };
    CommandBridge bridge;
    installOwnCommands(bridge, env);
    // The helper waits for the call and returns the HostError text, or an empty string on success.
    auto invoke = [&](const QJsonObject& args) {
        QFuture<QJsonValue> call = bridge.invoke("open_external_url", args);
        try {
            call.waitForFinished();
            return QString();
        } catch (const HostError& error) {
            return error.message();
        }
    };

    // The opened URL is normalized first, so "/a/../b" reaches the opener as "/b".
    QCOMPARE(invoke({{"url", "https://example.org/a/../b?q=1"}}), QString());
    QCOMPARE(opened.size(), 1);
    QCOMPARE(opened.first().toString(), QStringLiteral("https://example.org/b?q=1"));
    // mailto is refused before the opener, and the count of opened URLs stays at 1.
    QCOMPARE(invoke({{"url", "mailto:someone@example.org"}}), QStringLiteral("Yalnızca http veya https bağlantıları açılabilir."));
    // The space in the host makes the URL invalid.
    QCOMPARE(invoke({{"url", "http://exa mple.org"}}), QStringLiteral("Geçersiz bağlantı."));
    QVERIFY(invoke({}).startsWith(QStringLiteral("invalid args `url`"))); // nothing opened
    openerWorks = false;
    // The URL still reaches the opener, so the count becomes 2, but the opener's false return
    // turns into the browser-start error text.
    QCOMPARE(invoke({{"url", "https://example.org"}}), QStringLiteral("Varsayılan tarayıcı başlatılamadı."));
    QCOMPARE(opened.size(), 2);
}

QTEST_MAIN(TestTransfers)
#include "tst_transfers.moc"
