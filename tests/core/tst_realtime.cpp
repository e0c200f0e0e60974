// The realtime layer against the local service's hub: group memberships across reconnections, the
// reconnection schedule ending in "Connection lost", the one refresh after an unauthorised start,
// sign-out when platform access is revoked, and typing entries that expire 3 s after the last
// event. The reconnection delays and the typing expiry run on a manual clock; the network is real.

#include "../devserver/DevServerHarness.h"
#include "ChatHub.h"
#include "Database.h"
#include "Records.h"
#include "Await.h"
#include "TestClient.h"
#include "hub/Scheduler.h"
#include "realtime/Presence.h"
#include "realtime/RealtimeClient.h"
#include "session/Session.h"
#include "storage/LocalStorage.h"

#include <QSignalSpy>
#include <QTest>

using namespace velmora;
using devserver::testing::Harness;
using devserver::testing::HubPeer;

namespace {

using velmora::test::await;


QString forgedToken()
{
    const auto encode = [](const QByteArray& json) {
        return json.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
    };
    return QString::fromLatin1(encode(R"({"alg":"HS256","typ":"JWT"})") + '.' + encode(R"({"sub":"nobody","exp":4102444800})")
                               + ".c2lnbmF0dXJl");
}

// One signed-in client on a manual clock, with a server of its own and that server's text channel.
struct Fixture {
    explicit Fixture(const QString& username)
    {
        client.environment.scheduler = &clock;
        client.environment.service = {QUrl(harness.origin()), QUrl(harness.origin())};
        client.restart();
        pair = *core::TokenPair::fromJson(harness.registerUser(username));
        client->session().setAuth(pair);
        serverId = createServer(QStringLiteral("Home"));
        channelId = textChannelOf(serverId);
    }

    QString createServer(const QString& name)
    {
        return harness.request("POST", QStringLiteral("/api/servers"), QJsonObject{{QStringLiteral("name"), name}}, pair.accessToken)
            .json()
            .value(QStringLiteral("id"))
            .toString();
    }

    QString textChannelOf(const QString& server)
    {
        for (const QJsonValue& channel :
             harness.request("GET", QStringLiteral("/api/servers/%1/channels").arg(server), QByteArray(), pair.accessToken).array())
            if (channel.toObject().value(QStringLiteral("type")).toString() == QLatin1String("text"))
                return channel.toObject().value(QStringLiteral("id")).toString();
        return {};
    }

    devserver::ChatHub& hub() { return *harness.server().services().hub; }
    core::RealtimeClient& realtime() { return client->realtime(); }
    QString status() { return client->connection()->status(); }

    Harness harness;
    core::ManualScheduler clock;
    test::TestClient client;
    core::TokenPair pair;
    QString serverId;
    QString channelId;
};

using Calls = QList<QPair<QString, QString>>;

Calls confirmedCalls(const QSignalSpy& spy)
{
    Calls calls;
    for (const QList<QVariant>& call : spy)
        calls.append({call.at(0).toString(), call.at(1).toString()});
    return calls;
}

} // namespace

class TestRealtime : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void channelOpenedWhileReconnectingIsJoinedAfterReconnection();
    void groupsRejoinedInOrderServersChannelConversation();
    void fiveFailedReconnectionsEndInConnectionLost();
    void unauthorisedStartRefreshesOnce_data();
    void unauthorisedStartRefreshesOnce();
    void platformAccessRevokedSignsOut();
    void typingEntryExpiresThreeSecondsAfterTheLast();
};

void TestRealtime::channelOpenedWhileReconnectingIsJoinedAfterReconnection()
{
    Fixture f(QStringLiteral("reopen"));
    f.realtime().joinServer(f.serverId);
    QVERIFY(await(f.realtime().startSignalR()));
    QCOMPARE(f.status(), QStringLiteral("connected"));
    QCOMPARE(f.realtime().joinedServerIds(), QStringList{f.serverId});

    f.hub().disconnectUser(f.pair.user.id, QStringLiteral("Server restarting"), true);
    QTRY_COMPARE(f.status(), QStringLiteral("connecting"));
    QSignalSpy confirmed(&f.realtime(), &core::RealtimeClient::membershipConfirmed);
    f.realtime().joinChannel(f.channelId);
    QCOMPARE(f.realtime().joinedChannelId(), QString());

    f.clock.advance(0); // the first retry has no delay
    QTRY_COMPARE(f.status(), QStringLiteral("connected"));
    QTRY_COMPARE(f.realtime().joinedChannelId(), f.channelId);
    QCOMPARE(confirmedCalls(confirmed), (Calls{{"JoinServer", f.serverId}, {"JoinChannel", f.channelId}}));

    // The hub really put the new connection in the channel's group: a message posted there arrives.
    QStringList delivered;
    f.client->realtimeHandlers().on(QStringLiteral("NewMessage"), [&](const QJsonObject& message) {
        delivered.append(message.value(QStringLiteral("content")).toString());
    });
    QCOMPARE(f.harness
                 .request("POST", QStringLiteral("/api/channels/%1/messages").arg(f.channelId),
                          QJsonObject{{QStringLiteral("content"), QStringLiteral("back again")}}, f.pair.accessToken)
                 .status,
             201);
    QTRY_COMPARE(delivered, QStringList{QStringLiteral("back again")});
}

