#pragma once

#include <QByteArray>
#include <QFuture>
#include <QHash>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

class QNetworkAccessManager;
class QThreadPool;

namespace velmora::host {

// Attachment transfers and external links: the host's bodies of `download_attachment_to_path`,
// `upload_presigned_post` and `open_external_url`. Transfers run on the main thread's event loop
// (no thread waits on the network, so any number can be in flight); only the file write and the
// opener's start go to the blocking pool. Failures are HostErrors with the host's own Turkish
// sentences.

// The name offered in the save dialog: control characters dropped, characters that file systems
// reject replaced with '_', leading dots/dashes and trailing dots trimmed, reserved device names
// prefixed with '_', "velmora-ek" when nothing is left.
QString sanitizeFileName(const QString& suggested);

// Where a downloaded file goes: the system's save dialog, asked with a proposed name. Nothing
// means the user cancelled. Called on the main thread; the production picker opens the dialog
// without a nested event loop and answers when the user has chosen.
using SaveLocationPicker = std::function<QFuture<std::optional<QString>>(const QString& proposedName)>;
SaveLocationPicker systemSaveDialog();

// Starts the system's opener program with the URL as its single argument (no shell) and does not
// wait for it. Returns false when the program cannot be started.
using UrlOpener = std::function<bool(const QUrl& url)>;
UrlOpener systemUrlOpener();

// A fresh HTTP client for one transfer. Certificates are always verified, except that a
// development build started with VELMORA_DEV_TRUST_LOCAL_TLS=1 accepts self-signed certificates of
// loopback hosts and of the container runtimes' host aliases.
std::unique_ptr<QNetworkAccessManager> buildLocalAwareHttpClient(const QUrl& url);
bool isLocalDevelopmentHost(const QString& host);

struct TransferEnvironment {
    SaveLocationPicker pickSaveLocation = systemSaveDialog();
    UrlOpener openUrl = systemUrlOpener();
    QThreadPool* blockingPool = nullptr; // file writes; the global pool when none is given
};

// What an upload sends as the part `file`: a file read from disk as the request goes out, or
// bytes already in memory.
struct UploadFile {
    QString path;
    QByteArray bytes;
};

// Bytes of the request sent so far and in all; called on the main thread.
using TransferProgress = std::function<void(qint64 sent, qint64 total)>;

// Started on the main thread; the futures fail with core::HostError carrying the command's text.
QFuture<std::optional<QString>> downloadAttachmentToPath(const TransferEnvironment& env, const QString& url,
                                                         const QString& fileName);
QFuture<void> uploadPresignedPost(const QString& url, const QHash<QString, QString>& fields, const QString& fileName,
                                  const UploadFile& file, TransferProgress progress = {});
// Throws core::HostError; runs on the blocking pool.
void openExternalUrl(const TransferEnvironment& env, const QString& url);

} // namespace velmora::host
