// Voice join and leave on the local service: the grant and its token as the media relay checks
// them, refusals, and the VoiceStateChanged events other members receive.

#include "DevServerHarness.h"

#include "ChatHub.h"
#include "Database.h"
#include "media/AccessToken.h"

#include <QDateTime>
#include <QUuid>
#include <QTest>

using namespace velmora::devserver;
using namespace velmora::devserver::testing;

// Runs the voice join and leave checks against one harness and one server, set up once in
// initTestCase with users whose rights differ only by their channel overrides or timeout.
class TestVoiceEndpoints : public QObject
{
    Q_OBJECT

    std::unique_ptr<Harness> m_h;
    // Keyed by user name. Each value is the registration answer, which holds "accessToken" and
    // "user"."id".
    QHash<QString, QJsonObject> m_users; // name -> token pair
    // Filled once in initTestCase and read by every test.
    QString m_serverId;
    QString m_textId;
    QString m_voiceId;
    QString m_secondVoiceId;

    // Returns an empty string for a name that was never registered, because QHash::value then
    // gives an empty object.
    QString token(const QString &name) const { return m_users.value(name).value(QStringLiteral("accessToken")).toString(); }
    QString userId(const QString &name) const
    {
        return m_users.value(name).value(QStringLiteral("user")).toObject().value(QStringLiteral("id")).toString();
    }
    Answer join(const QString &channelId, const QString &name)
    {
        return m_h->request("POST", QStringLiteral("/api/channels/%1/voice/join").arg(channelId), QByteArray(""), token(name));
    }
    Answer leave(const QString &channelId, const QString &name)
    {
        return m_h->request("POST", QStringLiteral("/api/channels/%1/voice/leave").arg(channelId), QByteArray(""), token(name));
    }
    // Adds the member row straight into the database, without an invite, with a fixed joined_at.
    void addMember(const QString &name)
    {
        m_h->server().services().db->execute(QStringLiteral("INSERT INTO members (server_id, user_id, joined_at) VALUES (?, ?, ?)"),
                                             {m_serverId, userId(name), QStringLiteral("2025-01-01T00:00:00.000Z")});
    }
    // Adds a deny override for this one member on the first voice channel only. The second voice
    // channel and the text channel stay open to them.
    void denyInVoiceChannel(const QString &name, const QString &permission)
    {
        m_h->server().services().db->execute(
            QStringLiteral("INSERT INTO permission_overrides (id, server_id, channel_id, target_type, target_user_id, deny_permissions) "
                           "VALUES (?, ?, ?, 'Member', ?, ?)"),
            {QUuid::createUuid().toString(QUuid::WithoutBraces), m_serverId, m_voiceId, userId(name), permission});
    }
    // Asks as the owner for the whole server's voice state and keeps the participant user ids of
    // the one channel, in the answer's order. The list is empty if no entry matches.
    QStringList voiceStateOf(const QString &channelId)
    {
        QStringList ids;
        for (const QJsonValue &entry : m_h->request("GET", QStringLiteral("/api/servers/%1/voice-state").arg(m_serverId), QByteArray(), token("owner")).array())
            if (entry.toObject().value(QStringLiteral("channelId")).toString() == channelId)
                for (const QJsonValue &p : entry.toObject().value(QStringLiteral("participants")).toArray())
                    ids.append(p.toObject().value(QStringLiteral("userId")).toString());
        return ids;
    }

private Q_SLOTS:
    void initTestCase()
    {
        m_h = std::make_unique<Harness>();
        QVERIFY(m_h->started());
        // "outsider" is registered but never added to the server, and "owner" belongs through
        // creating it.
        for (const char *name : {"owner", "member", "listener", "barred", "timedout", "outsider", "blind"})
            m_users.insert(QString::fromLatin1(name), m_h->registerUser(QString::fromLatin1(name)));
        const Answer created = m_h->request("POST", QStringLiteral("/api/servers"), QJsonObject{{QStringLiteral("name"), QStringLiteral("Voice")}}, token("owner"));
        QCOMPARE(created.status, 201);
        m_serverId = created.json().value(QStringLiteral("id")).toString();
        // The new server's default channels are sorted by type: a voice channel goes to m_voiceId
        // and any other to m_textId. If several share a type, the last one listed wins.
        for (const QJsonValue &c : m_h->request("GET", QStringLiteral("/api/servers/%1/channels").arg(m_serverId), QByteArray(), token("owner")).array()) {
            const QString type = c.toObject().value(QStringLiteral("type")).toString();
            (type == QLatin1String("voice") ? m_voiceId : m_textId) = c.toObject().value(QStringLiteral("id")).toString();
        }
        QVERIFY(!m_voiceId.isEmpty() && !m_textId.isEmpty());
        m_secondVoiceId = m_h->request("POST", QStringLiteral("/api/servers/%1/channels").arg(m_serverId),
                                       QJsonObject{{QStringLiteral("name"), QStringLiteral("Second")}, {QStringLiteral("type"), QStringLiteral("voice")}},
                                       token("owner")).json().value(QStringLiteral("id")).toString();
        for (const char *name : {"member", "listener", "barred", "timedout", "blind"})
            addMember(QString::fromLatin1(name));
        // listener may connect but not speak, blind cannot see the voice channel, and barred
        // cannot connect.
        denyInVoiceChannel(QStringLiteral("listener"), QStringLiteral("Speak"));
        denyInVoiceChannel(QStringLiteral("blind"), QStringLiteral("ViewChannel"));
        denyInVoiceChannel(QStringLiteral("barred"), QStringLiteral("Connect"));
        // timed_out_until is ten minutes from now, so the timeout is still active during the whole
        // run.
        m_h->server().services().db->execute(
            QStringLiteral("UPDATE members SET timed_out_until = ? WHERE server_id = ? AND user_id = ?"),
            {QDateTime::currentDateTimeUtc().addSecs(600).toString(Qt::ISODateWithMs), m_serverId, userId("timedout")});
    }

