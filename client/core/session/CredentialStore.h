#pragma once

#include <QFuture>
#include <QHash>
#include <QObject>
#include <QString>

namespace velmora::core {

// The platform's secure credential store for the session tokens (the Secret Service on Linux, the
// Keychain on macOS), through QtKeychain. Values are read once at start and cached; writes go
// through to the store. When no store is available the session lives only in memory for this run
// and the log says why; tokens are never written anywhere in clear.
class CredentialStore : public QObject {
    Q_OBJECT

public:
    // `service` names our entries (the application identifier).
    explicit CredentialStore(QString service, QObject* parent = nullptr);

    // Reads the given keys into the cache. Resolves when done, whatever the outcome.
    QFuture<void> load(const QStringList& keys);
    bool isLoaded() const { return m_loaded; }
    // False after a store operation failed because no credential store is available.
    bool isPersistent() const { return m_persistent; }

    // Trimmed; an empty value counts as absent.
    QString value(const QString& key) const { return m_values.value(key).trimmed(); }
    QFuture<void> setValue(const QString& key, const QString& value);
    QFuture<void> remove(const QString& key);

private:
    void markUnavailable(const QString& why);

    QString m_service;
    QHash<QString, QString> m_values;
    bool m_loaded = false;
    bool m_persistent = true;
};

} // namespace velmora::core
