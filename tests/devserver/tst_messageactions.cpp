// The local service's message actions: pins and their permission, reports (once per reporter,
// never one's own, reason rules), and link previews made only from pages on this machine.
#include "DevServerHarness.h"
#include "Database.h"
#include "MessageActionEndpoints.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

using namespace velmora::devserver;
using namespace velmora::devserver::testing;

namespace {

// Serves one canned HTTP answer to every request, on the test's own event loop (the service must
// go on serving while it waits for a page). While held, requests are kept unanswered until
// release().
class PageServer : public QObject
{
    Q_OBJECT

public:
    explicit PageServer(QByteArray reply, bool hold = false) : m_answer(std::move(reply)), m_hold(hold)
    {
        m_server.listen(QHostAddress::LocalHost);
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = m_server.nextPendingConnection()) {
                socket->setParent(this);
                connect(socket, &QTcpSocket::readyRead, this, [this, socket] {
                    m_requests[socket] += socket->readAll();
                    if (!m_requests[socket].contains("\r\n\r\n") || m_seen.contains(socket))
                        return;
                    m_seen.insert(socket);
                    Q_EMIT requested();
                    if (m_hold)
                        m_held.append(socket);
                    else
                        answer(socket);
                });
            }
        });
    }
    QString url(const QString &path) const { return QStringLiteral("http://127.0.0.1:%1%2").arg(m_server.serverPort()).arg(path); }
    int requestCount() const { return int(m_seen.size()); }
    void release()
    {
        m_hold = false;
        for (QTcpSocket *socket : std::as_const(m_held))
            answer(socket);
        m_held.clear();
    }

Q_SIGNALS:
    void requested();

