#pragma once

#include "Services.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QSqlRecord>
#include <QString>

namespace velmora::devserver {

// The JSON records of direct and group conversations and their messages, and the two ways their
// events travel: to every member (inbox changes, calls) or to the conversation's hub group (the
// open conversation's messages and typing).
class ConversationRecords
{
public:
    explicit ConversationRecords(Services &services) : m_services(services) {}

    // {id, type, name, members[{userId, username, displayName, avatarUrl, status, isOwner}],
    //  lastMessage, lastMessageAt, createdAt, updatedAt}; empty when the conversation is gone.
    QJsonObject summary(const QString &conversationId);
    // A message as viewerId reads it (reactions carry his own mark); empty when unknown.
    QJsonObject message(const QString &messageId, const QString &viewerId);
    QJsonArray messages(const QList<QSqlRecord> &rows, const QString &viewerId);
    // Reaction entries of a message in first-reaction order; withUsers adds who reacted.
    QJsonArray reactions(const QString &messageId, const QString &viewerId, bool withUsers = false,
                         const QString &onlyKey = {});
    static QString messageColumns();

    // ConversationUpdated to every member (and to extra users, such as one who just left).
    void announceChange(const QString &conversationId, const QSet<QString> &extraUsers = {});
    void sendToMembers(const QString &conversationId, const QString &target, const QJsonArray &arguments,
                       const QString &exceptUserId = {});
    // To the members that have the conversation open (its hub group).
    void sendToViewers(const QString &conversationId, const QString &target, const QJsonArray &arguments);
    // Same, with the reactions of each reader's own copy of the message.
    void sendMessageToViewers(const QString &conversationId, const QString &target, const QString &messageId);
    void sendReactionsToViewers(const QString &conversationId, const QString &messageId);

    // A notification of the given type for each member but the actor and those who blocked him
    // (the conversation's inbox badge and the notification centre); onlyUserIds narrows it.
    void notifyMembers(const QString &conversationId, const QString &type, const QString &actorId, const QString &messageId = {},
                       const QString &body = {}, const QStringList &onlyUserIds = {});

private:
    QJsonObject messageFromRow(const QSqlRecord &row, const QString &viewerId);

    Services &m_services;
};

} // namespace velmora::devserver
