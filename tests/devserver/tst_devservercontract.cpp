// Contract tests of the local service over real HTTP and WebSocket connections on an ephemeral port.

#include "ChatHub.h"
#include "Database.h"
#include "DevServerHarness.h"

#include <QHttpMultiPart>

using namespace velmora::devserver;
using namespace velmora::devserver::testing;

// One Harness with a 1024-byte upload limit serves most slots, with an owner, a member and an
// outsider who never joins the server. The token-expiry test starts its own Harness so the shared
// tokens stay valid.
class TestDevServerContract : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<Harness> m_h;
    // Each holds the answer of registerUser; the static helpers below read the access token and
    // user id from such an answer or from any other token-pair answer.
    QJsonObject m_owner; // token pair answers
    QJsonObject m_member;
    QJsonObject m_outsider;
    QString m_serverId;
    QString m_generalId;
    QString m_otherChannelId;
    // Raised once per storage-failure row to give each row a new user name ("fault1", "fault2",
    // ...), because registering a name twice is refused.
    int m_faults = 0;

    static QString token(const QJsonObject &pair) { return pair.value(QStringLiteral("accessToken")).toString(); }
    static QString userId(const QJsonObject &pair) { return pair.value(QStringLiteral("user")).toObject().value(QStringLiteral("id")).toString(); }

