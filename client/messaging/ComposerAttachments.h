#pragma once

#include <QAbstractListModel>
#include <QString>
#include <QUrl>

namespace velmora::messaging {

inline constexpr int kMaxAttachments = 5;
inline constexpr qint64 kMaxAttachmentBytes = 26214400; // 25 MiB per file

// A file chosen in the composer. It keeps its object key once uploaded, so a later send does not
// upload it again.
struct PendingAttachment {
    QString id;
    QString path;
    QString fileName;
    qint64 size = 0;
    QString contentType; // the file's own type, empty when it has none
    QUrl previewUrl;     // images only
    QString objectKey;
    QString publicUrl;
    QString status = QStringLiteral("pending"); // pending, uploading, uploaded, error
    QString error;
    double progress = 0; // share of the upload request sent, 0 to 1, while uploading
    bool operator==(const PendingAttachment&) const = default;
};

// The type sent with the upload-session request: the file's own type, else derived from the
// lower-cased extension (jpg/jpeg, png, webp, gif, pdf), else application/octet-stream.
QString attachmentContentType(const QString& fileName, const QString& ownType);

// The composer's attachment list, in the order the files were added.
class ComposerAttachments : public QAbstractListModel {
    Q_OBJECT
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    enum Roles {
        IdRole = Qt::UserRole + 1,
        FileNameRole,
        SizeRole,
        SizeTextRole,
        StatusRole,
        ErrorRole,
        PreviewUrlRole,
        IsImageRole,
        ProgressRole,
    };
    Q_ENUM(Roles)

    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : int(m_items.size()); }
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    int count() const { return int(m_items.size()); }
    const QList<PendingAttachment>& items() const { return m_items; }
    const PendingAttachment* find(const QString& id) const;

    void append(const PendingAttachment& item);
    void update(const PendingAttachment& item); // by id; nothing when it is gone
    void remove(int row);
    void clear();

Q_SIGNALS:
    void countChanged();

private:
    QList<PendingAttachment> m_items;
};

} // namespace velmora::messaging
