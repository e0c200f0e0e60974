// The realtime layer against the local service's hub: group memberships across reconnections, the
// reconnection schedule ending in "Connection lost", the one refresh after an unauthorised start,
// sign-out when platform access is revoked, and typing entries that expire 3 s after the last
// event. The reconnection delays and the typing expiry run on a manual clock; the network is real.

#include "../devserver/DevServerHarness.h"
#include "ChatHub.h"
#include "Database.h"
#include "Records.h"
#include "Await.h"
#include "HoldingProxy.h"
#include "TestClient.h"
#include "hub/Scheduler.h"
#include "realtime/Presence.h"
#include "realtime/RealtimeClient.h"
#include "session/Session.h"
#include "storage/LocalStorage.h"

#include <QNetworkReply>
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

// One signed-in client on a manual clock, with a server of its own and that server's text channel;
// with `throughProxy`, the client reaches the service through a proxy that can hold requests.
struct Fixture {
    explicit Fixture(const QString& username, bool throughProxy = false)
    {
        if (throughProxy)
            proxy = std::make_unique<test::HoldingProxy>(harness.origin());
        const QUrl origin(proxy ? proxy->origin() : harness.origin());
        client.environment.scheduler = &clock;
        client.environment.service = {origin, origin};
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

    // The user's status as the service holds it.
    QString serviceStatus()
    {
        return harness.request("GET", QStringLiteral("/api/users/me"), QByteArray(), pair.accessToken)
            .json()
            .value(QStringLiteral("status"))
            .toString();
    }

    Harness harness;
    std::unique_ptr<test::HoldingProxy> proxy;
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
    void stopWhileTheTokenIsPendingStartsNothing_data();
    void stopWhileTheTokenIsPendingStartsNothing();
    void serverTheHubNoLongerKnowsIsDropped_data();
    void serverTheHubNoLongerKnowsIsDropped();
    void unansweredInvocationTimesOut();
    void oversizedMessageEndsTheSocketAndReconnects();
    void overlappingPresenceChoicesReachTheServiceInOrder_data();
    void overlappingPresenceChoicesReachTheServiceInOrder();
    void clientClosedWithAStatusReportInFlight();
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

void TestRealtime::stopWhileTheTokenIsPendingStartsNothing_data()
{
    QTest::addColumn<bool>("startAgain"); // a new start (signed in again) follows the stop
    QTest::newRow("stopped") << false;
    QTest::newRow("stopped, then started again") << true;
}

void TestRealtime::stopWhileTheTokenIsPendingStartsNothing()
{
    QFETCH(bool, startAgain);
    Fixture f(QStringLiteral("stopper"), true);
    // The token has 50 s left, so the start refreshes it first; that refresh waits at the proxy.
    const qint64 expiry = *core::tokenExpiry(f.pair.accessToken);
    f.client->session().setClock([expiry] { return expiry - 50; });
    f.proxy->holdNext("POST /api/auth/refresh");
    QFuture<void> start = f.realtime().startSignalR();
    QVERIFY(f.proxy->waitForHeld());
    f.realtime().stopSignalR();
    QFuture<void> again = startAgain ? f.realtime().startSignalR() : QtFuture::makeReadyFuture();
    f.proxy->releaseAll();
    QVERIFY(await(start));
    QVERIFY(await(again));

    if (!startAgain) {
        QCOMPARE(f.status(), QStringLiteral("disconnected"));
        QVERIFY(!f.realtime().isActive());
        QCOMPARE(f.realtime().connection(), nullptr); // nothing left that could connect later
        QCOMPARE(f.hub().connectionCount(), 0);
        return;
    }
    QCOMPARE(f.status(), QStringLiteral("connected"));
    QCOMPARE(f.hub().connectionCount(), 1);
}

void TestRealtime::serverTheHubNoLongerKnowsIsDropped_data()
{
    QTest::addColumn<bool>("afterReconnection"); // deleted during an outage, else before the start
    QTest::newRow("first start") << false;
    QTest::newRow("after a reconnection") << true;
}

void TestRealtime::serverTheHubNoLongerKnowsIsDropped()
{
    QFETCH(bool, afterReconnection);
    Fixture f(QStringLiteral("deleted"));
    const QString gone = f.createServer(QStringLiteral("Gone"));
    QStringList refused;
    f.client->realtimeHandlers().serverRefused = [&refused](const QString& serverId) { refused.append(serverId); };
    const auto deleteGone = [&] {
        QVERIFY(f.harness.request("DELETE", QStringLiteral("/api/servers/") + gone, QByteArray(), f.pair.accessToken).status < 300);
    };
    if (!afterReconnection)
        deleteGone();
    f.realtime().joinServer(gone);
    f.realtime().joinServer(f.serverId);
    f.realtime().joinChannel(f.channelId);
    QVERIFY(await(f.realtime().startSignalR()));
    if (afterReconnection) {
        QCOMPARE(f.realtime().joinedServerIds(), (QStringList{gone, f.serverId}));
        f.hub().disconnectUser(f.pair.user.id, {}, true);
        QTRY_COMPARE(f.status(), QStringLiteral("connecting"));
        deleteGone(); // nobody tells the client: its socket is down
        f.clock.advance(0);
        QTRY_VERIFY(f.status() != QLatin1String("connecting"));
        QTRY_COMPARE(f.realtime().joinedChannelId(), f.channelId);
    }
    // The unknown server is given up; everything after it in the pass is joined.
    QCOMPARE(f.status(), QStringLiteral("connected"));
    QVERIFY(!f.client->connectionBanner()->shown());
    QCOMPARE(f.realtime().joinedServerIds(), QStringList{f.serverId});
    QCOMPARE(f.realtime().desiredServerIds(), QStringList{f.serverId});
    QCOMPARE(f.realtime().joinedChannelId(), f.channelId);
    QCOMPARE(refused, QStringList{gone});

    // Later passes are not blocked either.
    const QString later = f.createServer(QStringLiteral("Later"));
    QSignalSpy confirmed(&f.realtime(), &core::RealtimeClient::membershipConfirmed);
    f.realtime().joinServer(later);
    QTRY_COMPARE(f.realtime().joinedServerIds(), (QStringList{f.serverId, later}));
    QCOMPARE(confirmedCalls(confirmed), (Calls{{"JoinServer", later}}));
}

void TestRealtime::unansweredInvocationTimesOut()
{
    Fixture f(QStringLiteral("patient"));
    QVERIFY(await(f.realtime().startSignalR()));
    core::HubConnection* connection = f.realtime().connection();
    QVERIFY(connection);

    // Time runs out before the answer is read: the call fails on its own, and the pass that waits
    // on a group join ends, so the next wish gets its turn.
    QFuture<QJsonValue> ping = connection->invoke(QStringLiteral("Ping"));
    f.realtime().joinServer(f.serverId);
    f.clock.advance(core::HubConnection::kInvocationTimeoutMs - 1);
    QVERIFY(!ping.isFinished());
    f.clock.advance(1);
    QVERIFY(ping.isFinished());
    QString error;
    try {
        ping.result();
    } catch (const core::HubError& failure) {
        error = failure.message();
    }
    QVERIFY2(error.contains(QLatin1String("timed out")), qPrintable(error));
    QCOMPARE(f.realtime().joinedServerIds(), QStringList{});

    // The late answers change nothing, and the connection goes on working.
    f.realtime().joinChannel(f.channelId);
    QTRY_COMPARE(f.realtime().joinedChannelId(), f.channelId);
    QCOMPARE(f.realtime().joinedServerIds(), QStringList{f.serverId});
    QFuture<QJsonValue> again = connection->invoke(QStringLiteral("Ping"));
    QVERIFY(await(again));
    QVERIFY(again.isValid() && !again.isCanceled());
    again.result(); // no exception
    QCOMPARE(f.status(), QStringLiteral("connected"));
}

void TestRealtime::oversizedMessageEndsTheSocketAndReconnects()
{
    Fixture f(QStringLiteral("flooded"), true);
    f.realtime().joinServer(f.serverId);
    QVERIFY(await(f.realtime().startSignalR()));
    QCOMPARE(f.status(), QStringLiteral("connected"));
    core::HubConnection* connection = f.realtime().connection();
    const QString firstConnectionId = connection->connectionId();

    // A typing record padded with blanks to exactly the bound is read like any other.
    const auto typingRecordOfSize = [](const QString& scopeId, qsizetype size) {
        QByteArray record = QJsonDocument(QJsonObject{{"type", 1},
                                                      {"target", "TypingStarted"},
                                                      {"arguments", QJsonArray{QJsonObject{{"channelId", scopeId},
                                                                                           {"userId", "someone"},
                                                                                           {"username", "someone"},
                                                                                           {"displayName", "Someone"}}}}})
                                .toJson(QJsonDocument::Compact);
        record.append(QByteArray(size - record.size() - 1, ' '));
        return record + '\x1e';
    };
    const qsizetype bound = core::HubConnection::kMaxIncomingMessageBytes;
    f.proxy->injectServerFrame(test::HoldingProxy::textFrame(typingRecordOfSize(QStringLiteral("at-bound"), bound)));
    QTRY_COMPARE(f.client->connection()->typingIn(QStringLiteral("at-bound")).size(), 1);
    QCOMPARE(f.status(), QStringLiteral("connected"));
    QCOMPARE(connection->connectionId(), firstConnectionId);

    // One byte more and the socket is closed unread; the usual reconnection brings the groups back.
    f.proxy->injectServerFrame(test::HoldingProxy::textFrame(typingRecordOfSize(QStringLiteral("over-bound"), bound + 1)));
    QTRY_COMPARE(f.status(), QStringLiteral("connecting"));
    f.clock.advance(0);
    QTRY_COMPARE(f.status(), QStringLiteral("connected"));
    QTRY_COMPARE(f.realtime().joinedServerIds(), QStringList{f.serverId});
    QVERIFY(connection->connectionId() != firstConnectionId);
    QCOMPARE(f.client->connection()->typingIn(QStringLiteral("over-bound")).size(), 0);
}

void TestRealtime::overlappingPresenceChoicesReachTheServiceInOrder_data()
{
    QTest::addColumn<bool>("duringConnectReport"); // the first report is the one sent after connecting
    QTest::newRow("two choices") << false;
    QTest::newRow("a choice during the report after connecting") << true;
}

void TestRealtime::overlappingPresenceChoicesReachTheServiceInOrder()
{
    QFETCH(bool, duringConnectReport);
    Fixture f(QStringLiteral("chooser"), true);
    core::Presence& presence = *f.client->presence();
    QFuture<void> first;
    if (duringConnectReport) {
        // The report of the stored preference (online) waits at the proxy while the user picks dnd.
        f.proxy->holdNext("PATCH /api/users/me");
        first = f.realtime().startSignalR();
        QVERIFY(f.proxy->waitForHeld());
        QCOMPARE(f.status(), QStringLiteral("connected"));
    } else {
        QVERIFY(await(f.realtime().startSignalR()));
        QTRY_COMPARE(f.serviceStatus(), QStringLiteral("online"));
        f.proxy->holdNext("PATCH /api/users/me");
        first = presence.setPresence(QStringLiteral("idle"));
        QVERIFY(f.proxy->waitForHeld());
    }
    QFuture<void> last = presence.setPresence(QStringLiteral("dnd"));
    // Whatever status reports the client has put out by now are held, and the later one is let
    // through first and answered: requests on two connections may reach the service in either
    // order.
    int reports = 0;
    for (QNetworkReply* reply : f.client->apiClient().network()->findChildren<QNetworkReply*>())
        reports += !reply->isFinished() && reply->url().path() == QLatin1String("/api/users/me");
    if (reports > 1)
        f.proxy->holdNext("PATCH /api/users/me", reports - 1);
    QVERIFY(f.proxy->waitForHeld(reports));
    if (reports > 1) {
        f.proxy->releaseNewest();
        QVERIFY(await(last));
    }
    f.proxy->releaseAll();
    QVERIFY(await(first));
    QVERIFY(await(last));
    QTRY_VERIFY(!presence.saving());
    QCOMPARE(f.serviceStatus(), QStringLiteral("dnd"));
    QCOMPARE(f.client->auth()->user()->status, QStringLiteral("dnd"));
    QCOMPARE(presence.displayed(), QStringLiteral("dnd"));
}

// Closing the client cancels the requests still open; what their continuations touch must still
// exist at that moment (here the status report after connecting, whose cancellation shows the
// status to the member lists through the event handlers).
void TestRealtime::clientClosedWithAStatusReportInFlight()
{
    Fixture f(QStringLiteral("closer"), true);
    f.proxy->holdNext("PATCH /api/users/me");
    f.realtime().startSignalR();
    QVERIFY(f.proxy->waitForHeld());
    QVERIFY(f.client->auth()->user());
    f.client.client.reset();
    f.proxy->releaseAll();
    QCoreApplication::processEvents();
}

QTEST_GUILESS_MAIN(TestRealtime)
#include "tst_realtime.moc"
