// The local service's notifications and read positions: who a channel message notifies (user and
// role mentions, replies, the mention preference, channel visibility), the four notification
// endpoints with their shapes and refusals, the live events reaching only their recipient, and a
// read position that only moves forward.
#include "Database.h"
#include "DevServerHarness.h"

#include <QUuid>

using namespace velmora::devserver;
using namespace velmora::devserver::testing;

// Every slot shares one server, "Harbour", and its users, built once in initTestCase.
// Notifications pile up across slots, so tests either mark everything read before and after or
// compare counts taken just before they act.
class TestNotifications : public QObject
{
    Q_OBJECT

    std::unique_ptr<Harness> m_h;
    QHash<QString, QJsonObject> m_users; // name -> token pair answer
    QString m_serverId;
    QString m_generalId;
    QString m_hiddenId; // a channel "ben" may not see
    QString m_crewRoleId;   // mentionable, held by ben and cem
    QString m_quietRoleId;  // not mentionable, held by ben

    // An unknown name gives an empty token. The request then goes out unauthenticated.
    QString token(const QString &name) const { return m_users.value(name).value(QStringLiteral("accessToken")).toString(); }
    QString userId(const QString &name) const
    {
        // Reads the user id from the registration answer stored in m_users.
        return m_users.value(name).value(QStringLiteral("user")).toObject().value(QStringLiteral("id")).toString();
    }
    // Gives direct database access, so members, roles and rules can be inserted without going
    // through the API and its checks.
    Database &db() { return *m_h->server().services().db; }

    // Inserts the role straight into the table at position 1 with the given mentionable flag, then
    // links each holder in member_roles. It answers the new random UUID so content can mention the
    // role.
    QString insertRole(const QString &name, bool mentionable, const QStringList &holders)
    {
        const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
        db().execute(QStringLiteral("INSERT INTO roles (id, server_id, name, position, mentionable) VALUES (?, ?, ?, 1, ?)"),
                     {id, m_serverId, name, mentionable ? 1 : 0});
        for (const QString &holder : holders)
            db().execute(QStringLiteral("INSERT INTO member_roles (server_id, user_id, role_id) VALUES (?, ?, ?)"), {m_serverId, userId(holder), id});
        return id;
    }
    // An empty replyTo is sent as a JSON null rather than an empty string. The attachments list is
    // always empty.
    Answer post(const QString &author, const QString &channelId, const QString &content, const QString &replyTo = {})
    {
        return m_h->request("POST", QStringLiteral("/api/channels/%1/messages").arg(channelId),
                            QJsonObject{{"content", content},
                                        {"replyToMessageId", replyTo.isEmpty() ? QJsonValue() : QJsonValue(replyTo)},
                                        {"attachments", QJsonArray()}},
                            token(author));
    }
    QJsonArray notificationsOf(const QString &name)
    {
        return m_h->request("GET", QStringLiteral("/api/notifications"), QByteArray(), token(name)).array();
    }
    // Answers -1 when the answer lacks unreadCount. A broken answer is then never mistaken for
    // zero.
    int unreadOf(const QString &name)
    {
        return m_h->request("GET", QStringLiteral("/api/notifications/unread-count"), QByteArray(), token(name))
            .json().value(QStringLiteral("unreadCount")).toInt(-1);
    }
    // The body is raw bytes so the tests can send malformed or mixed forms that a QJsonObject
    // could not express.
    Answer markRead(const QString &name, const QByteArray &body)
    {
        return m_h->request("POST", QStringLiteral("/api/notifications/read"), body, token(name));
    }

private Q_SLOTS:
    // ada creates the server and so owns it. ben and cem are made members by direct insert, with
    // ben given the nickname "Benny". The outsider joins nothing.
    void initTestCase()
    {
        m_h = std::make_unique<Harness>();
        QVERIFY(m_h->started());
        for (const char *name : {"ada", "ben", "cem", "outsider"})
            m_users.insert(QString::fromLatin1(name), m_h->registerUser(QString::fromLatin1(name)));
        m_serverId = m_h->request("POST", QStringLiteral("/api/servers"), QJsonObject{{"name", "Harbour"}}, token("ada"))
                         .json().value(QStringLiteral("id")).toString();
        // general is the last text channel in the list fetched right after creation, before
        // "staff" exists.
        for (const QJsonValue &c : m_h->request("GET", QStringLiteral("/api/servers/%1/channels").arg(m_serverId), QByteArray(), token("ada")).array())
            if (c.toObject().value(QStringLiteral("type")).toString() == QLatin1String("text"))
                m_generalId = c.toObject().value(QStringLiteral("id")).toString();
        m_hiddenId = m_h->request("POST", QStringLiteral("/api/servers/%1/channels").arg(m_serverId),
                                  QJsonObject{{"name", "staff"}, {"type", "text"}}, token("ada")).json().value(QStringLiteral("id")).toString();
        QVERIFY(!m_generalId.isEmpty() && !m_hiddenId.isEmpty());
        for (const char *name : {"ben", "cem"})
            db().execute(QStringLiteral("INSERT INTO members (server_id, user_id, nickname, joined_at) VALUES (?, ?, ?, ?)"),
                         {m_serverId, userId(QString::fromLatin1(name)), qstrcmp(name, "ben") == 0 ? QStringLiteral("Benny") : QString(),
                          QStringLiteral("2025-01-01T00:00:00.000Z")});
        // A Member-targeted rule denies ViewChannel on staff to ben alone. cem can still see it.
        db().execute(QStringLiteral("INSERT INTO permission_overrides (id, server_id, channel_id, target_type, target_user_id, deny_permissions) "
                                    "VALUES (?, ?, ?, 'Member', ?, 'ViewChannel')"),
                     {QUuid::createUuid().toString(QUuid::WithoutBraces), m_serverId, m_hiddenId, userId("ben")});
        // ben is in both roles and cem only in crew. The rows can therefore tell a role mention
        // from a user mention and a mentionable role from a quiet one.
        m_crewRoleId = insertRole(QStringLiteral("crew"), true, {"ben", "cem"});
        m_quietRoleId = insertRole(QStringLiteral("quiet"), false, {"ben"});
    }

