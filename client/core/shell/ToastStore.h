#pragma once

#include <QAbstractListModel>

#include <chrono>

class QTimer;

namespace velmora::core {

// Short-lived outcome messages ("Saved", an error text). Each toast removes itself after its
// lifetime (4000 ms) regardless of toasts added later; clicking one removes it at once. Texts arrive
// already translated.
class ToastStore : public QAbstractListModel {
    Q_OBJECT
    Q_PROPERTY(int count READ rowCount NOTIFY countChanged)

public:
    enum Roles { IdRole = Qt::UserRole + 1, MessageRole, TypeRole };
    Q_ENUM(Roles)

    static constexpr std::chrono::milliseconds kLifetime{4000};

    explicit ToastStore(QObject* parent = nullptr, std::chrono::milliseconds lifetime = kLifetime);
    ~ToastStore() override;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    // Type is "success", "error" or "info" (anything else counts as "info"). Returns the new id,
    // a random base-36 text.
    Q_INVOKABLE QString add(const QString& message, const QString& type = QStringLiteral("info"));
    Q_INVOKABLE void remove(const QString& id);
    Q_INVOKABLE void reset();

    // The toast facility every feature reports through.
    Q_INVOKABLE QString success(const QString& message) { return add(message, QStringLiteral("success")); }
    Q_INVOKABLE QString error(const QString& message) { return add(message, QStringLiteral("error")); }
    Q_INVOKABLE QString info(const QString& message) { return add(message, QStringLiteral("info")); }

Q_SIGNALS:
    void countChanged();

private:
    struct Toast {
        QString id;
        QString message;
        QString type;
        QTimer* expiry;
    };
    QList<Toast> m_toasts;
    std::chrono::milliseconds m_lifetime;
};

} // namespace velmora::core
