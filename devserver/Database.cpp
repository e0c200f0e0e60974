#include "Database.h"

#include "ApiError.h"

#include <QAtomicInt>
#include <QLoggingCategory>
#include <QSqlError>

// Messages below info level in this category are dropped unless the logging rules enable them.
Q_LOGGING_CATEGORY(lcDatabase, "velmora.devserver.db", QtInfoMsg)

namespace velmora::devserver {

namespace {
// Qt registers connections process-wide by name, so each Database takes the next number (the first
// is velmora-devserver-0); reusing a name would replace another instance's connection. The atomic
// counter keeps names distinct even when instances are created on different threads.
QAtomicInt s_connectionCounter;

// Run in array order on every open; each statement is a no-op when its object already exists. A
// column added to an existing CREATE TABLE therefore never reaches a file whose table is already
// there. The order matters: messages_fts follows messages, and the triggers that keep it in step
// follow both. AUTOINCREMENT keeps seq values from being reused after deletes, so seq order is
// creation order.
const char *const kSchema[] = {
    "CREATE TABLE IF NOT EXISTS users ("
    " id TEXT PRIMARY KEY, username TEXT NOT NULL UNIQUE, email TEXT NOT NULL UNIQUE,"
    " display_name TEXT NOT NULL, password_hash TEXT NOT NULL, avatar_url TEXT,"
    " status TEXT NOT NULL DEFAULT 'online', is_platform_admin INTEGER NOT NULL DEFAULT 0,"
    " allow_dm_non_friends INTEGER NOT NULL DEFAULT 1, platform_banned INTEGER NOT NULL DEFAULT 0,"
    " is_bot INTEGER NOT NULL DEFAULT 0, created_at TEXT NOT NULL)",
    "CREATE TABLE IF NOT EXISTS legal_acceptances ("
    " user_id TEXT NOT NULL, slug TEXT NOT NULL, version TEXT NOT NULL, accepted_at TEXT NOT NULL,"
    " PRIMARY KEY (user_id, slug, version))",
    // Only hashes of refresh tokens and handoff codes are stored; the token itself is a bearer secret.
    "CREATE TABLE IF NOT EXISTS refresh_tokens ("
    " token_hash TEXT PRIMARY KEY, user_id TEXT NOT NULL, expires_at INTEGER NOT NULL,"
    " used INTEGER NOT NULL DEFAULT 0)",
    "CREATE TABLE IF NOT EXISTS handoff_codes ("
    " code_hash TEXT PRIMARY KEY, user_id TEXT NOT NULL, expires_at INTEGER NOT NULL,"
    " used INTEGER NOT NULL DEFAULT 0)",
    "CREATE TABLE IF NOT EXISTS servers ("
    " id TEXT PRIMARY KEY, name TEXT NOT NULL, owner_id TEXT NOT NULL, icon_url TEXT,"
    " background_url TEXT, created_at TEXT NOT NULL)",
    "CREATE TABLE IF NOT EXISTS roles ("
    " id TEXT PRIMARY KEY, server_id TEXT NOT NULL, name TEXT NOT NULL, color_hex TEXT,"
    " permissions TEXT NOT NULL DEFAULT '', position INTEGER NOT NULL DEFAULT 0,"
    " is_default INTEGER NOT NULL DEFAULT 0, display_separately INTEGER NOT NULL DEFAULT 0,"
    " mentionable INTEGER NOT NULL DEFAULT 0)",
    "CREATE INDEX IF NOT EXISTS roles_server ON roles(server_id)",
    "CREATE TABLE IF NOT EXISTS members ("
    " server_id TEXT NOT NULL, user_id TEXT NOT NULL, nickname TEXT, joined_at TEXT NOT NULL,"
    " is_muted INTEGER NOT NULL DEFAULT 0, is_text_muted INTEGER NOT NULL DEFAULT 0,"
    " timed_out_until TEXT, mentions_enabled INTEGER NOT NULL DEFAULT 1,"
    " PRIMARY KEY (server_id, user_id))",
    "CREATE INDEX IF NOT EXISTS members_user ON members(user_id)",
    "CREATE TABLE IF NOT EXISTS member_roles ("
    " server_id TEXT NOT NULL, user_id TEXT NOT NULL, role_id TEXT NOT NULL,"
    " PRIMARY KEY (server_id, user_id, role_id))",
    "CREATE TABLE IF NOT EXISTS categories ("
    " id TEXT PRIMARY KEY, server_id TEXT NOT NULL, name TEXT NOT NULL, position INTEGER NOT NULL)",
    "CREATE INDEX IF NOT EXISTS categories_server ON categories(server_id)",
    "CREATE TABLE IF NOT EXISTS channels ("
    " id TEXT PRIMARY KEY, server_id TEXT NOT NULL, category_id TEXT, name TEXT NOT NULL,"
    " topic TEXT, type TEXT NOT NULL, position INTEGER NOT NULL, created_at TEXT NOT NULL)",
    "CREATE INDEX IF NOT EXISTS channels_server ON channels(server_id)",
    // A rule on a channel or a category (exactly one of the two is set).
    "CREATE TABLE IF NOT EXISTS permission_overrides ("
    " id TEXT PRIMARY KEY, server_id TEXT NOT NULL, channel_id TEXT, category_id TEXT,"
    " target_type TEXT NOT NULL, target_role_id TEXT, target_user_id TEXT,"
    " allow_permissions TEXT NOT NULL DEFAULT '', deny_permissions TEXT NOT NULL DEFAULT '')",
    "CREATE INDEX IF NOT EXISTS overrides_channel ON permission_overrides(channel_id)",
    "CREATE INDEX IF NOT EXISTS overrides_category ON permission_overrides(category_id)",
    // seq orders a channel's history; ids stay opaque UUID text.
    "CREATE TABLE IF NOT EXISTS messages ("
    " seq INTEGER PRIMARY KEY AUTOINCREMENT, id TEXT NOT NULL UNIQUE, channel_id TEXT NOT NULL,"
    " author_id TEXT NOT NULL, content TEXT NOT NULL, created_at TEXT NOT NULL, edited_at TEXT,"
    " is_deleted INTEGER NOT NULL DEFAULT 0, pinned_at TEXT, reply_to_id TEXT, link_preview TEXT)",
    "CREATE INDEX IF NOT EXISTS messages_channel_seq ON messages(channel_id, seq)",
    "CREATE TABLE IF NOT EXISTS attachments ("
    " id TEXT PRIMARY KEY, message_id TEXT NOT NULL, object_key TEXT NOT NULL, file_name TEXT NOT NULL,"
    " content_type TEXT NOT NULL, size_bytes INTEGER NOT NULL)",
    "CREATE INDEX IF NOT EXISTS attachments_message ON attachments(message_id)",
    "CREATE TABLE IF NOT EXISTS uploads ("
    " object_key TEXT PRIMARY KEY, owner_id TEXT NOT NULL, kind TEXT NOT NULL, scope_id TEXT,"
    " file_name TEXT NOT NULL, content_type TEXT NOT NULL, declared_size INTEGER NOT NULL,"
    " max_size INTEGER NOT NULL, expires_at INTEGER NOT NULL, stored_size INTEGER,"
    " attached INTEGER NOT NULL DEFAULT 0)",
    // One report per reporter and message; reason null when none was given.
    "CREATE TABLE IF NOT EXISTS message_reports ("
    " message_id TEXT NOT NULL, reporter_id TEXT NOT NULL, reason TEXT, created_at TEXT NOT NULL,"
    " PRIMARY KEY (message_id, reporter_id))",
    "CREATE TABLE IF NOT EXISTS read_states ("
    " user_id TEXT NOT NULL, channel_id TEXT NOT NULL, last_read_seq INTEGER NOT NULL,"
    " PRIMARY KEY (user_id, channel_id))",
    "CREATE TABLE IF NOT EXISTS bot_commands ("
    " id TEXT PRIMARY KEY, server_id TEXT NOT NULL, name TEXT NOT NULL, description TEXT NOT NULL,"
    " bot_display_name TEXT NOT NULL, bot_avatar_url TEXT, options TEXT NOT NULL DEFAULT '[]')",
    "CREATE TABLE IF NOT EXISTS voice_participants ("
    " channel_id TEXT NOT NULL, user_id TEXT NOT NULL, joined_at TEXT NOT NULL,"
    " PRIMARY KEY (channel_id, user_id))",
    "CREATE TABLE IF NOT EXISTS settings (key TEXT PRIMARY KEY, value TEXT NOT NULL)",
    // Bans stay after they are lifted (is_active 0, lifted_at set), as the server's record.
    "CREATE TABLE IF NOT EXISTS server_bans ("
    " id TEXT PRIMARY KEY, server_id TEXT NOT NULL, user_id TEXT NOT NULL, actor_id TEXT NOT NULL,"
    " reason TEXT, is_active INTEGER NOT NULL DEFAULT 1, created_at TEXT NOT NULL, lifted_at TEXT)",
    "CREATE INDEX IF NOT EXISTS server_bans_server ON server_bans(server_id, user_id)",
    "CREATE TABLE IF NOT EXISTS moderation_logs ("
    " seq INTEGER PRIMARY KEY AUTOINCREMENT, id TEXT NOT NULL UNIQUE, server_id TEXT NOT NULL,"
    " action_type TEXT NOT NULL, actor_id TEXT NOT NULL, target_id TEXT NOT NULL, reason TEXT,"
    " created_at TEXT NOT NULL)",
    "CREATE INDEX IF NOT EXISTS moderation_logs_server ON moderation_logs(server_id, seq)",
    // expires_at null: a permanent invite; max_uses null: no limit.
    "CREATE TABLE IF NOT EXISTS invites ("
    " id TEXT PRIMARY KEY, server_id TEXT NOT NULL, code TEXT NOT NULL UNIQUE, creator_id TEXT NOT NULL,"
    " expires_at TEXT, max_uses INTEGER, use_count INTEGER NOT NULL DEFAULT 0, created_at TEXT NOT NULL)",
    "CREATE INDEX IF NOT EXISTS invites_server ON invites(server_id)",
    // One row per pair of users (pair_key: the two ids in order); status pending, accepted or
    // rejected. A rejected request stays so the sender sees it until he asks again.
    "CREATE TABLE IF NOT EXISTS friendships ("
    " id TEXT PRIMARY KEY, pair_key TEXT NOT NULL UNIQUE, requester_id TEXT NOT NULL, addressee_id TEXT NOT NULL,"
    " status TEXT NOT NULL, created_at TEXT NOT NULL, responded_at TEXT)",
    "CREATE INDEX IF NOT EXISTS friendships_requester ON friendships(requester_id)",
    "CREATE INDEX IF NOT EXISTS friendships_addressee ON friendships(addressee_id)",
    "CREATE TABLE IF NOT EXISTS user_blocks ("
    " blocker_id TEXT NOT NULL, blocked_id TEXT NOT NULL, created_at TEXT NOT NULL,"
    " PRIMARY KEY (blocker_id, blocked_id))",
    "CREATE INDEX IF NOT EXISTS user_blocks_blocked ON user_blocks(blocked_id)",
    // direct_key: the pair key of a direct conversation (one per pair), null for groups.
    "CREATE TABLE IF NOT EXISTS conversations ("
    " id TEXT PRIMARY KEY, type TEXT NOT NULL, name TEXT, direct_key TEXT UNIQUE, created_at TEXT NOT NULL,"
    " updated_at TEXT NOT NULL, last_message_at TEXT)",
    "CREATE TABLE IF NOT EXISTS conversation_members ("
    " conversation_id TEXT NOT NULL, user_id TEXT NOT NULL, is_owner INTEGER NOT NULL DEFAULT 0,"
    " joined_at TEXT NOT NULL, PRIMARY KEY (conversation_id, user_id))",
    "CREATE INDEX IF NOT EXISTS conversation_members_user ON conversation_members(user_id)",
    "CREATE TABLE IF NOT EXISTS conversation_messages ("
    " seq INTEGER PRIMARY KEY AUTOINCREMENT, id TEXT NOT NULL UNIQUE, conversation_id TEXT NOT NULL,"
    " author_id TEXT NOT NULL, content TEXT NOT NULL, created_at TEXT NOT NULL, edited_at TEXT,"
    " is_deleted INTEGER NOT NULL DEFAULT 0, reply_to_id TEXT, link_preview TEXT)",
    "CREATE INDEX IF NOT EXISTS conversation_messages_seq ON conversation_messages(conversation_id, seq)",
    // One row per user, message and emoji (the Unicode text itself, or a custom emoji's id).
    "CREATE TABLE IF NOT EXISTS conversation_reactions ("
    " message_id TEXT NOT NULL, user_id TEXT NOT NULL, emoji_key TEXT NOT NULL, created_at TEXT NOT NULL,"
    " PRIMARY KEY (message_id, user_id, emoji_key))",
    // A private note of author_id about target_id; only its author ever reads it.
    "CREATE TABLE IF NOT EXISTS user_notes ("
    " author_id TEXT NOT NULL, target_id TEXT NOT NULL, content TEXT NOT NULL, updated_at TEXT NOT NULL,"
    " PRIMARY KEY (author_id, target_id))",
    "CREATE TABLE IF NOT EXISTS message_reactions ("
    " message_id TEXT NOT NULL, user_id TEXT NOT NULL, emoji_key TEXT NOT NULL, created_at TEXT NOT NULL,"
    " PRIMARY KEY (message_id, user_id, emoji_key))",
    // A server's custom emojis; image_url is the signed picture address of object_key.
    "CREATE TABLE IF NOT EXISTS server_emojis ("
    " id TEXT PRIMARY KEY, server_id TEXT NOT NULL, name TEXT NOT NULL, object_key TEXT NOT NULL,"
    " image_url TEXT NOT NULL, is_animated INTEGER NOT NULL DEFAULT 0, creator_id TEXT NOT NULL,"
    " created_at TEXT NOT NULL)",
    "CREATE INDEX IF NOT EXISTS server_emojis_server ON server_emojis(server_id)",
    // Word search over channel messages: an index over messages.content kept by triggers, keyed
    // by the message's seq. Accents and letter case are folded.
    "CREATE VIRTUAL TABLE IF NOT EXISTS messages_fts USING fts5("
    " content, content='messages', content_rowid='seq', tokenize='unicode61 remove_diacritics 2')",
    "CREATE TRIGGER IF NOT EXISTS messages_fts_insert AFTER INSERT ON messages BEGIN"
    " INSERT INTO messages_fts(rowid, content) VALUES (new.seq, new.content); END",
    "CREATE TRIGGER IF NOT EXISTS messages_fts_delete AFTER DELETE ON messages BEGIN"
    " INSERT INTO messages_fts(messages_fts, rowid, content) VALUES ('delete', old.seq, old.content); END",
    "CREATE TRIGGER IF NOT EXISTS messages_fts_update AFTER UPDATE OF content ON messages BEGIN"
    " INSERT INTO messages_fts(messages_fts, rowid, content) VALUES ('delete', old.seq, old.content);"
    " INSERT INTO messages_fts(rowid, content) VALUES (new.seq, new.content); END",
    "CREATE TABLE IF NOT EXISTS conversation_voice_participants ("
    " conversation_id TEXT NOT NULL, user_id TEXT NOT NULL, joined_at TEXT NOT NULL,"
    " PRIMARY KEY (conversation_id, user_id))",
};
} // namespace

// Only names the connection; nothing is opened until open is called.
Database::Database()
    : m_connectionName(QStringLiteral("velmora-devserver-%1").arg(s_connectionCounter.fetchAndAddRelaxed(1)))
{
}

// The order matters: cached queries are deleted and the handle is reset before removeDatabase,
// because Qt warns and leaves the connection in place while any QSqlDatabase or QSqlQuery still
// refers to it.
Database::~Database()
{
    qDeleteAll(m_statements);
    m_statements.clear();
    m_db.close();
    m_db = QSqlDatabase();
    QSqlDatabase::removeDatabase(m_connectionName);
}

// On failure the error text is written through error and false is returned, so error must point to
// a string.
bool Database::open(const QString &filePath, QString *error)
{
    // SQLite creates the file when it does not exist yet.
    m_db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_connectionName);
    m_db.setDatabaseName(filePath);
    if (!m_db.open()) {
        *error = m_db.lastError().text();
        return false;
    }
    QSqlQuery pragma(m_db);
    // WAL with NORMAL sync: durable enough for a development service, and a message insert does
    // not wait for an fsync.
    for (const char *statement : {"PRAGMA journal_mode=WAL", "PRAGMA synchronous=NORMAL", "PRAGMA foreign_keys=ON",
                                  "PRAGMA busy_timeout=2000"}) {
        if (!pragma.exec(QString::fromLatin1(statement))) {
            *error = pragma.lastError().text();
            return false;
        }
    }
    return createSchema(error);
}