    // Each row posts one message and compares what ben and cem were given.
    void whoIsNotified_data()
    {
        QTest::addColumn<QString>("author");
        // Names which channel the message is posted in. "general" means m_generalId; anything else
        // means the hidden channel.
        QTest::addColumn<QString>("channel");    // "general" or "hidden"
        QTest::addColumn<QString>("content");    // {ben}, {cem}, {ada}, {outsider}, {crew}, {quiet} become tokens
        // When true, ben posts a question first and the row's message replies to it.
        QTest::addColumn<bool>("replyToBen");
        // When true, ben's mention preference is switched off for this row only.
        QTest::addColumn<bool>("benMentionsOff");
        QTest::addColumn<QString>("benGets");    // the notification type, or empty
        QTest::addColumn<QString>("cemGets");

        QTest::newRow("user mention") << "ada" << "general" << "hi {ben}" << false << false << "user_tagged" << "";
        QTest::newRow("two users") << "ada" << "general" << "{cem} and {ben}" << false << false << "user_tagged" << "user_tagged";
        QTest::newRow("own mention") << "ben" << "general" << "me {ben}" << false << false << "" << "";
        QTest::newRow("mentionable role") << "ada" << "general" << "{crew} up" << false << false << "role_tagged" << "role_tagged";
        // ben is both named and in crew, yet gets a single user_tagged. A second notification
        // would fail the count check, which expects exactly one more.
        QTest::newRow("user and role once") << "ada" << "general" << "{crew} {ben}" << false << false << "user_tagged" << "role_tagged";
        // quiet is not mentionable, so a member's mention of it notifies nobody.
        QTest::newRow("role not mentionable, member author") << "cem" << "general" << "{quiet}" << false << false << "" << "";
        // The owner's mention of the same quiet role does notify its holder. cem is not in quiet
        // and gets nothing.
        QTest::newRow("role not mentionable, owner author") << "ada" << "general" << "{quiet}" << false << false << "role_tagged" << "";
        QTest::newRow("mentions off") << "ada" << "general" << "{ben} {cem}" << false << true << "" << "user_tagged";
        QTest::newRow("mentions off, role") << "ada" << "general" << "{crew}" << false << true << "" << "role_tagged";
        // A reply still reaches ben with his mentions switched off.
        QTest::newRow("reply despite mentions off") << "cem" << "general" << "sure" << true << true << "reply_received" << "";
        QTest::newRow("reply and mention once") << "cem" << "general" << "{ben} sure" << true << false << "user_tagged" << "";
        // The hidden channel notifies cem but not ben, who cannot see it.
        QTest::newRow("channel ben cannot see") << "ada" << "hidden" << "{ben} {cem}" << false << false << "" << "user_tagged";
        // outsider is no member, and neither ben nor cem is named.
        QTest::newRow("outsider mentioned") << "ada" << "general" << "{outsider}" << false << false << "" << "";
        // The mention carries ben's id cut to its first 35 characters, which matches no user.
        QTest::newRow("35-character id") << "ada" << "general" << "<@{short}>" << false << false << "" << "";
        // Ben's name in plain text, without a mention token, notifies no one.
        QTest::newRow("plain text") << "ada" << "general" << "hello ben" << false << false << "" << "";
    }
    void whoIsNotified()
    {
        QFETCH(QString, author);
        QFETCH(QString, channel);
        QFETCH(QString, content);
        QFETCH(bool, replyToBen);
        QFETCH(bool, benMentionsOff);
        QFETCH(QString, benGets);
        QFETCH(QString, cemGets);

        const QString mentionsPath = QStringLiteral("/api/servers/%1/membership/mentions").arg(m_serverId);
        // The preference is set on every row, including back to on, so a failed reset from the
        // previous row cannot leak into this one.
        QCOMPARE(m_h->request("PUT", mentionsPath, QJsonObject{{"mentionsEnabled", !benMentionsOff}}, token("ben")).status, 200);
        QString replyTo;
        // ben's question is posted before the counts below are taken, so anything it causes is not
        // counted.
        if (replyToBen)
            replyTo = post("ben", m_generalId, QStringLiteral("question")).json().value(QStringLiteral("id")).toString();
        // Each placeholder becomes a real token. For example, "hi {ben}" becomes "hi <@benId>",
        // and "{crew}" becomes "<@&crewRoleId>".
        for (const char *name : {"ada", "ben", "cem", "outsider"})
            content.replace(QStringLiteral("{%1}").arg(QLatin1String(name)), QStringLiteral("<@%1>").arg(userId(QString::fromLatin1(name))));
        content.replace(QStringLiteral("{crew}"), QStringLiteral("<@&%1>").arg(m_crewRoleId));
        content.replace(QStringLiteral("{quiet}"), QStringLiteral("<@&%1>").arg(m_quietRoleId));
        content.replace(QStringLiteral("{short}"), userId("ben").left(35));

        // Counts taken right before the post make the check independent of notifications left by
        // earlier rows.
        const qsizetype benBefore = notificationsOf("ben").size();
        const qsizetype cemBefore = notificationsOf("cem").size();
        const Answer sent = post(author, channel == QLatin1String("general") ? m_generalId : m_hiddenId, content, replyTo);
        QCOMPARE(sent.status, 201);
        const QString messageId = sent.json().value(QStringLiteral("id")).toString();

        for (const auto &[name, before, expected] : {std::tuple{QStringLiteral("ben"), benBefore, benGets},
                                                     std::tuple{QStringLiteral("cem"), cemBefore, cemGets}}) {
            const QJsonArray list = notificationsOf(name);
            // Each user gains exactly one notification when one is expected, and none otherwise.
            QCOMPARE(list.size(), before + (expected.isEmpty() ? 0 : 1));
            if (expected.isEmpty())
                continue;
            const QJsonObject n = list.first().toObject(); // newest first
            QCOMPARE(n.value(QStringLiteral("type")).toString(), expected);
            QCOMPARE(n.value(QStringLiteral("messageId")).toString(), messageId);
            QCOMPARE(n.value(QStringLiteral("serverName")).toString(), QStringLiteral("Harbour"));
            QCOMPARE(n.value(QStringLiteral("actor")).toObject().value(QStringLiteral("userId")).toString(), userId(author));
            QCOMPARE(n.value(QStringLiteral("isRead")).toBool(), false);
            // The body must carry no raw mention token. bodyNamesMentions checks what replaces
            // them.
            QVERIFY(!n.value(QStringLiteral("body")).toString().contains(QLatin1String("<@")));
        }
        // The row resets ben's preference and marks everything read for both users, so the next
        // row starts with nothing unread.
        m_h->request("PUT", mentionsPath, QJsonObject{{"mentionsEnabled", true}}, token("ben"));
        QVERIFY(markRead("ben", R"({"markAll":true})").status == 200);
        QVERIFY(markRead("cem", R"({"markAll":true})").status == 200);
    }

