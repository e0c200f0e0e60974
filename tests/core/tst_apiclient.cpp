// The API client's wire forms and the one rule that turns failures into texts.

#include "RecordingServer.h"
#include "Await.h"
#include "TestClient.h"
#include "api/ApiFamilies.h"
#include "i18n/Localization.h"
#include "shell/ErrorMessages.h"

#include <QJsonDocument>
#include <QTest>

using namespace velmora;
using core::ApiError;

namespace {

using velmora::test::await;


} // namespace

// Every data-driven slot has a matching _data slot that fills its rows, and QTest runs the slot
// once for each row.
class TestApiClient : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void requestShapes_data();
    void requestShapes();
    void notificationAnswers_data();
    void notificationAnswers();
    void failuresCarryStatusAndBody();
    void resolveErrorMessage_data();
    void resolveErrorMessage();
};

using Call = std::function<QFuture<void>(core::ServiceApi&)>;
// Lets QTest::addColumn<Call> and QFETCH carry the std::function through QVariant; without it the
// table columns would not compile.
Q_DECLARE_METATYPE(Call)

template<typename T>
QFuture<void> drop(QFuture<T> future)
{
    // Turns any typed future into QFuture<void> and swallows its failure, so requestShapes only
    // needs the call to finish, whatever the recording server answers; the rows check what was
    // sent, not what came back.
    return future.then([](const T&) {}).onFailed([] {});
}
// Separate overload because a continuation taking const T& cannot be formed for QFuture<void>.
QFuture<void> drop(QFuture<void> future) { return future.onFailed([] {}); }

// Each row gives the call to make plus the method, target (path with query) and JSON body the
// server must receive; an empty body means no bytes at all.
void TestApiClient::requestShapes_data()
{
    QTest::addColumn<Call>("call");
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QByteArray>("target");
    QTest::addColumn<QByteArray>("body");

    QTest::newRow("directory first page sends only the limit")
        << Call([](core::ServiceApi& a) { return drop(a.servers.getMemberDirectoryPage("s1")); }) << QByteArray("GET")
        << QByteArray("/api/servers/s1/members/directory?limit=120") << QByteArray();
    // The cursor is percent-encoded in the query, so "c/2+" arrives as c%2F2%2B after the limit.
    QTest::newRow("directory next page sends both")
        << Call([](core::ServiceApi& a) { return drop(a.servers.getMemberDirectoryPage("s1", "c/2+")); })
        << QByteArray("GET") << QByteArray("/api/servers/s1/members/directory?limit=120&cursor=c%2F2%2B") << QByteArray();
    QTest::newRow("newest messages send only the limit")
        << Call([](core::ServiceApi& a) { return drop(a.messages.getMessages("c1")); }) << QByteArray("GET")
        << QByteArray("/api/channels/c1/messages?limit=50") << QByteArray();
    QTest::newRow("older messages page before an id")
        << Call([](core::ServiceApi& a) { return drop(a.conversations.getMessages("d1", "m9")); }) << QByteArray("GET")
        << QByteArray("/api/conversations/d1/messages?before=m9&limit=50") << QByteArray();
    // suppressLinkPreview is left out of the body when it is not requested; the next row shows it
    // sent as true.
    QTest::newRow("edit without suppression sends the content alone")
        << Call([](core::ServiceApi& a) { return drop(a.messages.edit("c1", "m1", "hi")); }) << QByteArray("PATCH")
        << QByteArray("/api/channels/c1/messages/m1") << QByteArray(R"({"content":"hi"})");
    QTest::newRow("edit with suppression")
        << Call([](core::ServiceApi& a) { return drop(a.conversations.edit("d1", "m1", "hi", true)); })
        << QByteArray("PATCH") << QByteArray("/api/conversations/d1/messages/m1")
        << QByteArray(R"({"content":"hi","suppressLinkPreview":true})");
    // With the first part of the key left empty, the DELETE body carries only unicodeEmoji.
    QTest::newRow("removing a reaction carries the key in the DELETE body")
        << Call([](core::ServiceApi& a) { return drop(a.messages.removeReaction("c1", "m1", {{}, QStringLiteral("👍")})); })
        << QByteArray("DELETE") << QByteArray("/api/channels/c1/messages/m1/reactions/me")
        << QByteArray(R"({"unicodeEmoji":"👍"})");
    // The space in the query "a b" is sent as %20, and filters that were not given add no
    // parameters.
    QTest::newRow("search leaves out absent filters")
        << Call([](core::ServiceApi& a) { return drop(a.messages.search("c1", "a b")); }) << QByteArray("GET")
        << QByteArray("/api/channels/c1/messages/search?q=a%20b") << QByteArray();
    // A display name of only spaces is dropped from the body rather than sent blank.
    QTest::newRow("registration leaves out a blank display name")
        << Call([](core::ServiceApi& a) { return drop(a.auth.registerAccount("ayse", "  ", "a@b.co", "password1", {})); })
        << QByteArray("POST") << QByteArray("/api/auth/register")
        << QByteArray(R"({"acceptedLegalDocuments":[],"email":"a@b.co","password":"password1","username":"ayse"})");
    QTest::newRow("report without a reason sends an empty object")
        << Call([](core::ServiceApi& a) { return drop(a.messages.report("c1", "m1")); }) << QByteArray("POST")
        << QByteArray("/api/channels/c1/messages/m1/report") << QByteArray("{}");
    // A reason of only whitespace is sent as JSON null, not as a string.
    QTest::newRow("ban reason blank is null")
        << Call([](core::ServiceApi& a) { return drop(a.servers.applyMemberBan("s1", "u1", " ")); }) << QByteArray("PUT")
        << QByteArray("/api/servers/s1/members/u1/ban") << QByteArray(R"({"isActive":true,"reason":null})");
    QTest::newRow("category permissions live under categories")
        << Call([](core::ServiceApi& a) { return drop(a.servers.getCategoryPermissions("s1", "k1")); })
        << QByteArray("GET") << QByteArray("/api/servers/s1/categories/k1/permissions") << QByteArray();
    QTest::newRow("mark one channel read")
        << Call([](core::ServiceApi& a) { return drop(a.notifications.markChannelAsRead("c1")); }) << QByteArray("POST")
        << QByteArray("/api/notifications/read") << QByteArray(R"({"channelId":"c1"})");
}

