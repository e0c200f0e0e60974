// Taking over a session handed over from the web site: once per code and run, a failed code tried
// again, the invite kept for later, failures shown as a toast.

#include "../devserver/DevServerHarness.h"
#include "Await.h"
#include "TestClient.h"
#include "session/HandoffExchange.h"

#include <QTest>

using namespace velmora;
using devserver::testing::Harness;

namespace {

using velmora::test::await;

QString lastToast(core::ToastStore* toasts)
{
    return toasts->rowCount() ? toasts->data(toasts->index(toasts->rowCount() - 1), core::ToastStore::MessageRole).toString()
                              : QString();
}
} // namespace

class TestHandoff : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void codeIsExchangedOncePerRun();
    void failedCodeIsForgottenAndToasted();
    void inviteAloneWaits();
};

// Registers a user on the dev server, asks it for a handoff code with that user's web token, then
// checks that the client exchanges the code, signs in as that user and keeps the invite until
// takePendingInvite() hands it out and clears it.
void TestHandoff::codeIsExchangedOncePerRun()
{
    Harness harness;
    const QString webToken = harness.registerUser(QStringLiteral("handoffuser")).value("accessToken").toString();
    const QString code = harness.request("POST", QStringLiteral("/api/auth/handoff"), QJsonObject{}, webToken)
                             .json().value("code").toString();
    QVERIFY(!code.isEmpty());

    test::TestClient client({QUrl(harness.origin()), QUrl(harness.origin())});
    core::HandoffExchange handoff(*client);
    // The code is wrapped in spaces, so success here also shows that surrounding whitespace does
    // not stop the exchange.
    QFuture<bool> first = handoff.receive(QStringLiteral("  ") + code + QStringLiteral(" "), QStringLiteral("inv-42"));
    QVERIFY(await(first));
    QVERIFY(first.result());
    QVERIFY(client->auth()->isAuthenticated());
    QCOMPARE(client->auth()->user()->username, QStringLiteral("handoffuser"));
    QCOMPARE(handoff.pendingInvite(), QStringLiteral("inv-42"));
    QCOMPARE(handoff.takePendingInvite(), QStringLiteral("inv-42"));
    QVERIFY(handoff.pendingInvite().isEmpty());

    // The same code again (a second link, a reload of the launch parameters): nothing is sent.
    QFuture<bool> again = handoff.receive(code, {});
    // Checked without await: the repeat gets a future that is already finished when receive()
    // returns, holding false, so the client is not signed in a second time.
    QVERIFY(again.isFinished());
    QVERIFY(!again.result());
}

// Feeds an unknown code twice and counts the requests that reach the exchange endpoint by
// recording the path of every reply the client's network manager finishes.
void TestHandoff::failedCodeIsForgottenAndToasted()
{
    Harness harness;
    test::TestClient client({QUrl(harness.origin()), QUrl(harness.origin())});
    // English is chosen so that the toast text can be compared word for word.
    client->i18n()->setPreference(QStringLiteral("en"));
    core::HandoffExchange handoff(*client);
    QStringList sent;
    // The lambda captures the list by reference and the list lives until the end of the function,
    // past the last awaited reply.
    QObject::connect(client->apiClient().network(), &QNetworkAccessManager::finished, client->apiClient().network(),
                     [&sent](QNetworkReply* reply) { sent << reply->url().path(); });

    QFuture<bool> bad = handoff.receive(QStringLiteral("no-such-code"), QStringLiteral("inv-1"));
    QVERIFY(await(bad));
    QVERIFY(!bad.result());
    QCOMPARE(lastToast(client->toasts()), QStringLiteral("The handoff link is invalid or has expired."));
    QVERIFY(handoff.pendingInvite().isEmpty()); // the invite came with a failed handoff
    QVERIFY(!client->auth()->isAuthenticated());

    // Tried again when it arrives again.
    QFuture<bool> retry = handoff.receive(QStringLiteral("no-such-code"), {});
    QVERIFY(await(retry));
    // Two requests reach the exchange path, so the failed code was not remembered as used, unlike
    // the successful code in the test above.
    QCOMPARE(sent.count(QStringLiteral("/api/auth/handoff/exchange")), 2);
}

// An invite with no code and no server: receive() returns a future that is already finished with
// false, and it keeps the invite with its surrounding spaces trimmed.
void TestHandoff::inviteAloneWaits()
{
    test::TestClient client;
    core::HandoffExchange handoff(*client);
    QFuture<bool> result = handoff.receive({}, QStringLiteral(" abc "));
    QVERIFY(result.isFinished() && !result.result());
    QCOMPARE(handoff.pendingInvite(), QStringLiteral("abc"));
}

QTEST_GUILESS_MAIN(TestHandoff)
#include "tst_handoff.moc"
