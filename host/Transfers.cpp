/*
 * Moves files between the client and HTTP servers and opens links in the system browser. Each
 * entry point first requires an absolute http or https URL, then reports either a result or a
 * HostError with a user-facing message. Downloads use an injected save-location picker and a
 * blocking thread pool. Uploads send a multipart form to a presigned POST URL. Link opening goes
 * through an injected opener. Every request gets a fresh manager, which is parented to the
 * application and deleted when its reply finishes.
 */
#include "Transfers.h"

#include "BuildConfig.h"
#include "ServiceConfig.h"
#include "api/PresignedForm.h"
#include "host/HostBridge.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QFile>
#include <QFileDialog>
#include <QHttpMultiPart>
#include <QLoggingCategory>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QPromise>
#include <QSaveFile>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

Q_LOGGING_CATEGORY(lcTransfers, "velmora.host.transfers")

namespace velmora::host {

using core::HostError;

namespace {

bool isHttpScheme(const QUrl& url)
{
    const QString scheme = url.scheme().toLower();
    return scheme == QLatin1String("http") || scheme == QLatin1String("https");
}

template<typename T>
QFuture<T> failure(const QString& text)
{
    return QtFuture::makeExceptionalFuture<T>(HostError(text));
}

// A transfer's HTTP client lives until its reply is done, then goes. Parented to the application so
// that whatever is still in flight at exit is aborted with it (its promise then reads cancelled).
QNetworkAccessManager* transferClient(const QUrl& url)
{
    QNetworkAccessManager* client = buildLocalAwareHttpClient(url).release();
    if (client)
        client->setParent(QCoreApplication::instance());
    return client;
}

} // namespace

// Turns a suggested name into one usable as a file name. For example, "  ../report:v2.txt. " is
// trimmed, and the slash and colon become underscores, giving ".._report_v2.txt.". The leading
// dots and the trailing dot are then removed, which leaves "_report_v2.txt".
QString sanitizeFileName(const QString& suggested)
{
    static const QString replaced = QStringLiteral("\"*/:<>?\\|");
    static const QStringList reserved = [] {
        QStringList names{QStringLiteral("CON"), QStringLiteral("PRN"), QStringLiteral("AUX"), QStringLiteral("NUL")};
        for (int i = 1; i <= 9; ++i)
            names << QStringLiteral("COM%1").arg(i) << QStringLiteral("LPT%1").arg(i);
        return names;
    }();

    QString cleaned;
    for (const QChar c : suggested.trimmed()) {
        const char16_t u = c.unicode();
        // C0 and C1 control characters, tab and line breaks among them, are dropped rather than
        // replaced.
        if (u <= 0x1F || (u >= 0x7F && u <= 0x9F))
            continue;
        cleaned.append(replaced.contains(c) ? QChar(u'_') : c);
    }
    qsizetype start = 0;
    // Leading hyphens are removed along with spaces and dots, but at the end only spaces and dots
    // are. So "-a-" becomes "a-".
    while (start < cleaned.size() && (cleaned[start].isSpace() || cleaned[start] == u'.' || cleaned[start] == u'-'))
        ++start;
    qsizetype end = cleaned.size();
    while (end > start && (cleaned[end - 1].isSpace() || cleaned[end - 1] == u'.'))
        --end;
    cleaned = cleaned.mid(start, end - start);
    // A name that cleans down to nothing, such as "..." or "   ", gets the fixed fallback name.
    if (cleaned.isEmpty())
        return QStringLiteral("velmora-ek");

    // Reserved device names are checked only against the part before the last dot. "con.txt" has
    // the stem "con" and becomes "_con.txt", while "con.tar.gz" has the stem "con.tar" and is left
    // alone.
    const qsizetype lastDot = cleaned.lastIndexOf(u'.');
    const QString stem = lastDot < 0 ? cleaned : cleaned.left(lastDot);
    for (const QString& name : reserved)
        if (stem.compare(name, Qt::CaseInsensitive) == 0)
            return QLatin1Char('_') + cleaned;
    return cleaned;
}

bool isLocalDevelopmentHost(const QString& host)
{
    return core::isLoopbackHost(host) || host.compare(QLatin1String("host.docker.internal"), Qt::CaseInsensitive) == 0
           || host.compare(QLatin1String("host.containers.internal"), Qt::CaseInsensitive) == 0;
}

std::unique_ptr<QNetworkAccessManager> buildLocalAwareHttpClient(const QUrl& url)
{
    auto client = std::make_unique<QNetworkAccessManager>();
    client->setTransferTimeout(0); // no time limit: large files on slow links
    // TLS errors are ignored only when all three hold: a development build,
    // VELMORA_DEV_TRUST_LOCAL_TLS set to exactly "1", and an https URL on a local development
    // host. In every other case the usual certificate checks apply.
    const bool trustLocal = core::BuildConfig::isDevelopmentBuild()
                            && qEnvironmentVariable("VELMORA_DEV_TRUST_LOCAL_TLS") == QLatin1String("1");
    if (trustLocal && url.scheme().toLower() == QLatin1String("https") && isLocalDevelopmentHost(url.host())) {
        QObject::connect(client.get(), &QNetworkAccessManager::sslErrors, client.get(),
                         [](QNetworkReply* reply, const QList<QSslError>&) {
                             // The host is checked again for each reply, because a reply's URL can
                             // differ from the one the client was built for, for example after a
                             // redirect.
                             if (isLocalDevelopmentHost(reply->url().host()))
                                 reply->ignoreSslErrors();
                         });
    }
    return client;
}

SaveLocationPicker systemSaveDialog()
{
    return [](const QString& proposedName) -> QFuture<std::optional<QString>> {
        // Opened without a nested event loop: the answer arrives when the dialog finishes, and a
        // quit while it is open rejects it (nothing waits for it).
        auto promise = std::make_shared<QPromise<std::optional<QString>>>();
        // The promise is shared with the finished handler, which outlives this lambda. The future
        // returned below stays pending until the dialog finishes.
        promise->start();
        auto* dialog = new QFileDialog();
        dialog->setAcceptMode(QFileDialog::AcceptSave);
        dialog->setFileMode(QFileDialog::AnyFile);
        dialog->selectFile(proposedName);
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        // The dialog deletes itself on close, so its selection is read inside this handler.
        // Cancelling, or accepting without a usable path, resolves to an empty optional rather
        // than an error.
        QObject::connect(dialog, &QFileDialog::finished, dialog, [dialog, promise](int result) {
            const QStringList chosen = dialog->selectedFiles();
            if (result == QDialog::Accepted && !chosen.isEmpty() && !chosen.first().isEmpty())
                promise->addResult(std::optional<QString>(chosen.first()));
            else
                promise->addResult(std::optional<QString>());
            promise->finish();
        });
        QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, dialog, &QDialog::reject);
        dialog->open();
        return promise->future();
    };
}

