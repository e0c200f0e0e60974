/*
 * Gives the composer's chosen files a MIME type and shows them to QML as a list model.
 * attachmentContentType picks the type sent with an upload. ComposerAttachments keeps the
 * PendingAttachment rows in the order they were added and serves them through named roles. Each
 * change to the rows is wrapped in the matching model notifications, so views stay in step.
 * Changes to the number of rows also raise countChanged.
 */
#include "ComposerAttachments.h"

#include "MessageText.h"

#include <QFileInfo>

namespace velmora::messaging {

QString attachmentContentType(const QString& fileName, const QString& ownType)
{
    // A non-empty own type always wins. Otherwise the extension decides, with case ignored:
    // "Photo.JPG" gives "jpg", which maps to image/jpeg.
    if (!ownType.isEmpty())
        return ownType;
    const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
    // A name with no dot, or one ending in a dot, gives an empty extension, which falls through to
    // application/octet-stream.
    const QString extension = dot < 0 ? QString() : fileName.mid(dot + 1).toLower();
    if (extension == QLatin1String("jpg") || extension == QLatin1String("jpeg"))
        return QStringLiteral("image/jpeg");
    if (extension == QLatin1String("png"))
        return QStringLiteral("image/png");
    if (extension == QLatin1String("webp"))
        return QStringLiteral("image/webp");
    if (extension == QLatin1String("gif"))
        return QStringLiteral("image/gif");
    if (extension == QLatin1String("pdf"))
        return QStringLiteral("application/pdf");
    return QStringLiteral("application/octet-stream");
}

QVariant ComposerAttachments::data(const QModelIndex& index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid))
        return {};
    const PendingAttachment& item = m_items.at(index.row());
    switch (role) {
    case IdRole: return item.id;
    case FileNameRole: return item.fileName;
    case SizeRole: return item.size;
    case SizeTextRole: return formatFileSize(item.size);
    case StatusRole: return item.status;
    case ErrorRole: return item.error;
    case PreviewUrlRole: return item.previewUrl;
    // Derived, not stored: a row counts as an image exactly when it has a preview URL.
    case IsImageRole: return !item.previewUrl.isEmpty();
    case ProgressRole: return item.progress;
    default: return {};
    }
}

QHash<int, QByteArray> ComposerAttachments::roleNames() const
{
    return {{IdRole, "attachmentId"}, {FileNameRole, "fileName"}, {SizeRole, "size"},
            {SizeTextRole, "sizeText"}, {StatusRole, "status"},     {ErrorRole, "error"},
            {PreviewUrlRole, "previewUrl"}, {IsImageRole, "isImage"},
            {ProgressRole, "progress"}};
}

const PendingAttachment* ComposerAttachments::find(const QString& id) const
{
    for (const PendingAttachment& item : m_items)
        if (item.id == id)
            return &item;
    return nullptr;
}

void ComposerAttachments::append(const PendingAttachment& item)
{
    // Rows are only added at the end, so the new row's index is the old count.
    beginInsertRows({}, count(), count());
    m_items.append(item);
    endInsertRows();
    Q_EMIT countChanged();
}

void ComposerAttachments::update(const PendingAttachment& item)
{
    for (int row = 0; row < m_items.size(); ++row) {
        if (m_items.at(row).id != item.id)
            continue;
        // Uses the defaulted member-wise equality. An identical item changes nothing and sends no
        // dataChanged, so views are not refreshed for nothing.
        if (m_items.at(row) == item)
            return;
        m_items[row] = item;
        Q_EMIT dataChanged(index(row), index(row));
        return;
    }
}

void ComposerAttachments::remove(int row)
{
    // An out-of-range row is ignored instead of reaching removeAt.
    if (row < 0 || row >= m_items.size())
        return;
    beginRemoveRows({}, row, row);
    m_items.removeAt(row);
    endRemoveRows();
    Q_EMIT countChanged();
}

void ComposerAttachments::clear()
{
    // An empty list neither resets the model nor emits countChanged.
    if (m_items.isEmpty())
        return;
    beginResetModel();
    m_items.clear();
    endResetModel();
    Q_EMIT countChanged();
}

} // namespace velmora::messaging
