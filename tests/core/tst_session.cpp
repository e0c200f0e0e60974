// The session against the real local service and the real credential store: restoring a session
// after a restart, one shared refresh for concurrent 401s, the single resend, forced sign-out when
// the refresh is refused, the platform-wide ban, and the validity margins.

#include "../devserver/DevServerHarness.h"
#include "Database.h"
#include "Await.h"
#include "HoldingProxy.h"
#include "TestClient.h"
#include "realtime/AuthorizedFetch.h"
#include "session/CredentialStore.h"
#include "session/Session.h"
#include "storage/LocalStorage.h"

#include <QDateTime>
#include <QFile>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QTest>

using namespace velmora;
using devserver::testing::Harness;

namespace {

using velmora::test::await;


// What a fresh process would read from the credential store.
QString storedCredential(const QString& service, const QString& key)
{
    core::CredentialStore store(service);
    await(store.load({key}));
    return store.value(key);
}

core::ServiceConfig serviceOf(Harness& harness)
{
    return {QUrl(harness.origin()), QUrl(harness.origin())};
}

// A token the service signed for nobody: same shape, far-future exp, wrong signature.
QString forgedToken()
{
    const QByteArray header = QByteArray(R"({"alg":"HS256","typ":"JWT"})").toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
    const QByteArray payload = QByteArray(R"({"sub":"nobody","exp":4102444800})").toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
    return QString::fromLatin1(header + '.' + payload + ".c2lnbmF0dXJl");
}

core::TokenPair signUp(Harness& harness, const QString& username)
{
    return *core::TokenPair::fromJson(harness.registerUser(username));
}

// Records the path of every request the client's network access manager completes.
void recordRequests(QNetworkAccessManager* network, QList<QString>* seen)
{
    QObject::connect(network, &QNetworkAccessManager::finished, network,
                     [seen](QNetworkReply* reply) { seen->append(reply->url().path()); });
}

} // namespace

class TestSession : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void signedInAfterRestartWithoutAskingTheService();
    void concurrent401sShareOneRefreshAndResendOnce();
    void resent401IsNotRefreshedAgain();
    void refusedRefreshSignsOutWithStorageCleared();
    void platformWideBanSignsOut();
    void marginsDifferForApiAndHub();
    void tokenWithoutExpiryIsUsedAsIs();
    void tokensLeftInLocalStorageMoveToTheCredentialStore();
    void clientTornDownMidRequest();
    void refreshAnsweredAfterSignOutIsDropped_data();
    void refreshAnsweredAfterSignOutIsDropped();
};

void TestSession::signedInAfterRestartWithoutAskingTheService()
{
    Harness harness;
    QVERIFY(harness.started());
    test::TestClient client(serviceOf(harness));
    client->startUp();
    QTRY_VERIFY(client->started());
    QVERIFY(!client->auth()->isAuthenticated());
    const core::TokenPair pair = signUp(harness, QStringLiteral("restartuser"));
    client->session().setAuth(pair);
    QVERIFY(client->auth()->isAuthenticated());
    QTRY_COMPARE_WITH_TIMEOUT(storedCredential(client.environment.credentialService, "refreshToken"),
                              pair.refreshToken, 10000);
    QVERIFY(client->credentials().isPersistent());

    client.restart();
    QList<QString> requests;
    recordRequests(client->apiClient().network(), &requests);
    client->startUp();
    QTRY_VERIFY(client->started());
    QVERIFY(client->auth()->isAuthenticated());
    QCOMPARE(client->auth()->user()->username, QStringLiteral("restartuser"));
    QCOMPARE(client->session().storedAccessToken(), pair.accessToken);
    QTest::qWait(50);
    QVERIFY2(requests.isEmpty(), qPrintable(requests.join(',')));

    // The first request goes out with the stored token and succeeds.
    QFuture<QJsonValue> me = client->api().users.getMe();
    QVERIFY(await(me));
    QCOMPARE(me.result().toObject().value("username").toString(), QStringLiteral("restartuser"));
    QCOMPARE(client->session().refreshCount(), 0);
}

