#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <optional>

namespace velmora::desktop {

// Records that cross the command bridge. `toJson` writes the keys in their wire order; `fromJson`
// tolerates missing and extra fields.

struct AppUpdateInfo {
    QString version;        // the offered version
    QString currentVersion; // the running version
    std::optional<QString> notes;
    std::optional<QString> pubDate; // release date as text

    static AppUpdateInfo fromJson(const QJsonObject& json);
    QByteArray toJson() const;
    bool operator==(const AppUpdateInfo&) const = default;
};

struct AppUpdateProgressPayload {
    QString kind; // started | progress | finished | error
    std::optional<QString> version;
    std::optional<qint64> contentLength;
    std::optional<qint64> chunkLength;
    std::optional<qint64> downloadedBytes;

    static AppUpdateProgressPayload fromJson(const QJsonObject& json);
    QByteArray toJson() const;
    bool operator==(const AppUpdateProgressPayload&) const = default;
};

struct TrayActionPayload {
    QString kind; // logout | setPresence
    std::optional<QString> presence; // only for setPresence: online | idle | dnd | offline

    static TrayActionPayload fromJson(const QJsonObject& json);
    QByteArray toJson() const;
    bool operator==(const TrayActionPayload&) const = default;
};

} // namespace velmora::desktop