void TestApiClient::requestShapes()
{
    QFETCH(Call, call);
    QFETCH(QByteArray, method);
    QFETCH(QByteArray, target);
    QFETCH(QByteArray, body);

    // A fresh recording server for each row, so requests.size() counts only this row's call; both
    // client origins point at it.
    RecordingServer server;
    test::TestClient client({QUrl(server.origin()), QUrl(server.origin())});
    QVERIFY(await(call(client->api())));
    QCOMPARE(server.requests.size(), 1);
    const RecordingServer::Request& request = server.requests.first();
    QCOMPARE(request.method, method);
    QCOMPARE(request.target, target);
    // Bodies are compared as parsed JSON, so key order and spacing do not matter; an expected
    // empty body requires the request to have none.
    if (body.isEmpty())
        QVERIFY2(request.body.isEmpty(), request.body.constData());
    else
        QCOMPARE(QJsonDocument::fromJson(request.body), QJsonDocument::fromJson(body));
    // The JSON content type is expected on every row, GET and DELETE included.
    QCOMPARE(request.headers.value("content-type"), QByteArray("application/json"));
    QVERIFY(!request.headers.contains("authorization")); // signed out: no bearer header
}

void TestApiClient::notificationAnswers_data()
{
    // Each row feeds tagCountsFrom one answer and states the entries that must survive.
    QTest::addColumn<QByteArray>("tagAnswer");
    QTest::addColumn<QString>("tagCounts"); // sorted "id=count" pairs
    // Only positive numeric counts survive: c2 (0) and c3 (-1) are dropped, leaving "c1=2".
    QTest::newRow("map drops zero and negative") << QByteArray(R"({"c1":2,"c2":0,"c3":-1})") << "c1=2";
    // A count given as a string is not read as a number, so the map is empty.
    QTest::newRow("counts as text are dropped") << QByteArray(R"({"c1":"3"})") << "";
    // The wrapped list form is read as well; c2 with count 0 is dropped again, leaving "c1=5".
    QTest::newRow("wrapped list form")
        << QByteArray(R"({"channelTagCounts":[{"channelId":"c1","count":5},{"channelId":"c2","count":0}]})") << "c1=5";
}

void TestApiClient::notificationAnswers()
{
    QFETCH(QByteArray, tagAnswer);
    QFETCH(QString, tagCounts);
    QStringList pairs;
    const QHash<QString, int> counts = core::NotificationApi::tagCountsFrom(QJsonDocument::fromJson(tagAnswer).object());
    for (auto it = counts.begin(); it != counts.end(); ++it)
        pairs << it.key() + '=' + QString::number(it.value());
    // Sorted because QHash iteration order is unspecified; without it a row with several pairs
    // could fail at random.
    pairs.sort();
    QCOMPARE(pairs.join(','), tagCounts);

    // The unread count is 0 unless the answer has a number.
    QCOMPARE(core::NotificationApi::unreadCountFrom(QJsonObject{{"unreadCount", 4}}), 4);
    // A numeric string such as "7" counts as no number and yields 0.
    QCOMPARE(core::NotificationApi::unreadCountFrom(QJsonObject{{"unreadCount", "7"}}), 0);
    QCOMPARE(core::NotificationApi::unreadCountFrom(QJsonObject{}), 0);
}

