// The local service's message actions: pins and their permission, reports (once per reporter,
// never one's own, reason rules), and link previews made only from pages on this machine.
#include "DevServerHarness.h"
#include "Database.h"
#include "MessageActionEndpoints.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <future>
#include <thread>

using namespace velmora::devserver;
using namespace velmora::devserver::testing;

namespace {

// Serves one canned HTTP answer per connection from its own thread: the service reads preview
// pages with blocking socket calls, so the page must not depend on the test's event loop.
class PageServer
{
public:
    PageServer(QByteArray answer, int connections)
    {
        std::promise<quint16> ready;
        std::future<quint16> port = ready.get_future();
        m_thread = std::thread([answer, connections, &ready] {
            QTcpServer server;
            server.listen(QHostAddress::LocalHost);
            ready.set_value(server.serverPort());
            for (int i = 0; i < connections && server.waitForNewConnection(10000); ++i) {
                std::unique_ptr<QTcpSocket> socket(server.nextPendingConnection());
                QByteArray request;
                while (!request.contains("\r\n\r\n") && socket->waitForReadyRead(3000))
                    request += socket->readAll();
                socket->write(answer);
                socket->waitForBytesWritten(3000);
                socket->disconnectFromHost();
                if (socket->state() != QAbstractSocket::UnconnectedState)
                    socket->waitForDisconnected(3000);
            }
        });
        m_port = port.get();
    }
    ~PageServer() { m_thread.join(); }
    QString url(const QString &path) const { return QStringLiteral("http://127.0.0.1:%1%2").arg(m_port).arg(path); }

private:
    std::thread m_thread;
    quint16 m_port = 0;
};

QByteArray httpAnswer(const QByteArray &status, const QByteArray &html)
{
    return "HTTP/1.0 " + status + "\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: "
           + QByteArray::number(html.size()) + "\r\nConnection: close\r\n\r\n" + html;
}

} // namespace

class MessageActions : public QObject
{
    Q_OBJECT

    static QString token(const QJsonObject &pair) { return pair.value(QStringLiteral("accessToken")).toString(); }
    static QString userId(const QJsonObject &pair) { return pair.value(QStringLiteral("user")).toObject().value(QStringLiteral("id")).toString(); }

    QString post(const QJsonObject &author, const QString &content)
    {
        return m_h->request("POST", QStringLiteral("/api/channels/%1/messages").arg(m_channelId),
                            QJsonObject{{"content", content}, {"replyToMessageId", QJsonValue::Null}, {"attachments", QJsonArray()}},
                            token(author))
            .json()
            .value(QStringLiteral("id"))
            .toString();
    }

private Q_SLOTS:
    void initTestCase()
    {
        m_h = std::make_unique<Harness>();
        QVERIFY(m_h->started());
        m_owner = m_h->registerUser(QStringLiteral("owner"));
        m_member = m_h->registerUser(QStringLiteral("member"));
        m_other = m_h->registerUser(QStringLiteral("other"));
        const Answer created = m_h->request("POST", QStringLiteral("/api/servers"), QJsonObject{{"name", "Pins"}}, token(m_owner));
        m_serverId = created.json().value(QStringLiteral("id")).toString();
        for (const QJsonValue &c : m_h->request("GET", QStringLiteral("/api/servers/%1/channels").arg(m_serverId), QByteArray(), token(m_owner)).array())
            if (c.toObject().value(QStringLiteral("type")).toString() == QLatin1String("text"))
                m_channelId = c.toObject().value(QStringLiteral("id")).toString();
        QVERIFY(!m_channelId.isEmpty());
        for (const QJsonObject &pair : {m_member, m_other})
            m_h->server().services().db->execute(QStringLiteral("INSERT INTO members (server_id, user_id, joined_at) VALUES (?, ?, ?)"),
                                                 {m_serverId, userId(pair), QStringLiteral("2025-01-01T00:00:00.000Z")});
    }