    // The text of a notification names people and roles instead of carrying tokens.
    void bodyNamesMentions()
    {
        // ben is mentioned directly and through crew. The body check below shows how both tokens
        // are rendered.
        post("ada", m_generalId, QStringLiteral("<@%1> and <@&%2>: deck at 5").arg(userId("ben"), m_crewRoleId));
        const QJsonObject n = notificationsOf("ben").first().toObject();
        // ben is shown by his server nickname "Benny" rather than his account name, and the role
        // is shown by its name.
        QCOMPARE(n.value(QStringLiteral("body")).toString(), QStringLiteral("@Benny and @crew: deck at 5"));
        QCOMPARE(n.value(QStringLiteral("channelName")).toString(), QStringLiteral("general"));
        QCOMPARE(n.value(QStringLiteral("actor")).toObject().value(QStringLiteral("displayName")).toString(), QStringLiteral("ada"));
        // cem got a role_tagged from crew here, so his entries are cleared too.
        markRead("ben", R"({"markAll":true})");
        markRead("cem", R"({"markAll":true})");
    }

    // The recipient's connections get the record and the new counters; nobody else hears of it.
    void liveEventsReachOnlyTheRecipient()
    {
        HubPeer ben, cem;
        QVERIFY(ben.connectTo(*m_h, token("ben")));
        QVERIFY(cem.connectTo(*m_h, token("cem")));
        // Both are in the server's group, as an open client would be.
        QVERIFY(!ben.call(QStringLiteral("JoinServer"), {m_serverId}).contains(QStringLiteral("error")));
        QVERIFY(!cem.call(QStringLiteral("JoinServer"), {m_serverId}).contains(QStringLiteral("error")));
        const QString messageId = post("ada", m_generalId, QStringLiteral("<@%1> ahoy").arg(userId("ben"))).json().value(QStringLiteral("id")).toString();

        const QJsonObject created = ben.waitForEvent(QStringLiteral("NotificationCreated"), [&](const QJsonObject &n) {
            return n.value(QStringLiteral("messageId")).toString() == messageId;
        });
        QCOMPARE(created.value(QStringLiteral("type")).toString(), QStringLiteral("user_tagged"));
        QCOMPARE(created.value(QStringLiteral("channelId")).toString(), m_generalId);
        const QJsonObject counts = ben.waitForEvent(QStringLiteral("NotificationCountsUpdated"), [](const QJsonObject &) { return true; });
        // Exactly 1 unread, because earlier slots marked everything read. The counts event carries
        // tag counts as an object keyed by channel id.
        QCOMPARE(counts.value(QStringLiteral("unreadCount")).toInt(), 1);
        QCOMPARE(counts.value(QStringLiteral("channelTagCounts")).toObject(), (QJsonObject{{m_generalId, 1}}));
        // cem saw the message itself, but no notification.
        QVERIFY(cem.waitForEvent(QStringLiteral("NewMessage"), [&](const QJsonObject &m) { return m.value(QStringLiteral("id")).toString() == messageId; })
                    .value(QStringLiteral("id")).isString());
        // cem is not in the mention and the message names no role, so no notification event with
        // this message id may reach him.
        QVERIFY(!cem.hasEvent(QStringLiteral("NotificationCreated"), QStringLiteral("messageId"), messageId));

        // Reading it sends the counters again.
        QCOMPARE(markRead("ben", QJsonDocument(QJsonObject{{"channelId", m_generalId}}).toJson()).status, 200);
        // The predicate skips any earlier counts event still queued and waits for the one showing
        // zero unread.
        const QJsonObject after = ben.waitForEvent(QStringLiteral("NotificationCountsUpdated"), [](const QJsonObject &c) {
            return c.value(QStringLiteral("unreadCount")).toInt() == 0;
        });
        QCOMPARE(after.value(QStringLiteral("channelTagCounts")).toObject(), QJsonObject());
    }