void TestRealtime::groupsRejoinedInOrderServersChannelConversation()
{
    Fixture f(QStringLiteral("rejoin"));
    const QString second = f.createServer(QStringLiteral("Second"));
    f.hub().setConversationAccess([](const QString&, const QString& id) { return id == QLatin1String("conv-1"); });
    // Wishes recorded in the opposite order of the joins.
    f.realtime().joinConversation(QStringLiteral("conv-1"));
    f.realtime().joinChannel(f.channelId);
    f.realtime().joinServer(f.serverId);
    f.realtime().joinServer(second);
    QVERIFY(await(f.realtime().startSignalR()));
    QCOMPARE(f.status(), QStringLiteral("connected"));
    QCOMPARE(f.realtime().joinedConversationId(), QStringLiteral("conv-1"));

    QSignalSpy confirmed(&f.realtime(), &core::RealtimeClient::membershipConfirmed);
    f.hub().disconnectUser(f.pair.user.id, {}, true);
    QTRY_COMPARE(f.status(), QStringLiteral("connecting"));
    f.clock.advance(0);
    QTRY_COMPARE(confirmed.size(), 4);
    QCOMPARE(confirmedCalls(confirmed), (Calls{{"JoinServer", f.serverId},
                                               {"JoinServer", second},
                                               {"JoinChannel", f.channelId},
                                               {"JoinConversation", "conv-1"}}));
    QCOMPARE(f.status(), QStringLiteral("connected"));
}

void TestRealtime::fiveFailedReconnectionsEndInConnectionLost()
{
    Fixture f(QStringLiteral("lost"));
    core::ConnectionBanner* banner = f.client->connectionBanner();
    QVERIFY(await(f.realtime().startSignalR()));
    QCOMPARE(f.status(), QStringLiteral("connected"));
    QVERIFY(!banner->shown());

    f.hub().setNegotiationRefused(true);
    f.hub().disconnectUser(f.pair.user.id, {}, true);
    QTRY_COMPARE(f.status(), QStringLiteral("connecting"));
    QCOMPARE(banner->state(), QStringLiteral("is-connecting"));
    QCOMPARE(banner->titleKey(), QStringLiteral("connection.reconnectingTitle"));
    QVERIFY(!banner->buttonEnabled());

    // Each retry waits its own delay after the previous one failed.
    for (const qint64 delay : {0, 1000, 3000, 5000, 10000}) {
        QTRY_COMPARE(f.clock.nextDueMs() - f.clock.nowMs(), delay);
        QCOMPARE(f.status(), QStringLiteral("connecting"));
        f.clock.advance(delay);
    }
    QTRY_COMPARE(f.status(), QStringLiteral("disconnected"));
    QCOMPARE(f.clock.nextDueMs(), qint64(-1)); // no sixth attempt
    QCOMPARE(banner->state(), QStringLiteral("is-disconnected"));
    QCOMPARE(banner->titleKey(), QStringLiteral("connection.disconnectedTitle"));
    QCOMPARE(f.client->i18n()->translateIn(QStringLiteral("en"), banner->titleKey()), QStringLiteral("Connection lost"));
    QCOMPARE(banner->buttonKey(), QStringLiteral("connection.reconnect"));
    QVERIFY(banner->buttonEnabled());

    // The banner's button brings it back once the service accepts connections again.
    f.hub().setNegotiationRefused(false);
    banner->reconnect();
    QVERIFY(banner->busy());
    QTRY_COMPARE(f.status(), QStringLiteral("connected"));
    QTRY_VERIFY(!banner->busy());
    QVERIFY(!banner->shown());
}

