// The hub's WebSocket client against Qt's WebSocket server (a complete, independent implementation
// of the protocol): what the server sends arrives byte for byte however it is framed, what the
// client sends arrives as sent, pings are answered, closing works both ways with its code, a
// message past the bound closes with 1009, and a refused or wrong upgrade is an error.

#include "hub/WebSocketStream.h"

#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QWebSocket>
#include <QWebSocketServer>

#include <memory>

using velmora::core::WebSocketStream;

namespace {

// A server and one connected client stream, with what the client received so far.
struct Pair {
    // The default bound of 1024 * 1024 = 1048576 bytes is larger than any single message in the
    // payload tests (at most 300000 bytes).
    explicit Pair(qsizetype bound = 1024 * 1024) : stream(bound)
    {
        // Listening without a port picks a free one, which serverPort reports for the URL below.
        server.listen(QHostAddress::LocalHost);
        // A message may arrive in several pieces, so the tests compare the concatenation and not
        // individual signals.
        QObject::connect(&stream, &WebSocketStream::payloadReceived,
                         [this](QByteArrayView piece) { received.append(piece); ++pieces; });
        // The %20 in the query checks that the request URL reaches the server still encoded. The
        // server decodes it as "id=a b".
        stream.open(QUrl(QStringLiteral("ws://127.0.0.1:%1/hub?id=a%20b").arg(server.serverPort())));
    }
    bool connect()
    {
        // The spy exists before any waiting, so a connected signal emitted meanwhile is still
        // counted.
        QSignalSpy connected(&stream, &WebSocketStream::connected);
        if (!QTest::qWaitFor([&] { return server.hasPendingConnections(); }, 5000))
            return false;
        peer.reset(server.nextPendingConnection());
        // The handshake may already have finished while waiting for the pending connection, hence
        // the count check before waiting.
        return connected.count() == 1 || connected.wait(5000);
    }
    QWebSocketServer server{QStringLiteral("test"), QWebSocketServer::NonSecureMode};
    WebSocketStream stream;
    std::unique_ptr<QWebSocket> peer;
    QByteArray received;
    int pieces = 0;
};

} // namespace

class TestWebSocketStream : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void receivedPayloads_data();
    void receivedPayloads();
    void sentMessagesPingsAndClosing();
    void messageOverTheBoundCloses();
    void wrongUpgradeAnswers_data();
    void wrongUpgradeAnswers();
};

void TestWebSocketStream::receivedPayloads_data()
{
    QTest::addColumn<QList<qsizetype>>("sizes");
    QTest::addColumn<quint64>("frameSize");
    QTest::addColumn<bool>("binary");
    // 125 is the largest length that fits the 7-bit field. 126 to 65535 use the 16-bit extended
    // length, and 65536 or more use the 64-bit one (RFC 6455).
    QTest::newRow("short messages") << QList<qsizetype>{1, 100, 125} << quint64(512 * 1024) << false;
    QTest::newRow("16-bit lengths") << QList<qsizetype>{126, 65535} << quint64(512 * 1024) << false;
    QTest::newRow("64-bit length") << QList<qsizetype>{65536, 300000} << quint64(512 * 1024) << false;
    // A frame size of 1000 splits the 5000-character message into an initial frame followed by
    // continuation frames.
    QTest::newRow("continuation frames") << QList<qsizetype>{5000, 1, 2999} << quint64(1000) << false;
    // The 70000-byte message goes out as frames of 30000, 30000 and 10000.
    QTest::newRow("binary messages") << QList<qsizetype>{10, 70000} << quint64(30000) << true;
}

void TestWebSocketStream::receivedPayloads()
{
    QFETCH(QList<qsizetype>, sizes);
    QFETCH(quint64, frameSize);
    QFETCH(bool, binary);
    Pair pair;
    QVERIFY(pair.connect());
    pair.peer->setOutgoingFrameSize(frameSize);
    QByteArray expected;
    for (qsizetype size : sizes) {
        // Multi-byte characters and the record separator, cut wherever the frames and reads fall.
        QString text;
        // The pattern is repeated, then truncated to exactly size UTF-16 units. Because é and €
        // take 2 and 3 bytes in UTF-8, the byte length is larger than size.
        while (text.size() < size)
            text += QStringLiteral("rec\u00e9\u20ac{}\x1e");
        text.truncate(size);
        // Binary payloads use 0xff bytes, which are invalid UTF-8, so they must pass through
        // without any text decoding.
        const QByteArray message = binary ? QByteArray(size, '\xff') : text.toUtf8();
        expected += message;
        if (binary)
            pair.peer->sendBinaryMessage(message);
        else
            pair.peer->sendTextMessage(text);
    }
    // Waiting on the size first lets the content comparison run only once everything has arrived.
    QTRY_COMPARE(pair.received.size(), expected.size());
    QCOMPARE(pair.received, expected);
    QCOMPARE(pair.stream.state(), QAbstractSocket::ConnectedState);
}

