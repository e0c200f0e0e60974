#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QSqlRecord>
#include <QString>

#include "Permissions.h"

namespace velmora::devserver {

class Database;

// Builds the JSON records the API and the hub send, from the stored rows.
class Records
{
public:
    explicit Records(Database &db);

    static QString nowIso();
    static QString newId();

    QJsonObject user(const QString &userId);
    QJsonObject server(const QString &serverId, const Permissions::Access &access);
    QJsonObject category(const QSqlRecord &row);
    QJsonObject channel(const QSqlRecord &row, const QSet<QString> &permissions);
    QJsonObject role(const QSqlRecord &row);
    QJsonArray members(const QString &serverId, const QString &afterUsername, int limit, QString *lastUsername);
    // Reactions carry viewerId's own mark.
    QJsonObject message(const QString &messageId, const QString &viewerId = {});
    QJsonArray messages(const QList<QSqlRecord> &rows, const QString &viewerId = {});

    // Columns of the message SELECTs that message() and messages() read.
    static QString messageColumns();

    // The presence a member record shows: the stored preference while the user has a live hub
    // connection, else offline.
    void setOnlineUsers(const QSet<QString> *online) { m_online = online; }
    QString presence(const QString &userId, const QString &stored) const;

private:
    QJsonObject messageFromRow(const QSqlRecord &row, const QString &viewerId);

    Database &m_db;
    const QSet<QString> *m_online = nullptr;
};

} // namespace velmora::devserver
