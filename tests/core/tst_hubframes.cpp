// The hub's record reader against what arrives on a real socket: records split across WebSocket
// messages, several records in one message, and records that are malformed or not meant for us.
// A bad record is dropped with a reason and never stops the records after it.

#include "hub/HubProtocol.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTest>

using namespace velmora::core::hubprotocol;

namespace {

// One-byte array holding the protocol's record separator; every record in these tests ends with
// it, and the reader keeps bytes buffered until it sees one.
const QByteArray RS(1, kRecordSeparator);

// Builds one invocation record without its separator, with target NewMessage and a single argument
// object whose id is the given string, so describe() turns it into "NewMessage:" followed by that
// id.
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
        // A completion reads as its id followed by "!" and the error, or by "=" and the result
        // wrapped in a one-element array, which is why the void-method row expects [null].
        return QStringLiteral("completion:") + message.invocationId
               + (message.hasError ? QStringLiteral("!") + message.error
                                   : QStringLiteral("=") + QString::fromUtf8(QJsonDocument(QJsonArray{message.result}).toJson(QJsonDocument::Compact)));
    case MessageType::Ping:
        return QStringLiteral("ping");
    case MessageType::Close:
        return QStringLiteral("close:") + message.error + (message.allowReconnect ? QStringLiteral(":reconnect") : QString());
    // Any other type collapses to "stream"; no row in this file expects that text.
    default:
        return QStringLiteral("stream");
    }
}

// Reads like the realtime client does for the targets it wants raw (here: all of them), and
// describes what it gets as describe() does.
struct DescribingSink : RecordSink {
    QStringList seen;
    // Counts dropped() calls; the reason text is ignored.
    int droppedCount = 0;
    // Counts invocations delivered raw through invocation() instead of as a parsed Message; the
    // test compares it with the number of NewMessage rows.
    int raw = 0;
    // Answering true for every target sends all invocations to invocation(), so message() sees
    // only completions, pings and closes.
    bool wantsRaw() const override { return true; }
    bool wantsRaw(const QString&) const override { return true; }
    bool handshake(const HandshakeResponse&) override { return true; }
    // Non-invocation records arrive here parsed and are described the same way as on the
    // FeedResult path; returning true lets the reader go on.
    bool message(Message&& message) override
    {
        seen.append(describe(message));
        return true;
    }
    bool invocation(const RawInvocation& invocation) override
    {
        ++raw;
        seen.append(invocation.target + QLatin1Char(':')
                    + invocation.arguments.first().toObject().value(QLatin1StringView("id")).toString());
        // What a QJsonArray handler of the same target gets.
        if (invocation.arguments.toJsonArray() != invocation.jsonArguments())
            seen.append(QStringLiteral("arguments differ"));
        return true;
    }
    void dropped(const QString&) override { ++droppedCount; }
};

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
    void sinkFeedingOrStoppingTheReader();
};

