#pragma once

#include <QByteArray>
#include <QException>
#include <QFuture>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <functional>

class QNetworkAccessManager;

namespace velmora::core {

class HostBridge;

// What every upload-session request answers: where the storage service takes the presigned form,
// the form fields that go before the file, the key the service gets back, and the stored object's
// address.
struct UploadSession {
    QString uploadUrl;
    QJsonObject fields; // text -> text
    QString objectKey;
    QString publicUrl;

    static UploadSession fromJson(const QJsonObject& json);
};

// A failed upload to the storage service. The texts are the storage layer's own (Turkish only);
// callers show their own fallback text through the error rule, never this message.
class StorageUploadError : public QException {
public:
    explicit StorageUploadError(QString message, int status = 0) : m_message(std::move(message)), m_status(status) {}
    const QString& message() const { return m_message; }
    int status() const { return m_status; } // 0 when nothing answered
    void raise() const override { throw *this; }
    StorageUploadError* clone() const override { return new StorageUploadError(*this); }
    const char* what() const noexcept override { return "velmora storage upload failed"; }

private:
    QString m_message;
    int m_status;
};

// Bytes of the request sent so far and in all (the form around the file included).
using UploadProgress = std::function<void(qint64 sent, qint64 total)>;

// The host event that reports an upload's progress: {uploadId, sentBytes, totalBytes}.
inline constexpr QLatin1StringView kUploadProgressEvent{"velmora://upload-progress"};

// Sends the file at `filePath` to the session's presigned form, read from disk as it is sent.
// Inside the desktop host (a bridge is present) the host makes the POST (`upload_presigned_post`
// with the file's path) and any failure reads as the connection text; without a host the client
// POSTs the multipart form itself: the fields, then the part `file`. `progress` runs on the
// client's thread. Finishes on the client's thread; fails with StorageUploadError.
QFuture<void> uploadToStorage(HostBridge* bridge, QNetworkAccessManager* network, const UploadSession& session,
                              const QString& fileName, const QString& filePath, UploadProgress progress = {});

// The one path of a file sent through an upload session: once `session` (the service's answer to
// an upload-session request) arrives, the file at `filePath` goes to its presigned form, then
// `complete` hands the session's object key back to the service. Finishes with the completion's
// answer on `context`'s thread; fails with the first failure (an ApiError from the service, a
// StorageUploadError from the storage).
QFuture<QJsonValue> uploadThroughSession(HostBridge* bridge, QNetworkAccessManager* network, QObject* context,
                                         QFuture<QJsonValue> session, const QString& fileName, const QString& filePath,
                                         std::function<QFuture<QJsonValue>(const QString& objectKey)> complete);

// The storage layer's texts for a finished POST without the host; empty for a 2xx status.
QString storageStatusText(int status);

} // namespace velmora::core