// Statements are not wrapped in a transaction, so a failure partway leaves the earlier tables in
// place; the next open runs them all again harmlessly.
bool Database::createSchema(QString *error)
{
    QSqlQuery query(m_db);
    for (const char *statement : kSchema) {
        if (!query.exec(QString::fromLatin1(statement))) {
            *error = query.lastError().text();
            return false;
        }
    }
    // A data folder from before the search index: index what is there once.
    if (!query.exec(QStringLiteral("SELECT 1 FROM settings WHERE key = 'messages_fts_built'")) || !query.next()) {
        // rebuild rereads every row of messages into the index, and the settings row makes this
        // happen once per data file. If the marker lookup fails or finds nothing, the rebuild
        // runs; since rebuild replaces the index wholesale, a repeated run costs only time.
        if (!query.exec(QStringLiteral("INSERT INTO messages_fts(messages_fts) VALUES ('rebuild')"))
            || !query.exec(QStringLiteral("INSERT OR REPLACE INTO settings (key, value) VALUES ('messages_fts_built', '1')"))) {
            *error = query.lastError().text();
            return false;
        }
    }
    return true;
}

// The cache key is the exact SQL text, so statements assembled with arg, such as those using
// messageColumns, are cached once as long as their text stays the same. The returned query is
// owned by m_statements and lives until the destructor.
QSqlQuery &Database::prepared(const QString &sql)
{
    auto it = m_statements.find(sql);
    if (it != m_statements.end())
        return **it;
    auto *query = new QSqlQuery(m_db);
    // A statement that fails to prepare is not cached, so the next call tries again; the query is
    // freed before the throw.
    if (!query->prepare(sql)) {
        qCWarning(lcDatabase) << "prepare failed:" << query->lastError().text() << sql;
        delete query;
        throw ApiError::internal();
    }
    m_statements.insert(sql, query);
    return *query;
}