private:
    void answer(QTcpSocket *socket)
    {
        socket->write(m_answer);
        socket->disconnectFromHost();
    }

    QTcpServer m_server;
    QByteArray m_answer;
    bool m_hold = false;
    QHash<QTcpSocket *, QByteArray> m_requests;
    QSet<QTcpSocket *> m_seen;
    QList<QTcpSocket *> m_held;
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
        PageServer pages(httpAnswer("200 OK", page));
        const QString url = pages.url(QStringLiteral("/docs/page?a=1"));
        const Answer answer = m_h->request("POST", QStringLiteral("/api/link-previews/resolve"), QJsonObject{{"url", url}}, token(m_member));
        QCOMPARE(answer.status, 200);
        const QJsonObject preview = answer.json();
        QCOMPARE(preview.value(QStringLiteral("url")).toString(), url);
        QCOMPARE(preview.value(QStringLiteral("title")).toString(), QStringLiteral("Plain & simple"));
        QCOMPARE(preview.value(QStringLiteral("siteName")).toString(), QStringLiteral("Local Docs"));
        QCOMPARE(preview.value(QStringLiteral("description")).toString(), QStringLiteral("A page <here> \u2013 with \"quotes\""));
        QCOMPARE(preview.value(QStringLiteral("imageUrl")).toString(), pages.url(QStringLiteral("/img/card.png")));
    }

    // What a page answers decides the preview: only a 200 page makes one, redirects are not
    // followed (they could lead off this machine), and only the head of a long page is read.
    void previewPageAnswers_data()
    {
        const QByteArray filler(MessageActionEndpoints::kMaxPageBytes, 'x');
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("title");
        QTest::newRow("page") << httpAnswer("200 OK", "<title>Here</title>") << 200 << "Here";
        QTest::newRow("missing page") << httpAnswer("404 Not Found", "<title>Gone</title>") << 404 << "";
        QTest::newRow("server error") << httpAnswer("500 Internal Server Error", "<title>Broken</title>") << 404 << "";
        QTest::newRow("redirect off this machine")
            << QByteArray("HTTP/1.0 302 Found\r\nLocation: http://example.org/\r\nContent-Length: 0\r\n\r\n") << 404 << "";
        QTest::newRow("not HTTP") << QByteArray("hello\r\n\r\n") << 404 << "";
        QTest::newRow("title ahead of a long page") << httpAnswer("200 OK", "<title>Long</title>" + filler + filler) << 200 << "Long";
        QTest::newRow("title past the read limit") << httpAnswer("200 OK", filler + "<title>Too far</title>") << 200 << "";
    }
    void previewPageAnswers()
    {
        QFETCH(QByteArray, answer);
        QFETCH(int, status);
        QFETCH(QString, title);
        PageServer page(answer);
        const Answer preview = m_h->request("POST", QStringLiteral("/api/link-previews/resolve"), QJsonObject{{"url", page.url("/p")}}, token(m_member));
        QCOMPARE(preview.status, status);
        QVERIFY(page.requestCount() >= 1);
        if (status == 200)
            QCOMPARE(preview.json().value(QStringLiteral("title")).toString(), title);
        else
            QCOMPARE(preview.code(), QStringLiteral("messages.request_invalid"));
    }

    // While a preview waits for a slow page, the service goes on answering requests and hub
    // invocations; the preview is answered when the page is.
    void previewWaitsWithoutHoldingTheService()
    {
        PageServer slow(httpAnswer("200 OK", "<title>Slow page</title>"), true);
        QNetworkAccessManager network;
        QNetworkRequest request(QUrl(m_h->origin() + QStringLiteral("/api/link-previews/resolve")));
        request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
        request.setRawHeader("Authorization", "Bearer " + token(m_member).toLatin1());
        QNetworkReply *preview = network.post(request, QJsonDocument(QJsonObject{{"url", slow.url("/slow")}}).toJson());
        QSignalSpy previewDone(preview, &QNetworkReply::finished);
        QSignalSpy asked(&slow, &PageServer::requested);
        QVERIFY(asked.wait(10000));

        QCOMPARE(m_h->request("GET", QStringLiteral("/api/users/me"), QByteArray(), token(m_member)).status, 200);
        HubPeer peer;
        QVERIFY(peer.connectTo(*m_h, token(m_member)));
        QVERIFY(!peer.call(QStringLiteral("JoinChannel"), {m_channelId}).contains(QStringLiteral("error")));
        const QString id = post(m_owner, QStringLiteral("while a preview waits"));
        QVERIFY(!peer.waitForEvent(QStringLiteral("NewMessage"), [&](const QJsonObject &m) { return m.value(QStringLiteral("id")).toString() == id; }).isEmpty());
        QVERIFY(!preview->isFinished());

        slow.release();
        if (!preview->isFinished())
            QVERIFY(previewDone.wait(10000));
        QCOMPARE(preview->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
        QCOMPARE(QJsonDocument::fromJson(preview->readAll()).object().value(QStringLiteral("title")).toString(), QStringLiteral("Slow page"));
        preview->deleteLater();
    }

    // The service can preview its own pages: the fetch and the answer share one event loop.
    void previewOfTheServiceItself()
    {
        const QString url = m_h->origin() + QStringLiteral("/api/legal/catalog");
        const Answer answer = m_h->request("POST", QStringLiteral("/api/link-previews/resolve"), QJsonObject{{"url", url}}, token(m_member));
        QCOMPARE(answer.status, 200);
        QCOMPARE(answer.json().value(QStringLiteral("url")).toString(), url);
    }

    // A page that never answers gives up after the service's time-out, with the page not found.
    void previewGivesUpOnASilentPage()
    {
        DevServerConfig config;
        config.linkPreviewTimeoutMs = 300;
        Harness h(config);
        QVERIFY(h.started());
        const QString bearer = h.registerUser(QStringLiteral("waiter")).value(QStringLiteral("accessToken")).toString();
        PageServer silent(httpAnswer("200 OK", "<title>Never</title>"), true);
        const Answer answer = h.request("POST", QStringLiteral("/api/link-previews/resolve"), QJsonObject{{"url", silent.url("/")}}, bearer);
        QCOMPARE(answer.status, 404);
        QCOMPARE(answer.code(), QStringLiteral("messages.request_invalid"));
        QCOMPARE(silent.requestCount(), 1);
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