private Q_SLOTS:
    // Creates the shared server and finds its text channel. A second channel is made so that
    // delivery to one channel and not the other can be checked, and the member is added to the
    // server.
    void initTestCase()
    {
        DevServerConfig config;
        // The uploads rows are built around this 1024-byte limit.
        config.maxUploadBytes = 1024;
        m_h = std::make_unique<Harness>(config);
        QVERIFY(m_h->started());
        m_owner = m_h->registerUser(QStringLiteral("owner"));
        m_member = m_h->registerUser(QStringLiteral("member"));
        m_outsider = m_h->registerUser(QStringLiteral("outsider"));
        // The outsider is registered but never added to the server; the refusal rows rely on that.
        QVERIFY(!token(m_outsider).isEmpty());
        const Answer created = m_h->request("POST", QStringLiteral("/api/servers"), QJsonObject{{QStringLiteral("name"), QStringLiteral("Contract")}}, token(m_owner));
        QCOMPARE(created.status, 201);
        m_serverId = created.json().value(QStringLiteral("id")).toString();
        // The server's initial text channel becomes the general channel; if several were listed,
        // the last one would win.
        const Answer channels = m_h->request("GET", QStringLiteral("/api/servers/%1/channels").arg(m_serverId), QByteArray(), token(m_owner));
        for (const QJsonValue &c : channels.array())
            if (c.toObject().value(QStringLiteral("type")).toString() == QLatin1String("text"))
                m_generalId = c.toObject().value(QStringLiteral("id")).toString();
        QVERIFY(!m_generalId.isEmpty());
        // Created by the owner through the API; an empty id would mean the creation was refused.
        m_otherChannelId = m_h->request("POST", QStringLiteral("/api/servers/%1/channels").arg(m_serverId),
                                        QJsonObject{{QStringLiteral("name"), QStringLiteral("other")}, {QStringLiteral("type"), QStringLiteral("text")}},
                                        token(m_owner)).json().value(QStringLiteral("id")).toString();
        QVERIFY(!m_otherChannelId.isEmpty());
        // Joining by invite belongs to another part of the service; the member is added directly.
        m_h->server().services().db->execute(QStringLiteral("INSERT INTO members (server_id, user_id, joined_at) VALUES (?, ?, ?)"),
                                             {m_serverId, userId(m_member), QStringLiteral("2025-01-01T00:00:00.000Z")});
    }

    void registration_data()
    {
        QTest::addColumn<QString>("username");
        // The documents column: 0 sends none, 1 sends the current set with the first version
        // replaced by an old one, and 2 sends the current set unchanged.
        QTest::addColumn<int>("documents"); // 0: none, 1: one stale version, 2: all current
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("code");
        QTest::newRow("no documents") << "nodocs" << 0 << 400 << "auth.legal_documents_required";
        QTest::newRow("stale version") << "stale" << 1 << 400 << "auth.legal_documents_required";
        QTest::newRow("all current") << "accepted" << 2 << 200 << "";
        QTest::newRow("bad user name") << "Bad..name" << 2 << 400 << "auth.username_invalid";
        // "owner" was registered in initTestCase, so this name is already taken.
        QTest::newRow("taken user name") << "owner" << 2 << 409 << "auth.username_taken";
    }
    void registration()
    {
        QFETCH(QString, username);
        QFETCH(int, documents);
        QFETCH(int, status);
        QFETCH(QString, code);
        // At least one current document is needed so the stale row has a version to replace.
        QJsonArray accepted = Harness::currentLegalDocuments(*m_h);
        QVERIFY(accepted.size() >= 1);
        if (documents == 0)
            accepted = {};
        if (documents == 1) {
            // QJsonArray::at returns a copy, so the object is edited and written back with
            // replace.
            QJsonObject first = accepted.at(0).toObject();
            first.insert(QStringLiteral("version"), QStringLiteral("1999-01-01"));
            accepted.replace(0, first);
        }
        const Answer answer = m_h->request("POST", QStringLiteral("/api/auth/register"),
                                           QJsonObject{{QStringLiteral("username"), username},
                                                       {QStringLiteral("email"), username.toLower() + QStringLiteral("@mail.example")},
                                                       {QStringLiteral("password"), QStringLiteral("password123")},
                                                       {QStringLiteral("acceptedLegalDocuments"), accepted}});
        QCOMPARE(answer.status, status);
        // A success returns the user and a non-empty refresh token; a refusal carries its code and
        // a metadata object.
        if (status == 200) {
            QCOMPARE(answer.json().value(QStringLiteral("user")).toObject().value(QStringLiteral("username")).toString(), username);
            QVERIFY(!answer.json().value(QStringLiteral("refreshToken")).toString().isEmpty());
        } else {
            QCOMPARE(answer.code(), code);
            QVERIFY(answer.json().value(QStringLiteral("metadata")).isObject());
        }
    }

    void login_data()
    {
        QTest::addColumn<QString>("identifier");
        QTest::addColumn<QString>("password");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("code");
        QTest::newRow("user name") << "member" << "password123" << 200 << "";
        // This row expects an e-mail identifier to match the member's account whatever its letter
        // case.
        QTest::newRow("e-mail, other case") << "Member@Example.org" << "password123" << 200 << "";
        // A wrong password and an unknown user give the same code.
        QTest::newRow("wrong password") << "member" << "password124" << 400 << "auth.invalid_credentials";
        QTest::newRow("unknown user") << "nobody" << "password123" << 400 << "auth.invalid_credentials";
        // An identifier of only spaces counts as missing and gets its own code, not
        // invalid_credentials.
        QTest::newRow("blank identifier") << "  " << "password123" << 400 << "auth.credential_required";
    }
    void login()
    {
        QFETCH(QString, identifier);
        QFETCH(QString, password);
        QFETCH(int, status);
        QFETCH(QString, code);
        const Answer answer = m_h->request("POST", QStringLiteral("/api/auth/login"),
                                           QJsonObject{{QStringLiteral("identifier"), identifier}, {QStringLiteral("password"), password}});
        QCOMPARE(answer.status, status);
        if (status == 200)
            QCOMPARE(userId(answer.json()), userId(m_member));
        else
            QCOMPARE(answer.code(), code);
    }

    // The ban flag is set directly in the database. A token issued before the ban is then refused
    // with 403, not 401, and signing in again is refused with its own code.
    void platformBanAnswers403()
    {
        const QJsonObject banned = m_h->registerUser(QStringLiteral("banned"));
        m_h->server().services().db->execute(QStringLiteral("UPDATE users SET platform_banned = 1 WHERE id = ?"), {userId(banned)});
        const Answer api = m_h->request("GET", QStringLiteral("/api/users/me"), QByteArray(), token(banned));
        QCOMPARE(api.status, 403);
        QVERIFY(api.json().value(QStringLiteral("message")).toString().contains(QLatin1String("platform-wide")));
        const Answer signIn = m_h->request("POST", QStringLiteral("/api/auth/login"),
                                           QJsonObject{{QStringLiteral("identifier"), QStringLiteral("banned")}, {QStringLiteral("password"), QStringLiteral("password123")}});
        QCOMPARE(signIn.status, 403);
        QCOMPARE(signIn.code(), QStringLiteral("auth.platform_banned"));
    }

    // Uses a separate Harness whose access tokens live one second, so the shared Harness is
    // unaffected; it is destroyed when the slot returns.
    void expiredTokenThenRotatingRefresh()
    {
        DevServerConfig config;
        config.accessTokenTtlSeconds = 1;
        Harness h(config);
        QVERIFY(h.started());
        const QJsonObject pair = h.registerUser(QStringLiteral("shortlived"));
        QCOMPARE(h.request("GET", QStringLiteral("/api/users/me"), QByteArray(), token(pair)).status, 200);
        // exp has one-second resolution: the token is refused within about two seconds.
        QTRY_COMPARE_WITH_TIMEOUT(h.request("GET", QStringLiteral("/api/users/me"), QByteArray(), token(pair)).status, 401, 4000);
        QCOMPARE(h.request("GET", QStringLiteral("/api/users/me"), QByteArray(), token(pair)).code(), QStringLiteral("auth.authentication_required"));

        // The refresh token from registration is still valid after the access token has expired.
        const QString oldRefresh = pair.value(QStringLiteral("refreshToken")).toString();
        const Answer refreshed = h.request("POST", QStringLiteral("/api/auth/refresh"), QJsonObject{{QStringLiteral("token"), oldRefresh}});
        QCOMPARE(refreshed.status, 200);
        const QString newRefresh = refreshed.json().value(QStringLiteral("refreshToken")).toString();
        // Each refresh returns a new refresh token, different from the one it replaces.
        QVERIFY(!newRefresh.isEmpty() && newRefresh != oldRefresh);
        QCOMPARE(h.request("GET", QStringLiteral("/api/users/me"), QByteArray(), token(refreshed.json())).status, 200);

        // The old refresh token was consumed by the rotation above, so presenting it again is
        // refused.
        const Answer reused = h.request("POST", QStringLiteral("/api/auth/refresh"), QJsonObject{{QStringLiteral("token"), oldRefresh}});
        QCOMPARE(reused.status, 401);
        QCOMPARE(reused.code(), QStringLiteral("auth.refresh_token_invalid"));
        // A refresh token that was never issued gets the same code as a reused one.
        const Answer unknown = h.request("POST", QStringLiteral("/api/auth/refresh"), QJsonObject{{QStringLiteral("token"), QStringLiteral("made-up")}});
        QCOMPARE(unknown.code(), QStringLiteral("auth.refresh_token_invalid"));
    }

    void tamperedTokenIsRefused()
    {
        QString forged = token(m_member);
        // The third character from the end is switched between 'A' and 'B', so the token always
        // changes; it must be at least three characters long.
        forged[forged.size() - 3] = forged[forged.size() - 3] == QLatin1Char('A') ? QLatin1Char('B') : QLatin1Char('A');
        QCOMPARE(m_h->request("GET", QStringLiteral("/api/users/me"), QByteArray(), forged).status, 401);
    }

    // The code is issued to the member's session and exchanged without a token. The first exchange
    // yields the member's session and the second is refused.
    void handoffCodeWorksOnce()
    {
        const QString code = m_h->request("POST", QStringLiteral("/api/auth/handoff"), QByteArray(""), token(m_member)).json().value(QStringLiteral("code")).toString();
        QVERIFY(!code.isEmpty());
        const Answer first = m_h->request("POST", QStringLiteral("/api/auth/handoff/exchange"), QJsonObject{{QStringLiteral("code"), code}});
        QCOMPARE(first.status, 200);
        QCOMPARE(userId(first.json()), userId(m_member));
        QCOMPARE(m_h->request("POST", QStringLiteral("/api/auth/handoff/exchange"), QJsonObject{{QStringLiteral("code"), code}}).code(),
                 QStringLiteral("auth.handoff_code_invalid"));
    }

    // "{s}" and "{c}" in the paths stand for the shared server and its general channel and are
    // filled in by the test body.
    void permissionRefusals_data()
    {
        QTest::addColumn<QString>("who");
        QTest::addColumn<QByteArray>("verb");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("code");
        // The outsider is answered with server_not_found, as if the server did not exist, for
        // reading channels, messages and the directory alike.
        QTest::newRow("outsider reads channels") << "outsider" << QByteArray("GET") << "/api/servers/{s}/channels" << QByteArray() << 404 << "moderation.server_not_found";
        QTest::newRow("outsider reads messages") << "outsider" << QByteArray("GET") << "/api/channels/{c}/messages" << QByteArray() << 404 << "moderation.server_not_found";
        QTest::newRow("outsider joins directory") << "outsider" << QByteArray("GET") << "/api/servers/{s}/members/directory" << QByteArray() << 404 << "moderation.server_not_found";
        QTest::newRow("member creates channel") << "member" << QByteArray("POST") << "/api/servers/{s}/channels" << QByteArray(R"({"name":"x","type":"text"})") << 403 << "messages.operation_forbidden";
        QTest::newRow("member creates category") << "member" << QByteArray("POST") << "/api/servers/{s}/channels/categories" << QByteArray(R"({"name":"x"})") << 403 << "messages.operation_forbidden";
        QTest::newRow("member reorders") << "member" << QByteArray("PUT") << "/api/servers/{s}/channels/layout" << QByteArray(R"({"categories":[],"channels":[]})") << 403 << "messages.operation_forbidden";
        QTest::newRow("member renames server") << "member" << QByteArray("PATCH") << "/api/servers/{s}" << QByteArray(R"({"name":"mine"})") << 403 << "messages.operation_forbidden";
        QTest::newRow("member deletes server") << "member" << QByteArray("DELETE") << "/api/servers/{s}" << QByteArray() << 403 << "messages.operation_forbidden";
        // The owner cannot leave his own server; this is a conflict, not a permission refusal.
        QTest::newRow("owner leaves") << "owner" << QByteArray("DELETE") << "/api/servers/{s}/membership" << QByteArray() << 409 << "moderation.owner_cannot_leave";
        QTest::newRow("bad directory cursor") << "member" << QByteArray("GET") << "/api/servers/{s}/members/directory?cursor=%%%" << QByteArray() << 400 << "moderation.member_list_cursor_invalid";
        QTest::newRow("blank server name") << "owner" << QByteArray("PATCH") << "/api/servers/{s}" << QByteArray(R"({"name":"  "})") << 400 << "moderation.server_name_required";
        // An empty who maps to an empty bearer, so the request goes out with no token.
        QTest::newRow("no token") << "" << QByteArray("GET") << "/api/servers" << QByteArray() << 401 << "auth.authentication_required";
    }
    void permissionRefusals()
    {
        QFETCH(QString, who);
        QFETCH(QByteArray, verb);
        QFETCH(QString, path);
        QFETCH(QByteArray, body);
        QFETCH(int, status);
        QFETCH(QString, code);
        // Any who other than the three known names gives an empty bearer.
        const QString bearer = who == QLatin1String("owner") ? token(m_owner) : who == QLatin1String("member") ? token(m_member)
                                                               : who == QLatin1String("outsider") ? token(m_outsider) : QString();
        // The fetched path is a local copy, so the placeholders can be replaced in place.
        path.replace(QLatin1String("{s}"), m_serverId).replace(QLatin1String("{c}"), m_generalId);
        const Answer answer = m_h->request(verb, path, body.isEmpty() ? QByteArray() : body, bearer);
        QCOMPARE(answer.status, status);
        QCOMPARE(answer.code(), code);
    }

    // Each body is either broken JSON or not a JSON object, and each must be answered with
    // request_invalid.
    void badJsonBodyIsRefusedCleanly_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("truncated object") << "/api/auth/login" << QByteArray("{\"identifier\":");
        QTest::newRow("array") << "/api/auth/login" << QByteArray("[1,2]");
        QTest::newRow("not json") << "/api/servers" << QByteArray("name=x");
    }
    void badJsonBodyIsRefusedCleanly()
    {
        QFETCH(QString, path);
        QFETCH(QByteArray, body);
        const Answer answer = m_h->request("POST", path, body, token(m_member));
        QCOMPARE(answer.status, 400);
        QCOMPARE(answer.code(), QStringLiteral("messages.request_invalid"));
        // After the bad body the service must still answer an unauthenticated request to the
        // catalog.
        QCOMPARE(m_h->request("GET", QStringLiteral("/api/legal/catalog")).status, 200);
    }

    // Both connections belong to the member but join different channels, so delivery depends on
    // the channel joined, not on the user.
    void newMessageReachesJoinedConnectionOnly()
    {
        HubPeer reader, elsewhere;
        QVERIFY(reader.connectTo(*m_h, token(m_member)));
        QVERIFY(elsewhere.connectTo(*m_h, token(m_member)));
        QVERIFY(!reader.call(QStringLiteral("JoinChannel"), {m_generalId}).contains(QStringLiteral("error")));
        QVERIFY(!elsewhere.call(QStringLiteral("JoinChannel"), {m_otherChannelId}).contains(QStringLiteral("error")));

        // The body carries a mention, an explicit null reply and an empty attachment list, all of
        // which must be accepted.
        const Answer sent = m_h->request("POST", QStringLiteral("/api/channels/%1/messages").arg(m_generalId),
                                         QJsonObject{{QStringLiteral("content"), QStringLiteral("hello <@%1>").arg(userId(m_member))},
                                                     {QStringLiteral("replyToMessageId"), QJsonValue::Null},
                                                     {QStringLiteral("attachments"), QJsonArray()}},
                                         token(m_owner));
        QCOMPARE(sent.status, 201);
        const QString id = sent.json().value(QStringLiteral("id")).toString();
        const QJsonObject event = reader.waitForEvent(QStringLiteral("NewMessage"), [&](const QJsonObject &m) {
            return m.value(QStringLiteral("id")).toString() == id;
        });
        QCOMPARE(event.value(QStringLiteral("channelId")).toString(), m_generalId);
        QCOMPARE(event.value(QStringLiteral("authorId")).toString(), userId(m_owner));

        // Events reach one connection in order: once the other channel's message has arrived, the
        // first one would have arrived before it.
        const QString marker = m_h->request("POST", QStringLiteral("/api/channels/%1/messages").arg(m_otherChannelId),
                                            QJsonObject{{QStringLiteral("content"), QStringLiteral("marker")}}, token(m_owner))
                                   .json().value(QStringLiteral("id")).toString();
        // Events reach one connection in order, so once the marker has arrived on the other
        // connection, the general message would already be there if it had been sent to it.
        QVERIFY(!elsewhere.waitForEvent(QStringLiteral("NewMessage"), [&](const QJsonObject &m) { return m.value(QStringLiteral("id")).toString() == marker; }).isEmpty());
        QVERIFY(!elsewhere.hasEvent(QStringLiteral("NewMessage"), QStringLiteral("id"), id));

        // Edits and deletions follow the same audience.
        QCOMPARE(m_h->request("PATCH", QStringLiteral("/api/channels/%1/messages/%2").arg(m_generalId, id),
                              QJsonObject{{QStringLiteral("content"), QStringLiteral("edited")}}, token(m_owner)).status, 200);
        QCOMPARE(reader.waitForEvent(QStringLiteral("MessageUpdated"), [&](const QJsonObject &m) { return m.value(QStringLiteral("id")).toString() == id; })
                     .value(QStringLiteral("content")).toString(), QStringLiteral("edited"));
        // The member cannot delete the owner's message, while the owner, who wrote it, can.
        QCOMPARE(m_h->request("DELETE", QStringLiteral("/api/channels/%1/messages/%2").arg(m_generalId, id), QByteArray(), token(m_member)).status, 403);
        QCOMPARE(m_h->request("DELETE", QStringLiteral("/api/channels/%1/messages/%2").arg(m_generalId, id), QByteArray(), token(m_owner)).status, 204);
        // The deletion event names the message as "messageId", not "id".
        QVERIFY(!reader.waitForEvent(QStringLiteral("MessageDeleted"), [&](const QJsonObject &m) { return m.value(QStringLiteral("messageId")).toString() == id; }).isEmpty());
    }

    void structureEventsReachServerGroup()
    {
        HubPeer peer;
        QVERIFY(peer.connectTo(*m_h, token(m_member)));
        QVERIFY(!peer.call(QStringLiteral("JoinServer"), {m_serverId}).contains(QStringLiteral("error")));
        QVERIFY(peer.call(QStringLiteral("JoinServer"), {QStringLiteral("00000000-0000-0000-0000-000000000000")}).contains(QStringLiteral("error")));
        // Creating a category notifies the server group with ChannelLayoutChanged, and renaming
        // the server notifies it with ServerUpdated.
        QCOMPARE(m_h->request("POST", QStringLiteral("/api/servers/%1/channels/categories").arg(m_serverId),
                              QJsonObject{{QStringLiteral("name"), QStringLiteral("Later")}}, token(m_owner)).status, 201);
        QVERIFY(!peer.waitForEvent(QStringLiteral("ChannelLayoutChanged"), [&](const QJsonObject &e) { return e.value(QStringLiteral("serverId")).toString() == m_serverId; }).isEmpty());
        QCOMPARE(m_h->request("PATCH", QStringLiteral("/api/servers/%1").arg(m_serverId), QJsonObject{{QStringLiteral("name"), QStringLiteral("Renamed")}}, token(m_owner)).status, 200);
        QVERIFY(!peer.waitForEvent(QStringLiteral("ServerUpdated"), [&](const QJsonObject &e) { return e.value(QStringLiteral("serverId")).toString() == m_serverId; }).isEmpty());
    }

    void historyPagesAndContext()
    {
        // The channel is created without a type field.
        const QString channel = m_h->request("POST", QStringLiteral("/api/servers/%1/channels").arg(m_serverId),
                                             QJsonObject{{QStringLiteral("name"), QStringLiteral("history")}}, token(m_owner))
                                    .json().value(QStringLiteral("id")).toString();
        QStringList ids;
        // Seven messages with contents "0" to "6"; ids[0] is the oldest.
        for (int i = 0; i < 7; ++i)
            ids.append(m_h->request("POST", QStringLiteral("/api/channels/%1/messages").arg(channel),
                                    QJsonObject{{QStringLiteral("content"), QString::number(i)}}, token(m_owner))
                           .json().value(QStringLiteral("id")).toString());
        // The newest three are ids[4] to ids[6]. oldestId is ids[4] and the last entry is ids[6],
        // so a page lists the oldest message first, and hasMore is true because four older
        // messages remain.
        const QJsonObject newest = m_h->request("GET", QStringLiteral("/api/channels/%1/messages?limit=3").arg(channel), QByteArray(), token(m_member)).json();
        QCOMPARE(newest.value(QStringLiteral("hasMore")).toBool(), true);
        QCOMPARE(newest.value(QStringLiteral("oldestId")).toString(), ids[4]);
        QCOMPARE(newest.value(QStringLiteral("messages")).toArray().last().toObject().value(QStringLiteral("id")).toString(), ids[6]);
        // Only ids[0] to ids[3] lie before ids[4], so a limit of 5 returns 4 messages and hasMore
        // is false.
        const QJsonObject older = m_h->request("GET", QStringLiteral("/api/channels/%1/messages?limit=5&before=%2").arg(channel, ids[4]), QByteArray(), token(m_member)).json();
        QCOMPARE(older.value(QStringLiteral("messages")).toArray().size(), 4);
        QCOMPARE(older.value(QStringLiteral("hasMore")).toBool(), false);
        // Two before and one after ids[3] give ids[1] to ids[4]; hasOlder is true because ids[0]
        // lies beyond the window.
        const QJsonObject context = m_h->request("GET", QStringLiteral("/api/channels/%1/messages/%2/context?before=2&after=1").arg(channel, ids[3]), QByteArray(), token(m_member)).json();
        QStringList got;
        for (const QJsonValue &m : context.value(QStringLiteral("messages")).toArray())
            got.append(m.toObject().value(QStringLiteral("id")).toString());
        QCOMPARE(got, (QStringList{ids[1], ids[2], ids[3], ids[4]}));
        QCOMPARE(context.value(QStringLiteral("hasOlder")).toBool(), true);
        QCOMPARE(context.value(QStringLiteral("messageId")).toString(), ids[3]);
        QCOMPARE(m_h->request("GET", QStringLiteral("/api/channels/%1/messages/%2/context").arg(channel, QStringLiteral("missing")), QByteArray(), token(m_member)).code(),
                 QStringLiteral("messages.message_not_found"));
        // The member has only read pages, which marks nothing read, so all seven messages are
        // unread and the first unread is ids[0].
        const QJsonObject readState = m_h->request("GET", QStringLiteral("/api/channels/%1/read-state").arg(channel), QByteArray(), token(m_member)).json();
        QCOMPARE(readState.value(QStringLiteral("unreadCount")).toInt(), 7);
        QCOMPARE(readState.value(QStringLiteral("firstUnreadMessageId")).toString(), ids[0]);
    }

    void uploads_data()
    {
        QTest::addColumn<int>("declared");
        QTest::addColumn<int>("actual");
        QTest::addColumn<int>("sessionStatus");
        QTest::addColumn<int>("uploadStatus");
        QTest::newRow("at the limit") << 1024 << 1024 << 200 << 204;
        // The session already refuses a declared size of 1025, so the actual size is never used.
        QTest::newRow("declared over the limit") << 1025 << 0 << 413 << 0;
        // The declared size passes, but sending 1025 bytes is refused by the upload endpoint
        // itself.
        QTest::newRow("sent more than the limit") << 100 << 1025 << 200 << 413;
    }
    void uploads()
    {
        QFETCH(int, declared);
        QFETCH(int, actual);
        QFETCH(int, sessionStatus);
        QFETCH(int, uploadStatus);
        const Answer session = m_h->request("POST", QStringLiteral("/api/channels/%1/messages/attachments/upload-session").arg(m_generalId),
                                            QJsonObject{{QStringLiteral("fileName"), QStringLiteral("notes.txt")},
                                                        {QStringLiteral("contentType"), QStringLiteral("text/plain")},
                                                        {QStringLiteral("size"), declared}},
                                            token(m_member));
        QCOMPARE(session.status, sessionStatus);
        if (sessionStatus != 200) {
            QCOMPARE(session.code(), QStringLiteral("messages.attachment_limit_exceeded"));
            return;
        }
        // Every field the session returned is posted as a form part ahead of the file part; key
        // and policy must be among them.
        const QJsonObject fields = session.json().value(QStringLiteral("fields")).toObject();
        QVERIFY(fields.contains(QStringLiteral("key")) && fields.contains(QStringLiteral("policy")));
        const QByteArray content(actual, 'x');
        // The multipart is created on the heap and handed to the reply as parent below, so it is
        // freed with the reply, and the reply is freed with the local manager.
        auto *multipart = new QHttpMultiPart(QHttpMultiPart::FormDataType);
        for (auto it = fields.begin(); it != fields.end(); ++it) {
            QHttpPart part;
            part.setHeader(QNetworkRequest::ContentDispositionHeader, QStringLiteral("form-data; name=\"%1\"").arg(it.key()));
            part.setBody(it.value().toString().toUtf8());
            multipart->append(part);
        }
        QHttpPart file;
        file.setHeader(QNetworkRequest::ContentDispositionHeader, QStringLiteral("form-data; name=\"file\"; filename=\"notes.txt\""));
        file.setBody(content);
        multipart->append(file);
        QNetworkAccessManager network;
        QNetworkReply *reply = network.post(QNetworkRequest(QUrl(session.json().value(QStringLiteral("uploadUrl")).toString())), multipart);
        multipart->setParent(reply);
        QSignalSpy finished(reply, &QNetworkReply::finished);
        // Waits up to ten seconds for the upload to finish.
        QVERIFY(finished.wait(10000));
        QCOMPARE(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), uploadStatus);
        if (uploadStatus != 204)
            return;
        // The uploaded object is attached to a message with empty content by its objectKey.
        const QString key = session.json().value(QStringLiteral("objectKey")).toString();
        const Answer sent = m_h->request("POST", QStringLiteral("/api/channels/%1/messages").arg(m_generalId),
                                         QJsonObject{{QStringLiteral("content"), QString()},
                                                     {QStringLiteral("attachments"), QJsonArray{QJsonObject{{QStringLiteral("objectKey"), key}, {QStringLiteral("fileName"), QStringLiteral("notes.txt")}}}}},
                                         token(m_member));
        QCOMPARE(sent.status, 201);
        const QJsonObject attachment = sent.json().value(QStringLiteral("attachments")).toArray().at(0).toObject();
        // The stored size is the number of bytes actually sent, here 1024.
        QCOMPARE(attachment.value(QStringLiteral("sizeBytes")).toInt(), actual);
        // The same upload cannot be attached twice.
        QCOMPARE(m_h->request("POST", QStringLiteral("/api/channels/%1/messages").arg(m_generalId),
                              QJsonObject{{QStringLiteral("attachments"), QJsonArray{QJsonObject{{QStringLiteral("objectKey"), key}}}}}, token(m_member)).code(),
                 QStringLiteral("messages.attachment_upload_invalid"));
        // The owner asks for an access URL to the member's attachment.
        const QString url = m_h->request("GET", QStringLiteral("/api/channels/%1/messages/%2/attachments/%3/access-url")
                                                    .arg(m_generalId, sent.json().value(QStringLiteral("id")).toString(), attachment.value(QStringLiteral("id")).toString()),
                                         QByteArray(), token(m_owner)).json().value(QStringLiteral("url")).toString();
        // The URL is absolute on the service origin; stripping the origin leaves the path and
        // query for the request helper.
        QVERIFY(url.startsWith(m_h->origin()));
        const Answer download = m_h->request("GET", url.mid(m_h->origin().size()));
        QCOMPARE(download.status, 200);
        QCOMPARE(download.body, content);
        // Changing the signature parameter by putting "x" in front of its value makes the same
        // download answer 403.
        QCOMPARE(m_h->request("GET", url.mid(m_h->origin().size()).replace(QLatin1String("signature="), QLatin1String("signature=x"))).status, 403);
    }

    // Each frame ends with the 0x1e record separator of the SignalR JSON hub protocol. Rows marked
    // closes expect a close message (type 7) and a dropped connection; the others expect an error
    // completion (type 3) on a connection that stays open.
    void hubProtocolErrors_data()
    {
        QTest::addColumn<QByteArray>("frame");
        QTest::addColumn<bool>("closes");
        QTest::addColumn<QString>("error");
        QTest::newRow("malformed json") << QByteArray("{\"type\":1,\"target\"\x1e") << true << "InvalidDataException";
        QTest::newRow("not an object") << QByteArray("[1]\x1e") << true << "InvalidDataException";
        // An argument of 40 KiB puts the frame over the hub's maximum message size.
        QTest::newRow("over the size limit") << QByteArray("{\"type\":1,\"target\":\"Ping\",\"arguments\":[\"" + QByteArray(40 * 1024, 'a') + "\"]}\x1e") << true << "maximum size";
        QTest::newRow("unknown invocation") << QByteArray("{\"type\":1,\"invocationId\":\"9\",\"target\":\"Nope\",\"arguments\":[]}\x1e") << false << "Unknown hub method 'Nope'";
        QTest::newRow("wrong argument count") << QByteArray("{\"type\":1,\"invocationId\":\"9\",\"target\":\"JoinChannel\",\"arguments\":[]}\x1e") << false << "expects 1";
    }
    void hubProtocolErrors()
    {
        QFETCH(QByteArray, frame);
        QFETCH(bool, closes);
        QFETCH(QString, error);
        HubPeer peer;
        QVERIFY(peer.connectTo(*m_h, token(m_member)));
        peer.sendRaw(frame);
        // The reply type follows the closes column: 7 for close, 3 for completion.
        const int type = closes ? 7 : 3;
        QVERIFY(peer.waitFor([&](const QJsonObject &r) {
            return r.value(QStringLiteral("type")).toInt() == type && r.value(QStringLiteral("error")).toString().contains(error);
        }));
        if (closes) {
            QTRY_VERIFY(peer.socket().state() != QAbstractSocket::ConnectedState);
        } else {
            // After an error completion the same connection still answers a Ping.
            QVERIFY(!peer.call(QStringLiteral("Ping")).contains(QStringLiteral("error")));
        }
        // The service keeps serving everybody else.
        HubPeer other;
        QVERIFY(other.connectTo(*m_h, token(m_owner)));
        QCOMPARE(m_h->request("GET", QStringLiteral("/api/legal/catalog")).status, 200);
    }

    // A storage failure while the hub serves a client fails that one step and nothing else: an
    // invocation is answered with an error, a connection that opens or ends is still handled, and
    // the service goes on once the storage is back. (The table is renamed away for the failure.)
    void hubSurvivesStorageFailures_data()
    {
        // The step is a hub method, "open" for the handshake, or "close" for the end of a
        // connection.
        QTest::addColumn<QString>("step"); // a hub method, "open" or "close"
        QTest::addColumn<QString>("table");
        QTest::newRow("JoinServer without members") << "JoinServer" << "members";
        QTest::newRow("JoinChannel without channels") << "JoinChannel" << "channels";
        QTest::newRow("StartTyping without users") << "StartTyping" << "users";
        QTest::newRow("handshake without users") << "open" << "users";
        QTest::newRow("last connection ends without members") << "close" << "members";
        QTest::newRow("last connection ends without voice seats") << "close" << "voice_participants";
    }
    void hubSurvivesStorageFailures()
    {
        QFETCH(QString, step);
        QFETCH(QString, table);
        Database &db = *m_h->server().services().db;
        // Each row gets a new user, added as a member, so his connection is the only one the row
        // breaks.
        const QJsonObject user = m_h->registerUser(QStringLiteral("fault%1").arg(++m_faults));
        db.execute(QStringLiteral("INSERT INTO members (server_id, user_id, joined_at) VALUES (?, ?, ?)"),
                   {m_serverId, userId(user), QStringLiteral("2025-01-01T00:00:00.000Z")});
        // Renaming the table makes every query on it fail until restoreTable renames it back; the
        // table name is spliced into the SQL text.
        auto breakTable = [&] { db.execute(QStringLiteral("ALTER TABLE %1 RENAME TO %1_unreadable").arg(table)); };
        auto restoreTable = [&] { db.execute(QStringLiteral("ALTER TABLE %1_unreadable RENAME TO %1").arg(table)); };
        // JoinServer takes the server id; the other methods take the general channel id.
        const QString argument = step == QLatin1String("JoinServer") ? m_serverId : m_generalId;

        // Held in a unique_ptr so the close step can end the connection by destroying the peer.
        auto peer = std::make_unique<HubPeer>();
        if (step == QLatin1String("open")) {
            // breakTable is passed to connectTo, to run while the connection opens. The table is
            // restored right after connectTo returns and before its result is checked, so a
            // failing check cannot leave the table renamed for later rows.
            const bool opened = peer->connectTo(*m_h, token(user), breakTable);
            restoreTable();
            QVERIFY(opened);
            QVERIFY(!peer->call(QStringLiteral("Ping")).contains(QStringLiteral("error")));
        } else if (step == QLatin1String("close")) {
            QVERIFY(peer->connectTo(*m_h, token(user)));
            // The connection count is taken with the table still intact; after the peer is
            // destroyed, it must drop by one within ten seconds even though the lookups during the
            // close fail.
            const int before = m_h->server().services().hub->connectionCount();
            breakTable();
            peer.reset();
            QTRY_COMPARE_WITH_TIMEOUT(m_h->server().services().hub->connectionCount(), before - 1, 10000);
            restoreTable();
        } else {
            QVERIFY(peer->connectTo(*m_h, token(user)));
            breakTable();
            const QJsonObject failed = peer->call(step, {argument});
            // The table is restored before any check, for the same reason as in the open step.
            restoreTable();
            // The error text must name the failing step; the whole completion is printed if it
            // does not.
            QVERIFY2(failed.value(QStringLiteral("error")).toString().contains(step), qPrintable(QJsonDocument(failed).toJson()));
            // The same connection goes on, and the step works once the storage is back.
            QVERIFY(!peer->call(QStringLiteral("Ping")).contains(QStringLiteral("error")));
            QVERIFY(!peer->call(step, {argument}).contains(QStringLiteral("error")));
        }
        // Other users' HTTP requests and hub calls must still work after the failure.
        QCOMPARE(m_h->request("GET", QStringLiteral("/api/users/me"), QByteArray(), token(m_member)).status, 200);
        HubPeer other;
        QVERIFY(other.connectTo(*m_h, token(m_owner)));
        QVERIFY(!other.call(QStringLiteral("JoinServer"), {m_serverId}).contains(QStringLiteral("error")));
    }

    // Negotiating with no token is refused with 401, and a WebSocket opened with an unknown
    // connection id is closed with the policy-violation code.
    void hubRefusesMissingOrBadToken()
    {
        QCOMPARE(m_h->request("POST", QStringLiteral("/hubs/chat/negotiate?negotiateVersion=1"), QByteArray("")).status, 401);
        QWebSocket socket;
        QSignalSpy disconnected(&socket, &QWebSocket::disconnected);
        // The origin is an HTTP URL, so its scheme is switched to ws for the socket.
        QUrl url(m_h->origin() + QStringLiteral("/hubs/chat?id=unknown"));
        url.setScheme(QStringLiteral("ws"));
        socket.open(url);
        QVERIFY(disconnected.wait(5000));
        QCOMPARE(socket.closeCode(), QWebSocketProtocol::CloseCodePolicyViolated);
    }
};

QTEST_GUILESS_MAIN(TestDevServerContract)
#include "tst_devservercontract.moc"