// Values bind by position, the first value to the first placeholder, so their count and order must
// match the placeholders. On failure, finish releases the statement so the cached query is usable
// on the next call.
void Database::run(QSqlQuery &query, const QString &sql, const QVariantList &values)
{
    for (int i = 0; i < values.size(); ++i)
        query.bindValue(i, values.at(i));
    if (!query.exec()) {
        qCWarning(lcDatabase) << "statement failed:" << query.lastError().text() << sql;
        query.finish();
        throw ApiError::internal();
    }
}

// All rows are copied out and the query finished before returning, so no cursor stays open; a
// caller can therefore run further statements, even this same SQL, while handling the rows, as
// messageFromRow does for each row of a page.
QList<QSqlRecord> Database::select(const QString &sql, const QVariantList &values)
{
    QSqlQuery &query = prepared(sql);
    run(query, sql, values);
    QList<QSqlRecord> rows;
    while (query.next())
        rows.append(query.record());
    query.finish();
    return rows;
}

// Only the first row is read; with no rows the record is empty, which callers detect with isEmpty.
QSqlRecord Database::selectOne(const QString &sql, const QVariantList &values)
{
    QSqlQuery &query = prepared(sql);
    run(query, sql, values);
    QSqlRecord row;
    if (query.next())
        row = query.record();
    query.finish();
    return row;
}

// Gives a null QVariant both when no row matches and when the column is SQL NULL; toString on
// either gives an empty string.
QVariant Database::scalar(const QString &sql, const QVariantList &values)
{
    const QSqlRecord row = selectOne(sql, values);
    return row.isEmpty() ? QVariant() : row.value(0);
}

// The count is read before finish releases the statement; an UPDATE or DELETE that matches nothing
// answers 0.
int Database::execute(const QString &sql, const QVariantList &values)
{
    QSqlQuery &query = prepared(sql);
    run(query, sql, values);
    const int affected = query.numRowsAffected();
    query.finish();
    return affected;
}

bool Database::transaction()
{
    // Returns false when the connection cannot begin a transaction, for example while another one
    // is already open on it.
    return m_db.transaction();
}

bool Database::commit()
{
    return m_db.commit();
}

void Database::rollback()
{
    // Rollback failures are neither reported nor thrown.
    m_db.rollback();
}

} // namespace velmora::devserver