void TestApiClient::failuresCarryStatusAndBody()
{
    RecordingServer server;
    // Every request to this server now gets a 409 with a code and metadata, which the error must
    // expose.
    server.answerWith(409, R"({"code":"messages.report_already_exists","message":"dup","metadata":{"limit":5}})");
    test::TestClient client({QUrl(server.origin()), QUrl(server.origin())});
    QFuture<void> report = client->api().messages.report("c1", "m1", "spam");
    // await only waits for the future to finish; the failure is seen when waitForFinished rethrows
    // the stored ApiError.
    QVERIFY(await(report));
    try {
        report.waitForFinished();
        QFAIL("a 409 must fail the call");
    } catch (const ApiError& error) {
        QCOMPARE(error.status(), 409);
        QCOMPARE(error.code(), QStringLiteral("messages.report_already_exists"));
        QCOMPARE(error.metadata().value("limit").toInt(), 5);
        // A real HTTP answer arrived, so noResponse stays false even though the call failed.
        QVERIFY(!error.noResponse());
    }

    // Nobody listening: a failure with no response at all.
    const QString closedOrigin = server.origin();
    server.close();
    test::TestClient offline({QUrl(closedOrigin), QUrl(closedOrigin)});
    QFuture<QJsonValue> servers = offline->api().servers.getAll();
    QVERIFY(await(servers));
    try {
        // result() rethrows the stored exception; reaching the QFAIL would mean the call
        // succeeded.
        servers.result();
        QFAIL("an unreachable service must fail the call");
    } catch (const ApiError& error) {
        QVERIFY(error.noResponse());
    }
}

void TestApiClient::resolveErrorMessage_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("noResponse");
    QTest::addColumn<bool>("isServiceError");
    QTest::addColumn<QString>("expected");

    // Columns: HTTP status, answer body, whether no response came, whether an ApiError is passed
    // at all, and the English text expected.
    QTest::newRow("code with a text") << 400 << QByteArray(R"({"code":"auth.invalid_credentials"})") << false << true
                                      << "The username or password is incorrect.";
    // An unknown code with no dictionary entry falls back to the caller's key login.error.generic,
    // not to the no-connection text.
    QTest::newRow("code without a text takes the caller's key, not the network text")
        << 400 << QByteArray(R"({"code":"auth.brand_new_code"})") << false << true << "Something went wrong.";
    QTest::newRow("no response at all") << 0 << QByteArray() << true << true
                                        << "The server could not be reached. Check your connection and try again.";
    QTest::newRow("answer without a body") << 500 << QByteArray() << false << true << "Something went wrong.";
    // isServiceError false hands resolveErrorMessage a null error, which also yields the caller's
    // fallback text.
    QTest::newRow("not a service failure") << 0 << QByteArray() << false << false << "Something went wrong.";
    // Metadata values fill the placeholders of the inserted entry: count 3 and name 7.5 give "3
    // members, 7.5".
    QTest::newRow("metadata numbers stay numbers")
        << 400 << QByteArray(R"({"code":"test.counted","metadata":{"count":3,"name":7.5}})") << false << true
        << "3 members, 7.5";
}

void TestApiClient::resolveErrorMessage()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(bool, noResponse);
    QFETCH(bool, isServiceError);
    QFETCH(QString, expected);

    core::Dictionary english = core::Localization::loadDictionary(core::Localization::englishDictionaryPath());
    // A counted entry: a number given as text would lose its formatting rules.
    english.insert(QStringLiteral("errors.api.test.counted"), QStringLiteral("{count} members, {name}"));
    // The English dictionary, with the added entry, and the Turkish one are both loaded; the
    // preference picks English so the expected texts hold.
    core::Localization i18n(english, core::Localization::loadDictionary(core::Localization::turkishDictionaryPath()));
    i18n.setPreference(QStringLiteral("en"));

    // The error is built straight from status, parsed body and the noResponse flag, with no
    // network involved.
    const ApiError error(status, QJsonDocument::fromJson(body).object(), noResponse);
    QCOMPARE(core::resolveErrorMessage(i18n, isServiceError ? &error : nullptr, QStringLiteral("login.error.generic")),
             expected);
}

// No GUI application object is needed, since these tests only make network calls and parse JSON.
QTEST_GUILESS_MAIN(TestApiClient)
#include "tst_apiclient.moc"
