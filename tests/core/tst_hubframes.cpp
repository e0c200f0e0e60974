// The hub's record reader against what arrives on a real socket: records split across WebSocket
// messages, several records in one message, and records that are malformed or not meant for us.
// A bad record is dropped with a reason and never stops the records after it.

#include "hub/HubProtocol.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

using namespace velmora::core::hubprotocol;

namespace {

const QByteArray RS(1, kRecordSeparator);

QByteArray newMessage(const QString& id)
{
    return QByteArrayLiteral(R"({"type":1,"target":"NewMessage","arguments":[{"id":")") + id.toUtf8()
           + QByteArrayLiteral(R"(","channelId":"c1","content":"hi"}]})");
}

// "target:firstArgumentId" for invocations, the type name otherwise; what a row expects to see.
QString describe(const Message& message)
{
    switch (message.type) {
    case MessageType::Invocation:
        return message.target + QLatin1Char(':') + message.arguments.at(0).toObject().value("id").toString();
    case MessageType::Completion:
        return QStringLiteral("completion:") + message.invocationId
               + (message.hasError ? QStringLiteral("!") + message.error
                                   : QStringLiteral("=") + QString::fromUtf8(QJsonDocument(QJsonArray{message.result}).toJson(QJsonDocument::Compact)));
    case MessageType::Ping:
        return QStringLiteral("ping");
    case MessageType::Close:
        return QStringLiteral("close:") + message.error + (message.allowReconnect ? QStringLiteral(":reconnect") : QString());
    default:
        return QStringLiteral("stream");
    }
}

} // namespace

class TestHubFrames : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void messagesAcrossWebSocketFrames_data();
    void messagesAcrossWebSocketFrames();
    void handshake_data();
    void handshake();
    void encodedRecordsReadBack();
    void oversizedRecordIsDiscardedAndReadingResumes();
};