    // The grant points at the relay, and the relay's own check accepts its token for this user in
    // this channel's room, with exactly the publishing rights the answer states.
    void grantCarriesARelayToken_data()
    {
        QTest::addColumn<QString>("user");
        // true only when the user keeps Speak in the channel.
        QTest::addColumn<bool>("canSpeak");
        QTest::newRow("member") << "member" << true;
        QTest::newRow("no Speak in the channel") << "listener" << false;
    }
    void grantCarriesARelayToken()
    {
        QFETCH(QString, user);
        QFETCH(bool, canSpeak);
        const Answer answer = join(m_voiceId, user);
        QCOMPARE(answer.status, 200);
        const QJsonObject grant = answer.json();
        const LivekitCredentials &livekit = m_h->server().services().livekit;
        QVERIFY(!livekit.url.isEmpty());
        QCOMPARE(grant.value(QStringLiteral("url")).toString(), livekit.url);
        // The default of toBool is the opposite of the expected value, so a missing field fails
        // the compare instead of passing by luck.
        QCOMPARE(grant.value(QStringLiteral("canPublishMicrophone")).toBool(!canSpeak), canSpeak);

        QString error;
        // Checked as the relay would check it: with the service's own key and secret, at the
        // current time. The error text is shown if the check fails.
        const auto verified = AccessToken::verify(grant.value(QStringLiteral("token")).toString(), livekit.apiKey,
                                                  livekit.apiSecret, QDateTime::currentSecsSinceEpoch(), &error);
        QVERIFY2(verified.has_value(), qPrintable(error));
        QCOMPARE(verified->identity, userId(user));
        QCOMPARE(verified->name, user); // registered display name = user name
        // The room name is "channel:" followed by the channel id, so each voice channel maps to
        // its own room.
        QCOMPARE(verified->room, QStringLiteral("channel:") + m_voiceId);
        QCOMPARE(verified->mayPublishSource(QStringLiteral("microphone")), canSpeak);

        // A token signed with another secret is not the relay's.
        QVERIFY(!AccessToken::verify(grant.value(QStringLiteral("token")).toString(), livekit.apiKey,
                                     livekit.apiSecret + "x", QDateTime::currentSecsSinceEpoch(), &error));

        // The join also seats the user in the server's voice state, and the grant's own
        // participant list already includes them.
        QVERIFY(voiceStateOf(m_voiceId).contains(userId(user)));
        QStringList listed;
        for (const QJsonValue &p : grant.value(QStringLiteral("participants")).toArray())
            listed.append(p.toObject().value(QStringLiteral("userId")).toString());
        QVERIFY(listed.contains(userId(user)));
        // Leaving at the end empties the channel, so the next row and the later tests start with
        // nobody seated.
        QCOMPARE(leave(m_voiceId, user).status, 204);
        QVERIFY(!voiceStateOf(m_voiceId).contains(userId(user)));
    }

