/*
 * Implements the toast list model. add gives each toast a random id and its own single-shot timer,
 * then appends a row; when the timer fires it calls remove with that id. remove and reset keep the
 * row signals and countChanged in step with the list. The timers are parented to the store.
 */
#include "shell/ToastStore.h"

#include <QRandomGenerator>
#include <QTimer>

namespace velmora::core {

namespace {
QString randomBase36Id()
{
    // Keeps the low 53 bits of a random 64-bit number, so an id is at most 11 base-36 digits.
    return QString::number(QRandomGenerator::global()->generate64() & 0x1FFFFFFFFFFFFFull, 36);
}
} // namespace

ToastStore::ToastStore(QObject* parent, std::chrono::milliseconds lifetime)
    : QAbstractListModel(parent)
    , m_lifetime(lifetime)
{
}

ToastStore::~ToastStore() = default;

int ToastStore::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(m_toasts.size()); }

QVariant ToastStore::data(const QModelIndex& index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const Toast& toast = m_toasts.at(index.row());
    switch (role) {
    case IdRole:
        return toast.id;
    case MessageRole:
    case Qt::DisplayRole:
        return toast.message;
    case TypeRole:
        return toast.type;
    default:
        return {};
    }
}

QHash<int, QByteArray> ToastStore::roleNames() const
{
    return {{IdRole, "toastId"}, {MessageRole, "message"}, {TypeRole, "type"}};
}

QString ToastStore::add(const QString& message, const QString& type)
{
    const bool known = type == QLatin1String("success") || type == QLatin1String("error");
    Toast toast{randomBase36Id(), message, known ? type : QStringLiteral("info"), new QTimer(this)};
    toast.expiry->setSingleShot(true);
    // The connection captures only the id, so an expiry after a click has already removed the
    // toast finds no row and does nothing.
    connect(toast.expiry, &QTimer::timeout, this, [this, id = toast.id] { remove(id); });
    toast.expiry->start(m_lifetime);

    beginInsertRows({}, int(m_toasts.size()), int(m_toasts.size()));
    m_toasts.append(toast);
    endInsertRows();
    Q_EMIT countChanged();
    return toast.id;
}

void ToastStore::remove(const QString& id)
{
    for (int row = 0; row < m_toasts.size(); ++row) {
        if (m_toasts.at(row).id != id)
            continue;
        beginRemoveRows({}, row, row);
        Toast toast = m_toasts.takeAt(row);
        endRemoveRows();
        // deleteLater rather than delete, because remove can be running inside this same timer's
        // timeout signal.
        toast.expiry->deleteLater();
        Q_EMIT countChanged();
        return;
    }
}

void ToastStore::reset()
{
    if (m_toasts.isEmpty())
        return;
    beginResetModel();
    for (const Toast& toast : std::as_const(m_toasts))
        toast.expiry->deleteLater();
    m_toasts.clear();
    endResetModel();
    Q_EMIT countChanged();
}

} // namespace velmora::core
