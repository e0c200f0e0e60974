#include "Transfers.h"

#include "BuildConfig.h"
#include "ServiceConfig.h"
#include "host/HostBridge.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFileDialog>
#include <QHttpMultiPart>
#include <QLoggingCategory>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QRegularExpression>
#include <QSaveFile>
#include <QThread>

Q_LOGGING_CATEGORY(lcTransfers, "velmora.host.transfers")

namespace velmora::host {

using core::HostError;

namespace {

bool isHttpScheme(const QUrl& url)
{
    const QString scheme = url.scheme().toLower();
    return scheme == QLatin1String("http") || scheme == QLatin1String("https");
}

// Runs the request's event loop on this (worker) thread until the reply is done.
void waitFor(QNetworkReply* reply)
{
    if (reply->isFinished())
        return;
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    loop.exec();
}

bool isValidMimeType(const QString& value)
{
    // type "/" subtype, each an RFC 2045 token, optionally followed by parameters.
    static const QRegularExpression pattern(
        QStringLiteral("^[!#$%&'*+.^_`|~0-9A-Za-z-]+/[!#$%&'*+.^_`|~0-9A-Za-z-]+(\\s*;\\s*[^\\s;=]+=[^;]*)*$"));
    return pattern.match(value.trimmed()).hasMatch();
}

} // namespace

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
        if (u <= 0x1F || (u >= 0x7F && u <= 0x9F))
            continue;
        cleaned.append(replaced.contains(c) ? QChar(u'_') : c);
    }
    qsizetype start = 0;
    while (start < cleaned.size() && (cleaned[start].isSpace() || cleaned[start] == u'.' || cleaned[start] == u'-'))
        ++start;
    qsizetype end = cleaned.size();
    while (end > start && (cleaned[end - 1].isSpace() || cleaned[end - 1] == u'.'))
        --end;
    cleaned = cleaned.mid(start, end - start);
    if (cleaned.isEmpty())
        return QStringLiteral("velmora-ek");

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
    const bool trustLocal = core::BuildConfig::isDevelopmentBuild()
                            && qEnvironmentVariable("VELMORA_DEV_TRUST_LOCAL_TLS") == QLatin1String("1");
    if (trustLocal && url.scheme().toLower() == QLatin1String("https") && isLocalDevelopmentHost(url.host())) {
        QObject::connect(client.get(), &QNetworkAccessManager::sslErrors, client.get(),
                         [](QNetworkReply* reply, const QList<QSslError>&) {
                             if (isLocalDevelopmentHost(reply->url().host()))
                                 reply->ignoreSslErrors();
                         });
    }
    return client;
}

SaveLocationPicker systemSaveDialog()
{
    return [](const QString& proposedName) -> std::optional<QString> {
        std::optional<QString> chosen;
        // Dialogs belong to the main thread; this worker waits for the answer.
        const bool ran = QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [&] {
                const QString path = QFileDialog::getSaveFileName(nullptr, {}, proposedName);
                if (!path.isEmpty())
                    chosen = path;
            },
            QThread::currentThread() == QCoreApplication::instance()->thread() ? Qt::DirectConnection
                                                                                : Qt::BlockingQueuedConnection);
        if (!ran)
            throw HostError(QStringLiteral("Kaydetme penceresi açılamadı."));
        return chosen;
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
        return QProcess::startDetached(program, {url.toString(QUrl::FullyEncoded)});
    };
}