// Each row gives the WebSocket frames fed in order, the descriptions expected across all of them,
// the number of dropped records and how many bytes the reader still holds after the last frame.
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
    // Twenty bytes with no separator are neither read nor dropped; all 20 stay in the buffer,
    // which leftOver checks.
    QTest::newRow("half a record waits for the rest")
        << QList<QByteArray>{one.left(20)} << QStringList{} << 0 << qsizetype(20);
    QTest::newRow("record split in two frames")
        << QList<QByteArray>{one.left(20), one.mid(20)} << QStringList{"NewMessage:m1"} << 0 << qsizetype(0);
    // The frame that completes a record may carry nothing but the separator.
    QTest::newRow("separator alone in the second frame")
        << QList<QByteArray>{one.chopped(1), RS} << QStringList{"NewMessage:m1"} << 0 << qsizetype(0);
    QTest::newRow("record split byte by byte") << [&] {
        QList<QByteArray> bytes;
        for (char c : one)
            bytes.append(QByteArray(1, c));
        return bytes;
    }() << QStringList{"NewMessage:m1"} << 0 << qsizetype(0);
    // Frames of 30 bytes, then the rest of m1 plus 10 bytes of m2, then the rest of m2: a record
    // boundary can fall inside a frame.
    QTest::newRow("end of one and start of the next in one frame")
        << QList<QByteArray>{one.left(30), one.mid(30) + two.left(10), two.mid(10)}
        << QStringList{"NewMessage:m1", "NewMessage:m2"} << 0 << qsizetype(0);
    // Truncated JSON ending in a separator counts as one dropped record, and the records on both
    // sides of it still come through.
    QTest::newRow("invalid JSON between two good records")
        << QList<QByteArray>{one + QByteArrayLiteral("{\"type\":1,") + RS + two}
        << QStringList{"NewMessage:m1", "NewMessage:m2"} << 1 << qsizetype(0);
    QTest::newRow("not an object") << QList<QByteArray>{QByteArrayLiteral("[1,2]") + RS + one}
                                   << QStringList{"NewMessage:m1"} << 1 << qsizetype(0);
    QTest::newRow("unknown type") << QList<QByteArray>{QByteArrayLiteral(R"({"type":42})") + RS + one}
                                  << QStringList{"NewMessage:m1"} << 1 << qsizetype(0);
    QTest::newRow("fractional type") << QList<QByteArray>{QByteArrayLiteral(R"({"type":1.5,"target":"X","arguments":[]})") + RS}
                                     << QStringList{} << 1 << qsizetype(0);
    // Both types are whole numbers but lie outside the int range, so both records are dropped,
    // giving 2.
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
    // A completion that carries both a result and an error is rejected as a whole instead of being
    // read as either one.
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
    // The first record already ends in a separator, so adding another makes two in a row; the
    // empty record between them counts as one drop.
    QTest::newRow("empty record between separators")
        << QList<QByteArray>{one + RS + two} << QStringList{"NewMessage:m1", "NewMessage:m2"} << 1 << qsizetype(0);
    // Bytes that are not valid UTF-8 make the whole record a drop, even though the text after them
    // would read as a ping.
    QTest::newRow("not UTF-8") << QList<QByteArray>{QByteArray("\xff\xfe{\"type\":6}") + RS + one}
                               << QStringList{"NewMessage:m1"} << 1 << qsizetype(0);
    // The content alone is 1048576 bytes, so the default FrameReader must accept a record somewhat
    // larger than 1 MB.
    const QByteArray big = QByteArrayLiteral(R"({"type":1,"target":"NewMessage","arguments":[{"id":"big","content":")")
                           + QByteArray(1024 * 1024, 'x') + QByteArrayLiteral(R"("}]})") + RS;
    // Slicing every 64 KB gives 17 frames, 16 full ones for the content and a short last one that
    // carries the separator.
    QTest::newRow("a 1 MB message in 64 KB frames") << [&] {
        QList<QByteArray> frames;
        for (qsizetype at = 0; at < big.size(); at += 64 * 1024)
            frames.append(big.mid(at, 64 * 1024));
        return frames;
    }() << QStringList{"NewMessage:big"} << 0 << qsizetype(0);
    QTest::newRow("a 1 MB message in one frame") << QList<QByteArray>{big + one}
                                                  << QStringList{"NewMessage:big", "NewMessage:m1"} << 0 << qsizetype(0);
}

// Runs each row twice, once through feed() returning a FeedResult and once through the sink
// overload, and requires both to agree on what is read, what is dropped and what stays buffered.
void TestHubFrames::messagesAcrossWebSocketFrames()
{
    QFETCH(QList<QByteArray>, frames);
    QFETCH(QStringList, expected);
    QFETCH(int, dropped);
    QFETCH(qsizetype, leftOver);

    FrameReader reader;
    // Without reset(false) the first record is taken as a handshake response, as the handshake
    // test shows; after reset(false) every frame is read as hub records and result.handshake stays
    // empty.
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

    // The fast path reads the same frames to the same invocations and drops the same records.
    FrameReader fast;
    fast.reset(false);
    DescribingSink sink;
    for (const QByteArray& frame : frames)
        fast.feed(frame, sink);
    QCOMPARE(sink.seen, expected);
    QCOMPARE(sink.droppedCount, dropped);
    // Only the NewMessage invocations go through invocation(), so the raw count equals the number
    // of expected NewMessage descriptions.
    QCOMPARE(sink.raw, int(expected.filter(QRegularExpression(QStringLiteral("^NewMessage:"))).size()));
    QCOMPARE(fast.bufferedBytes(), leftOver);
}

