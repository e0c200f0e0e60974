/*
 * Answers friendship, block and conversation questions by querying the friendships, user_blocks,
 * users, conversations, conversation_members and members tables through the shared Database. Each
 * method runs its own query with bound parameters, and friendship and direct-conversation lookups
 * use pairKey of the two ids as the key. audienceOf builds on conversationPeers and friendIds to
 * collect everyone related to a user.
 */
#include "SocialGraph.h"

#include "Database.h"

namespace velmora::devserver {

bool SocialGraph::areFriends(const QString &a, const QString &b)
{
    // A row exists only for an accepted friendship under the pair's key, so pending requests count
    // as not friends and a missing row gives an invalid QVariant.
    return m_db.scalar(QStringLiteral("SELECT 1 FROM friendships WHERE pair_key = ? AND status = 'accepted'"), {pairKey(a, b)})
        .isValid();
}

QStringList SocialGraph::friendIds(const QString &userId)
{
    QStringList ids;
    // The CASE returns whichever side of each accepted row is not the user, so a friendship counts
    // whether the user sent or received the request.
    for (const QSqlRecord &row : m_db.select(
             QStringLiteral("SELECT CASE WHEN requester_id = ? THEN addressee_id ELSE requester_id END FROM friendships "
                            "WHERE status = 'accepted' AND (requester_id = ? OR addressee_id = ?)"),
             {userId, userId, userId}))
        ids.append(row.value(0).toString());
    return ids;
}

bool SocialGraph::hasBlocked(const QString &blockerId, const QString &blockedId)
{
    return m_db.scalar(QStringLiteral("SELECT 1 FROM user_blocks WHERE blocker_id = ? AND blocked_id = ?"), {blockerId, blockedId})
        .isValid();
}

bool SocialGraph::blockedEitherWay(const QString &a, const QString &b)
{
    return hasBlocked(a, b) || hasBlocked(b, a);
}

bool SocialGraph::directMessagesAllowed(const QString &senderId, const QString &recipientId)
{
    // A block in either direction refuses the message before the recipient's setting is read.
    if (blockedEitherWay(senderId, recipientId))
        return false;
    const QVariant open = m_db.scalar(QStringLiteral("SELECT allow_dm_non_friends FROM users WHERE id = ?"), {recipientId});
    // A missing user row yields an invalid value whose toInt() is 0, so in that case only a friend
    // may send.
    return open.toInt() != 0 || areFriends(senderId, recipientId);
}

QString SocialGraph::directConversationId(const QString &a, const QString &b)
{
    // Returns an empty string when no direct conversation is stored for the pair.
    return m_db.scalar(QStringLiteral("SELECT id FROM conversations WHERE direct_key = ?"), {pairKey(a, b)}).toString();
}

bool SocialGraph::isConversationMember(const QString &conversationId, const QString &userId)
{
    return m_db.scalar(QStringLiteral("SELECT 1 FROM conversation_members WHERE conversation_id = ? AND user_id = ?"),
                       {conversationId, userId})
        .isValid();
}

QStringList SocialGraph::conversationMemberIds(const QString &conversationId)
{
    QStringList ids;
    // Ties in joined_at fall back to rowid, so members who joined at the same time keep a stable
    // order.
    for (const QSqlRecord &row : m_db.select(
             QStringLiteral("SELECT user_id FROM conversation_members WHERE conversation_id = ? ORDER BY joined_at, rowid"),
             {conversationId}))
        ids.append(row.value(0).toString());
    return ids;
}

QSet<QString> SocialGraph::conversationPeers(const QString &userId)
{
    QSet<QString> peers;
    // The self-join pairs the user's memberships with every other member of the same
    // conversations, and the set keeps each peer once.
    for (const QSqlRecord &row : m_db.select(
             QStringLiteral("SELECT DISTINCT o.user_id FROM conversation_members m JOIN conversation_members o "
                            "ON o.conversation_id = m.conversation_id WHERE m.user_id = ? AND o.user_id <> ?"),
             {userId, userId}))
        peers.insert(row.value(0).toString());
    return peers;
}

QSet<QString> SocialGraph::audienceOf(const QString &userId, bool includeServerMembers)
{
    QSet<QString> audience = conversationPeers(userId);
    for (const QString &id : friendIds(userId))
        audience.insert(id);
    // Server co-members are added only on request, through the same self-join pattern over
    // members.
    if (includeServerMembers)
        for (const QSqlRecord &row : m_db.select(
                 QStringLiteral("SELECT DISTINCT o.user_id FROM members m JOIN members o ON o.server_id = m.server_id "
                                "WHERE m.user_id = ? AND o.user_id <> ?"),
                 {userId, userId}))
            audience.insert(row.value(0).toString());
    return audience;
}

} // namespace velmora::devserver
