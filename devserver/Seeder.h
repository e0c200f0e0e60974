#pragma once

#include "Services.h"

#include <QStringList>

namespace velmora::devserver {

// Fills an empty database with sample data:
//  - demo: six people with known passwords, a bot with slash commands, two servers with
//    categories, text and voice channels, roles and a few hundred messages; friends of the demo
//    account (accepted, one request each way, one blocked user), direct lines and a group;
//  - large: the same accounts plus 5 000 members in 20 servers of 20 channels with 20 000
//    messages, for benchmarks, and a demo account with 40 friends, pending requests, a dozen
//    direct lines and three groups.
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
    // status: pending (a asked b), accepted or rejected.
    void addFriendship(const QString &a, const QString &b, const QString &status, qint64 minutesAgo);
    QString addConversationMessage(const QString &conversationId, const QString &authorId, const QString &content,
                                   qint64 minutesAgo, const QString &replyTo = {});
    void seedDemoSocial(const QStringList &people, const QString &loungeId, const QString &nightShiftId);

    Services &m_services;
};

} // namespace velmora::devserver