void TestSession::concurrent401sShareOneRefreshAndResendOnce()
{
    // A hundred requests under way when the token turns out to be refused: all of them meet a 401,
    // exactly one refresh runs, and each is resent once with the new token.
    constexpr int kRequests = 100;
    Harness harness;
    test::TestClient client(serviceOf(harness));
    const core::TokenPair pair = signUp(harness, QStringLiteral("concurrent"));
    client->session().setAuth({pair.user, forgedToken(), pair.refreshToken});

    QList<QString> requests;
    recordRequests(client->apiClient().network(), &requests);
    QFuture<QJsonValue> servers = client->api().servers.getAll();
    QList<QFuture<QJsonValue>> mes;
    for (int i = 1; i < kRequests; ++i)
        mes.append(client->api().users.getMe());
    QVERIFY(await(servers));
    QVERIFY(servers.result().isArray());
    for (QFuture<QJsonValue>& me : mes) {
        QVERIFY(await(me));
        QCOMPARE(me.result().toObject().value("username").toString(), QStringLiteral("concurrent"));
    }
    QCOMPARE(client->session().refreshCount(), 1);
    QCOMPARE(requests.count(QStringLiteral("/api/auth/refresh")), 1);
    QCOMPARE(requests.count(QStringLiteral("/api/servers")), 2);  // the 401 and the resend
    QCOMPARE(requests.count(QStringLiteral("/api/users/me")), 2 * (kRequests - 1));
    QVERIFY(client->session().storedAccessToken() != forgedToken());
    QVERIFY(client->session().storedRefreshToken() != pair.refreshToken); // rotated
}

void TestSession::resent401IsNotRefreshedAgain()
{
    // The service issues tokens that are already expired; the client's clock is set far back so it
    // believes them and sends them, meeting a 401 every time.
    devserver::DevServerConfig config;
    config.accessTokenTtlSeconds = 0;
    Harness harness(config);
    test::TestClient client(serviceOf(harness));
    client->session().setClock([] { return QDateTime::currentSecsSinceEpoch() - 100000; });
    client->session().setAuth(signUp(harness, QStringLiteral("twice")));

    QSignalSpy reload(&*client, &core::ClientContext::reloadRequested);
    QFuture<QJsonValue> me = client->api().users.getMe();
    QVERIFY(await(me));
    QCOMPARE(client->session().refreshCount(), 1);
    bool failedWith401 = false;
    try {
        me.result();
    } catch (const core::ApiError& error) {
        failedWith401 = error.status() == 401;
    }
    QVERIFY(failedWith401);
    QCOMPARE(reload.count(), 0); // an ordinary failure, not a sign-out
    QVERIFY(client->auth()->isAuthenticated());
}

void TestSession::refusedRefreshSignsOutWithStorageCleared()
{
    Harness harness;
    test::TestClient client(serviceOf(harness));
    const core::TokenPair pair = signUp(harness, QStringLiteral("refused"));
    client->session().setAuth({pair.user, forgedToken(), QStringLiteral("not-a-refresh-token")});
    client.sessionStorage.setItem(core::Session::kVoiceResumeKey, R"({"scope":"channel"})");
    QSignalSpy reload(&*client, &core::ClientContext::reloadRequested);

    QFuture<QJsonValue> servers = client->api().servers.getAll();
    QVERIFY(reload.wait(10000));
    QVERIFY(servers.isCanceled()); // the caller gets no answer
    QVERIFY(!client->localStorage().getItem(core::Session::kUserKey));
    QVERIFY(client->session().storedAccessToken().isEmpty());
    QVERIFY(client->session().storedRefreshToken().isEmpty());
    QVERIFY(!client.sessionStorage.getItem(core::Session::kVoiceResumeKey));
    QTRY_VERIFY_WITH_TIMEOUT(storedCredential(client.environment.credentialService, "accessToken").isEmpty(), 10000);

    // The rebuilt client starts signed out.
    client.restart();
    client->startUp();
    QTRY_VERIFY(client->started());
    QVERIFY(!client->auth()->isAuthenticated());
}

