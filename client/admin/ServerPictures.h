#pragma once

#include <QSize>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

class QTemporaryFile;

namespace velmora::admin {

// What a picture becomes before it is uploaded. Server icons are shown as squares (the dock, the
// server list, the sidebar header) and banners as a wide band above the channel list, so an icon
// is cut to its centred square of at most 512 px and a banner to its centred 3:1 band of at most
// 1500 x 500 px; an emoji keeps its shape and is scaled down to at most 128 px on its longer side.
// Animated pictures are sent as they are, since re-encoding would keep only their first frame.
enum class PictureKind { Icon, Banner, Emoji };

// The media types each kind accepts, decided by the file's content (not its name).
const QStringList& acceptedPictureTypes(PictureKind kind);

// The size the picture is sent at, for a source of `source` pixels (empty for an empty source).
QSize pictureTarget(QSize source, PictureKind kind);

// The file that goes to the upload session.
struct PreparedPicture {
    QString path;        // the original, or a file written for this upload
    QString fileName;    // the name announced to the service (the original's, or its base name + the new suffix)
    QString contentType; // by content
    qint64 size = 0;
    // Owns the written file while the upload needs it; it is deleted with the last copy.
    std::shared_ptr<QTemporaryFile> written;
};

// Checks the file's type by content and cuts or scales it for `kind`. Pictures already within
// their size and shape are sent untouched; a resized JPEG stays a JPEG, anything else becomes a
// PNG. Empty when the file is missing, of another type or cannot be decoded.
std::optional<PreparedPicture> preparePicture(const QString& filePath, PictureKind kind);

// The emoji flag the service stores: a GIF by media type, or a file whose name ends in ".gif" in
// any letter case.
bool isAnimatedEmojiFile(const QString& fileName, const QString& contentType);

// A local path from what a file chooser gives (a path or a file: URL).
QString localFilePath(const QString& file);

} // namespace velmora::admin
