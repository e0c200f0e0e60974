#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

class QNetworkAccessManager;

namespace velmora::host {

// Attachment transfers and external links: the host's bodies of `download_attachment_to_path`,
// `upload_presigned_post` and `open_external_url`. They run on the bridge's worker pool and block
// it while a transfer runs; failures are HostErrors with the host's own Turkish sentences.

// The name offered in the save dialog: control characters dropped, characters that file systems
// reject replaced with '_', leading dots/dashes and trailing dots trimmed, reserved device names
// prefixed with '_', "velmora-ek" when nothing is left.
QString sanitizeFileName(const QString& suggested);

// Where a downloaded file goes: the system's save dialog, asked with a proposed name. Nothing
// means the user cancelled. The production picker runs the dialog on the main thread.
using SaveLocationPicker = std::function<std::optional<QString>(const QString& proposedName)>;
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
};

// Each throws core::HostError with the command's text on failure.
std::optional<QString> downloadAttachmentToPath(const TransferEnvironment& env, const QString& url,
                                                const QString& fileName);
void uploadPresignedPost(const QString& url, const QHash<QString, QString>& fields, const QString& fileName,
                         const QByteArray& fileBytes);
void openExternalUrl(const TransferEnvironment& env, const QString& url);

} // namespace velmora::host