UrlOpener systemUrlOpener()
{
    return [](const QUrl& url) {
#if defined(Q_OS_MACOS)
        const QString program = QStringLiteral("open");
#else
        const QString program = QStringLiteral("xdg-open");
#endif
        // Returns whether the process could be started, not whether a page opened. The URL goes in
        // fully encoded as a single argument, so no shell parses it.
        return QProcess::startDetached(program, {url.toString(QUrl::FullyEncoded)});
    };
}

// Resolves to the saved path, or to an empty optional if the user cancels the save dialog, or
// fails with a HostError. The steps run in this order: check the URL, ask for a location with a
// sanitised name, download the whole body, then write it on the pool.
QFuture<std::optional<QString>> downloadAttachmentToPath(const TransferEnvironment& env, const QString& url,
                                                         const QString& fileName)
{
    using Answer = std::optional<QString>;
    const QUrl parsed(url, QUrl::TolerantMode);
    if (!parsed.isValid() || parsed.isRelative())
        return failure<Answer>(QStringLiteral("Geçersiz dosya bağlantısı."));
    if (!isHttpScheme(parsed))
        return failure<Answer>(QStringLiteral("Yalnızca http veya https dosyaları indirilebilir."));

    QFuture<Answer> picked;
    try {
        picked = env.pickSaveLocation(sanitizeFileName(fileName));
    } catch (...) {
        return failure<Answer>(QStringLiteral("Kaydetme penceresi açılamadı."));
    }
    QThreadPool* pool = env.blockingPool ? env.blockingPool : QThreadPool::globalInstance();
    auto promise = std::make_shared<QPromise<Answer>>();
    promise->start();
    auto fail = [promise](const QString& text) {
        promise->setException(HostError(text));
        promise->finish();
    };
    QObject* context = QCoreApplication::instance();
    picked
        .then(context,
              [promise, parsed, pool, fail](const Answer& path) {
                  if (!path) { // cancelled: nothing is downloaded
                      promise->addResult(Answer());
                      promise->finish();
                      return;
                  }
                  QNetworkAccessManager* client = transferClient(parsed);
                  if (!client) {
                      fail(QStringLiteral("Yükleme istemcisi hazırlanamadı."));
                      return;
                  }
                  QNetworkReply* reply = client->get(QNetworkRequest(parsed));
                  // deleteLater waits until control returns to the event loop, so the reply can
                  // still be read in the rest of this handler.
                  QObject::connect(reply, &QNetworkReply::finished, client, [=, target = *path] {
                      client->deleteLater();
                      const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
                      // A status outside 200–299, or no status at all when no HTTP response
                      // arrived, fails before the body is looked at. The reply's network error is
                      // checked only after that.
                      if (!status.isValid() || status.toInt() < 200 || status.toInt() > 299)
                          return fail(QStringLiteral("Dosya indirilemedi."));
                      // A success status whose body broke off on the way.
                      if (reply->error() != QNetworkReply::NoError)
                          return fail(QStringLiteral("Dosya verisi okunamadı."));
                      const QByteArray bytes = reply->readAll();
                      // Written only now that the whole body is here, atomically, on the blocking
                      // pool: a failure leaves no partial file.
                      QtConcurrent::run(pool, [target, bytes] {
                          QSaveFile out(target);
                          return out.open(QIODevice::WriteOnly) && out.write(bytes) == bytes.size() && out.commit();
                      }).then([promise, target](bool written) {
                            if (!written) {
                                promise->setException(HostError(QStringLiteral("Dosya diske yazılamadı.")));
                            } else {
                                promise->addResult(Answer(target));
                            }
                            promise->finish();
                        });
                  });
              })
        .onFailed(context, [fail] {
            try {
                throw;
            } catch (const HostError& error) {
                fail(error.message());
            } catch (...) {
                fail(QStringLiteral("Kaydetme penceresi açılamadı."));
            }
        })
        .onCanceled(context, [fail] { fail(QStringLiteral("Kaydetme penceresi açılamadı.")); });
    return promise->future();
}