    void pinsNeedManageMessages()
    {
        const QString first = post(m_member, QStringLiteral("first"));
        const QString second = post(m_member, QStringLiteral("second"));
        const QString pinPath = QStringLiteral("/api/channels/%1/messages/%2/pin").arg(m_channelId, first);
        QCOMPARE(m_h->request("PUT", pinPath, QByteArray(), token(m_member)).status, 403);
        QCOMPARE(m_h->request("PUT", QStringLiteral("/api/channels/%1/messages/missing/pin").arg(m_channelId), QByteArray(), token(m_owner)).code(),
                 QStringLiteral("messages.message_not_found"));

        const Answer pinned = m_h->request("PUT", pinPath, QByteArray(), token(m_owner));
        QCOMPARE(pinned.status, 200);
        const QString pinnedAt = pinned.json().value(QStringLiteral("pinnedAt")).toString();
        QVERIFY(!pinnedAt.isEmpty());
        // Pinning again keeps the first pin time.
        QCOMPARE(m_h->request("PUT", pinPath, QByteArray(), token(m_owner)).json().value(QStringLiteral("pinnedAt")).toString(), pinnedAt);
        m_h->request("PUT", QStringLiteral("/api/channels/%1/messages/%2/pin").arg(m_channelId, second), QByteArray(), token(m_owner));

        const QJsonArray pins = m_h->request("GET", QStringLiteral("/api/channels/%1/pins").arg(m_channelId), QByteArray(), token(m_member)).array();
        QCOMPARE(pins.size(), 2);
        QCOMPARE(m_h->request("GET", QStringLiteral("/api/channels/%1/pins").arg(m_channelId), QByteArray(),
                              m_h->registerUser(QStringLiteral("outsider")).value(QStringLiteral("accessToken")).toString()).status, 404);

        const Answer unpinned = m_h->request("DELETE", pinPath, QByteArray(), token(m_owner));
        QCOMPARE(unpinned.status, 200);
        QVERIFY(unpinned.json().value(QStringLiteral("pinnedAt")).isNull());
        const QJsonArray left = m_h->request("GET", QStringLiteral("/api/channels/%1/pins").arg(m_channelId), QByteArray(), token(m_member)).array();
        QCOMPARE(left.size(), 1);
        QCOMPARE(left.first().toObject().value(QStringLiteral("id")).toString(), second);
    }

    void reports_data()
    {
        QTest::addColumn<QString>("reporter");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("code");
        QTest::newRow("own message") << "member" << QByteArray("{}") << 403 << "messages.self_report_forbidden";
        QTest::newRow("reason not a string") << "owner" << QByteArray("{\"reason\":5}") << 400 << "messages.request_invalid";
        QTest::newRow("reason too long") << "owner" << ("{\"reason\":\"" + QByteArray(501, 'x') + "\"}") << 400 << "messages.report_reason_too_long";
        QTest::newRow("no body at all") << "owner" << QByteArray() << 204 << "";
        QTest::newRow("second report") << "owner" << QByteArray("{\"reason\":\"spam\"}") << 409 << "messages.report_already_exists";
        QTest::newRow("null reason") << "other" << QByteArray("{\"reason\":null}") << 204 << "";
    }
    void reports()
    {
        QFETCH(QString, reporter);
        QFETCH(QByteArray, body);
        QFETCH(int, status);
        QFETCH(QString, code);
        if (m_reported.isEmpty())
            m_reported = post(m_member, QStringLiteral("report me"));
        const QJsonObject &who = reporter == QLatin1String("member") ? m_member : reporter == QLatin1String("owner") ? m_owner : m_other;
        const Answer answer = m_h->request("POST", QStringLiteral("/api/channels/%1/messages/%2/report").arg(m_channelId, m_reported), body, token(who));
        QCOMPARE(answer.status, status);
        QCOMPARE(answer.code(), code);
        if (reporter == QLatin1String("other"))
            QVERIFY(m_h->server().services().db->scalar(
                QStringLiteral("SELECT reason IS NULL FROM message_reports WHERE message_id = ? AND reporter_id = ?"), {m_reported, userId(m_other)}).toBool());
    }

