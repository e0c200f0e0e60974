#include "Seeder.h"

#include "AuthEndpoints.h"
#include "Database.h"
#include "PasswordHasher.h"
#include "Permissions.h"
#include "Records.h"
#include "ServerEndpoints.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcSeed, "velmora.devserver.seed", QtInfoMsg)

namespace velmora::devserver {

namespace {
const char *const kLines[] = {
    "Good morning everyone!",
    "Has anyone tried the new build yet?",
    "The voice quality is much better since the last update.",
    "I'll be in the Lobby channel in ten minutes.",
    "Can someone review my pull request?",
    "Lunch break, back soon.",
    "Here is the link to the design notes: https://example.org/notes",
    "That bug only shows up when the window is minimised.",
    "Thanks, that fixed it!",
    "Who is joining the game tonight?",
    "Meeting moved to 15:00.",
    "Günaydın! Bugün kim çevrimiçi?",
    "I pushed the translations for the settings dialog.",
    "The server was restarted, everything looks fine now.",
    "Let's keep this channel on topic please.",
    "Nice work on the release notes.",
};

QString isoMinutesAgo(qint64 minutes)
{
    return QDateTime::currentDateTimeUtc().addSecs(-minutes * 60).toString(Qt::ISODateWithMs);
}

QVariant nullableString(const QString &value)
{
    return value.isEmpty() ? QVariant(QMetaType::fromType<QString>()) : QVariant(value);
}
} // namespace

bool Seeder::seed(const QString &kind, QStringList *credentials, QString *error)
{
    if (m_services.db->scalar(QStringLiteral("SELECT COUNT(*) FROM users")).toInt() > 0) {
        qCInfo(lcSeed) << "database already has accounts; not seeding";
        return true;
    }
    QElapsedTimer timer;
    timer.start();
    // One transaction for the whole seed: thousands of single-row commits would take minutes.
    Database::Transaction transaction(*m_services.db);
    if (kind == QLatin1String("demo"))
        seedDemo(credentials);
    else if (kind == QLatin1String("large"))
        seedLarge(credentials);
    else {
        *error = QStringLiteral("unknown seed %1").arg(kind);
        return false;
    }
    transaction.commit();
    qCInfo(lcSeed) << "seeded" << kind << "in" << timer.elapsed() << "ms";
    return true;
}

QString Seeder::addUser(const QString &username, const QString &displayName, const QString &passwordHash, bool bot)
{
    const QString id = AuthEndpoints::createUser(m_services, username, displayName,
                                                 username + QStringLiteral("@velmora.local"), passwordHash);
    if (bot)
        m_services.db->execute(QStringLiteral("UPDATE users SET is_bot = 1 WHERE id = ?"), {id});
    return id;
}

void Seeder::addMember(const QString &serverId, const QString &userId, const QString &joinedAt)
{
    m_services.db->execute(QStringLiteral("INSERT OR IGNORE INTO members (server_id, user_id, joined_at) VALUES (?, ?, ?)"),
                           {serverId, userId, joinedAt});
}

QString Seeder::addCategory(const QString &serverId, const QString &name, int position)
{
    const QString id = Records::newId();
    m_services.db->execute(QStringLiteral("INSERT INTO categories (id, server_id, name, position) VALUES (?, ?, ?, ?)"),
                           {id, serverId, name, position});
    return id;
}

QString Seeder::addChannel(const QString &serverId, const QString &categoryId, const QString &name, const QString &type,
                           int position, const QString &topic)
{
    const QString id = Records::newId();
    m_services.db->execute(QStringLiteral("INSERT INTO channels (id, server_id, category_id, name, topic, type, position, created_at) "
                                          "VALUES (?, ?, ?, ?, ?, ?, ?, ?)"),
                           {id, serverId, nullableString(categoryId), name, nullableString(topic), type, position, isoMinutesAgo(60 * 24 * 30)});
    return id;
}

QString Seeder::addRole(const QString &serverId, const QString &name, const QString &color, const QStringList &permissions, int position)
{
    const QString id = Records::newId();
    m_services.db->execute(QStringLiteral("INSERT INTO roles (id, server_id, name, color_hex, permissions, position, is_default, display_separately, mentionable) "
                                          "VALUES (?, ?, ?, ?, ?, ?, 0, 1, 1)"),
                           {id, serverId, name, color, Permissions::store(permissions), position});
    return id;
}

void Seeder::addMessage(const QString &channelId, const QString &authorId, const QString &content, const QString &createdAt,
                        const QString &replyTo)
{
    m_services.db->execute(QStringLiteral("INSERT INTO messages (id, channel_id, author_id, content, created_at, reply_to_id) VALUES (?, ?, ?, ?, ?, ?)"),
                           {Records::newId(), channelId, authorId, content, createdAt, nullableString(replyTo)});
}

void Seeder::seedDemo(QStringList *credentials)
{
    struct Person
    {
        const char *username;
        const char *displayName;
        const char *password;
    };
    const Person people[] = {{"demo", "Demo User", "demo1234"},
                             {"alice", "Alice Yılmaz", "alice1234"},
                             {"bob", "Bob Kaya", "bob12345"},
                             {"carol", "Carol Demir", "carol1234"}};
    QStringList ids;
    for (const Person &person : people) {
        ids.append(addUser(QString::fromLatin1(person.username), QString::fromUtf8(person.displayName),
                           PasswordHasher::hash(QString::fromLatin1(person.password))));
        credentials->append(QStringLiteral("%1 / %2").arg(QLatin1String(person.username), QLatin1String(person.password)));
    }
    const QString bot = addUser(QStringLiteral("helperbot"), QStringLiteral("Helper Bot"),
                                PasswordHasher::hash(QString::fromLatin1(PasswordHasher::randomBytes(16).toHex())), true);

    const QStringList moderatorPermissions{QStringLiteral("ManageMessages"), QStringLiteral("KickMembers"),
                                           QStringLiteral("MuteMembers"), QStringLiteral("TimeoutMembers"),
                                           QStringLiteral("CreateChannels"), QStringLiteral("EditChannels"),
                                           QStringLiteral("ManageChannelOrder")};
    struct ServerPlan
    {
        const char *name;
        int owner;
        QList<int> members;
    };
    const ServerPlan plans[] = {{"Velmora Lounge", 0, {1, 2, 3}}, {"Night Shift", 1, {0, 2}}};
    int line = 0;
    for (const ServerPlan &plan : plans) {
        const QString serverId = ServerEndpoints::createServer(m_services, ids[plan.owner], QString::fromUtf8(plan.name), false);
        const QString moderator = addRole(serverId, QStringLiteral("Moderator"), QStringLiteral("#E67E22"), moderatorPermissions, 2);
        addRole(serverId, QStringLiteral("Member"), QStringLiteral("#3498DB"), {}, 1);
        for (int index : plan.members)
            addMember(serverId, ids[index], isoMinutesAgo(60 * 24 * 20));
        addMember(serverId, bot, isoMinutesAgo(60 * 24 * 20));
        m_services.db->execute(QStringLiteral("INSERT INTO member_roles (server_id, user_id, role_id) VALUES (?, ?, ?)"),
                               {serverId, ids[plan.members.first()], moderator});

        const QString info = addCategory(serverId, QStringLiteral("Information"), 0);
        const QString chat = addCategory(serverId, QStringLiteral("Chat"), 1);
        const QString voice = addCategory(serverId, QStringLiteral("Voice"), 2);
        const QStringList textChannels{addChannel(serverId, info, QStringLiteral("welcome"), QStringLiteral("text"), 0, QStringLiteral("Start here")),
                                       addChannel(serverId, chat, QStringLiteral("general"), QStringLiteral("text"), 0, QStringLiteral("Everyday talk")),
                                       addChannel(serverId, chat, QStringLiteral("random"), QStringLiteral("text"), 1)};
        addChannel(serverId, voice, QStringLiteral("Lobby"), QStringLiteral("voice"), 0);
        addChannel(serverId, voice, QStringLiteral("Gaming"), QStringLiteral("voice"), 1);

        QStringList authors{ids[plan.owner]};
        for (int index : plan.members)
            authors.append(ids[index]);
        const int count = 150;
        for (int i = 0; i < count; ++i) {
            const QString channel = textChannels[i % 5 == 0 ? 0 : (i % 3 == 0 ? 2 : 1)];
            addMessage(channel, authors[i % authors.size()], QString::fromUtf8(kLines[line++ % std::size(kLines)]),
                       isoMinutesAgo(qint64(count - i) * 7));
        }
        m_services.db->execute(QStringLiteral("INSERT INTO bot_commands (id, server_id, name, description, bot_display_name, options) VALUES (?, ?, ?, ?, ?, ?)"),
                               {Records::newId(), serverId, QStringLiteral("roll"), QStringLiteral("Roll a die"), QStringLiteral("Helper Bot"),
                                QStringLiteral("[{\"name\":\"sides\",\"required\":false}]")});
        m_services.db->execute(QStringLiteral("INSERT INTO bot_commands (id, server_id, name, description, bot_display_name, options) VALUES (?, ?, ?, ?, ?, ?)"),
                               {Records::newId(), serverId, QStringLiteral("poll"), QStringLiteral("Start a poll"), QStringLiteral("Helper Bot"),
                                QStringLiteral("[{\"name\":\"question\",\"required\":true}]")});
    }
}

void Seeder::seedLarge(QStringList *credentials)
{
    // One hash for every generated account: hashing 5 000 passwords would take minutes.
    const QString sharedHash = PasswordHasher::hash(QStringLiteral("member1234"));
    const QString demo = addUser(QStringLiteral("demo"), QStringLiteral("Demo User"), PasswordHasher::hash(QStringLiteral("demo1234")));
    credentials->append(QStringLiteral("demo / demo1234"));
    credentials->append(QStringLiteral("member0001 ... member5000 / member1234"));
    constexpr int kServers = 20, kMembersPerServer = 250, kTextChannels = 15, kVoiceChannels = 5, kMessagesPerServer = 1000;
    int memberNumber = 0;
    for (int s = 0; s < kServers; ++s) {
        const QString serverId = ServerEndpoints::createServer(m_services, demo, QStringLiteral("Community %1").arg(s + 1), false);
        addRole(serverId, QStringLiteral("Moderator"), QStringLiteral("#E74C3C"), {QStringLiteral("ManageMessages")}, 1);
        QStringList members{demo};
        for (int m = 0; m < kMembersPerServer; ++m) {
            ++memberNumber;
            const QString name = QStringLiteral("member%1").arg(memberNumber, 4, 10, QLatin1Char('0'));
            const QString userId = addUser(name, QStringLiteral("Member %1").arg(memberNumber), sharedHash);
            addMember(serverId, userId, isoMinutesAgo(60 * 24 * 10));
            members.append(userId);
        }
        const QString text = addCategory(serverId, QStringLiteral("Text"), 0);
        const QString voice = addCategory(serverId, QStringLiteral("Voice"), 1);
        QStringList textChannels;
        for (int c = 0; c < kTextChannels; ++c)
            textChannels.append(addChannel(serverId, text, QStringLiteral("text-%1").arg(c + 1), QStringLiteral("text"), c));
        for (int c = 0; c < kVoiceChannels; ++c)
            addChannel(serverId, voice, QStringLiteral("voice-%1").arg(c + 1), QStringLiteral("voice"), c);
        for (int i = 0; i < kMessagesPerServer; ++i)
            addMessage(textChannels[i % kTextChannels], members[(i * 7) % members.size()],
                       QString::fromUtf8(kLines[i % std::size(kLines)]), isoMinutesAgo(qint64(kMessagesPerServer - i)));
    }
}

} // namespace velmora::devserver
