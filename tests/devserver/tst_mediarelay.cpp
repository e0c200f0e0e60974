// The local media relay's edges: LiveKit access tokens, the HTTP front (validation and refused
// upgrades), and signalling through a hand-driven WebSocket peer that can also send what a correct
// client never would.

#include "DevServerHarness.h"
#include "Jwt.h"
#include "media/AccessToken.h"
#include "media/MediaRelay.h"

#include <livekit_signal.pb.h>

#include <QDateTime>
#include <QJsonArray>
#include <QHostAddress>
#include <QTcpSocket>
#include <QUrlQuery>

using namespace velmora::devserver;
using namespace velmora::devserver::testing;

namespace {

// One signalling connection speaking protobuf by hand.
class SignalPeer
{
public:
    ~SignalPeer() { m_socket.abort(); }

    bool open(const QString &relayUrl, const QString &token)
    {
        QUrl url(relayUrl + QStringLiteral("/rtc"));
        url.setQuery(QStringLiteral("access_token=%1&auto_subscribe=1&sdk=cpp&protocol=15").arg(token));
        QObject::connect(&m_socket, &QWebSocket::binaryMessageReceived, [this](const QByteArray &frame) {
            livekit::SignalResponse response;
            if (response.ParseFromArray(frame.constData(), int(frame.size())))
                m_responses.append(response);
        });
        QSignalSpy connected(&m_socket, &QWebSocket::connected);
        m_socket.open(url);
        return connected.wait(5000);
    }

    void send(const livekit::SignalRequest &request)
    {
        const std::string bytes = request.SerializeAsString();
        m_socket.sendBinaryMessage(QByteArray(bytes.data(), qsizetype(bytes.size())));
    }

    // The first response not seen yet that matches; an empty response on time-out.
    template<typename Predicate>
    livekit::SignalResponse waitFor(Predicate predicate, int timeoutMs = 5000)
    {
        QDeadlineTimer deadline(timeoutMs);
        for (;;) {
            for (qsizetype i = 0; i < m_responses.size(); ++i)
                if (!m_taken.contains(i) && predicate(m_responses.at(i))) {
                    m_taken.insert(i);
                    return m_responses.at(i);
                }
            if (deadline.hasExpired())
                return {};
            QSignalSpy more(&m_socket, &QWebSocket::binaryMessageReceived);
            more.wait(int(qMax<qint64>(1, deadline.remainingTime())));
        }
    }
    livekit::SignalResponse waitFor(livekit::SignalResponse::MessageCase kind, int timeoutMs = 5000)
    {
        return waitFor([kind](const livekit::SignalResponse &r) { return r.message_case() == kind; }, timeoutMs);
    }

    // A participant update about sid in the given state.
    livekit::ParticipantInfo waitForUpdate(const std::string &sid, livekit::ParticipantInfo_State state)
    {
        livekit::ParticipantInfo found;
        waitFor([&](const livekit::SignalResponse &r) {
            if (r.message_case() != livekit::SignalResponse::kUpdate)
                return false;
            for (const auto &info : r.update().participants())
                if (info.sid() == sid && info.state() == state) {
                    found = info;
                    return true;
                }
            return false;
        });
        return found;
    }

    QWebSocket &socket() { return m_socket; }

private:
    QWebSocket m_socket;
    QList<livekit::SignalResponse> m_responses;
    QSet<qsizetype> m_taken;
};

livekit::SignalRequest addTrack(const std::string &cid, livekit::TrackSource source)
{
    livekit::SignalRequest request;
    request.mutable_add_track()->set_cid(cid);
    request.mutable_add_track()->set_source(source);
    request.mutable_add_track()->set_type(source == livekit::SCREEN_SHARE ? livekit::VIDEO : livekit::AUDIO);
    return request;
}

} // namespace

