#pragma once

#include <QSet>
#include <QString>
#include <QStringList>

namespace velmora::devserver {

class Database;

// Who stands how to whom: friendships (one row per pair of users, pending, accepted or rejected),
// blocks (one-way) and shared conversations. The friends and conversation endpoints, the hub's
// presence and profile fan-out and the conversation group checks all ask the same questions here.
class SocialGraph
{
public:
    explicit SocialGraph(Database &db) : m_db(db) {}

    // The one key a pair of users is stored under, whoever asked first.
    static QString pairKey(const QString &a, const QString &b) { return a < b ? a + QLatin1Char(':') + b : b + QLatin1Char(':') + a; }

    bool areFriends(const QString &a, const QString &b);
    QStringList friendIds(const QString &userId);
    bool hasBlocked(const QString &blockerId, const QString &blockedId);
    bool blockedEitherWay(const QString &a, const QString &b);
    // Whether a may start or continue a direct line with b: no block between them, and b accepts
    // messages from people who are not friends or the two are friends.
    bool directMessagesAllowed(const QString &senderId, const QString &recipientId);

    // The direct conversation of the pair, or an empty string.
    QString directConversationId(const QString &a, const QString &b);
    bool isConversationMember(const QString &conversationId, const QString &userId);
    QStringList conversationMemberIds(const QString &conversationId);
    // Everyone who shares a conversation with the user (the user excluded).
    QSet<QString> conversationPeers(const QString &userId);
    // Everyone who should hear about the user's name or presence: friends, conversation peers and
    // people sharing a server with the user (the user excluded).
    QSet<QString> audienceOf(const QString &userId, bool includeServerMembers);

private:
    Database &m_db;
};

} // namespace velmora::devserver