// A fresh reader takes its first record as the handshake response; error is the expected start of
// its error text, empty on success, and after lists what the same frame carries behind it.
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
    // Only the prefix is expected, because the parser's own message follows it.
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
    // With an empty expected error startsWith passes for any text, so the ok() comparison is what
    // checks the successful rows.
    QVERIFY2(result.handshake->error.startsWith(error) && result.handshake->ok() == error.isEmpty(),
             qPrintable(result.handshake->error));
    QStringList seen;
    for (const Message& message : result.messages)
        seen.append(describe(message));
    QCOMPARE(seen, after);
}

// Encodes invocations with and without an id, a ping, a close and a completion error into one
// stream, then reads them back with no drops as five messages in the same order.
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
    // An empty id reads back as an empty invocationId.
    QVERIFY(result.messages[1].invocationId.isEmpty());
    QCOMPARE(result.messages[2].type, MessageType::Ping);
    QCOMPARE(result.messages[3].type, MessageType::Close);
    QCOMPARE(result.messages[4].error, QStringLiteral("Client didn't provide a result."));
    // The handshake request is pinned byte for byte, trailing separator included.
    QCOMPARE(encodeHandshakeRequest(), QByteArrayLiteral("{\"protocol\":\"json\",\"version\":1}\x1e"));
}

// With a 1024-byte limit the first 800 bytes wait; the next 800 bring the unfinished record to
// 1600 with no separator, so it is dropped once and the buffer is emptied.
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
    // The 100 bytes before the separator are skipped without a second drop, and the record after
    // it is read normally.
    QCOMPARE(third.dropped.size(), 0);
    QCOMPARE(third.messages.size(), size_t(1));
    QCOMPARE(describe(third.messages[0]), QStringLiteral("NewMessage:after"));
}

void TestHubFrames::sinkFeedingOrStoppingTheReader()
{
    // A handler that spins the event loop may get the socket's next message read meanwhile: it is
    // read after the message being read, in order. A sink that answers false (the connection is
    // gone) stops the reading of the message; later messages are read again.
    struct Sink : DescribingSink {
        // The reader to feed again from inside the first invocation; it is left null when
        // feedOnFirst is empty.
        FrameReader* reader = nullptr;
        QByteArray feedOnFirst;
        bool stopOnFirst = false;
        bool invocation(const RawInvocation& invocation) override
        {
            DescribingSink::invocation(invocation);
            // The nested feed happens while m2 is still unread in the outer feed, yet the expected
            // order m1, m2, m3 shows that m3 is queued behind it.
            if (seen.size() == 1 && !feedOnFirst.isEmpty())
                reader->feed(feedOnFirst, *this);
            return !(stopOnFirst && seen.size() == 1);
        }
    };
    FrameReader reader;
    reader.reset(false);
    Sink feeding;
    feeding.reader = &reader;
    // All of m3 plus the first 10 bytes of m4, which must stay buffered while m2 and m3 are read.
    feeding.feedOnFirst = newMessage("m3") + RS + newMessage("m4").left(10);
    reader.feed(newMessage("m1") + RS + newMessage("m2") + RS, feeding);
    QCOMPARE(feeding.seen, (QStringList{"NewMessage:m1", "NewMessage:m2", "NewMessage:m3"}));
    // The rest of m4 joins the 10 bytes buffered during the nested feed.
    reader.feed(newMessage("m4").mid(10) + RS, feeding);
    QCOMPARE(feeding.seen.last(), QStringLiteral("NewMessage:m4"));

    Sink stopping;
    stopping.stopOnFirst = true;
    reader.reset(false);
    reader.feed(newMessage("m1") + RS + newMessage("m2") + RS, stopping);
    // m2 was in the same feed as m1 and is never delivered, since the next feed goes from m1
    // straight to m5.
    QCOMPARE(stopping.seen, QStringList{"NewMessage:m1"});
    reader.feed(newMessage("m5") + RS, stopping);
    QCOMPARE(stopping.seen, (QStringList{"NewMessage:m1", "NewMessage:m5"}));
}

QTEST_GUILESS_MAIN(TestHubFrames)
#include "tst_hubframes.moc"