void TestHubFrames::messagesAcrossWebSocketFrames_data()
{
    QTest::addColumn<QList<QByteArray>>("frames");
    QTest::addColumn<QStringList>("expected");
    QTest::addColumn<int>("dropped");
    QTest::addColumn<qsizetype>("leftOver");

    const QByteArray one = newMessage("m1") + RS;
    const QByteArray two = newMessage("m2") + RS;

    QTest::newRow("one record, one frame") << QList<QByteArray>{one} << QStringList{"NewMessage:m1"} << 0 << qsizetype(0);
    QTest::newRow("two records in one frame") << QList<QByteArray>{one + two}
                                              << QStringList{"NewMessage:m1", "NewMessage:m2"} << 0 << qsizetype(0);
    QTest::newRow("half a record waits for the rest")
        << QList<QByteArray>{one.left(20)} << QStringList{} << 0 << qsizetype(20);
    QTest::newRow("record split in two frames")
        << QList<QByteArray>{one.left(20), one.mid(20)} << QStringList{"NewMessage:m1"} << 0 << qsizetype(0);
    QTest::newRow("separator alone in the second frame")
        << QList<QByteArray>{one.chopped(1), RS} << QStringList{"NewMessage:m1"} << 0 << qsizetype(0);
    QTest::newRow("record split byte by byte") << [&] {
        QList<QByteArray> bytes;
        for (char c : one)
            bytes.append(QByteArray(1, c));
        return bytes;
    }() << QStringList{"NewMessage:m1"} << 0 << qsizetype(0);
    QTest::newRow("end of one and start of the next in one frame")
        << QList<QByteArray>{one.left(30), one.mid(30) + two.left(10), two.mid(10)}
        << QStringList{"NewMessage:m1", "NewMessage:m2"} << 0 << qsizetype(0);
    QTest::newRow("invalid JSON between two good records")
        << QList<QByteArray>{one + QByteArrayLiteral("{\"type\":1,") + RS + two}
        << QStringList{"NewMessage:m1", "NewMessage:m2"} << 1 << qsizetype(0);
    QTest::newRow("not an object") << QList<QByteArray>{QByteArrayLiteral("[1,2]") + RS + one}
                                   << QStringList{"NewMessage:m1"} << 1 << qsizetype(0);
    QTest::newRow("unknown type") << QList<QByteArray>{QByteArrayLiteral(R"({"type":42})") + RS + one}
                                  << QStringList{"NewMessage:m1"} << 1 << qsizetype(0);
    QTest::newRow("fractional type") << QList<QByteArray>{QByteArrayLiteral(R"({"type":1.5,"target":"X","arguments":[]})") + RS}
                                     << QStringList{} << 1 << qsizetype(0);
    QTest::newRow("type no int holds")
        << QList<QByteArray>{QByteArrayLiteral(R"({"type":33333333333333,"error":true})") + RS
                             + QByteArrayLiteral(R"({"type":-1e300})") + RS}
        << QStringList{} << 2 << qsizetype(0);
    QTest::newRow("type as text") << QList<QByteArray>{QByteArrayLiteral(R"({"type":"1","target":"X","arguments":[]})") + RS}
                                  << QStringList{} << 1 << qsizetype(0);
    QTest::newRow("invocation without target")
        << QList<QByteArray>{QByteArrayLiteral(R"({"type":1,"arguments":[]})") + RS} << QStringList{} << 1 << qsizetype(0);
    QTest::newRow("invocation without arguments")
        << QList<QByteArray>{QByteArrayLiteral(R"({"type":1,"target":"NewMessage"})") + RS} << QStringList{} << 1 << qsizetype(0);
    QTest::newRow("invocation arguments not a list")
        << QList<QByteArray>{QByteArrayLiteral(R"({"type":1,"target":"NewMessage","arguments":{}})") + RS}
        << QStringList{} << 1 << qsizetype(0);
    QTest::newRow("completion with result")
        << QList<QByteArray>{QByteArrayLiteral(R"({"type":3,"invocationId":"7","result":true})") + RS}
        << QStringList{"completion:7=[true]"} << 0 << qsizetype(0);
    QTest::newRow("completion of a void method")
        << QList<QByteArray>{QByteArrayLiteral(R"({"type":3,"invocationId":"8"})") + RS}
        << QStringList{"completion:8=[null]"} << 0 << qsizetype(0);
    QTest::newRow("completion with error")
        << QList<QByteArray>{QByteArrayLiteral(R"({"type":3,"invocationId":"9","error":"Server not found."})") + RS}
        << QStringList{"completion:9!Server not found."} << 0 << qsizetype(0);
    QTest::newRow("completion with result and error")
        << QList<QByteArray>{QByteArrayLiteral(R"({"type":3,"invocationId":"9","result":1,"error":"x"})") + RS}
        << QStringList{} << 1 << qsizetype(0);
    QTest::newRow("completion without id")
        << QList<QByteArray>{QByteArrayLiteral(R"({"type":3,"result":1})") + RS} << QStringList{} << 1 << qsizetype(0);
    QTest::newRow("ping and close")
        << QList<QByteArray>{QByteArrayLiteral(R"({"type":6})") + RS
                             + QByteArrayLiteral(R"({"type":7,"error":"Server is shutting down","allowReconnect":true})") + RS}
        << QStringList{"ping", "close:Server is shutting down:reconnect"} << 0 << qsizetype(0);
    QTest::newRow("close allowReconnect not a boolean")
        << QList<QByteArray>{QByteArrayLiteral(R"({"type":7,"allowReconnect":"yes"})") + RS} << QStringList{} << 1 << qsizetype(0);
    QTest::newRow("empty record between separators")
        << QList<QByteArray>{one + RS + two} << QStringList{"NewMessage:m1", "NewMessage:m2"} << 1 << qsizetype(0);
    QTest::newRow("not UTF-8") << QList<QByteArray>{QByteArray("\xff\xfe{\"type\":6}") + RS + one}
                               << QStringList{"NewMessage:m1"} << 1 << qsizetype(0);
    const QByteArray big = QByteArrayLiteral(R"({"type":1,"target":"NewMessage","arguments":[{"id":"big","content":")")
                           + QByteArray(1024 * 1024, 'x') + QByteArrayLiteral(R"("}]})") + RS;
    QTest::newRow("a 1 MB message in 64 KB frames") << [&] {
        QList<QByteArray> frames;
        for (qsizetype at = 0; at < big.size(); at += 64 * 1024)
            frames.append(big.mid(at, 64 * 1024));
        return frames;
    }() << QStringList{"NewMessage:big"} << 0 << qsizetype(0);
    QTest::newRow("a 1 MB message in one frame") << QList<QByteArray>{big + one}
                                                  << QStringList{"NewMessage:big", "NewMessage:m1"} << 0 << qsizetype(0);
}