void TestWebSocketStream::sentMessagesPingsAndClosing()
{
    Pair pair;
    QVERIFY(pair.connect());
    // The decoded query confirms that the %20 survived the upgrade request.
    QCOMPARE(pair.peer->requestUrl().query(QUrl::FullyDecoded), QStringLiteral("id=a b"));
    QSignalSpy texts(pair.peer.get(), &QWebSocket::textMessageReceived);
    const QByteArray big(70000, 'z');
    // The cases are a payload ending in the record separator, an empty message, and a 70000-byte
    // one that needs a 64-bit length.
    for (const QByteArray& message : {QByteArray("{\"protocol\":\"json\"}\x1e"), QByteArray(), big,
                                      QByteArray("caf\xc3\xa9")})
        pair.stream.sendTextMessage(message);
    QTRY_COMPARE(texts.count(), 4);
    QCOMPARE(texts.at(0).at(0).toString(), QStringLiteral("{\"protocol\":\"json\"}\x1e"));
    QCOMPARE(texts.at(1).at(0).toString(), QString());
    QCOMPARE(texts.at(2).at(0).toString(), QString::fromLatin1(big));
    QCOMPARE(texts.at(3).at(0).toString(), QStringLiteral("café"));

    QSignalSpy pong(pair.peer.get(), &QWebSocket::pong);
    // The server pings. The stream must answer with a pong carrying the same payload, which is the
    // second argument of QWebSocket::pong.
    pair.peer->ping("are you there");
    QTRY_COMPARE(pong.count(), 1);
    QCOMPARE(pong.at(0).at(1).toByteArray(), QByteArray("are you there"));

    // The server closes: the client answers and reports the server's code and reason.
    QSignalSpy disconnected(&pair.stream, &WebSocketStream::disconnected);
    QSignalSpy errors(&pair.stream, &WebSocketStream::errorOccurred);
    // 4001 lies in the application-defined close-code range. It must come back unchanged, along
    // with the reason.
    pair.peer->close(QWebSocketProtocol::CloseCode(4001), QStringLiteral("going away now"));
    QTRY_COMPARE(disconnected.count(), 1);
    QCOMPARE(pair.stream.closeCode(), 4001);
    QCOMPARE(pair.stream.closeReason(), QStringLiteral("going away now"));
    // A close started by the server counts as a normal disconnect, not an error.
    QCOMPARE(errors.count(), 0);
    QCOMPARE(pair.stream.state(), QAbstractSocket::UnconnectedState);

    // The client closes: the server sees the client's code.
    Pair second;
    QVERIFY(second.connect());
    QSignalSpy serverSide(second.peer.get(), &QWebSocket::disconnected);
    QSignalSpy secondDisconnected(&second.stream, &WebSocketStream::disconnected);
    second.stream.close(1000);
    // Right after close(), the stream waits for the server's close answer. Unconnected comes only
    // once disconnected fires.
    QCOMPARE(second.stream.state(), QAbstractSocket::ClosingState);
    QTRY_COMPARE(serverSide.count(), 1);
    QCOMPARE(second.peer->closeCode(), QWebSocketProtocol::CloseCodeNormal);
    QTRY_COMPARE(secondDisconnected.count(), 1);
}

void TestWebSocketStream::messageOverTheBoundCloses()
{
    constexpr qsizetype kBound = 4000;
    Pair pair(kBound);
    QVERIFY(pair.connect());
    // The bound counts the whole message, over all its frames.
    pair.peer->setOutgoingFrameSize(1500);
    pair.peer->sendBinaryMessage(QByteArray(kBound, 'a'));
    // A message of exactly the bound is accepted.
    QTRY_COMPARE(pair.received.size(), kBound);
    QSignalSpy serverSide(pair.peer.get(), &QWebSocket::disconnected);
    QSignalSpy disconnected(&pair.stream, &WebSocketStream::disconnected);
    // One byte over the bound must close the connection.
    pair.peer->sendBinaryMessage(QByteArray(kBound + 1, 'b'));
    QTRY_COMPARE(disconnected.count(), 1);
    QTRY_COMPARE(serverSide.count(), 1);
    QCOMPARE(pair.peer->closeCode(), QWebSocketProtocol::CloseCodeTooMuchData);
    // 1009 is the WebSocket close code for a message too big to process.
    QCOMPARE(pair.stream.closeCode(), 1009);
    // What was handed over of the refused message stays within the bound.
    QVERIFY(pair.received.size() <= 2 * kBound);
    QVERIFY(pair.received.startsWith(QByteArray(kBound, 'a')));
}

void TestWebSocketStream::wrongUpgradeAnswers_data()
{
    QTest::addColumn<QByteArray>("answer");
    QTest::newRow("not found") << QByteArray("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n");
    // A 101 whose Sec-WebSocket-Accept does not match the key the client sent.
    QTest::newRow("wrong accept key") << QByteArray("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n"
                                                    "Connection: Upgrade\r\nSec-WebSocket-Accept: AAAA\r\n\r\n");
    // A 101 without the Upgrade header.
    QTest::newRow("no upgrade") << QByteArray("HTTP/1.1 101 Switching Protocols\r\nConnection: Upgrade\r\n\r\n");
}

void TestWebSocketStream::wrongUpgradeAnswers()
{
    QFETCH(QByteArray, answer);
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost));
    QTcpSocket* peer = nullptr;
    QObject::connect(&server, &QTcpServer::newConnection, [&] {
        peer = server.nextPendingConnection();
        // The server answers only once the blank line ending the request headers has arrived.
        QObject::connect(peer, &QTcpSocket::readyRead, [&] {
            if (peer->readAll().contains("\r\n\r\n"))
                peer->write(answer);
        });
    });
    WebSocketStream stream(1024);
    QSignalSpy connected(&stream, &WebSocketStream::connected);
    QSignalSpy errors(&stream, &WebSocketStream::errorOccurred);
    stream.open(QUrl(QStringLiteral("ws://127.0.0.1:%1/hub").arg(server.serverPort())));
    // Each bad answer must produce exactly one error and never a connected signal.
    QTRY_COMPARE(errors.count(), 1);
    QCOMPARE(connected.count(), 0);
    QVERIFY(!stream.errorString().isEmpty());
    QCOMPARE(stream.state(), QAbstractSocket::UnconnectedState);
}

QTEST_GUILESS_MAIN(TestWebSocketStream)
#include "tst_websocketstream.moc"
