// The content policy of the views: which URLs may load, and that a refused one never reaches the
// network, also when QML asks for it.

#include "NetworkPolicy.h"

#include <QNetworkReply>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>

using namespace velmora::host;

// Each private slot runs as one test function, and allows_data feeds allows with one data row at a
// time.
class TestNetworkPolicy : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void allows_data();
    void allows();
    void refusedRequestNeverLeavesTheProcess();
    void qmlImageFromADisallowedOriginFails();
};

void TestNetworkPolicy::allows_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<bool>("development");
    QTest::addColumn<bool>("allowed");

    // Each URL carries its expected answer for both modes, so the 15 URLs in this table become 30
    // data rows.
    const struct {
        const char* tag;
        const char* url;
        bool release;
        bool development;
    } rows[] = {
        {"packaged asset", "qrc:/qt/qml/Velmora/Theme/icons/velmora-mark.svg", true, true},
        {"data url", "data:image/png;base64,iVBORw0KGgo=", true, true},
        {"api origin https", "https://api.velmora.test/api/servers", true, true},
        {"web subdomain https", "https://cdn.velmora.test/a.png", true, true},
        {"hub over wss", "wss://api.velmora.test/hubs/chat", true, true},
        {"service over plain http", "http://api.velmora.test/a.png", false, false},
        {"look-alike domain", "https://evilvelmora.test/a.png", false, false},
        {"suffix trick", "https://velmora.test.evil.example/a.png", false, false},
        {"other origin", "https://tracker.example.com/pixel.gif", false, false},
        {"loopback http", "http://127.0.0.1:8787/a.png", false, true},
        {"localhost ws", "ws://localhost:5173/hmr", false, true},
        {"ipv6 loopback", "http://[::1]:9000/a", false, true},
        {"file url", "file:///etc/passwd", false, false},
        {"ftp", "ftp://velmora.test/a", false, false},
        {"javascript", "javascript:alert(1)", false, false},
    };
    // The tag names the mode. For example, "loopback http" becomes "loopback http (release)",
    // which expects false, and "loopback http (development)", which expects true.
    for (const auto& row : rows) {
        QTest::addRow("%s (release)", row.tag) << row.url << false << row.release;
        QTest::addRow("%s (development)", row.tag) << row.url << true << row.development;
    }
}

void TestNetworkPolicy::allows()
{
    QFETCH(QString, url);
    QFETCH(bool, development);
    QFETCH(bool, allowed);
    // The policy knows only the API origin and the bare domain. The rows show that subdomains over
    // https or wss pass, while look-alike names, suffix tricks and plain http are refused.
    const NetworkPolicy policy({QUrl("https://api.velmora.test"), QUrl("https://velmora.test")}, development);
    QCOMPARE(policy.allows(QUrl(url)), allowed);
}

void TestNetworkPolicy::refusedRequestNeverLeavesTheProcess()
{
    // A loopback listener stands in for a disallowed origin: in a release policy loopback is refused,
    // so the listener must see no connection at all.
    QTcpServer listener;
    QVERIFY(listener.listen(QHostAddress::LocalHost));
    PolicyNetworkAccessManager manager(NetworkPolicy({QUrl("https://api.velmora.test")}, false));
    QNetworkReply* reply = manager.get(
        QNetworkRequest(QUrl(QStringLiteral("http://127.0.0.1:%1/secret").arg(listener.serverPort()))));
    QSignalSpy finished(reply, &QNetworkReply::finished);
    // The refused reply must still finish, so a caller waiting on it does not hang.
    QVERIFY(finished.wait(2000));
    QCOMPARE(reply->error(), QNetworkReply::ContentAccessDenied);
    QVERIFY(reply->readAll().isEmpty());
    QVERIFY(!listener.hasPendingConnections());
    // The extra 100 ms wait also catches a connection that would only arrive after the reply
    // finished.
    QVERIFY(!listener.waitForNewConnection(100));
    reply->deleteLater();
}

void TestNetworkPolicy::qmlImageFromADisallowedOriginFails()
{
    QTcpServer listener;
    QVERIFY(listener.listen(QHostAddress::LocalHost));
    QQmlEngine engine;
    PolicyNetworkAccessManagerFactory factory(NetworkPolicy({QUrl("https://api.velmora.test")}, false));
    // The engine takes its network managers from the factory, so the QML Image's load goes through
    // the same policy.
    engine.setNetworkAccessManagerFactory(&factory);
    QQmlComponent component(&engine);
    component.setData(QStringLiteral("import QtQuick\nImage { source: \"http://127.0.0.1:%1/x.png\" }")
                          .arg(listener.serverPort())
                          .toUtf8(),
                      QUrl());
    // The unique_ptr owns the created object. create returns null on failure, and the next line
    // prints the component's errors in that case.
    std::unique_ptr<QObject> image(component.create());
    QVERIFY2(image, qPrintable(component.errorString()));
    constexpr int kImageError = 3; // Image.Error
    // The check polls with the event loop running until the image reports the error status or the
    // timeout runs out.
    QTRY_COMPARE(image->property("status").toInt(), kImageError);
    QVERIFY(!listener.hasPendingConnections());
}

QTEST_MAIN(TestNetworkPolicy)
#include "tst_networkpolicy.moc"
