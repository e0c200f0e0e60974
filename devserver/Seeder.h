#pragma once

#include "Services.h"

#include <QStringList>

namespace velmora::devserver {

// Fills an empty database with sample data:
//  - demo: four people with known passwords, a bot with slash commands, two servers with
//    categories, text and voice channels, roles and a few hundred messages;
//  - large: the same accounts plus 5 000 members in 20 servers of 20 channels with 20 000
//    messages, for benchmarks.
// A database that already has accounts is left alone.
class Seeder
{
public:
    explicit Seeder(Services &services) : m_services(services) {}
    // credentials receives "name / password" lines for the accounts that can sign in.
    bool seed(const QString &kind, QStringList *credentials, QString *error);

private:
    void seedDemo(QStringList *credentials);
    void seedLarge(QStringList *credentials);
    QString addUser(const QString &username, const QString &displayName, const QString &passwordHash, bool bot = false);
    void addMember(const QString &serverId, const QString &userId, const QString &joinedAt);
    QString addCategory(const QString &serverId, const QString &name, int position);
    QString addChannel(const QString &serverId, const QString &categoryId, const QString &name, const QString &type,
                       int position, const QString &topic = {});
    QString addRole(const QString &serverId, const QString &name, const QString &color, const QStringList &permissions, int position);
    void addMessage(const QString &channelId, const QString &authorId, const QString &content, const QString &createdAt,
                    const QString &replyTo = {});

    Services &m_services;
};

} // namespace velmora::devserver