    // Exactly one form per request; each form marks its own entries only.
    void markReadForms_data()
    {
        QTest::addColumn<QByteArray>("body"); // {id} = the first mention, {other} = cem's notification
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("unreadAfter"); // of ben's three: two in general (mentions), one reply in general

        // Only the oldest of ben's three entries, the first mention, is marked.
        QTest::newRow("one id") << QByteArray(R"({"notificationIds":["{id}"]})") << 200 << 2;
        QTest::newRow("channel") << QByteArray(R"({"channelId":"{general}"})") << 200 << 0;
        QTest::newRow("all") << QByteArray(R"({"markAll":true})") << 200 << 0;
        // An id belonging to cem is accepted with 200 but changes none of ben's entries.
        QTest::newRow("someone else's id") << QByteArray(R"({"notificationIds":["{other}"]})") << 200 << 3;
        // ben has no entries in the hidden channel, so this form also succeeds while marking
        // nothing.
        QTest::newRow("another channel") << QByteArray(R"({"channelId":"{hidden}"})") << 200 << 3;
        // Each of these bodies has no valid form or more than one. All are refused with one code
        // and leave all three entries unread.
        QTest::newRow("nothing") << QByteArray("{}") << 400 << 3;
        QTest::newRow("two forms") << QByteArray(R"({"markAll":true,"channelId":"{general}"})") << 400 << 3;
        QTest::newRow("empty id list") << QByteArray(R"({"notificationIds":[]})") << 400 << 3;
        QTest::newRow("markAll false") << QByteArray(R"({"markAll":false})") << 400 << 3;
        QTest::newRow("id not a string") << QByteArray(R"({"notificationIds":[5]})") << 400 << 3;
    }
    void markReadForms()
    {
        QFETCH(QByteArray, body);
        QFETCH(int, status);
        QFETCH(int, unreadAfter);
        // Each row starts from nothing unread, then builds the same three entries for ben.
        markRead("ben", R"({"markAll":true})");
        markRead("cem", R"({"markAll":true})");
        const QString question = post("ben", m_generalId, QStringLiteral("q")).json().value(QStringLiteral("id")).toString();
        post("ada", m_generalId, QStringLiteral("<@%1> one").arg(userId("ben")));
        // This second mention also names cem. It gives him the notification the {other}
        // placeholder points at.
        post("ada", m_generalId, QStringLiteral("<@%1> two <@%2>").arg(userId("ben"), userId("cem")));
        // A reply to ben's question gives him his third entry, a reply_received.
        post("ada", m_generalId, QStringLiteral("answer"), question);
        QCOMPARE(unreadOf("ben"), 3);
        const QJsonArray list = notificationsOf("ben");
        // The list is newest first, so index 2 is the oldest entry, the "one" mention.
        body.replace("{id}", list.at(2).toObject().value(QStringLiteral("id")).toString().toUtf8());
        body.replace("{other}", notificationsOf("cem").first().toObject().value(QStringLiteral("id")).toString().toUtf8());
        body.replace("{general}", m_generalId.toUtf8());
        body.replace("{hidden}", m_hiddenId.toUtf8());

        const Answer answer = markRead("ben", body);
        QCOMPARE(answer.status, status);
        if (status == 400)
            QCOMPARE(answer.code(), QStringLiteral("notifications.request_invalid"));
        else
            QCOMPARE(answer.json().value(QStringLiteral("unreadCount")).toInt(), unreadAfter);
        QCOMPARE(unreadOf("ben"), unreadAfter);
        // Tag counts cover unread mentions only (the reply is not one), as a list of positive counts.
        const QJsonArray tags = m_h->request("GET", QStringLiteral("/api/notifications/channel-tag-counts"), QByteArray(), token("ben")).array();
        // Derives the mentions still unread from the total. 3 unread leaves both mentions; 2
        // happens only in the "one id" row, which marked a mention, so 1 remains; 0 leaves none.
        const int mentionsLeft = unreadAfter == 3 ? 2 : (unreadAfter == 2 ? 1 : 0);
        if (mentionsLeft == 0) {
            QCOMPARE(tags.size(), 0);
        } else {
            QCOMPARE(tags.size(), 1);
            // Unlike the live event's object keyed by id, this endpoint returns a list of
            // channelId and count pairs.
            QCOMPARE(tags.first().toObject(), (QJsonObject{{"channelId", m_generalId}, {"count", mentionsLeft}}));
        }
        // A read entry says when it was read.
        for (const QJsonValue &n : notificationsOf("ben"))
            QCOMPARE(n.toObject().value(QStringLiteral("readAt")).isString(), n.toObject().value(QStringLiteral("isRead")).toBool());
    }

