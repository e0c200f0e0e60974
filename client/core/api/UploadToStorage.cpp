#include "UploadToStorage.h"

#include "host/HostBridge.h"

#include <QHttpMultiPart>
#include <QJsonArray>
#include <QLoggingCategory>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPromise>

#include <memory>

Q_LOGGING_CATEGORY(lcStorageUpload, "velmora.uploads", QtInfoMsg)

namespace velmora::core {

namespace {
const QString kUnreachable = QStringLiteral("Dosya depolama servisine güvenli bağlantı kurulamadı.");

QString quoted(const QString& value)
{
    QString escaped = value;
    escaped.replace(QLatin1Char('\\'), QLatin1String("\\\\")).replace(QLatin1Char('"'), QLatin1String("\\\""));
    return QLatin1Char('"') + escaped + QLatin1Char('"');
}

QFuture<void> viaHost(HostBridge* bridge, const UploadSession& session, const QString& fileName, const QByteArray& bytes)
{
    QJsonArray numbers;
    for (char byte : bytes)
        numbers.append(int(static_cast<unsigned char>(byte)));
    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    // The bridge finishes on its worker pool; the outcome is handed to whoever awaits the promise.
    bridge
        ->invoke(QStringLiteral("upload_presigned_post"),
                 {{QStringLiteral("url"), session.uploadUrl},
                  {QStringLiteral("fields"), session.fields},
                  {QStringLiteral("fileName"), fileName},
                  {QStringLiteral("fileBytes"), numbers}})
        .then([promise](const QJsonValue&) { promise->finish(); })
        .onCanceled([promise] {
            promise->setException(StorageUploadError(kUnreachable));
            promise->finish();
        })
        .onFailed([promise] {
            try {
                throw;
            } catch (const HostError& error) {
                qCWarning(lcStorageUpload).noquote() << "[uploads] host upload failed:" << error.message();
            } catch (...) {
            }
            promise->setException(StorageUploadError(kUnreachable));
            promise->finish();
        });
    return promise->future();
}

QFuture<void> viaHttp(QNetworkAccessManager* network, const UploadSession& session, const QString& fileName,
                      const QByteArray& bytes)
{
    auto* form = new QHttpMultiPart(QHttpMultiPart::FormDataType);
    QString contentType;
    for (auto it = session.fields.begin(); it != session.fields.end(); ++it) {
        QHttpPart part;
        part.setHeader(QNetworkRequest::ContentDispositionHeader, QStringLiteral("form-data; name=") + quoted(it.key()));
        part.setBody(it.value().toString().toUtf8());
        form->append(part);
        if (it.key() == QLatin1String("Content-Type") || (contentType.isEmpty() && it.key() == QLatin1String("content-type")))
            contentType = it.value().toString();
    }
    QHttpPart file;
    file.setHeader(QNetworkRequest::ContentDispositionHeader,
                   QStringLiteral("form-data; name=\"file\"; filename=") + quoted(fileName));
    if (!contentType.isEmpty())
        file.setHeader(QNetworkRequest::ContentTypeHeader, contentType);
    file.setBody(bytes);
    form->append(file);

    QNetworkReply* reply = network->post(QNetworkRequest(QUrl(session.uploadUrl, QUrl::TolerantMode)), form);
    form->setParent(reply);
    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    QObject::connect(reply, &QNetworkReply::finished, reply, [reply, promise] {
        reply->deleteLater();
        const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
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
    return QStringLiteral("Dosya yüklenemedi (%1).").arg(status);
}

QFuture<void> uploadToStorage(HostBridge* bridge, QNetworkAccessManager* network, const UploadSession& session,
                              const QString& fileName, const QByteArray& bytes)
{
    if (bridge)
        return viaHost(bridge, session, fileName, bytes);
    return viaHttp(network, session, fileName, bytes);
}

} // namespace velmora::core