class TestMediaRelay : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void mintedTokenMatchesTheReferenceEncoding()
    {
        // HS256 over the sorted claims: the same bytes any LiveKit server library produces.
        LivekitGrant grant;
        grant.identity = QStringLiteral("alice");
        grant.name = QStringLiteral("Alice");
        grant.room = QStringLiteral("test-room");
        grant.notBefore = 1700000000;
        grant.expires = 1893456000;
        QCOMPARE(AccessToken::mint(grant, QStringLiteral("devkey"), "secret"),
                 QStringLiteral("eyJhbGciOiJIUzI1NiIsInR5cCI6IkpXVCJ9.eyJleHAiOjE4OTM0NTYwMDAsImlzcyI6ImRldmtleSIsIm5hbWUiOiJBbGljZSIsIm5iZiI6MTcwMDAwMDAwMCwic3ViIjoiYWxpY2UiLCJ2aWRlbyI6eyJjYW5QdWJsaXNoIjp0cnVlLCJjYW5TdWJzY3JpYmUiOnRydWUsInJvb20iOiJ0ZXN0LXJvb20iLCJyb29tSm9pbiI6dHJ1ZX19.WZXMRGFS0kLX2Lvicn98YcV4uWQg4T88gAq5kirJRvE"));
    }

    void verification_data()
    {
        QTest::addColumn<QString>("token");
        QTest::addColumn<qint64>("now");
        QTest::addColumn<QString>("error"); // empty: accepted
        QTest::addColumn<bool>("canPublish");
        QTest::addColumn<bool>("mayShareScreen");

        const auto token = [](const QJsonObject &claims, const QByteArray &secret = "secret") {
            return jwt::encodeHs256(claims, secret);
        };
        const QJsonObject video{{QStringLiteral("room"), QStringLiteral("r")}, {QStringLiteral("roomJoin"), true}};
        const auto claims = [&](QJsonObject extraVideo = {}, qint64 nbf = 1000, qint64 exp = 2000) {
            QJsonObject v = video;
            for (auto it = extraVideo.begin(); it != extraVideo.end(); ++it)
                v.insert(it.key(), it.value());
            return QJsonObject{{QStringLiteral("iss"), QStringLiteral("key")}, {QStringLiteral("sub"), QStringLiteral("u1")},
                               {QStringLiteral("nbf"), nbf}, {QStringLiteral("exp"), exp}, {QStringLiteral("video"), v}};
        };
        QTest::newRow("nothing stated grants everything") << token(claims()) << qint64(1500) << QString() << true << true;
        QTest::newRow("clock skew after expiry") << token(claims()) << qint64(2060) << QString() << true << true;
        QTest::newRow("expired") << token(claims()) << qint64(2061) << QStringLiteral("invalid token: expired") << false << false;
        QTest::newRow("clock skew before nbf") << token(claims()) << qint64(940) << QString() << true << true;
        QTest::newRow("not valid yet") << token(claims()) << qint64(939) << QStringLiteral("invalid token: not valid yet") << false << false;
        QTest::newRow("other secret") << token(claims(), "other") << qint64(1500) << QStringLiteral("invalid token: bad signature or malformed") << false << false;
        QJsonObject foreign = claims();
        foreign.insert(QStringLiteral("iss"), QStringLiteral("someone-else"));
        QTest::newRow("other api key") << token(foreign) << qint64(1500) << QStringLiteral("invalid token: unknown API key") << false << false;
        QTest::newRow("no room join") << token(claims({{QStringLiteral("roomJoin"), false}})) << qint64(1500)
                                      << QStringLiteral("permissions denied: the token grants no room join") << false << false;
        QTest::newRow("subscribe only") << token(claims({{QStringLiteral("canSubscribe"), true}})) << qint64(1500) << QString() << false << false;
        QTest::newRow("sources supersede canPublish")
            << token(claims({{QStringLiteral("canPublish"), false}, {QStringLiteral("canPublishSources"), QJsonArray{QStringLiteral("microphone")}}}))
            << qint64(1500) << QString() << true << false;
        QString tampered = token(claims());
        tampered.replace(tampered.indexOf(QLatin1Char('.')) + 5, 1, QLatin1Char(tampered.at(tampered.indexOf(QLatin1Char('.')) + 5) == QLatin1Char('A') ? 'B' : 'A'));
        QTest::newRow("tampered payload") << tampered << qint64(1500) << QStringLiteral("invalid token: bad signature or malformed") << false << false;
        QTest::newRow("not a token") << QStringLiteral("abc") << qint64(1500) << QStringLiteral("invalid token: bad signature or malformed") << false << false;
        QTest::newRow("empty") << QString() << qint64(1500) << QStringLiteral("no access token") << false << false;
    }

    void verification()
    {
        QFETCH(QString, token);
        QFETCH(qint64, now);
        QFETCH(QString, error);
        QFETCH(bool, canPublish);
        QFETCH(bool, mayShareScreen);
        QString why;
        const std::optional<LivekitGrant> grant = AccessToken::verify(token, QStringLiteral("key"), "secret", now, &why);
        QCOMPARE(why, error);
        QCOMPARE(grant.has_value(), error.isEmpty());
        if (grant) {
            QCOMPARE(grant->identity, QStringLiteral("u1"));
            QCOMPARE(grant->room, QStringLiteral("r"));
            QCOMPARE(grant->canPublish, canPublish);
            QCOMPARE(grant->mayPublishSource(QStringLiteral("screen_share")), mayShareScreen);
        }
    }

    void externalServerNeedsCredentials_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<bool>("accepted");
        const QStringList base{QStringLiteral("velmora-devserver"), QStringLiteral("--data"), QStringLiteral("/tmp/x")};
        QTest::newRow("embedded relay") << base << true;
        QTest::newRow("url without key") << (base + QStringList{QStringLiteral("--livekit-url"), QStringLiteral("wss://lk.example")}) << false;
        QTest::newRow("bad relay port") << (base + QStringList{QStringLiteral("--livekit-port"), QStringLiteral("70000")}) << false;
    }

    void externalServerNeedsCredentials()
    {
        QFETCH(QStringList, arguments);
        QFETCH(bool, accepted);
        DevServerConfig config;
        QString error;
        QCOMPARE(DevServerConfig::fromArguments(arguments, &config, &error), accepted);
        QCOMPARE(error.isEmpty(), accepted);
    }

    void externalServerReplacesTheRelay()
    {
        DevServerConfig config;
        config.livekitUrl = QStringLiteral("wss://lk.example.org");
        config.livekitApiKey = QStringLiteral("key");
        config.livekitApiSecret = QStringLiteral("external-secret");
        Harness h(config);
        QVERIFY(h.started());
        QVERIFY(!h.server().services().relay);
        QCOMPARE(h.server().livekitUrl(), QStringLiteral("wss://lk.example.org"));
        QString why;
        const auto grant = AccessToken::verify(h.server().mintLivekitToken(QStringLiteral("u1"), QStringLiteral("U"), QStringLiteral("room")),
                                               QStringLiteral("key"), "external-secret", QDateTime::currentSecsSinceEpoch(), &why);
        QVERIFY2(grant, qPrintable(why));
        QCOMPARE(grant->name, QStringLiteral("U"));
    }

    void httpFront_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("validToken");
        QTest::addColumn<int>("status");
        QTest::newRow("validate ok") << QStringLiteral("/rtc/validate") << true << 200;
        QTest::newRow("validate refused") << QStringLiteral("/rtc/validate") << false << 401;
        // Clients try the single-connection path first and fall back on this 404.
        QTest::newRow("v1 validate") << QStringLiteral("/rtc/v1/validate") << true << 404;
        QTest::newRow("rtc without upgrade") << QStringLiteral("/rtc") << true << 404;
    }

    void httpFront()
    {
        QFETCH(QString, path);
        QFETCH(bool, validToken);
        QFETCH(int, status);
        Harness h;
        QVERIFY(h.started());
        const QString token = validToken ? h.server().mintLivekitToken(QStringLiteral("u1"), QStringLiteral("U"), QStringLiteral("room"))
                                         : QStringLiteral("x.y.z");
        QNetworkAccessManager network;
        QString http = h.server().livekitUrl();
        http.replace(0, 2, QStringLiteral("http"));
        QNetworkReply *reply = network.get(QNetworkRequest(QUrl(http + path + QStringLiteral("?access_token=") + token)));
        QSignalSpy finished(reply, &QNetworkReply::finished);
        QVERIFY(finished.wait(5000));
        QCOMPARE(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), status);
        QCOMPARE(reply->rawHeader("Access-Control-Allow-Origin"), QByteArray("*"));
        reply->deleteLater();
    }

    // The access token is taken from an "Authorization: Bearer" header as well as from the
    // access_token query parameter, on the upgrade and on validation; a bad one is refused with 401
    // in either form.
    void tokenForms_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("upgrade");
        QTest::addColumn<bool>("inHeader");
        QTest::addColumn<bool>("validToken");
        QTest::addColumn<int>("status");
        QTest::newRow("upgrade, query") << QStringLiteral("/rtc") << true << false << true << 101;
        QTest::newRow("upgrade, bearer header") << QStringLiteral("/rtc") << true << true << true << 101;
        QTest::newRow("upgrade, bad bearer header") << QStringLiteral("/rtc") << true << true << false << 401;
        QTest::newRow("upgrade, bad query") << QStringLiteral("/rtc") << true << false << false << 401;
        QTest::newRow("validate, bearer header") << QStringLiteral("/rtc/validate") << false << true << true << 200;
        QTest::newRow("validate, bad bearer header") << QStringLiteral("/rtc/validate") << false << true << false << 401;
    }

    void tokenForms()
    {
        QFETCH(QString, path);
        QFETCH(bool, upgrade);
        QFETCH(bool, inHeader);
        QFETCH(bool, validToken);
        QFETCH(int, status);
        Harness h;
        QVERIFY(h.started());
        QString token = h.server().mintLivekitToken(QStringLiteral("u1"), QStringLiteral("U"), QStringLiteral("room"));
        if (!validToken)
            token += QStringLiteral("x");
        const QUrl relay(h.server().livekitUrl());
        QByteArray request = "GET " + path.toLatin1() + "?auto_subscribe=1&protocol=15";
        if (!inHeader)
            request += "&access_token=" + token.toLatin1();
        request += " HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(relay.port()) + "\r\n";
        if (inHeader)
            request += "Authorization: Bearer " + token.toLatin1() + "\r\n";
        if (upgrade)
            request += "Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Version: 13\r\n"
                       "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n";
        request += "\r\n";
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, quint16(relay.port()));
        QVERIFY(socket.waitForConnected(5000));
        socket.write(request);
        QTRY_VERIFY_WITH_TIMEOUT(socket.canReadLine(), 10000);
        const QList<QByteArray> statusLine = socket.readLine().trimmed().split(' ');
        QCOMPARE(statusLine.value(1).toInt(), status);
        // An accepted upgrade is a participant of the room; a refused one is not.
        if (status == 101)
            QTRY_COMPARE_WITH_TIMEOUT(h.server().services().relay->participantIdentities(QStringLiteral("room")), QStringList{QStringLiteral("u1")}, 10000);
        else
            QVERIFY(h.server().services().relay->participantIdentities(QStringLiteral("room")).isEmpty());
    }

    void refusedUpgrades_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("validToken");
        QTest::newRow("bad token") << QStringLiteral("/rtc") << false;
        QTest::newRow("single connection path") << QStringLiteral("/rtc/v1") << true;
    }

    void refusedUpgrades()
    {
        QFETCH(QString, path);
        QFETCH(bool, validToken);
        Harness h;
        QVERIFY(h.started());
        const QString token = validToken ? h.server().mintLivekitToken(QStringLiteral("u1"), QStringLiteral("U"), QStringLiteral("room"))
                                         : h.server().mintLivekitToken(QStringLiteral("u1"), QStringLiteral("U"), QStringLiteral("room")) + QStringLiteral("x");
        QWebSocket socket;
        QSignalSpy connected(&socket, &QWebSocket::connected);
        QSignalSpy errors(&socket, QOverload<QAbstractSocket::SocketError>::of(&QWebSocket::error));
        socket.open(QUrl(h.server().livekitUrl() + path + QStringLiteral("?access_token=") + token));
        QVERIFY(errors.wait(5000) || !errors.isEmpty());
        QCOMPARE(connected.count(), 0);
        QVERIFY(h.server().services().relay->participantIdentities(QStringLiteral("room")).isEmpty());
    }

    void signallingSession()
    {
        Harness h;
        QVERIFY(h.started());
        MediaRelay *relay = h.server().services().relay;
        const QString url = h.server().livekitUrl();
        const QString room = QStringLiteral("channel-1");

        // Alice may speak but not share her screen.
        SignalPeer alice;
        QVERIFY(alice.open(url, h.server().mintLivekitToken(QStringLiteral("alice"), QStringLiteral("Alice"), room, {QStringLiteral("microphone")})));
        const livekit::JoinResponse join = alice.waitFor(livekit::SignalResponse::kJoin).join();
        QVERIFY(QString::fromStdString(join.participant().sid()).startsWith(QLatin1String("PA_")));
        QCOMPARE(join.participant().identity(), std::string("alice"));
        QCOMPARE(join.participant().name(), std::string("Alice"));
        QCOMPARE(join.room().name(), room.toStdString());
        QVERIFY(join.subscriber_primary());
        QVERIFY(join.ping_interval() > 0 && join.ping_timeout() > join.ping_interval());
        QCOMPARE(join.other_participants_size(), 0);
        // The relay offers the subscriber connection right away (data channels at least).
        const livekit::SessionDescription offer = alice.waitFor(livekit::SignalResponse::kOffer).offer();
        QCOMPARE(offer.type(), std::string("offer"));
        QVERIFY(offer.id() >= 1);
        QVERIFY(QString::fromStdString(offer.sdp()).contains(QLatin1String("m=application")));

        SignalPeer bob;
        QVERIFY(bob.open(url, h.server().mintLivekitToken(QStringLiteral("bob"), QStringLiteral("Bob"), room)));
        const livekit::JoinResponse bobJoin = bob.waitFor(livekit::SignalResponse::kJoin).join();
        QCOMPARE(bobJoin.other_participants_size(), 1);
        QCOMPARE(bobJoin.other_participants(0).identity(), std::string("alice"));
        const std::string bobSid = bobJoin.participant().sid();
        QCOMPARE(alice.waitForUpdate(bobSid, livekit::ParticipantInfo_State_ACTIVE).identity(), std::string("bob"));
        QCOMPARE(relay->participantIdentities(room), (QStringList{QStringLiteral("alice"), QStringLiteral("bob")}));

        // A malformed frame is dropped; the session and the room go on.
        alice.socket().sendBinaryMessage(QByteArray("\xff\xff\xff\xff garbage", 13));
        livekit::SignalRequest ping;
        ping.mutable_ping_req()->set_timestamp(1700000000123);
        alice.send(ping);
        const livekit::SignalResponse pong = alice.waitFor(livekit::SignalResponse::kPongResp);
        QCOMPARE(pong.pong_resp().last_ping_timestamp(), 1700000000123);
        QVERIFY(pong.pong_resp().timestamp() > 1700000000123);

        // Publishing: the microphone gets a TR_ sid for its cid; a screen share is refused.
        alice.send(addTrack("mic-1", livekit::MICROPHONE));
        const livekit::TrackPublishedResponse published = alice.waitFor(livekit::SignalResponse::kTrackPublished).track_published();
        QCOMPARE(published.cid(), std::string("mic-1"));
        QVERIFY(QString::fromStdString(published.track().sid()).startsWith(QLatin1String("TR_")));
        QCOMPARE(published.track().source(), livekit::MICROPHONE);
        alice.send(addTrack("screen-1", livekit::SCREEN_SHARE));
        const livekit::RequestResponse refused = alice.waitFor(livekit::SignalResponse::kRequestResponse).request_response();
        QCOMPARE(refused.reason(), livekit::RequestResponse_Reason_NOT_ALLOWED);
        QCOMPARE(refused.add_track().cid(), std::string("screen-1"));

        // Bob leaves: Alice hears of it with the reason, the room forgets him.
        livekit::SignalRequest leave;
        leave.mutable_leave()->set_reason(livekit::CLIENT_INITIATED);
        bob.send(leave);
        const livekit::ParticipantInfo gone = alice.waitForUpdate(bobSid, livekit::ParticipantInfo_State_DISCONNECTED);
        QCOMPARE(gone.identity(), std::string("bob"));
        QCOMPARE(gone.disconnect_reason(), livekit::CLIENT_INITIATED);
        QTRY_COMPARE(relay->participantIdentities(room), QStringList{QStringLiteral("alice")});

        // The same identity joining again replaces the earlier session, which is told why.
        SignalPeer aliceAgain;
        QVERIFY(aliceAgain.open(url, h.server().mintLivekitToken(QStringLiteral("alice"), QStringLiteral("Alice"), room)));
        QVERIFY(aliceAgain.waitFor(livekit::SignalResponse::kJoin).has_join());
        const livekit::SignalResponse replaced = alice.waitFor(livekit::SignalResponse::kLeave);
        QCOMPARE(replaced.leave().reason(), livekit::DUPLICATE_IDENTITY);
        QCOMPARE(replaced.leave().action(), livekit::LeaveRequest_Action_DISCONNECT);
        QCOMPARE(relay->participantIdentities(room), QStringList{QStringLiteral("alice")});

        // Closing the socket without a leave ends the session too.
        aliceAgain.socket().close();
        QTRY_VERIFY(relay->participantIdentities(room).isEmpty());
    }

    void silentSessionTimesOut()
    {
        Harness h;
        QVERIFY(h.started());
        MediaRelay *relay = h.server().services().relay;
        relay->setPingSettings(1, 2);
        const QString room = QStringLiteral("quiet");
        SignalPeer pinging;
        SignalPeer silent;
        QVERIFY(pinging.open(h.server().livekitUrl(), h.server().mintLivekitToken(QStringLiteral("pinging"), QString(), room)));
        QVERIFY(silent.open(h.server().livekitUrl(), h.server().mintLivekitToken(QStringLiteral("silent"), QString(), room)));
        QCOMPARE(silent.waitFor(livekit::SignalResponse::kJoin).join().ping_timeout(), 2);
        // Keeping up with the ping interval keeps a session; saying nothing for the timeout ends it.
        QDeadlineTimer deadline(3500);
        livekit::SignalRequest ping;
        ping.set_ping(1);
        while (!deadline.hasExpired()) {
            pinging.send(ping);
            QTest::qWait(500);
        }
        QCOMPARE(silent.waitFor(livekit::SignalResponse::kLeave).leave().reason(), livekit::CONNECTION_TIMEOUT);
        QCOMPARE(relay->participantIdentities(room), QStringList{QStringLiteral("pinging")});
    }
};

QTEST_GUILESS_MAIN(TestMediaRelay)
#include "tst_mediarelay.moc"
