/*
 * Implements the file-backed key-to-text map. The constructor loads the JSON file into memory
 * once, and reads are served from memory. Every real change rewrites the whole file through save
 * and then emits itemChanged for each affected key.
 */
#include "storage/LocalStorage.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QSaveFile>
#include <QStandardPaths>

Q_LOGGING_CATEGORY(lcLocalStorage, "velmora.storage")

namespace velmora::core {

LocalStorage::LocalStorage(QString filePath, QObject* parent)
    : QObject(parent)
    , m_filePath(std::move(filePath))
{
    load();
}

QString LocalStorage::defaultFilePath()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QStringLiteral("/local-storage.json");
}

std::optional<QString> LocalStorage::getItem(const QString& key) const
{
    const auto it = m_items.constFind(key);
    return it == m_items.constEnd() ? std::nullopt : std::optional(*it);
}

void LocalStorage::setItem(const QString& key, const QString& value)
{
    const auto it = m_items.constFind(key);
    // Writing the same text again neither touches the file nor emits.
    if (it != m_items.constEnd() && *it == value)
        return;
    m_items.insert(key, value);
    save();
    Q_EMIT itemChanged(key);
}

void LocalStorage::removeItem(const QString& key)
{
    if (!m_items.remove(key))
        return;
    save();
    Q_EMIT itemChanged(key);
}

void LocalStorage::clear()
{
    const QStringList keys = m_items.keys();
    if (keys.isEmpty())
        return;
    m_items.clear();
    save();
    // A single save covers all keys, then each former key gets its own itemChanged.
    for (const QString& key : keys)
        Q_EMIT itemChanged(key);
}

void LocalStorage::load()
{
    QFile file(m_filePath);
    if (!file.exists())
        return;
    QJsonParseError error{};
    // A file that exists but cannot be opened is treated like unparsable content and moved aside
    // too.
    const QJsonDocument document = file.open(QIODevice::ReadOnly) ? QJsonDocument::fromJson(file.readAll(), &error)
                                                                  : QJsonDocument();
    file.close();
    if (!document.isObject()) {
        const QString aside = m_filePath + QStringLiteral(".corrupt");
        // Any older aside copy is removed first, as QFile::rename does not overwrite an existing
        // file.
        QFile::remove(aside);
        QFile::rename(m_filePath, aside);
        qCWarning(lcLocalStorage) << "[app] local storage unreadable, moved aside to" << aside << error.errorString();
        return;
    }
    const QJsonObject object = document.object();
    for (auto it = object.begin(); it != object.end(); ++it)
        if (it.value().isString())
            m_items.insert(it.key(), it.value().toString());
}

void LocalStorage::save()
{
    QJsonObject object;
    for (auto it = m_items.constBegin(); it != m_items.constEnd(); ++it)
        object.insert(it.key(), *it);
    // Creates the directory on first write, e.g. when the app data folder does not exist yet.
    QDir().mkpath(QFileInfo(m_filePath).absolutePath());
    QSaveFile file(m_filePath);
    // QSaveFile writes to a temporary file and replaces the target only on commit, so a failed
    // write leaves the old file in place.
    m_lastWriteSucceeded = file.open(QIODevice::WriteOnly)
                           && file.write(QJsonDocument(object).toJson(QJsonDocument::Compact)) >= 0 && file.commit();
    if (!m_lastWriteSucceeded)
        qCWarning(lcLocalStorage) << "[app] local storage could not be written:" << file.errorString();
}

} // namespace velmora::core