    void refusals_data()
    {
        QTest::addColumn<QString>("user");
        // "missing" uses the all-zero UUID, which matches no channel.
        QTest::addColumn<QString>("channel"); // "voice", "text" or "missing"
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("code");
        QTest::newRow("text channel") << "member" << "text" << 400 << "voice.channel_type_invalid";
        QTest::newRow("unknown channel") << "member" << "missing" << 404 << "voice.channel_not_found";
        // A non-member is told the server does not exist (404) rather than being refused with 403.
        QTest::newRow("not a member") << "outsider" << "voice" << 404 << "moderation.server_not_found";
        QTest::newRow("no Connect") << "barred" << "voice" << 403 << "messages.operation_forbidden";
        QTest::newRow("timed out") << "timedout" << "voice" << 403 << "voice.join_blocked_by_timeout";
    }
    void refusals()
    {
        QFETCH(QString, user);
        QFETCH(QString, channel);
        QFETCH(int, status);
        QFETCH(QString, code);
        const QString channelId = channel == QLatin1String("voice") ? m_voiceId
                                  : channel == QLatin1String("text") ? m_textId
                                                                     : QStringLiteral("00000000-0000-0000-0000-000000000000");
        const Answer answer = join(channelId, user);
        QCOMPARE(answer.status, status);
        QCOMPARE(answer.code(), code);
        QVERIFY(!answer.json().contains(QStringLiteral("token")));
        QVERIFY(!voiceStateOf(m_voiceId).contains(userId(user)));
    }

    // Members who see the channel learn who joined, moved and left; the mover appears in one
    // channel only.
    void voiceStateReachesOtherMembers()
    {
        HubPeer watcher;
        QVERIFY(watcher.connectTo(*m_h, token("owner")));
        // JoinServer puts the owner's hub in the server's group. A reply without "error" means the
        // call succeeded.
        QVERIFY(!watcher.call(QStringLiteral("JoinServer"), {m_serverId}).contains(QStringLiteral("error")));
        // outsider is connected but not a member, so no event for this server should reach them.
        HubPeer outsider;
        QVERIFY(outsider.connectTo(*m_h, token("outsider")));

        const QString mover = userId("member");
        // Waits for the VoiceStateChanged event of the mover with this action and channel. It
        // returns an empty object if none arrives in time.
        auto event = [&](const QString &action, const QString &channelId) {
            return watcher.waitForEvent(QStringLiteral("VoiceStateChanged"), [&](const QJsonObject &e) {
                return e.value(QStringLiteral("userId")).toString() == mover && e.value(QStringLiteral("action")).toString() == action
                       && e.value(QStringLiteral("channelId")).toString() == channelId;
            });
        };
        QCOMPARE(join(m_voiceId, "member").status, 200);
        const QJsonObject joined = event(QStringLiteral("joined"), m_voiceId);
        QCOMPARE(joined.value(QStringLiteral("displayName")).toString(), QStringLiteral("member"));
        QVERIFY(joined.value(QStringLiteral("avatarUrl")).isNull());

        // Joining the same channel again announces nothing new; another channel moves him.
        QCOMPARE(join(m_voiceId, "member").status, 200);
        // Joining a second channel while seated moves the member: a "left" event for the first
        // channel and a "joined" event for the second, and the state then lists him in one channel
        // only.
        QCOMPARE(join(m_secondVoiceId, "member").status, 200);
        QVERIFY(!event(QStringLiteral("left"), m_voiceId).isEmpty());
        QVERIFY(!event(QStringLiteral("joined"), m_secondVoiceId).isEmpty());
        QCOMPARE(voiceStateOf(m_voiceId), QStringList());
        QCOMPARE(voiceStateOf(m_secondVoiceId), QStringList{mover});

        QCOMPARE(leave(m_secondVoiceId, "member").status, 204);
        QVERIFY(!event(QStringLiteral("left"), m_secondVoiceId).isEmpty());
        // Leaving twice is harmless and silent.
        QCOMPARE(leave(m_secondVoiceId, "member").status, 204);
        // Expected to wait out the full timeout, because a second leave sends nothing.
        QVERIFY(event(QStringLiteral("left"), m_secondVoiceId).isEmpty());
        int joinedCount = 0;
        for (const QJsonObject &record : watcher.records())
            if (record.value(QStringLiteral("target")).toString() == QLatin1String("VoiceStateChanged")
                && record.value(QStringLiteral("arguments")).toArray().at(0).toObject().value(QStringLiteral("action")).toString() == QLatin1String("joined"))
                ++joinedCount;
        // Two "joined" events in total: the first join and the move. The repeat join of the same
        // channel added none.
        QCOMPARE(joinedCount, 2);
        QVERIFY(!outsider.hasEvent(QStringLiteral("VoiceStateChanged"), QStringLiteral("userId"), mover));
    }