// Sends the fields and the file as a multipart form to a presigned POST URL, and resolves with no
// value on any 2xx status. The file is read from disk when UploadFile::path is set, and otherwise
// from its in-memory bytes.
QFuture<void> uploadPresignedPost(const QString& url, const QHash<QString, QString>& fields, const QString& fileName,
                                  const UploadFile& file, TransferProgress progress)
{
    const QUrl parsed(url, QUrl::TolerantMode);
    if (!parsed.isValid() || parsed.isRelative())
        return failure<void>(QStringLiteral("Geçersiz yükleme bağlantısı."));
    if (!isHttpScheme(parsed))
        return failure<void>(QStringLiteral("Yalnızca http veya https yükleme bağlantıları desteklenir."));

    QList<core::FormField> formFields;
    for (auto it = fields.begin(); it != fields.end(); ++it)
        formFields.append({it.key(), it.value()});
    bool hasContentType = false;
    // contentTypeField reports through hasContentType whether the fields name a content type. Only
    // in that case is the value checked and passed on; otherwise an empty type goes to
    // buildPresignedForm.
    const QString contentType = core::contentTypeField(formFields, &hasContentType);
    // A type that would not make a clean header (control characters, line breaks) is refused.
    if (hasContentType && !core::isValidMimeType(contentType))
        return failure<void>(QStringLiteral("Dosya türü yükleme isteğine eklenemedi."));

    std::unique_ptr<QIODevice> body;
    if (!file.path.isEmpty()) {
        auto disk = std::make_unique<QFile>(file.path);
        if (!disk->open(QIODevice::ReadOnly)) {
            qCWarning(lcTransfers).noquote() << "cannot read the file to upload:" << disk->errorString();
            return failure<void>(QStringLiteral("Dosya verisi okunamadı."));
        }
        body = std::move(disk);
    } else {
        auto memory = std::make_unique<QBuffer>();
        memory->setData(file.bytes);
        memory->open(QIODevice::ReadOnly);
        body = std::move(memory);
    }

    QNetworkAccessManager* client = transferClient(parsed);
    if (!client)
        return failure<void>(QStringLiteral("Yükleme istemcisi hazırlanamadı."));
    // The unique_ptr gives up the body here and no longer deletes it. The form is then parented to
    // the reply, so the form is deleted together with the reply.
    QHttpMultiPart* form = core::buildPresignedForm(formFields, fileName, body.release(), hasContentType ? contentType : QString());
    QNetworkReply* reply = client->post(QNetworkRequest(parsed), form);
    form->setParent(reply);
    if (progress)
        QObject::connect(reply, &QNetworkReply::uploadProgress, client, [progress](qint64 sent, qint64 total) {
            // Updates whose total is zero or unknown (Qt reports -1) are not passed on.
            if (total > 0)
                progress(sent, total);
        });
    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    QObject::connect(reply, &QNetworkReply::finished, client, [reply, client, promise] {
        client->deleteLater();
        const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        // No status at all means no HTTP response was received. 413 and 404 each have their own
        // message. Any other status outside 200–299 gets a message with the code, so 500 ends in
        // "(500).". A 2xx status finishes the promise without an exception.
        const int code = status.toInt();
        if (!status.isValid())
            promise->setException(HostError(QStringLiteral("Dosya depolama servisine güvenli bağlantı kurulamadı.")));
        else if (code == 413)
            promise->setException(HostError(QStringLiteral("Dosya boyutu izin verilen sınırı aşıyor.")));
        else if (code == 404)
            promise->setException(HostError(QStringLiteral("Dosya depolama alanı hazır değil.")));
        else if (code < 200 || code > 299)
            promise->setException(HostError(QStringLiteral("Dosya yüklenemedi (%1).").arg(code)));
        promise->finish();
    });
    return promise->future();
}

// Throws HostError when the URL is not an absolute http or https URL, when the opener throws, or
// when the launch reports failure. Anything the opener throws becomes a generic HostError.
void openExternalUrl(const TransferEnvironment& env, const QString& url)
{
    const QUrl parsed(url, QUrl::TolerantMode);
    if (!parsed.isValid() || parsed.isRelative())
        throw HostError(QStringLiteral("Geçersiz bağlantı."));
    if (!isHttpScheme(parsed))
        throw HostError(QStringLiteral("Yalnızca http veya https bağlantıları açılabilir."));
    bool started = false;
    try {
        started = env.openUrl(parsed.adjusted(QUrl::NormalizePathSegments));
    } catch (...) {
        throw HostError(QStringLiteral("Bağlantı açılamadı."));
    }
    if (!started)
        throw HostError(QStringLiteral("Varsayılan tarayıcı başlatılamadı."));
}

} // namespace velmora::host
