/*
 * Fills an empty database with one of two sample data sets, chosen by seed(). seedDemo() builds a
 * few named accounts and two servers, then hands the account ids to seedDemoSocial() for
 * friendships, a block, an invite, direct lines and a group. seedLarge() builds thousands of
 * numbered accounts across twenty servers, plus a larger social graph for the demo account. The
 * add* helpers write rows with direct SQL, but accounts, servers, direct lines, groups and
 * conversation messages go through the static helpers of the endpoint classes. Every insert of one
 * run happens inside the single transaction that seed() opens, and each timestamp is computed back
 * from the current time.
 */
#include "Seeder.h"

#include "AuthEndpoints.h"
#include "ConversationEndpoints.h"
#include "ConversationMessageEndpoints.h"
#include "Database.h"
#include "PasswordHasher.h"
#include "Permissions.h"
#include "Records.h"
#include "ServerEndpoints.h"
#include "SocialGraph.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QLoggingCategory>

// At QtInfoMsg, messages below info level are filtered out, while the skip and timing messages of
// seed() still show.
Q_LOGGING_CATEGORY(lcSeed, "velmora.devserver.seed", QtInfoMsg)

namespace velmora::devserver {

namespace {
// Sample message texts, picked by a counter modulo their count, so any counter value selects a
// valid line. Callers read them with QString::fromUtf8 because one line holds non-ASCII letters.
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

// Returns an ISO 8601 UTC time with milliseconds, the given number of minutes before now. For
// example, 60 * 24 * 30 = 43 200 minutes gives a moment thirty days ago.
QString isoMinutesAgo(qint64 minutes)
{
    return QDateTime::currentDateTimeUtc().addSecs(-minutes * 60).toString(Qt::ISODateWithMs);
}

// An empty string becomes a null QVariant of string type, so the bound column stores SQL NULL
// rather than empty text. This is used for the optional category, topic and reply ids.
QVariant nullableString(const QString &value)
{
    return value.isEmpty() ? QVariant(QMetaType::fromType<QString>()) : QVariant(value);
}
} // namespace

// Runs only when the users table is empty. Any existing account makes it log and report success
// without writing anything, so restarting with the same seed option is harmless.
bool Seeder::seed(const QString &kind, QStringList *credentials, QString *error)
{
    if (m_services.db->scalar(QStringLiteral("SELECT COUNT(*) FROM users")).toInt() > 0) {
        qCInfo(lcSeed) << "database already has accounts; not seeding";
        return true;
    }
    // The elapsed time is logged after commit(), so the figure includes the commit itself.
    QElapsedTimer timer;
    timer.start();
    // One transaction for the whole seed: thousands of single-row commits would take minutes.
    Database::Transaction transaction(*m_services.db);
    // An unknown kind fills error and returns before commit() is reached, after nothing has been
    // inserted.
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

// INSERT OR IGNORE turns a repeated (server, user) pair into a no-op instead of a failed insert.
void Seeder::addMember(const QString &serverId, const QString &userId, const QString &joinedAt)
{
    m_services.db->execute(QStringLiteral("INSERT OR IGNORE INTO members (server_id, user_id, joined_at) VALUES (?, ?, ?)"),
                           {serverId, userId, joinedAt});
}

// Returns the fresh id so channels can be attached to the category. position orders it among the
// server's categories.
QString Seeder::addCategory(const QString &serverId, const QString &name, int position)
{
    const QString id = Records::newId();
    m_services.db->execute(QStringLiteral("INSERT INTO categories (id, server_id, name, position) VALUES (?, ?, ?, ?)"),
                           {id, serverId, name, position});
    return id;
}

// An empty categoryId places the channel at the top level, and an empty topic leaves it without
// one; both are stored as NULL. Every seeded channel is dated thirty days back, which is earlier
// than any seeded channel message.
QString Seeder::addChannel(const QString &serverId, const QString &categoryId, const QString &name, const QString &type,
                           int position, const QString &topic)
{
    const QString id = Records::newId();
    m_services.db->execute(QStringLiteral("INSERT INTO channels (id, server_id, category_id, name, topic, type, position, created_at) "
                                          "VALUES (?, ?, ?, ?, ?, ?, ?, ?)"),
                           {id, serverId, nullableString(categoryId), name, nullableString(topic), type, position, isoMinutesAgo(60 * 24 * 30)});
    return id;
}

// Seeded roles are never the default role, and they are shown separately and mentionable.
// Permissions::store packs the permission names into the stored column. The roles endpoint sorts
// by position descending, so a higher position lists the role earlier.
QString Seeder::addRole(const QString &serverId, const QString &name, const QString &color, const QStringList &permissions, int position)
{
    const QString id = Records::newId();
    m_services.db->execute(QStringLiteral("INSERT INTO roles (id, server_id, name, color_hex, permissions, position, is_default, display_separately, mentionable) "
                                          "VALUES (?, ?, ?, ?, ?, ?, 0, 1, 1)"),
                           {id, serverId, name, color, Permissions::store(permissions), position});
    return id;
}

// Writes a server channel message directly with a fresh id, bypassing any endpoint helper. An
// empty replyTo is stored as NULL.
void Seeder::addMessage(const QString &channelId, const QString &authorId, const QString &content, const QString &createdAt,
                        const QString &replyTo)
{
    m_services.db->execute(QStringLiteral("INSERT INTO messages (id, channel_id, author_id, content, created_at, reply_to_id) VALUES (?, ?, ?, ?, ?, ?)"),
                           {Records::newId(), channelId, authorId, content, createdAt, nullableString(replyTo)});
}

// a is stored as requester and b as addressee, and SocialGraph::pairKey(a, b) fills the pair key.
// A pending row gets a NULL responded_at, while accepted and rejected rows reuse the creation time
// for both columns.
void Seeder::addFriendship(const QString &a, const QString &b, const QString &status, qint64 minutesAgo)
{
    const QString at = isoMinutesAgo(minutesAgo);
    m_services.db->execute(QStringLiteral("INSERT INTO friendships (id, pair_key, requester_id, addressee_id, status, created_at, responded_at) "
                                          "VALUES (?, ?, ?, ?, ?, ?, ?)"),
                           {Records::newId(), SocialGraph::pairKey(a, b), a, b, status, at,
                            status == QLatin1String("pending") ? QVariant(QMetaType::fromType<QString>()) : QVariant(at)});
}

// Returns the new message id, which a caller can pass back as replyTo to store a later message as
// a reply.
QString Seeder::addConversationMessage(const QString &conversationId, const QString &authorId, const QString &content,
                                       qint64 minutesAgo, const QString &replyTo)
{
    return ConversationMessageEndpoints::insertMessage(m_services, conversationId, authorId, content, isoMinutesAgo(minutesAgo), replyTo);
}

// Indexes 0 to 5 of people follow seedDemo's people table, and index 6 is the extra account that
// seedDemo appends.
void Seeder::seedDemoSocial(const QStringList &people, const QString &loungeId, const QString &nightShiftId)
{
    Q_UNUSED(loungeId);
    // people: demo, alice, bob, carol, dave, erin, mallory
    const QString demo = people[0], alice = people[1], bob = people[2], carol = people[3], dave = people[4], erin = people[5],
                  mallory = people[6];
    // Three accepted rows, dated 40, 31 and 12 days back, give the demo account three friends. The
    // fourth accepted row links two other accounts.
    addFriendship(alice, demo, QStringLiteral("accepted"), 60 * 24 * 40);
    addFriendship(demo, bob, QStringLiteral("accepted"), 60 * 24 * 31);
    addFriendship(dave, demo, QStringLiteral("accepted"), 60 * 24 * 12);
    addFriendship(alice, bob, QStringLiteral("accepted"), 60 * 24 * 50);
    addFriendship(erin, demo, QStringLiteral("pending"), 90);    // waiting for demo's answer
    addFriendship(demo, carol, QStringLiteral("pending"), 60 * 5); // waiting for carol's
    // Demo's block of the appended account, dated three days back.
    m_services.db->execute(QStringLiteral("INSERT INTO user_blocks (blocker_id, blocked_id, created_at) VALUES (?, ?, ?)"),
                           {demo, mallory, isoMinutesAgo(60 * 24 * 3)});

    // A permanent invite to Night Shift, shared in a direct message (demo already belongs there).
    const QString inviteCode = QStringLiteral("nightshift");
    // The code is fixed rather than generated, so the message text in the direct line below can
    // name it.
    m_services.db->execute(QStringLiteral("INSERT INTO invites (id, server_id, code, creator_id, created_at) VALUES (?, ?, ?, ?, ?)"),
                           {Records::newId(), nightShiftId, inviteCode, alice, isoMinutesAgo(60 * 30)});

    // The demo account and the first other account share this direct line.
    const QString withAlice = ConversationEndpoints::createDirect(m_services, demo, alice);
    struct Line
    {
        int author; // 0: demo, 1: the other
        const char *text;
        // Minutes before now. Decreasing values keep insertion order chronological: 60 * 30 - 4 =
        // 1 796 is four minutes after the first line at 1 800.
        qint64 minutesAgo;
    };
    // Content is stored exactly as written, including the invite line, the link and the literal
    // HTML tags.
    const Line aliceLines[] = {
        {1, "Hey! Did you get the new build running?", 60 * 30},
        {0, "Yes, finally. The installer needed a restart though.", 60 * 30 - 4},
        {1, "Same here. I filed it in the tracker.", 60 * 30 - 6},
        {1, "Join us on Night Shift tonight:", 60 * 29},
        {1, "velmora-invite:nightshift", 60 * 29 - 1},
        {0, "I'm already in, see you there 👋", 60 * 29 - 3},
        {1, "The design notes are here: https://example.org/notes", 60 * 5},
        {0, "Thanks, I'll read them after lunch.", 60 * 5 - 2},
        {1, "Let me know what you think about the <b>new</b> colours.", 35},
        {0, "They look great. Maybe a bit more contrast in the sidebar?", 12},
    };
    // author 0 maps to the demo account, and any other value maps to the conversation partner.
    for (const Line &line : aliceLines)
        addConversationMessage(withAlice, line.author == 0 ? demo : alice, QString::fromUtf8(line.text), line.minutesAgo);

    const QString withBob = ConversationEndpoints::createDirect(m_services, demo, bob);
    // The question's id is kept so that demo's answer an hour later is stored as a reply to it.
    const QString question = addConversationMessage(withBob, bob, QStringLiteral("Are we still on for Saturday?"), 60 * 26);
    addConversationMessage(withBob, demo, QStringLiteral("Yes! 10:00 at the station."), 60 * 25, question);
    addConversationMessage(withBob, bob, QStringLiteral("Perfect, I'll bring the snacks."), 60 * 25 - 7);

    // Demo creates the group with three other members.
    const QString group = ConversationEndpoints::createGroup(m_services, demo, {alice, bob, dave}, QStringLiteral("Weekend Plans"));
    const Line groupLines[] = {
        {0, "Weekend hike: who's in?", 60 * 20},
        {1, "Me! Which trail?", 60 * 20 - 3},
        {2, "Count me in too.", 60 * 20 - 5},
        {3, "I can drive, the car has four seats.", 60 * 19},
        {0, "The lake loop, about 12 km.", 60 * 19 - 2},
        {1, "Perfect, not too long.", 60 * 19 - 4},
        {2, "Forecast says sunny 🌞", 60 * 3},
        {0, "Great, meet at 9 then.", 60 * 2},
    };
    // Line.author indexes this list, so values 0 to 3 map to demo and the three group members in
    // that order.
    const QStringList groupAuthors{demo, alice, bob, dave};
    QString lastGroupMessage;
    // Only the id of the final message survives the loop; the reactions below use it.
    for (const Line &line : groupLines)
        lastGroupMessage = addConversationMessage(group, groupAuthors[line.author], QString::fromUtf8(line.text), line.minutesAgo);
    // Each of the three other members puts the same thumbs-up on the final group message. The
    // reaction is dated 100 minutes back, after that message at 120 minutes.
    for (const QString &who : {alice, bob, dave})
        m_services.db->execute(QStringLiteral("INSERT INTO conversation_reactions (message_id, user_id, emoji_key, created_at) VALUES (?, ?, ?, ?)"),
                               {lastGroupMessage, who, QString::fromUtf8("👍"), isoMinutesAgo(100)});
}

// Creates six accounts whose passwords are reported through credentials. It then adds a bot and a
// blocked account with unreported random passwords, builds two servers from the plans table, and
// finally calls seedDemoSocial().
void Seeder::seedDemo(QStringList *credentials)
{
    struct Person
    {
        const char *username;
        const char *displayName;
        const char *password;
    };
    // Positions in this array become the indexes used by ServerPlan and by seedDemoSocial().
    const Person people[] = {{"demo", "Demo User", "demo1234"},
                             {"alice", "Alice Yılmaz", "alice1234"},
                             {"bob", "Bob Kaya", "bob12345"},
                             {"carol", "Carol Demir", "carol1234"},
                             {"dave", "Dave Şahin", "dave1234"},
                             {"erin", "Erin Aksoy", "erin1234"}};
    QStringList ids;
    for (const Person &person : people) {
        ids.append(addUser(QString::fromLatin1(person.username), QString::fromUtf8(person.displayName),
                           PasswordHasher::hash(QString::fromLatin1(person.password))));
        credentials->append(QStringLiteral("%1 / %2").arg(QLatin1String(person.username), QLatin1String(person.password)));
    }
    // The password is 16 random bytes in hex and is never reported, so credentials carries no
    // sign-in line for the bot.
    const QString bot = addUser(QStringLiteral("helperbot"), QStringLiteral("Helper Bot"),
                                PasswordHasher::hash(QString::fromLatin1(PasswordHasher::randomBytes(16).toHex())), true);
    // Blocked by demo; nobody signs in as him.
    const QString mallory = addUser(QStringLiteral("mallory"), QStringLiteral("Mallory Spam"),
                                    PasswordHasher::hash(QString::fromLatin1(PasswordHasher::randomBytes(16).toHex())));

    const QStringList moderatorPermissions{QStringLiteral("ManageMessages"), QStringLiteral("KickMembers"),
                                           QStringLiteral("MuteMembers"), QStringLiteral("TimeoutMembers"),
                                           QStringLiteral("CreateChannels"), QStringLiteral("EditChannels"),
                                           QStringLiteral("ManageChannelOrder")};
    // owner and members are indexes into ids. The owner joins through createServer(), the listed
    // members through addMember().
    struct ServerPlan
    {
        const char *name;
        int owner;
        QList<int> members;
    };
    // The demo account owns the first server and is a plain member of the second.
    const ServerPlan plans[] = {{"Velmora Lounge", 0, {1, 2, 3}}, {"Night Shift", 1, {0, 2}}};
    // This counter is not reset between servers, so the second server's texts start where the
    // first left off: 150 % 16 = 6.
    int line = 0;
    QStringList serverIds;
    for (const ServerPlan &plan : plans) {
        // false skips createServer's starter categories and channels, because the layout below
        // replaces them.
        const QString serverId = ServerEndpoints::createServer(m_services, ids[plan.owner], QString::fromUtf8(plan.name), false);
        serverIds.append(serverId);
        // Moderator at position 2 and Member at 1 rank above the @everyone role, which
        // createServer() puts at 0.
        const QString moderator = addRole(serverId, QStringLiteral("Moderator"), QStringLiteral("#E67E22"), moderatorPermissions, 2);
        addRole(serverId, QStringLiteral("Member"), QStringLiteral("#3498DB"), {}, 1);
        for (int index : plan.members)
            addMember(serverId, ids[index], isoMinutesAgo(60 * 24 * 20));
        addMember(serverId, bot, isoMinutesAgo(60 * 24 * 20));
        // The first listed member receives the moderator role, not the owner. In the first server
        // that is the account at index 1; in the second it is the demo account.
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

        // The authors are the owner followed by the members: four in the first server, three in
        // the second.
        QStringList authors{ids[plan.owner]};
        for (int index : plan.members)
            authors.append(ids[index]);
        const int count = 150;
        for (int i = 0; i < count; ++i) {
            // i % 5 == 0 picks welcome, otherwise i % 3 == 0 picks random, otherwise general. For
            // example, i = 0 and i = 15 go to welcome, i = 3 to random, and i = 1 to general.
            const QString channel = textChannels[i % 5 == 0 ? 0 : (i % 3 == 0 ? 2 : 1)];
            // (count - i) * 7 puts message 0 at 1 050 minutes back and message 149 at 7 minutes
            // back, so insertion order matches time order.
            addMessage(channel, authors[i % authors.size()], QString::fromUtf8(kLines[line++ % std::size(kLines)]),
                       isoMinutesAgo(qint64(count - i) * 7));
        }
        // options is stored as JSON array text, which the commands endpoint parses back into an
        // array.
        m_services.db->execute(QStringLiteral("INSERT INTO bot_commands (id, server_id, name, description, bot_display_name, options) VALUES (?, ?, ?, ?, ?, ?)"),
                               {Records::newId(), serverId, QStringLiteral("roll"), QStringLiteral("Roll a die"), QStringLiteral("Helper Bot"),
                                QStringLiteral("[{\"name\":\"sides\",\"required\":false}]")});
        m_services.db->execute(QStringLiteral("INSERT INTO bot_commands (id, server_id, name, description, bot_display_name, options) VALUES (?, ?, ?, ?, ?, ?)"),
                               {Records::newId(), serverId, QStringLiteral("poll"), QStringLiteral("Start a poll"), QStringLiteral("Helper Bot"),
                                QStringLiteral("[{\"name\":\"question\",\"required\":true}]")});
    }
    // The blocked account is appended as index 6, and the server ids are passed in plan order.
    seedDemoSocial(ids + QStringList{mallory}, serverIds[0], serverIds[1]);
}

// Creates the demo account and twenty servers it owns. Each server gets 250 new members, one text
// and one voice category with 15 and 5 channels, and 1 000 messages. The demo account's social
// data is then drawn from the first fifty generated members.
void Seeder::seedLarge(QStringList *credentials)
{
    // One hash for every generated account: hashing 5 000 passwords would take minutes.
    const QString sharedHash = PasswordHasher::hash(QStringLiteral("member1234"));
    const QString demo = addUser(QStringLiteral("demo"), QStringLiteral("Demo User"), PasswordHasher::hash(QStringLiteral("demo1234")));
    credentials->append(QStringLiteral("demo / demo1234"));
    credentials->append(QStringLiteral("member0001 ... member5000 / member1234"));
    // 20 servers × 250 members give 5 000 accounts, and 20 × 1 000 give 20 000 channel messages.
    constexpr int kServers = 20, kMembersPerServer = 250, kTextChannels = 15, kVoiceChannels = 5, kMessagesPerServer = 1000;
    int memberNumber = 0;
    QStringList people; // every generated member, in number order
    for (int s = 0; s < kServers; ++s) {
        const QString serverId = ServerEndpoints::createServer(m_services, demo, QStringLiteral("Community %1").arg(s + 1), false);
        addRole(serverId, QStringLiteral("Moderator"), QStringLiteral("#E74C3C"), {QStringLiteral("ManageMessages")}, 1);
        // Each server's author list is the demo account plus its own 250 members, 251 entries in
        // all. Every generated account belongs to exactly one server.
        QStringList members{demo};
        for (int m = 0; m < kMembersPerServer; ++m) {
            ++memberNumber;
            // The number is zero-padded to four digits: 7 becomes member0007, and the last one is
            // member5000.
            const QString name = QStringLiteral("member%1").arg(memberNumber, 4, 10, QLatin1Char('0'));
            const QString userId = addUser(name, QStringLiteral("Member %1").arg(memberNumber), sharedHash);
            addMember(serverId, userId, isoMinutesAgo(60 * 24 * 10));
            members.append(userId);
            people.append(userId);
        }
        const QString text = addCategory(serverId, QStringLiteral("Text"), 0);
        const QString voice = addCategory(serverId, QStringLiteral("Voice"), 1);
        QStringList textChannels;
        for (int c = 0; c < kTextChannels; ++c)
            textChannels.append(addChannel(serverId, text, QStringLiteral("text-%1").arg(c + 1), QStringLiteral("text"), c));
        for (int c = 0; c < kVoiceChannels; ++c)
            addChannel(serverId, voice, QStringLiteral("voice-%1").arg(c + 1), QStringLiteral("voice"), c);
        // Channel i % 15 and author (i * 7) % 251: for i = 36, 252 % 251 = 1 gives the server's
        // first generated member. Times run from 1 000 minutes back down to 1.
        for (int i = 0; i < kMessagesPerServer; ++i)
            addMessage(textChannels[i % kTextChannels], members[(i * 7) % members.size()],
                       QString::fromUtf8(kLines[i % std::size(kLines)]), isoMinutesAgo(qint64(kMessagesPerServer - i)));
    }

    // The demo account's social side at scale: 40 friends, five requests each way, twelve direct
    // lines of 30 messages and three groups of six with 40 messages each.
    constexpr int kFriends = 40, kDirectLines = 12, kDirectMessages = 30, kGroups = 3, kGroupMessages = 40;
    // people[0] to people[39] become friends, dated 1 to 40 days back.
    for (int f = 0; f < kFriends; ++f)
        addFriendship(people[f], demo, QStringLiteral("accepted"), 60 * 24 * (f + 1));
    // people[40] to people[44] asked the demo account, and the demo account asked people[45] to
    // people[49]. The requests are one to five hours old.
    for (int r = 0; r < 5; ++r) {
        addFriendship(people[kFriends + r], demo, QStringLiteral("pending"), 60 * (r + 1));
        addFriendship(demo, people[kFriends + 5 + r], QStringLiteral("pending"), 60 * (r + 1));
    }
    // Direct lines go to the first twelve friends, with even i written by the friend and odd i by
    // the demo account. The d * 97 offset staggers the lines: with d = 1 and i = 0, (30 - 0) * 11
    // + 97 = 427 minutes.
    for (int d = 0; d < kDirectLines; ++d) {
        const QString conversation = ConversationEndpoints::createDirect(m_services, demo, people[d]);
        for (int i = 0; i < kDirectMessages; ++i)
            addConversationMessage(conversation, i % 2 ? demo : people[d], QString::fromUtf8(kLines[(d + i) % std::size(kLines)]),
                                   qint64(kDirectMessages - i) * 11 + d * 97);
    }
    // Group g takes people g * 5 to g * 5 + 4. Message i is written by the demo account when i % 6
    // == 0, otherwise by members[i % 5]; for example, i = 7 gives members[2].
    for (int g = 0; g < kGroups; ++g) {
        const QStringList members = people.mid(g * 5, 5);
        const QString conversation = ConversationEndpoints::createGroup(m_services, demo, members, QStringLiteral("Group %1").arg(g + 1));
        for (int i = 0; i < kGroupMessages; ++i)
            addConversationMessage(conversation, i % 6 == 0 ? demo : members[i % 5], QString::fromUtf8(kLines[(g + i) % std::size(kLines)]),
                                   qint64(kGroupMessages - i) * 13 + g * 53);
    }
}

} // namespace velmora::devserver