    // A seat lasts as long as the client that took it: it ends with the user's last hub connection
    // and with his membership, and the members who see the channel learn it (those who do not see
    // the channel learn nothing). A second client keeps the seat.
    void seatEndsWithTheClient_data()
    {
        // How many hub connections the sitter opens before joining.
        QTest::addColumn<int>("connections");
        QTest::addColumn<QString>("ending"); // "close one connection" or "leave the server"
        QTest::addColumn<bool>("released");
        QTest::newRow("last hub connection closes") << 1 << "close one connection" << true;
        QTest::newRow("one of two connections closes") << 2 << "close one connection" << false;
        QTest::newRow("leaves the server") << 1 << "leave the server" << true;
    }
    void seatEndsWithTheClient()
    {
        QFETCH(int, connections);
        QFETCH(QString, ending);
        QFETCH(bool, released);
        // A new member per row, named from m_sitters, for example sitter1 to sitter3. Seats and
        // events from earlier rows then never match this sitter.
        const QString name = QStringLiteral("sitter%1").arg(++m_sitters);
        m_users.insert(name, m_h->registerUser(name));
        addMember(name);
        const QString sitter = userId(name);

        // The watcher is the owner, who sees the channel. blind is in the server group but denied
        // ViewChannel, so it must receive none of the sitter's events.
        HubPeer watcher, blind;
        QVERIFY(watcher.connectTo(*m_h, token("owner")));
        QVERIFY(!watcher.call(QStringLiteral("JoinServer"), {m_serverId}).contains(QStringLiteral("error")));
        QVERIFY(blind.connectTo(*m_h, token("blind")));
        QVERIFY(!blind.call(QStringLiteral("JoinServer"), {m_serverId}).contains(QStringLiteral("error")));
        std::vector<std::unique_ptr<HubPeer>> clients;
        for (int i = 0; i < connections; ++i) {
            clients.push_back(std::make_unique<HubPeer>());
            QVERIFY(clients.back()->connectTo(*m_h, token(name)));
        }
        // Counts every "left" event for the sitter in the watcher's records so far, in any
        // channel.
        auto leftEvents = [&] {
            int count = 0;
            for (const QJsonObject &record : watcher.records()) {
                const QJsonObject e = record.value(QStringLiteral("arguments")).toArray().at(0).toObject();
                if (record.value(QStringLiteral("target")).toString() == QLatin1String("VoiceStateChanged")
                    && e.value(QStringLiteral("userId")).toString() == sitter && e.value(QStringLiteral("action")).toString() == QLatin1String("left"))
                    ++count;
            }
            return count;
        };
        auto waitForLeft = [&] {
            return !watcher.waitForEvent(QStringLiteral("VoiceStateChanged"), [&](const QJsonObject &e) {
                return e.value(QStringLiteral("userId")).toString() == sitter && e.value(QStringLiteral("action")).toString() == QLatin1String("left")
                       && e.value(QStringLiteral("channelId")).toString() == m_voiceId;
            }).isEmpty();
        };

        QCOMPARE(join(m_voiceId, name).status, 200);
        QVERIFY(!watcher.waitForEvent(QStringLiteral("VoiceStateChanged"), [&](const QJsonObject &e) {
            return e.value(QStringLiteral("userId")).toString() == sitter && e.value(QStringLiteral("action")).toString() == QLatin1String("joined");
        }).isEmpty());

        if (ending == QLatin1String("leave the server")) {
            // Removing his own membership ends the seat even though his hub connection stays open.
            QCOMPARE(m_h->request("DELETE", QStringLiteral("/api/servers/%1/membership").arg(m_serverId), QByteArray(), token(name)).status, 204);
        } else {
            // Destroys the first client and waits up to 10 s until the service counts one
            // connection fewer. Only then can the seat check that follows be trusted.
            const int before = m_h->server().services().hub->connectionCount();
            clients.front().reset();
            QTRY_COMPARE_WITH_TIMEOUT(m_h->server().services().hub->connectionCount(), before - 1, 10000);
        }
        if (released) {
            QVERIFY(waitForLeft());
            QVERIFY(!voiceStateOf(m_voiceId).contains(sitter));
        } else {
            // With two connections, the other client still holds the seat.
            QVERIFY(voiceStateOf(m_voiceId).contains(sitter));
            // Leaving by hand announces the one departure: none was announced before.
            QCOMPARE(leave(m_voiceId, name).status, 204);
            QVERIFY(waitForLeft());
        }
        // Exactly one departure in every row. When the seat ends on its own, no second "left" is
        // sent, and when it stays, the manual leave is the first.
        QCOMPARE(leftEvents(), 1);
        QVERIFY(!blind.hasEvent(QStringLiteral("VoiceStateChanged"), QStringLiteral("userId"), sitter));
    }