    void endpointsNeedASignedInUser_data()
    {
        QTest::addColumn<QByteArray>("verb");
        QTest::addColumn<QString>("path");
        QTest::newRow("list") << QByteArray("GET") << "/api/notifications";
        QTest::newRow("unread") << QByteArray("GET") << "/api/notifications/unread-count";
        QTest::newRow("tags") << QByteArray("GET") << "/api/notifications/channel-tag-counts";
        QTest::newRow("read") << QByteArray("POST") << "/api/notifications/read";
    }
    void endpointsNeedASignedInUser()
    {
        QFETCH(QByteArray, verb);
        QFETCH(QString, path);
        // No token is passed. Even the GET routes receive the markAll body, so the 401 cannot come
        // from a missing body.
        QCOMPARE(m_h->request(verb, path, QByteArray(R"({"markAll":true})")).status, 401);
    }

    void mentionPreferenceRefusals_data()
    {
        QTest::addColumn<QString>("user");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("code");
        // The rows run in order, so cem ends with mentions switched back on after the two
        // successful rows.
        QTest::newRow("member off") << "cem" << QByteArray(R"({"mentionsEnabled":false})") << 200 << "";
        QTest::newRow("member on") << "cem" << QByteArray(R"({"mentionsEnabled":true})") << 200 << "";
        QTest::newRow("not a boolean") << "cem" << QByteArray(R"({"mentionsEnabled":"no"})") << 400 << "messages.request_invalid";
        QTest::newRow("missing") << "cem" << QByteArray("{}") << 400 << "messages.request_invalid";
        // A user who belongs to no membership gets a not-found code, not a forbidden one.
        QTest::newRow("not a member") << "outsider" << QByteArray(R"({"mentionsEnabled":false})") << 404 << "moderation.server_not_found";
    }
    void mentionPreferenceRefusals()
    {
        QFETCH(QString, user);
        QFETCH(QByteArray, body);
        QFETCH(int, status);
        QFETCH(QString, code);
        const Answer answer = m_h->request("PUT", QStringLiteral("/api/servers/%1/membership/mentions").arg(m_serverId), body, token(user));
        QCOMPARE(answer.status, status);
        if (status != 200) {
            QCOMPARE(answer.code(), code);
            return;
        }
        // The expected flag is taken from the body just sent.
        const bool enabled = QJsonDocument::fromJson(body).object().value(QStringLiteral("mentionsEnabled")).toBool();
        // The answer must hold exactly these two fields.
        QCOMPARE(answer.json(), (QJsonObject{{"userId", userId(user)}, {"mentionsEnabled", enabled}}));
        // The owner's member list must show the same flag for the user. The loop checks nothing if
        // the user is absent from the list.
        for (const QJsonValue &m : m_h->request("GET", QStringLiteral("/api/servers/%1/members").arg(m_serverId), QByteArray(), token("ada")).array())
            if (m.toObject().value(QStringLiteral("userId")).toString() == userId(user))
                QCOMPARE(m.toObject().value(QStringLiteral("mentionsEnabled")).toBool(), enabled);
    }

