#pragma once

#include <QJsonArray>
#include <QJsonValue>
#include <QString>
#include <QStringList>
#include <QUrlQuery>

namespace velmora::devserver {

class Database;

// Who reacted to which message with which emoji, for channel messages and conversation messages
// alike (one table each). An emoji is either one of the offered Unicode emojis (stored as its
// text) or a custom emoji (stored as its id, described from the emoji catalogue).
class Reactions
{
public:
    enum class Scope { Channel, Conversation };
    Reactions(Database &db, Scope scope);

    // The Unicode emojis offered for reactions, in display order.
    static const QStringList &unicodeSet();

    struct Key
    {
        QString value;
        bool custom = false;
    };
    // Exactly one of unicodeEmoji or customEmojiId; a Unicode emoji must be one of the offered set.
    // Whether a custom emoji may be used is the caller's question.
    static Key parse(const QJsonValue &unicode, const QJsonValue &custom);
    // The same from a query string; nothing when neither is given.
    static std::optional<Key> parse(const QUrlQuery &query);

    // Entries in the order their emojis were first used; reactedByCurrentUser for viewerId.
    // withUsers lists who reacted; onlyKey limits the list to that emoji.
    QJsonArray entries(const QString &messageId, const QString &viewerId, bool withUsers = false,
                       const QString &onlyKey = {});
    // True when something changed.
    bool add(const QString &messageId, const QString &userId, const QString &key);
    bool remove(const QString &messageId, const QString &userId, const QString &key);
    int clear(const QString &messageId);
    // A deleted custom emoji leaves no reaction behind, in either scope.
    static void forgetEmoji(Database &db, const QString &emojiId);

private:
    Database &m_db;
    QString m_table;
};

} // namespace velmora::devserver