    // Nobody is connected when the service starts, so nobody sits in voice: seats from the last
    // run are gone.
    void seatsDoNotOutliveARestart()
    {
        // Both harnesses use the same temporary data directory, so the second one starts on the
        // data the first one stored.
        QTemporaryDir data;
        DevServerConfig config;
        config.dataDir = data.path();
        QJsonObject pair;
        QString serverId, voiceId;
        // Collects the participants of every channel of the server, using the token registered in
        // the first run.
        auto voiceParticipants = [&](Harness &h) {
            QStringList ids;
            for (const QJsonValue &entry : h.request("GET", QStringLiteral("/api/servers/%1/voice-state").arg(serverId), QByteArray(),
                                                     pair.value(QStringLiteral("accessToken")).toString()).array())
                for (const QJsonValue &p : entry.toObject().value(QStringLiteral("participants")).toArray())
                    ids.append(p.toObject().value(QStringLiteral("userId")).toString());
            return ids;
        };
        {
            Harness first(config);
            QVERIFY(first.started());
            pair = first.registerUser(QStringLiteral("restarter"));
            const QString bearer = pair.value(QStringLiteral("accessToken")).toString();
            serverId = first.request("POST", QStringLiteral("/api/servers"), QJsonObject{{QStringLiteral("name"), QStringLiteral("Again")}}, bearer)
                           .json().value(QStringLiteral("id")).toString();
            for (const QJsonValue &c : first.request("GET", QStringLiteral("/api/servers/%1/channels").arg(serverId), QByteArray(), bearer).array())
                if (c.toObject().value(QStringLiteral("type")).toString() == QLatin1String("voice"))
                    voiceId = c.toObject().value(QStringLiteral("id")).toString();
            QCOMPARE(first.request("POST", QStringLiteral("/api/channels/%1/voice/join").arg(voiceId), QByteArray(""), bearer).status, 200);
            QCOMPARE(voiceParticipants(first).size(), 1);
        }
        Harness second(config);
        QVERIFY(second.started());
        // The server and its data come back on the second start, but the voice state is empty.
        QCOMPARE(voiceParticipants(second), QStringList());
    }

private:
    // Numbers the sitters registered by seatEndsWithTheClient.
    int m_sitters = 0;
};

// Runs the tests under a non-GUI application, whose event loop drives the hub peers, the network
// replies and QTRY_COMPARE.
QTEST_GUILESS_MAIN(TestVoiceEndpoints)
#include "tst_voiceendpoints.moc"