    // The stored position moves only forward, and the snapshot follows it.
    void readPositionOnlyMovesForward()
    {
        // A new channel holds no earlier messages, so the counts below start from exactly the four
        // posts.
        const QString channel = m_h->request("POST", QStringLiteral("/api/servers/%1/channels").arg(m_serverId),
                                             QJsonObject{{"name", "log"}, {"type", "text"}}, token("ada")).json().value(QStringLiteral("id")).toString();
        QStringList ids;
        for (int i = 0; i < 4; ++i)
            ids.append(post("ada", channel, QStringLiteral("m%1").arg(i)).json().value(QStringLiteral("id")).toString());
        const QString path = QStringLiteral("/api/channels/%1/read-state").arg(channel);
        QJsonObject state = m_h->request("GET", path, QByteArray(), token("cem")).json();
        QCOMPARE(state.value(QStringLiteral("unreadCount")).toInt(), 4);
        QCOMPARE(state.value(QStringLiteral("firstUnreadMessageId")).toString(), ids.at(0));

        // Reading up to the third message leaves one unread, so the first unread becomes the
        // fourth.
        state = m_h->request("PUT", path, QJsonObject{{"lastReadMessageId", ids.at(2)}}, token("cem")).json();
        QCOMPARE(state.value(QStringLiteral("unreadCount")).toInt(), 1);
        QCOMPARE(state.value(QStringLiteral("lastReadMessageId")).toString(), ids.at(2));
        QCOMPARE(state.value(QStringLiteral("firstUnreadMessageId")).toString(), ids.at(3));

        // A late report of an older message keeps the newer position.
        state = m_h->request("PUT", path, QJsonObject{{"lastReadMessageId", ids.at(0)}}, token("cem")).json();
        QCOMPARE(state.value(QStringLiteral("lastReadMessageId")).toString(), ids.at(2));
        QCOMPARE(state.value(QStringLiteral("unreadCount")).toInt(), 1);

        // The server's snapshot list carries the same state for that channel.
        bool found = false;
        for (const QJsonValue &s : m_h->request("GET", QStringLiteral("/api/servers/%1/read-states").arg(m_serverId), QByteArray(), token("cem")).array())
            if (s.toObject().value(QStringLiteral("channelId")).toString() == channel) {
                found = true;
                // The whole snapshot entry must equal the object returned by the last PUT.
                QCOMPARE(s.toObject(), state);
            }
        QVERIFY(found);
    }
};

// Runs the slots without a GUI application. The .moc include supplies the Q_OBJECT code for the
// class declared in this file.
QTEST_GUILESS_MAIN(TestNotifications)
#include "tst_notifications.moc"