void TestSession::platformWideBanSignsOut()
{
    Harness harness;
    test::TestClient client(serviceOf(harness));
    const core::TokenPair pair = signUp(harness, QStringLiteral("banned"));
    client->session().setAuth(pair);
    harness.server().services().db->execute(QStringLiteral("UPDATE users SET platform_banned = 1 WHERE id = ?"),
                                            {pair.user.id});
    QSignalSpy reload(&*client, &core::ClientContext::reloadRequested);

    QFuture<QJsonValue> servers = client->api().servers.getAll();
    QVERIFY(await(servers));
    int status = 0;
    try {
        servers.result();
    } catch (const core::ApiError& error) {
        status = error.status(); // the error still reaches the caller
    }
    QCOMPARE(status, 403);
    QCOMPARE(reload.count(), 1);
    QVERIFY(client->session().storedAccessToken().isEmpty());
    QVERIFY(!client->localStorage().getItem(core::Session::kUserKey));
}

void TestSession::marginsDifferForApiAndHub()
{
    Harness harness;
    test::TestClient client(serviceOf(harness));
    const core::TokenPair pair = signUp(harness, QStringLiteral("margins"));
    client->session().setAuth(pair);
    // Move the client's clock so the token has 50 s left.
    const qint64 expiry = *core::tokenExpiry(pair.accessToken);
    client->session().setClock([expiry] { return expiry - 50; });

    QFuture<QJsonValue> me = client->api().users.getMe(); // 45 s margin: used as it is
    QVERIFY(await(me));
    QCOMPARE(client->session().refreshCount(), 0);
    QCOMPARE(client->session().storedAccessToken(), pair.accessToken);

    QFuture<QString> hubToken = client->session().getValidAccessToken(false, core::Session::kHubMarginSeconds);
    QVERIFY(await(hubToken));
    QCOMPARE(client->session().refreshCount(), 1); // 60 s margin: refreshed first
    QVERIFY(!hubToken.result().isEmpty());
    QVERIFY(hubToken.result() != pair.accessToken);
}

void TestSession::tokenWithoutExpiryIsUsedAsIs()
{
    QCOMPARE(core::tokenExpiry(QStringLiteral("opaque-token")), std::nullopt);
    QCOMPARE(core::tokenExpiry(QStringLiteral("a.%%%.c")), std::nullopt);
    const QByteArray noExp = QByteArray(R"({"sub":"x"})").toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
    QCOMPARE(core::tokenExpiry(QStringLiteral("h.") + QString::fromLatin1(noExp) + QStringLiteral(".s")), std::nullopt);
    const QByteArray withExp = QByteArray(R"({"exp":1700000000})").toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
    QCOMPARE(core::tokenExpiry(QStringLiteral("h.") + QString::fromLatin1(withExp) + QStringLiteral(".s")), 1700000000);

    test::TestClient client;
    client->session().setAuth({core::User{}, QStringLiteral("opaque-token"), QStringLiteral("r")});
    QFuture<QString> token = client->session().getValidAccessToken();
    QVERIFY(token.isFinished());
    QCOMPARE(token.result(), QStringLiteral("opaque-token"));
    QCOMPARE(client->session().refreshCount(), 0);
}

void TestSession::tokensLeftInLocalStorageMoveToTheCredentialStore()
{
    Harness harness;
    const core::TokenPair pair = signUp(harness, QStringLiteral("migrated"));
    test::TestClient client(serviceOf(harness));
    // What an earlier client left behind in plain local storage.
    client->localStorage().setItem(core::Session::kAccessTokenKey, QStringLiteral(" ") + pair.accessToken + QStringLiteral(" "));
    client->localStorage().setItem(core::Session::kRefreshTokenKey, pair.refreshToken);
    client->localStorage().setItem(core::Session::kUserKey, QString::fromUtf8(QJsonDocument(pair.user.toJson()).toJson()));
    client.restart();
    client->startUp();
    QTRY_VERIFY(client->started());
    QVERIFY(client->auth()->isAuthenticated());
    QVERIFY(!client->localStorage().getItem(core::Session::kAccessTokenKey));
    QVERIFY(!client->localStorage().getItem(core::Session::kRefreshTokenKey));
    QTRY_COMPARE_WITH_TIMEOUT(storedCredential(client.environment.credentialService, "accessToken"), pair.accessToken, 10000);
    QFile file(client.environment.localStoragePath);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QVERIFY(!file.readAll().contains(pair.refreshToken.toUtf8())); // no token left in the plain file
}

