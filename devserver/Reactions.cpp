/*
 * Stores and lists emoji reactions on messages in one of two tables, chosen once by Scope in the
 * constructor. parse() turns request input into a Key, checking that exactly one kind is given and
 * that a Unicode emoji is in the offered set. entries() groups a message's reactions into JSON for
 * one viewer. add/remove/clear change rows and report whether anything changed. forgetEmoji() is
 * static and purges a custom emoji from both tables.
 */
#include "Reactions.h"

#include "ApiError.h"
#include "Database.h"
#include "Records.h"

#include <QJsonObject>

namespace velmora::devserver {

namespace {
// Both SQL NULL and an empty string become JSON null.
QJsonValue nullable(const QVariant &value)
{
    return value.isNull() || value.toString().isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(value.toString());
}
} // namespace

// m_table is later pasted into SQL text, and only these two fixed names can reach it.
Reactions::Reactions(Database &db, Scope scope)
    : m_db(db)
    , m_table(scope == Scope::Channel ? QStringLiteral("message_reactions") : QStringLiteral("conversation_reactions"))
{
}

// Built once: each entry of the code-point table becomes a one-character string, in table order.
const QStringList &Reactions::unicodeSet()
{
    static const QStringList emojis = [] {
        static const char32_t codePoints[] = {
            0x1F600, 0x1F601, 0x1F602, 0x1F923, 0x1F605, 0x1F60A, 0x1F60D, 0x1F618, 0x1F60E, 0x1F929, 0x1F60F, 0x1F914,
            0x1F634, 0x1F62D, 0x1F621, 0x1F973, 0x1F389, 0x2728,  0x1F525, 0x1F4AF, 0x1F44D, 0x1F44E, 0x1F64F, 0x1F44F,
            0x1F496, 0x1F499, 0x1F49A, 0x1F49C, 0x1F90D, 0x1F494, 0x1F440, 0x1FAE1, 0x1F91D, 0x2705,  0x274C,  0x26A1,
            0x1F308, 0x2615,  0x1F36F, 0x1F3AE, 0x1F9E0, 0x1F680, 0x1FAF6, 0x1F92F, 0x1F62C, 0x1F604, 0x1F637, 0x1F916};
        QStringList list;
        for (char32_t codePoint : codePoints)
            list.append(QString::fromUcs4(&codePoint, 1));
        return list;
    }();
    return emojis;
}

// Undefined and null both count as absent, so giving both kinds or neither throws. A non-string
// unicodeEmoji converts to an empty string and fails the set check. A custom id is only required
// to be a non-empty string; whether it exists is not checked here.
Reactions::Key Reactions::parse(const QJsonValue &unicode, const QJsonValue &custom)
{
    const bool hasUnicode = !unicode.isUndefined() && !unicode.isNull();
    const bool hasCustom = !custom.isUndefined() && !custom.isNull();
    if (hasUnicode == hasCustom)
        throw ApiError::invalidRequest(QStringLiteral("Give exactly one of unicodeEmoji or customEmojiId."));
    if (hasCustom) {
        if (!custom.isString() || custom.toString().isEmpty())
            throw ApiError::invalidRequest(QStringLiteral("customEmojiId must be an emoji id."));
        return {custom.toString(), true};
    }
    const QString emoji = unicode.toString();
    if (!unicodeSet().contains(emoji))
        throw ApiError::invalidRequest(QStringLiteral("This emoji is not offered for reactions."));
    return {emoji, false};
}

// Present items become JSON strings and absent ones stay undefined, so a query with both items
// still throws from the other overload.
std::optional<Reactions::Key> Reactions::parse(const QUrlQuery &query)
{
    const bool hasUnicode = query.hasQueryItem(QStringLiteral("unicodeEmoji"));
    const bool hasCustom = query.hasQueryItem(QStringLiteral("customEmojiId"));
    if (!hasUnicode && !hasCustom)
        return std::nullopt;
    auto value = [&](const QString &name, bool present) {
        return present ? QJsonValue(query.queryItemValue(name, QUrl::FullyDecoded)) : QJsonValue();
    };
    return parse(value(QStringLiteral("unicodeEmoji"), hasUnicode), value(QStringLiteral("customEmojiId"), hasCustom));
}

// One row per emoji key. COUNT(*) is the number of reactors, and MAX(r.user_id = ?) is 1 when the
// viewer is among them. ORDER BY MIN(rowid) puts emojis in the order of their first use. onlyKey
// filters after the query, and withUsers runs one extra query per listed key.
QJsonArray Reactions::entries(const QString &messageId, const QString &viewerId, bool withUsers, const QString &onlyKey)
{
    QJsonArray list;
    const auto rows = m_db.select(
        QStringLiteral("SELECT r.emoji_key, COUNT(*), MAX(r.user_id = ?), e.id, e.name, e.image_url FROM %1 r "
                       "LEFT JOIN server_emojis e ON e.id = r.emoji_key WHERE r.message_id = ? "
                       "GROUP BY r.emoji_key ORDER BY MIN(r.rowid)")
            .arg(m_table),
        {viewerId, messageId});
    for (const QSqlRecord &row : rows) {
        const QString key = row.value(0).toString();
        if (!onlyKey.isEmpty() && key != onlyKey)
            continue;
        // The kind is decided by whether the key matched a server_emojis id through the LEFT JOIN,
        // not by the form of the key.
        const bool custom = !row.value(3).isNull();
        QJsonObject entry{{QStringLiteral("key"), key},
                          {QStringLiteral("kind"), custom ? QStringLiteral("custom") : QStringLiteral("unicode")},
                          {QStringLiteral("unicodeEmoji"), custom ? QJsonValue(QJsonValue::Null) : QJsonValue(key)},
                          {QStringLiteral("customEmoji"), custom ? QJsonValue(QJsonObject{{QStringLiteral("id"), key},
                                                                                          {QStringLiteral("name"), row.value(4).toString()},
                                                                                          {QStringLiteral("imageUrl"), nullable(row.value(5))}})
                                                                 : QJsonValue(QJsonValue::Null)},
                          {QStringLiteral("count"), row.value(1).toInt()},
                          {QStringLiteral("reactedByCurrentUser"), row.value(2).toInt() != 0}};
        if (withUsers) {
            QJsonArray users;
            for (const QSqlRecord &user : m_db.select(
                     QStringLiteral("SELECT u.id, u.display_name, u.username, u.avatar_url FROM %1 r "
                                    "JOIN users u ON u.id = r.user_id WHERE r.message_id = ? AND r.emoji_key = ? ORDER BY r.rowid")
                         .arg(m_table),
                     {messageId, key}))
                users.append(QJsonObject{{QStringLiteral("userId"), user.value(0).toString()},
                                         {QStringLiteral("displayName"), user.value(1).toString()},
                                         {QStringLiteral("username"), user.value(2).toString()},
                                         {QStringLiteral("avatarUrl"), nullable(user.value(3))},
                                         {QStringLiteral("isCurrentUser"), user.value(0).toString() == viewerId}});
            entry.insert(QStringLiteral("users"), users);
        }
        list.append(entry);
    }
    return list;
}

// When INSERT OR IGNORE skips the row, execute reports 0 and this returns false, so a repeated add
// causes no broadcast.
bool Reactions::add(const QString &messageId, const QString &userId, const QString &key)
{
    return m_db.execute(QStringLiteral("INSERT OR IGNORE INTO %1 (message_id, user_id, emoji_key, created_at) VALUES (?, ?, ?, ?)").arg(m_table),
                        {messageId, userId, key, Records::nowIso()})
           > 0;
}

bool Reactions::remove(const QString &messageId, const QString &userId, const QString &key)
{
    return m_db.execute(QStringLiteral("DELETE FROM %1 WHERE message_id = ? AND user_id = ? AND emoji_key = ?").arg(m_table),
                        {messageId, userId, key})
           > 0;
}

// Returns the number of deleted rows, 0 for a message without reactions.
int Reactions::clear(const QString &messageId)
{
    return m_db.execute(QStringLiteral("DELETE FROM %1 WHERE message_id = ?").arg(m_table), {messageId});
}

// Static and scope-free: the key is deleted from both tables whatever scope an instance would use.
void Reactions::forgetEmoji(Database &db, const QString &emojiId)
{
    db.execute(QStringLiteral("DELETE FROM message_reactions WHERE emoji_key = ?"), {emojiId});
    db.execute(QStringLiteral("DELETE FROM conversation_reactions WHERE emoji_key = ?"), {emojiId});
}

} // namespace velmora::devserver
