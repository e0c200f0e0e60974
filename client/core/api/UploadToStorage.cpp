/*
 * Sends a local file to a storage service's presigned POST form and reports the outcome as a
 * QFuture<void>. When a bridge exists, uploadToStorage hands the whole POST to the host's
 * upload_presigned_post command and matches progress events by a fresh upload id. Otherwise it
 * builds the multipart form here and posts it with the network manager. Both paths settle a shared
 * QPromise and fail only with StorageUploadError. uploadThroughSession chains the service's
 * session answer, the upload and the completion call into one future.
 */
#include "UploadToStorage.h"

#include "PresignedForm.h"
#include "host/HostBridge.h"

#include <QCoreApplication>
#include <QFile>
#include <QHttpMultiPart>
#include <QUuid>
#include <QLoggingCategory>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPromise>

#include <memory>
#include <optional>

Q_LOGGING_CATEGORY(lcStorageUpload, "velmora.uploads", QtInfoMsg)

namespace velmora::core {

namespace {
const QString kUnreachable = QStringLiteral("Dosya depolama servisine güvenli bağlantı kurulamadı.");
const QString kInvalidType = QStringLiteral("Dosya türü yükleme isteğine eklenemedi.");

QFuture<void> failed(const StorageUploadError& error)
{
    return QtFuture::makeExceptionalFuture<void>(error);
}

QFuture<void> viaHost(HostBridge* bridge, const UploadSession& session, const QString& fileName, const QString& filePath,
                      UploadProgress progress)
{
    // Shared so the continuation lambdas can settle it after this function returns; the host
    // command's own JSON result is discarded.
    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    // The listener hears progress for every upload the host runs, and this id picks out this one's
    // reports.
    const QString uploadId = QUuid::createUuid().toString(QUuid::WithoutBraces);
    ListenerRemover stopListening;
    if (progress)
        stopListening = bridge->listen(QString(kUploadProgressEvent), [uploadId, progress](const QJsonValue& payload) {
            const QJsonObject report = payload.toObject();
            // The byte counts arrive as JSON numbers, which are read as doubles and truncated to
            // qint64.
            if (report.value(QLatin1String("uploadId")).toString() == uploadId)
                progress(qint64(report.value(QLatin1String("sentBytes")).toDouble()),
                         qint64(report.value(QLatin1String("totalBytes")).toDouble()));
        });
    // Every outcome of the host call ends here. The progress listener is removed first, so no
    // report follows the finished future; then the promise gets its exception, if any, and
    // finishes.
    auto finish = [promise, stopListening](std::optional<StorageUploadError> error) {
        if (stopListening)
            stopListening();
        if (error)
            promise->setException(*error);
        promise->finish();
    };
    // Continuations run on the client's thread (the application object's), where listeners are removed.
    bridge
        ->invoke(QStringLiteral("upload_presigned_post"),
                 {{QStringLiteral("url"), session.uploadUrl},
                  {QStringLiteral("fields"), session.fields},
                  {QStringLiteral("fileName"), fileName},
                  {QStringLiteral("filePath"), filePath},
                  {QStringLiteral("uploadId"), uploadId}})
        .then(QCoreApplication::instance(), [finish](const QJsonValue&) { finish(std::nullopt); })
        .onCanceled(QCoreApplication::instance(), [finish] { finish(StorageUploadError(kUnreachable)); })
        .onFailed(QCoreApplication::instance(), [finish] {
            // Rethrows the current exception only to log a HostError's text. Any other exception
            // is swallowed, and every failure reaches the caller as kUnreachable with status 0.
            try {
                throw;
            } catch (const HostError& error) {
                qCWarning(lcStorageUpload).noquote() << "[uploads] host upload failed:" << error.message();
            } catch (...) {
            }
            finish(StorageUploadError(kUnreachable));
        });
    return promise->future();
}

QFuture<void> viaHttp(QNetworkAccessManager* network, const UploadSession& session, const QString& fileName,
                      const QString& filePath, UploadProgress progress)
{
    const QList<FormField> fields = formFields(session.fields);
    const QString contentType = contentTypeField(fields);
    // A content-type field that fails validation stops the upload before the file is opened. An
    // empty or missing one is allowed and leaves the file part untyped.
    if (!contentType.isEmpty() && !isValidMimeType(contentType))
        return failed(StorageUploadError(kInvalidType));
    auto* file = new QFile(filePath);
    if (!file->open(QIODevice::ReadOnly)) {
        qCWarning(lcStorageUpload).noquote() << "[uploads] cannot read the file:" << file->errorString();
        // The file was never handed to a form, so it is not owned by anything and is deleted here.
        delete file;
        return failed(StorageUploadError(kUnreachable));
    }
    QHttpMultiPart* form = buildPresignedForm(fields, fileName, file, contentType);
    QNetworkReply* reply = network->post(QNetworkRequest(QUrl(session.uploadUrl, QUrl::TolerantMode)), form);
    // The form, and through it the file, now lives exactly as long as the reply.
    form->setParent(reply);
    if (progress)
        QObject::connect(reply, &QNetworkReply::uploadProgress, reply, [progress](qint64 sent, qint64 total) {
            // Qt reports a total of -1 while the size is unknown; such reports and zero totals are
            // not forwarded.
            if (total > 0)
                progress(sent, total);
        });
    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    QObject::connect(reply, &QNetworkReply::finished, reply, [reply, promise] {
        // Deferred deletion keeps the reply readable for the rest of this handler.
        reply->deleteLater();
        const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        // No HTTP status means nothing answered at all, so the error carries kUnreachable and
        // status 0.
        if (!status.isValid()) {
            qCWarning(lcStorageUpload).noquote() << "[uploads] storage not reachable:" << reply->errorString();
            promise->setException(StorageUploadError(kUnreachable));
        } else if (const QString text = storageStatusText(status.toInt()); !text.isEmpty()) {
            qCInfo(lcStorageUpload).noquote() << "[uploads] storage answered" << status.toInt();
            promise->setException(StorageUploadError(text, status.toInt()));
        }
        promise->finish();
    });
    return promise->future();
}
} // namespace

UploadSession UploadSession::fromJson(const QJsonObject& json)
{
    // Missing keys give empty strings and an empty field object; nothing is checked here.
    return {json.value(QLatin1String("uploadUrl")).toString(), json.value(QLatin1String("fields")).toObject(),
            json.value(QLatin1String("objectKey")).toString(), json.value(QLatin1String("publicUrl")).toString()};
}

QString storageStatusText(int status)
{
    if (status >= 200 && status < 300)
        return {};
    if (status == 404)
        return QStringLiteral("Dosya depolama alanı hazır değil.");
    if (status == 413)
        return QStringLiteral("Dosya boyutu izin verilen sınırı aşıyor.");
    // Any other non-2xx status, 3xx included, gets the generic text with its number; for example,
    // 500 is written as (500).
    return QStringLiteral("Dosya yüklenemedi (%1).").arg(status);
}

QFuture<void> uploadToStorage(HostBridge* bridge, QNetworkAccessManager* network, const UploadSession& session,
                              const QString& fileName, const QString& filePath, UploadProgress progress)
{
    // The bridge's presence alone picks the path; when a bridge is given, network is not used.
    if (bridge)
        return viaHost(bridge, session, fileName, filePath, std::move(progress));
    return viaHttp(network, session, fileName, filePath, std::move(progress));
}

QFuture<QJsonValue> uploadThroughSession(HostBridge* bridge, QNetworkAccessManager* network, QObject* context,
                                         QFuture<QJsonValue> session, const QString& fileName, const QString& filePath,
                                         std::function<QFuture<QJsonValue>(const QString&)> complete)
{
    return session
        .then(context,
              [bridge, network, context, fileName, filePath, complete = std::move(complete)](const QJsonValue& answer) {
                  const UploadSession opened = UploadSession::fromJson(answer.toObject());
                  // No progress callback is passed on this path. complete runs only after the
                  // upload succeeds, with the key taken from this session. unwrap flattens each
                  // nested future, so a failure at any step fails the returned one.
                  return uploadToStorage(bridge, network, opened, fileName, filePath)
                      .then(context, [complete, key = opened.objectKey] { return complete(key); })
                      .unwrap();
              })
        .unwrap();
}

} // namespace velmora::core