void TestHubFrames::messagesAcrossWebSocketFrames()
{
    QFETCH(QList<QByteArray>, frames);
    QFETCH(QStringList, expected);
    QFETCH(int, dropped);
    QFETCH(qsizetype, leftOver);

    FrameReader reader;
    reader.reset(false);
    QStringList seen;
    int droppedCount = 0;
    for (const QByteArray& frame : frames) {
        const FeedResult result = reader.feed(frame);
        QVERIFY(!result.handshake);
        for (const Message& message : result.messages)
            seen.append(describe(message));
        droppedCount += int(result.dropped.size());
    }
    QCOMPARE(seen, expected);
    QCOMPARE(droppedCount, dropped);
    QCOMPARE(reader.bufferedBytes(), leftOver);
}

void TestHubFrames::handshake_data()
{
    QTest::addColumn<QByteArray>("frame");
    QTest::addColumn<QString>("error");
    QTest::addColumn<QStringList>("after");

    QTest::newRow("empty object") << (QByteArrayLiteral("{}") + RS) << QString() << QStringList{};
    QTest::newRow("extra property ignored") << (QByteArrayLiteral(R"({"minorVersion":1})") + RS) << QString() << QStringList{};
    QTest::newRow("messages follow in the same frame")
        << (QByteArrayLiteral("{}") + RS + newMessage("m1") + RS + QByteArrayLiteral(R"({"type":6})") + RS) << QString()
        << QStringList{"NewMessage:m1", "ping"};
    QTest::newRow("refused") << (QByteArrayLiteral(R"({"error":"Requested protocol 'json' is not available."})") + RS)
                             << QStringLiteral("Server returned handshake error: Requested protocol 'json' is not available.")
                             << QStringList{};
    QTest::newRow("hub message instead") << (QByteArrayLiteral(R"({"type":6})") + RS)
                                         << QStringLiteral("Expected a handshake response from the server.") << QStringList{};
    QTest::newRow("invalid JSON") << (QByteArrayLiteral("{") + RS) << QStringLiteral("Error parsing handshake response: ")
                                  << QStringList{};
}

void TestHubFrames::handshake()
{
    QFETCH(QByteArray, frame);
    QFETCH(QString, error);
    QFETCH(QStringList, after);

    FrameReader reader;
    const FeedResult result = reader.feed(frame);
    QVERIFY(result.handshake);
    QVERIFY2(result.handshake->error.startsWith(error) && result.handshake->ok() == error.isEmpty(),
             qPrintable(result.handshake->error));
    QStringList seen;
    for (const Message& message : result.messages)
        seen.append(describe(message));
    QCOMPARE(seen, after);
}

void TestHubFrames::encodedRecordsReadBack()
{
    // What we send is what a peer reading by the same rules decodes.
    FrameReader reader;
    reader.reset(false);
    const QByteArray stream = encodeInvocation("3", "JoinServer", {"s1"}) + encodeInvocation({}, "StartTyping", {"c1"})
                              + encodePing() + encodeClose() + encodeCompletionError("4", "Client didn't provide a result.");
    const FeedResult result = reader.feed(stream);
    QCOMPARE(result.dropped, QStringList{});
    QCOMPARE(result.messages.size(), size_t(5));
    QCOMPARE(result.messages[0].invocationId, QStringLiteral("3"));
    QCOMPARE(result.messages[0].arguments, QJsonArray{"s1"});
    QVERIFY(result.messages[1].invocationId.isEmpty());
    QCOMPARE(result.messages[2].type, MessageType::Ping);
    QCOMPARE(result.messages[3].type, MessageType::Close);
    QCOMPARE(result.messages[4].error, QStringLiteral("Client didn't provide a result."));
    QCOMPARE(encodeHandshakeRequest(), QByteArrayLiteral("{\"protocol\":\"json\",\"version\":1}\x1e"));
}

void TestHubFrames::oversizedRecordIsDiscardedAndReadingResumes()
{
    FrameReader reader(1024);
    reader.reset(false);
    FeedResult first = reader.feed(QByteArray(800, 'x'));
    QVERIFY(first.dropped.isEmpty());
    FeedResult second = reader.feed(QByteArray(800, 'x'));
    QCOMPARE(second.dropped.size(), 1);
    QCOMPARE(reader.bufferedBytes(), qsizetype(0));
    // Everything up to the next separator still belongs to the oversized record.
    FeedResult third = reader.feed(QByteArray(100, 'x') + RS + newMessage("after") + RS);
    QCOMPARE(third.dropped.size(), 0);
    QCOMPARE(third.messages.size(), size_t(1));
    QCOMPARE(describe(third.messages[0]), QStringLiteral("NewMessage:after"));
}

QTEST_GUILESS_MAIN(TestHubFrames)
#include "tst_hubframes.moc"