std::optional<QString> downloadAttachmentToPath(const TransferEnvironment& env, const QString& url,
                                                const QString& fileName)
{
    const QUrl parsed(url, QUrl::TolerantMode);
    if (!parsed.isValid() || parsed.isRelative())
        throw HostError(QStringLiteral("Geçersiz dosya bağlantısı."));
    if (!isHttpScheme(parsed))
        throw HostError(QStringLiteral("Yalnızca http veya https dosyaları indirilebilir."));

    std::optional<QString> path;
    try {
        path = env.pickSaveLocation(sanitizeFileName(fileName));
    } catch (const HostError&) {
        throw;
    } catch (...) {
        throw HostError(QStringLiteral("Kaydetme penceresi açılamadı."));
    }
    if (!path)
        return std::nullopt; // cancelled: nothing is downloaded

    const std::unique_ptr<QNetworkAccessManager> client = buildLocalAwareHttpClient(parsed);
    if (!client)
        throw HostError(QStringLiteral("Yükleme istemcisi hazırlanamadı."));
    std::unique_ptr<QNetworkReply> reply(client->get(QNetworkRequest(parsed)));
    waitFor(reply.get());
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid() || status.toInt() < 200 || status.toInt() > 299)
        throw HostError(QStringLiteral("Dosya indirilemedi."));
    // A success status whose body broke off on the way.
    if (reply->error() != QNetworkReply::NoError)
        throw HostError(QStringLiteral("Dosya verisi okunamadı."));
    const QByteArray bytes = reply->readAll();

    // Written only now that the whole body is here, atomically: a failure leaves no partial file.
    QSaveFile out(*path);
    if (!out.open(QIODevice::WriteOnly) || out.write(bytes) != bytes.size() || !out.commit())
        throw HostError(QStringLiteral("Dosya diske yazılamadı."));
    return *path;
}

void uploadPresignedPost(const QString& url, const QHash<QString, QString>& fields, const QString& fileName,
                         const QByteArray& fileBytes)
{
    const QUrl parsed(url, QUrl::TolerantMode);
    if (!parsed.isValid() || parsed.isRelative())
        throw HostError(QStringLiteral("Geçersiz yükleme bağlantısı."));
    if (!isHttpScheme(parsed))
        throw HostError(QStringLiteral("Yalnızca http veya https yükleme bağlantıları desteklenir."));

    const QString contentType = fields.contains(QStringLiteral("Content-Type")) ? fields.value(QStringLiteral("Content-Type"))
                                                                                : fields.value(QStringLiteral("content-type"));
    const bool hasContentType = fields.contains(QStringLiteral("Content-Type")) || fields.contains(QStringLiteral("content-type"));
    if (hasContentType && !isValidMimeType(contentType))
        throw HostError(QStringLiteral("Dosya türü yükleme isteğine eklenemedi."));

    auto* form = new QHttpMultiPart(QHttpMultiPart::FormDataType);
    for (auto it = fields.begin(); it != fields.end(); ++it) {
        QHttpPart part;
        part.setHeader(QNetworkRequest::ContentDispositionHeader,
                       QStringLiteral("form-data; name=\"%1\"").arg(it.key()).toUtf8());
        part.setBody(it.value().toUtf8());
        form->append(part);
    }
    QHttpPart file;
    QString quotedName = fileName;
    quotedName.replace(QLatin1Char('"'), QStringLiteral("%22"));
    file.setHeader(QNetworkRequest::ContentDispositionHeader,
                   QStringLiteral("form-data; name=\"file\"; filename=\"%1\"").arg(quotedName).toUtf8());
    if (hasContentType)
        file.setHeader(QNetworkRequest::ContentTypeHeader, contentType.trimmed().toUtf8());
    file.setBody(fileBytes);
    form->append(file);

    const std::unique_ptr<QNetworkAccessManager> client = buildLocalAwareHttpClient(parsed);
    if (!client) {
        delete form;
        throw HostError(QStringLiteral("Yükleme istemcisi hazırlanamadı."));
    }
    std::unique_ptr<QNetworkReply> reply(client->post(QNetworkRequest(parsed), form));
    form->setParent(reply.get());
    waitFor(reply.get());
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid())
        throw HostError(QStringLiteral("Dosya depolama servisine güvenli bağlantı kurulamadı."));
    const int code = status.toInt();
    if (code >= 200 && code <= 299)
        return;
    if (code == 413)
        throw HostError(QStringLiteral("Dosya boyutu izin verilen sınırı aşıyor."));
    if (code == 404)
        throw HostError(QStringLiteral("Dosya depolama alanı hazır değil."));
    throw HostError(QStringLiteral("Dosya yüklenemedi (%1).").arg(code));
}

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