void TestRealtime::unauthorisedStartRefreshesOnce_data()
{
    QTest::addColumn<bool>("refreshAccepted");
    QTest::addColumn<QString>("status");
    QTest::newRow("refresh accepted: started again") << true << QStringLiteral("connected");
    QTest::newRow("refresh refused: disconnected") << false << QStringLiteral("disconnected");
}

void TestRealtime::unauthorisedStartRefreshesOnce()
{
    QFETCH(bool, refreshAccepted);
    QFETCH(QString, status);
    Fixture f(refreshAccepted ? QStringLiteral("refreshok") : QStringLiteral("refreshno"));
    // A token the client believes valid for decades, which the hub refuses.
    f.client->session().setAuth({f.pair.user, forgedToken(),
                                 refreshAccepted ? f.pair.refreshToken : QStringLiteral("not-a-refresh-token")});
    QVERIFY(await(f.realtime().startSignalR()));
    QCOMPARE(f.status(), status);
    QCOMPARE(f.client->session().refreshCount(), 1);
    QCOMPARE(f.client->connection()->latencyMs().has_value(), refreshAccepted);
    if (refreshAccepted)
        QVERIFY(f.client->session().storedAccessToken() != forgedToken());
}

void TestRealtime::platformAccessRevokedSignsOut()
{
    Fixture f(QStringLiteral("revoked"));
    QSignalSpy reload(f.client.client.get(), &core::ClientContext::reloadRequested);
    f.client->presenceStore()->setPreference(QStringLiteral("dnd"));
    f.realtime().joinServer(f.serverId);
    QVERIFY(await(f.realtime().startSignalR()));
    QCOMPARE(f.status(), QStringLiteral("connected"));

    f.hub().revokePlatformAccess(f.pair.user.id);
    QTRY_VERIFY(!f.client->auth()->isAuthenticated());
    QCOMPARE(f.status(), QStringLiteral("disconnected"));
    QCOMPARE(f.client->session().storedAccessToken(), QString());
    QCOMPARE(f.client->localStorage().getItem(core::PresenceStore::kStorageKey), std::nullopt);
    QCOMPARE(f.client->presenceStore()->preference(), QStringLiteral("online"));
    QCOMPARE(f.realtime().desiredServerIds(), QStringList{});
    QCOMPARE(reload.size(), 0); // signed out in place, no rebuild
}

void TestRealtime::typingEntryExpiresThreeSecondsAfterTheLast()
{
    Fixture f(QStringLiteral("reader"));
    const QJsonObject typist = f.harness.registerUser(QStringLiteral("typist"));
    const QString typistId = typist.value(QStringLiteral("user")).toObject().value(QStringLiteral("id")).toString();
    f.harness.server().services().db->execute(QStringLiteral("INSERT INTO members (server_id, user_id, joined_at) VALUES (?, ?, ?)"),
                                              {f.serverId, typistId, devserver::Records::nowIso()});
    f.realtime().joinServer(f.serverId);
    f.realtime().joinChannel(f.channelId);
    QVERIFY(await(f.realtime().startSignalR()));
    QCOMPARE(f.realtime().joinedChannelId(), f.channelId);

    HubPeer peer;
    QVERIFY(peer.connectTo(f.harness, typist.value(QStringLiteral("accessToken")).toString()));
    int received = 0;
    f.client->realtimeHandlers().on(QStringLiteral("TypingStarted"), [&](const QJsonObject&) { ++received; });
    const auto typingUsers = [&] {
        QStringList users;
        for (const core::TypingEntry& entry : f.client->connection()->typingIn(f.channelId))
            users.append(entry.displayName.isEmpty() ? entry.username : entry.displayName);
        return users;
    };

    // Four events one second apart: the entry never lapses in between.
    for (int i = 0; i < 4; ++i) {
        if (i > 0)
            f.clock.advance(1000);
        QCOMPARE(typingUsers().size(), i == 0 ? 0 : 1);
        const QJsonObject completion = peer.call(QStringLiteral("StartTyping"), {f.channelId});
        QVERIFY2(!completion.isEmpty() && !completion.contains(QStringLiteral("error")),
                 qPrintable(completion.value(QStringLiteral("error")).toString()));
        QTRY_COMPARE(received, i + 1);
        QCOMPARE(typingUsers().size(), 1);
    }
    f.clock.advance(2999);
    QCOMPARE(typingUsers().size(), 1);
    f.clock.advance(1);
    QCOMPARE(typingUsers(), QStringList{});
}

QTEST_GUILESS_MAIN(TestRealtime)
#include "tst_realtime.moc"