    void refusedPreviewAddresses_data()
    {
        QTest::addColumn<QString>("url");
        QTest::newRow("another machine") << "http://example.org/";
        QTest::newRow("https") << "https://127.0.0.1/";
        QTest::newRow("not a url") << "nothing";
        QTest::newRow("private address") << "http://10.0.0.1/";
    }
    void refusedPreviewAddresses()
    {
        QFETCH(QString, url);
        const Answer answer = m_h->request("POST", QStringLiteral("/api/link-previews/resolve"), QJsonObject{{"url", url}}, token(m_member));
        QCOMPARE(answer.status, 400);
        QCOMPARE(answer.code(), QStringLiteral("messages.request_invalid"));
    }

    void previewOfALoopbackPage()
    {
        const QByteArray page = "<html><head><TITLE>Plain &amp; simple</TITLE>"
                                "<meta property=\"og:site_name\" content=\"Local Docs\">"
                                "<meta name='description' content='A page &lt;here&gt; &#8211; with &quot;quotes&quot;'>"
                                "<meta property=\"og:image\" content=\"/img/card.png\"></head><body>x</body></html>";
        PageServer pages(httpAnswer("200 OK", page), 2);
        const QString url = pages.url(QStringLiteral("/docs/page?a=1"));
        const Answer answer = m_h->request("POST", QStringLiteral("/api/link-previews/resolve"), QJsonObject{{"url", url}}, token(m_member));
        QCOMPARE(answer.status, 200);
        const QJsonObject preview = answer.json();
        QCOMPARE(preview.value(QStringLiteral("url")).toString(), url);
        QCOMPARE(preview.value(QStringLiteral("title")).toString(), QStringLiteral("Plain & simple"));
        QCOMPARE(preview.value(QStringLiteral("siteName")).toString(), QStringLiteral("Local Docs"));
        QCOMPARE(preview.value(QStringLiteral("description")).toString(), QStringLiteral("A page <here> \u2013 with \"quotes\""));
        QCOMPARE(preview.value(QStringLiteral("imageUrl")).toString(), pages.url(QStringLiteral("/img/card.png")));
        // The second connection: a page that is not there.
        PageServer missing(httpAnswer("404 Not Found", "gone"), 1);
        QCOMPARE(m_h->request("POST", QStringLiteral("/api/link-previews/resolve"), QJsonObject{{"url", missing.url("/x")}}, token(m_member)).status, 404);
        m_h->request("POST", QStringLiteral("/api/link-previews/resolve"), QJsonObject{{"url", url}}, token(m_member));
    }

    void previewPrefersOpenGraph()
    {
        const QJsonObject preview = MessageActionEndpoints::previewFromHtml(
            "<title>Page</title><meta property=\"og:title\" content=\"Card title\"><meta name=\"description\" content=\"plain\">"
            "<meta property=\"og:description\" content=\"card\">",
            QUrl(QStringLiteral("http://127.0.0.1/p")));
        QCOMPARE(preview.value(QStringLiteral("title")).toString(), QStringLiteral("Card title"));
        QCOMPARE(preview.value(QStringLiteral("description")).toString(), QStringLiteral("card"));
        QVERIFY(preview.value(QStringLiteral("imageUrl")).isNull());
        QVERIFY(preview.value(QStringLiteral("siteName")).isNull());
    }

private:
    std::unique_ptr<Harness> m_h;
    QJsonObject m_owner, m_member, m_other;
    QString m_serverId, m_channelId, m_reported;
};

QTEST_GUILESS_MAIN(MessageActions)
#include "tst_messageactions.moc"