void TestSession::clientTornDownMidRequest()
{
    // A sign-out or reload destroys the client while requests of the realtime layer are still out.
    Harness harness;
    auto client = std::make_unique<test::TestClient>(serviceOf(harness));
    (*client)->session().setAuth(signUp(harness, QStringLiteral("teardown")));
    QFuture<int> status = core::authorizedFetch((*client)->session(), (*client)->apiClient().network(), "PATCH",
                                                QUrl(harness.origin() + "/api/users/me"), QJsonObject{{"status", "idle"}});
    QFuture<QJsonValue> me = (*client)->api().users.getMe();
    client.reset();
    QVERIFY(await(status));
    QCOMPARE(status.result(), 0); // no answer for a client that is gone
    QVERIFY(await(me));
    QVERIFY(me.isCanceled());
}

void TestSession::refreshAnsweredAfterSignOutIsDropped_data()
{
    QTest::addColumn<bool>("fromRejectedRequest"); // the refresh follows a 401, else it is asked for
    QTest::addColumn<bool>("otherUserSignsIn");    // someone signs in before the answer comes
    QTest::newRow("asked-for refresh, then signed out") << false << false;
    QTest::newRow("refresh after a 401, then signed out") << true << false;
    QTest::newRow("signed out, another user signed in") << false << true;
}

void TestSession::refreshAnsweredAfterSignOutIsDropped()
{
    QFETCH(bool, fromRejectedRequest);
    QFETCH(bool, otherUserSignsIn);
    Harness harness;
    test::HoldingProxy proxy(harness.origin());
    test::TestClient client(core::ServiceConfig{QUrl(proxy.origin()), QUrl(proxy.origin())});
    const core::TokenPair leaving = signUp(harness, QStringLiteral("leaving"));
    const core::TokenPair arriving = signUp(harness, QStringLiteral("arriving"));
    client->session().setAuth({leaving.user, fromRejectedRequest ? forgedToken() : leaving.accessToken, leaving.refreshToken});
    QSignalSpy reload(&*client, &core::ClientContext::reloadRequested);

    // The refresh reaches the service's door and waits there while the user signs out.
    proxy.holdNext("POST /api/auth/refresh");
    QFuture<QJsonValue> request;
    QFuture<QString> refreshed;
    if (fromRejectedRequest)
        request = client->api().users.getMe();
    else
        refreshed = client->session().getValidAccessToken(true);
    QVERIFY(proxy.waitForHeld());
    client->session().logout();
    if (otherUserSignsIn)
        client->session().setAuth(arriving);
    proxy.releaseAll();
    if (fromRejectedRequest) {
        QVERIFY(await(request));
        QVERIFY(request.isCanceled()); // the signed-out user's request gets no answer
    } else {
        QVERIFY(await(refreshed));
        QCOMPARE(refreshed.result(), QString());
    }
    QCOMPARE(client->session().refreshCount(), 1);
    QCOMPARE(reload.count(), 0);

    if (!otherUserSignsIn) {
        QVERIFY(!client->auth()->isAuthenticated());
        QCOMPARE(client->session().storedAccessToken(), QString());
        QCOMPARE(client->session().storedRefreshToken(), QString());
        QVERIFY(!client->localStorage().getItem(core::Session::kUserKey));
        return;
    }
    QCOMPARE(client->auth()->user()->id, arriving.user.id);
    QCOMPARE(client->session().storedAccessToken(), arriving.accessToken);
    QCOMPARE(client->session().storedRefreshToken(), arriving.refreshToken);
    // The new session's own refresh runs on its own, not joined to the dropped one.
    QFuture<QString> own = client->session().getValidAccessToken(true);
    QVERIFY(await(own));
    QVERIFY(!own.result().isEmpty());
    QCOMPARE(client->session().refreshCount(), 2);
    QCOMPARE(client->auth()->user()->id, arriving.user.id);
}

QTEST_GUILESS_MAIN(TestSession)
#include "tst_session.moc"
