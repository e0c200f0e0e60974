// The signalling connection's wire form against a bare WebSocket endpoint that records what the
// client sends and can send what a correct server never would (garbage, text frames, silence).

#include "livekit/SignalClient.h"

#include <livekit_signal.pb.h>

#include <QSignalSpy>
#include <QTest>
#include <QUrlQuery>
#include <QWebSocket>
#include <QWebSocketServer>

using namespace velmora::voice;

namespace {

class SignalEndpoint : public QObject {
public:
    SignalEndpoint() : server(QStringLiteral("signal"), QWebSocketServer::NonSecureMode)
    {
        // Listening on port 0 by default picks a free port, which url() reads back with
        // serverPort().
        server.listen(QHostAddress::LocalHost);
        connect(&server, &QWebSocketServer::newConnection, this, [this] {
            socket = server.nextPendingConnection();
            requestUrl = socket->requestUrl();
            connect(socket, &QWebSocket::binaryMessageReceived, this, [this](const QByteArray& frame) { frames << frame; });
            // closeCode stays -1 until the client's socket disconnects, so tests poll for
            // closeCode >= 0 to know the close has arrived.
            connect(socket, &QWebSocket::disconnected, this, [this] { closeCode = int(socket->closeCode()); });
        });
    }
    // The client gets an http URL with a base path and must turn it into ws and append /rtc;
    // malformedFramesAreDropped checks that the request path arrived as /base/rtc.
    QString url() const { return QStringLiteral("http://127.0.0.1:%1/base").arg(server.serverPort()); }
    // Yields one request per recorded frame, in arrival order, so indexes match those of frames.
    QList<livekit::SignalRequest> requests() const
    {
        QList<livekit::SignalRequest> parsed;
        for (const QByteArray& frame : frames) {
            livekit::SignalRequest request;
            request.ParseFromArray(frame.constData(), int(frame.size()));
            parsed << request;
        }
        return parsed;
    }
    // Needs socket to be set, which openClient waits for before returning.
    void send(const livekit::SignalResponse& response)
    {
        std::string bytes;
        response.SerializeToString(&bytes);
        socket->sendBinaryMessage(QByteArray::fromStdString(bytes));
    }

    QWebSocketServer server;
    QWebSocket* socket = nullptr;
    QUrl requestUrl;
    QList<QByteArray> frames;
    int closeCode = -1;
};

bool openClient(SignalClient& client, SignalEndpoint& endpoint)
{
    QSignalSpy opened(&client, &SignalClient::opened);
    client.open(endpoint.url(), QStringLiteral("tok.en"), true, QStringLiteral("0.1.0"));
    // Both conditions are needed: the client reporting opened does not by itself mean the server
    // side has handled newConnection and set socket.
    return opened.wait(5000) && QTest::qWaitFor([&] { return endpoint.socket != nullptr; }, 5000);
}

} // namespace

