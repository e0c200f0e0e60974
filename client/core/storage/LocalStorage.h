#pragma once

#include <QHash>
#include <QObject>
#include <QString>

#include <optional>

namespace velmora::core {

// The client's durable key -> text map (settings, the signed-in user record, the presence
// preference). Kept as one JSON object in one file, rewritten atomically on every change so a crash
// mid-write leaves the previous file intact. Tokens never go here; they live in the credential store.
class LocalStorage : public QObject {
    Q_OBJECT

public:
    // Reads the file at once. An unreadable or corrupt file is moved aside (".corrupt") and the
    // storage starts empty, so the next write cannot destroy what a person might still recover.
    explicit LocalStorage(QString filePath, QObject* parent = nullptr);

    static QString defaultFilePath();

    std::optional<QString> getItem(const QString& key) const;
    void setItem(const QString& key, const QString& value);
    void removeItem(const QString& key);
    void clear();

    const QString& filePath() const { return m_filePath; }
    // False when the last write could not be saved (the map in memory still holds the change).
    bool lastWriteSucceeded() const { return m_lastWriteSucceeded; }

Q_SIGNALS:
    void itemChanged(const QString& key);

private:
    void load();
    void save();

    QString m_filePath;
    QHash<QString, QString> m_items;
    bool m_lastWriteSucceeded = true;
};

} // namespace velmora::core
