/*
 * Checks and prepares picture files before they are uploaded. The type is sniffed from the file's
 * content and compared with the list accepted for the picture kind, then a target size is worked
 * out. When the picture has to be cut or shrunk, its centre is cropped and scaled into a temporary
 * PNG or JPEG. The result carries the path to send, a file name, a type, a size and a shared owner
 * of the temporary file. That owner is null when the original file is sent.
 */
#include "ServerPictures.h"

#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QMimeDatabase>
#include <QTemporaryFile>
#include <QUrl>

#include <algorithm>

namespace velmora::admin {

namespace {
constexpr int kIconSide = 512;
// For example, 1500 / 3 gives a 500 px high banner at most.
constexpr int kBannerWidth = 1500; // 3:1, so at most 500 px high
constexpr int kEmojiSide = 128;
} // namespace

const QStringList& acceptedPictureTypes(PictureKind kind)
{
    static const QStringList server{QStringLiteral("image/png"), QStringLiteral("image/jpeg"), QStringLiteral("image/webp")};
    static const QStringList emoji{QStringLiteral("image/png"), QStringLiteral("image/gif"), QStringLiteral("image/webp")};
    return kind == PictureKind::Emoji ? emoji : server;
}

// Icon: the smallest side capped at 512, so 800x600 gives 600x600. Banner: 4000x1000 gives
// min(4000, 3000, 1500) = 1500, so 1500x500, and 900x200 gives 600x200. Emoji: anything up to 128
// px is kept, while 512x256 gives 128x64.
QSize pictureTarget(QSize source, PictureKind kind)
{
    // A zero or negative size yields an invalid QSize.
    if (source.isEmpty())
        return {};
    switch (kind) {
    case PictureKind::Icon: {
        const int side = std::min({source.width(), source.height(), kIconSide});
        return {side, side};
    }
    case PictureKind::Banner: {
        // The widest 3:1 band the picture holds (a band at least 3 px wide keeps one row).
        const int width = std::max(3, std::min({source.width(), source.height() * 3, kBannerWidth}));
        return {width, width / 3};
    }
    case PictureKind::Emoji:
        if (std::max(source.width(), source.height()) <= kEmojiSide)
            return source;
        // A very thin picture such as 1000x3 would scale to 128x0; expandedTo lifts it to 128x1.
        return source.scaled(kEmojiSide, kEmojiSide, Qt::KeepAspectRatio).expandedTo({1, 1});
    }
    return source;
}

std::optional<PreparedPicture> preparePicture(const QString& filePath, PictureKind kind)
{
    const QFileInfo info(filePath);
    if (!info.isFile())
        return std::nullopt;
    // Content sniffing means a renamed extension does not change the verdict.
    const QString type = QMimeDatabase().mimeTypeForFile(info, QMimeDatabase::MatchContent).name();
    if (!acceptedPictureTypes(kind).contains(type))
        return std::nullopt;

    QImageReader reader(filePath);
    reader.setDecideFormatFromContent(true);
    const QSize source = reader.size();
    if (!reader.canRead() || source.isEmpty())
        return std::nullopt;
    PreparedPicture untouched{filePath, info.fileName(), type, info.size(), nullptr};
    const QSize target = pictureTarget(source, kind);
    // Pictures already at the target size, and animations with several frames, go out untouched so
    // their frames are not lost.
    if (target == source || (reader.supportsAnimation() && reader.imageCount() > 1))
        return untouched;

    const QImage image = reader.read();
    if (image.isNull())
        return std::nullopt;
    // Scale until the target is covered, then keep the centre.
    const QImage scaled = image.scaled(target, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
    const QImage cut = scaled.copy((scaled.width() - target.width()) / 2, (scaled.height() - target.height()) / 2,
                                   target.width(), target.height());
    // JPEG stays JPEG at quality 90; PNG and WebP are written as PNG at default settings.
    const bool jpeg = type == QLatin1String("image/jpeg");
    const QString suffix = jpeg ? QStringLiteral(".jpg") : QStringLiteral(".png");
    // Shared so every copy of the result keeps the temporary file; QTemporaryFile deletes it when
    // the last owner goes.
    auto written = std::make_shared<QTemporaryFile>(QDir::temp().filePath(QStringLiteral("velmora-picture-XXXXXX") + suffix));
    if (!written->open() || !cut.save(written.get(), jpeg ? "JPEG" : "PNG", jpeg ? 90 : -1) || !written->flush())
        return std::nullopt;
    // Flushed and closed before the size is read, so the reported size matches the bytes on disk.
    written->close();
    // The sent name keeps the original base with the new suffix: "photo.webp" goes out as
    // "photo.png".
    return PreparedPicture{written->fileName(), info.completeBaseName() + suffix,
                           jpeg ? QStringLiteral("image/jpeg") : QStringLiteral("image/png"), QFileInfo(written->fileName()).size(),
                           written};
}

bool isAnimatedEmojiFile(const QString& fileName, const QString& contentType)
{
    // Either a GIF type or a .gif name counts as animated.
    return contentType.compare(QLatin1String("image/gif"), Qt::CaseInsensitive) == 0
           || fileName.endsWith(QLatin1String(".gif"), Qt::CaseInsensitive);
}

QString localFilePath(const QString& file)
{
    const QUrl url(file);
    // Plain paths such as "/tmp/a.png" are not local-file URLs and come back unchanged.
    return url.isLocalFile() ? url.toLocalFile() : file;
}

} // namespace velmora::admin