class TestLivekitSignal : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Covers the scheme mapping and /rtc joined after a base path, whether or not the path ends in
    // a slash, without doubling the slash.
    void joinUrl_data()
    {
        QTest::addColumn<QString>("server");
        QTest::addColumn<QString>("expected");
        QTest::newRow("http becomes ws") << "http://127.0.0.1:7880" << "ws://127.0.0.1:7880/rtc";
        QTest::newRow("https becomes wss") << "https://lk.example.com" << "wss://lk.example.com/rtc";
        QTest::newRow("base path kept") << "wss://lk.example.com/media/" << "wss://lk.example.com/media/rtc";
        QTest::newRow("path without slash") << "ws://h:1/media" << "ws://h:1/media/rtc";
    }
    void joinUrl()
    {
        QFETCH(QString, server);
        QFETCH(QString, expected);
        // The token contains a plus, which form decoding would read as a space; the FullyDecoded
        // comparison below shows it arrives unchanged.
        const QUrl url = SignalClient::joinUrl(server, QStringLiteral("a.b+c"), false, QStringLiteral("0.1.0"));
        QCOMPARE(url.toString(QUrl::RemoveQuery), expected);
        const QUrlQuery query(url);
        QCOMPARE(query.queryItemValue(QStringLiteral("access_token"), QUrl::FullyDecoded), QStringLiteral("a.b+c"));
        // The false passed to joinUrl shows up as auto_subscribe=0.
        QCOMPARE(query.queryItemValue(QStringLiteral("auto_subscribe")), QStringLiteral("0"));
        QCOMPARE(query.queryItemValue(QStringLiteral("sdk")), QStringLiteral("cpp"));
        QCOMPARE(query.queryItemValue(QStringLiteral("protocol")), QStringLiteral("15"));
        QCOMPARE(query.queryItemValue(QStringLiteral("version")), QStringLiteral("0.1.0"));
    }

    // Garbage and text frames are dropped; the connection stays and the next good frame arrives.
    void malformedFramesAreDropped()
    {
        SignalEndpoint endpoint;
        SignalClient client;
        QVERIFY(openClient(client, endpoint));
        QCOMPARE(endpoint.requestUrl.path(), QStringLiteral("/base/rtc"));
        QList<livekit::SignalResponse> responses;
        connect(&client, &SignalClient::response, this, [&](const livekit::SignalResponse& r) { responses << r; });
        QSignalSpy lost(&client, &SignalClient::lost);

        endpoint.socket->sendBinaryMessage(QByteArray::fromHex("0aff")); // a length past the end
        // A varint tag longer than the ten bytes protobuf allows, so parsing must fail.
        endpoint.socket->sendBinaryMessage(QByteArray::fromHex("ffffffffffffffffffff01"));
        // A text frame is ignored even when its content looks like a join.
        endpoint.socket->sendTextMessage(QStringLiteral("{\"join\":{}}"));
        livekit::SignalResponse join;
        join.mutable_join()->mutable_participant()->set_sid("PA_1");
        endpoint.send(join);

        QVERIFY(QTest::qWaitFor([&] { return !responses.isEmpty(); }, 5000));
        // The extra pause lets any response wrongly produced by the bad frames arrive before the
        // count is checked.
        QTest::qWait(100);
        QCOMPARE(responses.size(), 1);
        QCOMPARE(responses.at(0).join().participant().sid(), std::string("PA_1"));
        QVERIFY(lost.isEmpty());
        QVERIFY(client.isOpen());
    }

    // Both ping forms go out at the interval; the server's silence beyond the time-out is a loss.
    void keepAliveAndTimeout()
    {
        SignalEndpoint endpoint;
        SignalClient client;
        QVERIFY(openClient(client, endpoint));
        QSignalSpy lost(&client, &SignalClient::lost);
        // The waits below, 3 s for the first pings and 4 s for the loss, are sized for an interval
        // of 1 and a time-out of 2.
        client.startKeepAlive(1, 2);
        QVERIFY(QTest::qWaitFor([&] { return endpoint.frames.size() >= 2; }, 3000));
        const QList<livekit::SignalRequest> pings = endpoint.requests();
        // The order of the two ping forms is not fixed, so either of the first two frames may
        // carry each.
        QVERIFY(pings.at(0).has_ping() || pings.at(1).has_ping());
        QVERIFY(pings.at(0).has_ping_req() || pings.at(1).has_ping_req());

        QVERIFY(lost.wait(4000));
        // The loss signal's first argument is the reason text, and it must mention a timeout.
        QVERIFY(lost.at(0).at(0).toString().contains(QLatin1String("timeout")));
        QVERIFY(!client.isOpen());
    }

    // A pong answer keeps the session alive past the time-out and gives the round trip.
    void pongKeepsItAlive()
    {
        SignalEndpoint endpoint;
        SignalClient client;
        QVERIFY(openClient(client, endpoint));
        QSignalSpy lost(&client, &SignalClient::lost);
        // This runs alongside the endpoint's own recording slot and answers each ping_req with a
        // pong that echoes its timestamp.
        QObject::connect(endpoint.socket, &QWebSocket::binaryMessageReceived, &endpoint, [&](const QByteArray& frame) {
            livekit::SignalRequest request;
            if (request.ParseFromArray(frame.constData(), int(frame.size())) && request.has_ping_req()) {
                livekit::SignalResponse pong;
                pong.mutable_pong_resp()->set_last_ping_timestamp(request.ping_req().timestamp());
                endpoint.send(pong);
            }
        });
        client.startKeepAlive(1, 2);
        // The wait runs well past the time-out of 2, so without the pongs a loss would be reported
        // as in keepAliveAndTimeout.
        QTest::qWait(3500);
        QVERIFY(lost.isEmpty());
        // A non-negative round trip shows that at least one echoed pong was matched to its ping.
        QVERIFY(client.lastRttMs() >= 0);
    }

    // Leaving sends exactly leave{reason: CLIENT_INITIATED} and closes normally.
    void leaveWireForm()
    {
        SignalEndpoint endpoint;
        SignalClient client;
        QVERIFY(openClient(client, endpoint));
        QSignalSpy lost(&client, &SignalClient::lost);
        client.leave();
        QVERIFY(QTest::qWaitFor([&] { return endpoint.closeCode >= 0; }, 5000));
        // value(0) gives an empty array when no frame came, so a missing leave fails the
        // comparison instead of crashing; an exact byte match also rejects any extra field.
        QCOMPARE(endpoint.frames.value(0).toHex(), QByteArray("42021001"));
        // 1000 is the WebSocket normal-closure code, and an intentional leave must not be reported
        // as a loss.
        QCOMPARE(endpoint.closeCode, 1000);
        QVERIFY(lost.isEmpty());
    }

    void trickleWireForm()
    {
        SignalEndpoint endpoint;
        SignalClient client;
        QVERIFY(openClient(client, endpoint));
        client.sendTrickle(QStringLiteral("{\"candidate\":\"c\"}"), 1);
        QVERIFY(QTest::qWaitFor([&] { return !endpoint.frames.isEmpty(); }, 5000));
        const livekit::SignalRequest request = endpoint.requests().at(0);
        QVERIFY(request.has_trickle());
        QCOMPARE(request.trickle().candidateinit(), std::string("{\"candidate\":\"c\"}"));
        // The target argument 1 passed to sendTrickle must arrive as the SUBSCRIBER target, and
        // the candidate JSON must pass through unchanged.
        QCOMPARE(int(request.trickle().target()), int(livekit::SUBSCRIBER));
    }
};

// No GUI is needed, only the event loop that drives the sockets and timers.
QTEST_GUILESS_MAIN(TestLivekitSignal)
#include "tst_livekitsignal.moc"
