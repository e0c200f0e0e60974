// Message records decoded on the hub's fast path (the record parsed by simdjson, the message built
// from the parsed text) against the ordinary path (QJsonDocument, then ChannelMessage::fromJson):
// for every record, however odd, both give the same message. Records that the fast path must not
// take (text QJsonDocument reads differently or refuses) go the ordinary way and still arrive.

#include "MessageRecords.h"
#include "hub/HubProtocol.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QTest>

using namespace velmora::core;
using namespace velmora::messaging;

namespace {

// Reads hub records as the realtime client does for message events; keeps what each gave.
struct MessageSink : hubprotocol::RecordSink {
    // One entry per record handed to either handler, in arrival order; `paths` is index-aligned
    // with it, so `paths[i]` names the path that produced `messages[i]`.
    QList<ChannelMessage> messages;
    QStringList paths; // "fast" or "ordinary", per message
    // Collects the reasons passed to `dropped()` and also a marker from the fast-path cross-check,
    // so a test that expects an empty list catches both kinds of failure.
    QStringList droppedRecords;

    bool wantsRaw() const override { return true; }
    // Only records whose target is "NewMessage" are asked for raw. The unparameterised overload
    // above answers true without condition.
    bool wantsRaw(const QString& target) const override { return target == QLatin1String("NewMessage"); }
    bool handshake(const hubprotocol::HandshakeResponse&) override { return true; }
    // Ordinary path: the record is already decoded into Qt JSON. If the first argument is not an
    // object, `toObject()` yields an empty object, and that is still turned into a message.
    bool message(hubprotocol::Message&& message) override
    {
        const QJsonObject payload = message.arguments.at(0).toObject();
        messages.append(ChannelMessage::fromPayload(EventPayload(payload)));
        paths.append(QStringLiteral("ordinary"));
        return true;
    }
    // Fast path: the first argument is read from the raw parsed record and turned into a message
    // without building a QJsonObject.
    bool invocation(const hubprotocol::RawInvocation& invocation) override
    {
        const RawJsonObject payload = invocation.arguments.first().toObject();
        messages.append(ChannelMessage::fromPayload(EventPayload(payload)));
        paths.append(QStringLiteral("fast"));
        // The QJsonArray the other handlers would get is the ordinary decoding of the record.
        if (invocation.jsonArguments() != hubprotocol::parseMessage(invocation.record, nullptr)->arguments)
            droppedRecords.append(QStringLiteral("jsonArguments differ"));
        return true;
    }
    void dropped(const QString& why) override { droppedRecords.append(why); }
};

// Wraps a payload as a type 1 record for target NewMessage with the payload as its only argument,
// followed by the record separator. For example, `{}` becomes
// `{"type":1,"target":"NewMessage","arguments":[{}]}` and then the separator.
QByteArray hubRecord(const QByteArray& payload)
{
    return QByteArrayLiteral(R"({"type":1,"target":"NewMessage","arguments":[)") + payload + QByteArrayLiteral("]}")
           + hubprotocol::kRecordSeparator;
}

// Compact JSON text of a message. Comparing two of these makes QCOMPARE print readable text when
// the fields differ.
QByteArray compact(const ChannelMessage& message)
{
    return QJsonDocument(message.toJson()).toJson(QJsonDocument::Compact);
}

// Reference result taken from QDateTime: empty or unparseable text gives 0, and anything else
// gives milliseconds since the epoch. A valid "1970-01-01T00:00:00.000Z" also gives 0, so 0 alone
// does not tell valid from invalid.
qint64 referenceTimestampMs(const QString& iso)
{
    const QDateTime time = QDateTime::fromString(iso, Qt::ISODateWithMs);
    return iso.isEmpty() || !time.isValid() ? 0 : time.toMSecsSinceEpoch();
}

} // namespace

class TestMessageRecords : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void fastPathDecodesAsTheOrdinaryPath_data();
    void fastPathDecodesAsTheOrdinaryPath();
    void recordsSplitAcrossFramesAndBadRecords();
    void timestampsReadAsQDateTimeReadsThem();
    void replyAndPreviewAreSharedUntilChanged();
};

// Each row pairs a payload with the path its record must take. Every row before the lone-surrogate
// row expects "fast", and the last four expect "ordinary".
void TestMessageRecords::fastPathDecodesAsTheOrdinaryPath_data()
{
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<QString>("path");

    QTest::newRow("every field") << QByteArrayLiteral(R"({"id":"m1","channelId":"c1","authorId":"u1",
        "authorDisplayName":"Ayşe","authorAvatarUrl":"https://cdn/a.webp","authorUsername":"ayse",
        "content":"hello <@u2>","createdAt":"2024-05-01T12:00:00.000Z","editedAt":"2024-05-01T12:01:00.000Z",
        "isDeleted":false,"pinnedAt":null,
        "replyTo":{"id":"m0","authorId":"u2","authorDisplayName":"Bob","authorAvatarUrl":null,"content":"earlier","isDeleted":true},
        "attachments":[{"id":"a1","fileName":"cat.png","contentType":"image/png","sizeBytes":12345,"isImage":true,"url":"s3://x"},
                       {"id":"a2","fileName":"notes.txt","contentType":"text/plain","sizeBytes":7,"isImage":false,"url":"s3://y"}],
        "reactions":[{"emoji":"👍","count":3,"me":true,"users":["u1","u2"]},{"emoji":{"id":"e1","name":"party"},"count":1}],
        "linkPreview":{"url":"https://example.org","siteName":"Example","title":null,"description":"d","imageUrl":null},
        "author":{"id":"u1","username":"ayse"},"mentions":["u2"]})")
                                 << "fast";
    // An empty object: every field must come out at the same default on both paths.
    QTest::newRow("nothing") << QByteArrayLiteral("{}") << "fast";
    QTest::newRow("nulls") << QByteArrayLiteral(R"({"id":null,"channelId":null,"conversationId":null,"authorId":null,
        "authorDisplayName":null,"authorAvatarUrl":null,"authorUsername":null,"content":null,"createdAt":null,
        "editedAt":null,"isDeleted":null,"pinnedAt":null,"replyTo":null,"attachments":null,"reactions":null,"linkPreview":null})")
                           << "fast";
    // Each field is given a JSON type other than the one the other rows use for it. Both paths
    // must fall back the same way, rather than one converting and the other refusing.
    QTest::newRow("wrong types") << QByteArrayLiteral(R"({"id":5,"channelId":true,"authorId":{"id":"u1"},"content":["x"],
        "authorDisplayName":1.5,"isDeleted":"yes","createdAt":1714564800000,"replyTo":"m0","attachments":{"id":"a1"},
        "reactions":{"emoji":"x"},"linkPreview":["https://example.org"]})")
                                 << "fast";
    // Non-object array entries and sizeBytes values that are fractional, negative, beyond 64 bits
    // or subnormal. All of them must end up as the same number the ordinary conversion gives.
    QTest::newRow("attachments of every kind") << QByteArrayLiteral(R"({"id":"m1","channelId":"c1","attachments":[1,"a",null,[],
        {"id":"a1","sizeBytes":"12","isImage":1},{"id":"a2","sizeBytes":12.9,"isImage":true},{"sizeBytes":-12.9},
        {"sizeBytes":-5e20},{"sizeBytes":1e300},{"sizeBytes":9223372036854775807},{"sizeBytes":18446744073709551615},
        {"sizeBytes":-9223372036854775808},{"sizeBytes":5e-324}]})")
                                               << "fast";
    QTest::newRow("escapes and surrogate pairs") << QByteArrayLiteral(R"({"\u0069d":"m\u00e7","channelId":"c\/1",
        "content":"\u00e7\u011f\u0131 \ud83d\ude00 \"quoted\" \\ tab\there \u0000 nul \u2028",
        "authorDisplayName":"😀 direct","replyTo":{"content":"\uD83C\uDF89"}})")
                                                 << "fast";
    // Whatever QJsonDocument keeps for a repeated key, the fast path must keep too, including
    // inside nested objects and array entries.
    QTest::newRow("a field named twice counts once, the last time")
        << QByteArrayLiteral(R"({"id":"first","channelId":"c1","id":"second","replyTo":{"id":"r1"},"replyTo":null,
            "attachments":[{"id":"a1","id":"a2"}],"reactions":[{"n":1,"n":2}]})")
        << "fast";
    QTest::newRow("nested objects with odd fields")
        << QByteArrayLiteral(R"({"id":"m1","channelId":"c1","replyTo":{"id":7,"isDeleted":"true","content":{"x":1}},
            "linkPreview":{"url":null,"siteName":3,"title":"T","description":["d"],"imageUrl":"i","extra":{"deep":[[[]]]}}})")
        << "fast";
    // Reaction entries of every JSON kind must be written back exactly as the ordinary path writes
    // them. This includes -0, 2.0, integers at the 64-bit limits and a nested object whose keys
    // are not in order.
    QTest::newRow("reactions kept as sent")
        << QByteArrayLiteral(R"({"id":"m1","channelId":"c1","reactions":[1,-1,1.5,2.0,1e5,-3e2,1e308,-0,5e-324,1844674407370955160.5,18446744073709551615,
            9223372036854775807,-9223372036854775808,true,false,null,"s",[1,[2]],{"b":1,"a":{"c":[]}}]})")
        << "fast";
    QTest::newRow("conversation message") << QByteArrayLiteral(R"({"id":"m1","conversationId":"d1","content":"hi"})")
                                          << "fast";
    QTest::newRow("timestamps in other forms")
        << QByteArrayLiteral(R"({"id":"m1","channelId":"c1","createdAt":"2024-05-01T14:00:00+02:00"})") << "fast";
    // Text QJsonDocument reads although simdjson refuses it, or reads differently: the ordinary way.
    QTest::newRow("lone surrogate") << QByteArrayLiteral(R"({"id":"m1","channelId":"c1","content":"a\ud800b"})")
                                    << "ordinary";
    QTest::newRow("unescaped control character")
        << QByteArrayLiteral("{\"id\":\"m1\",\"channelId\":\"c1\",\"content\":\"a\tb\"}") << "ordinary";
    // Still valid JSON for QJsonDocument, so the payload check in the test passes, but the record
    // has to be routed to the ordinary path.
    QTest::newRow("number no 64 bits hold")
        << QByteArrayLiteral(R"({"id":"m1","channelId":"c1","attachments":[{"sizeBytes":123456789012345678901234567890}]})")
        << "ordinary";
    QTest::newRow("zero written as a fraction") << QByteArrayLiteral(R"({"id":"m1","channelId":"c1","reactions":[0.0]})")
                                                << "ordinary";
}

// The expected message is built entirely the ordinary way. A fresh reader is then fed one complete
// record, so exactly one handler call is expected.
void TestMessageRecords::fastPathDecodesAsTheOrdinaryPath()
{
    QFETCH(QByteArray, payload);
    QFETCH(QString, path);

    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(payload, &error);
    // Every payload must itself be valid JSON to QJsonDocument; otherwise there would be no
    // ordinary result to compare against.
    QCOMPARE(error.error, QJsonParseError::NoError);
    const ChannelMessage expected = ChannelMessage::fromJson(document.object());

    hubprotocol::FrameReader reader;
    reader.reset(false);
    MessageSink sink;
    reader.feed(hubRecord(payload), sink);
    // Also proves the fast path's `jsonArguments()` matched the ordinary decoding for this record.
    QCOMPARE(sink.droppedRecords, QStringList{});
    // Exactly one message arrived, and it came through the path the row names.
    QCOMPARE(sink.paths, QStringList{path});
    const ChannelMessage& decoded = sink.messages.constFirst();
    QCOMPARE(compact(decoded), compact(expected));
    // The millisecond timestamp is compared on its own as well, then `operator==` checks the whole
    // value.
    QCOMPARE(decoded.createdAtMs, expected.createdAtMs);
    QVERIFY(decoded == expected);
}

// Builds a stream of record one, five bad or empty records (malformed JSON, a number that
// underflows, an empty target, an invocationId, a lone separator), then record two. The test
// expects exactly five drops between the two good messages.
void TestMessageRecords::recordsSplitAcrossFramesAndBadRecords()
{
    // The fast path reads the same stream as the ordinary one: records cut anywhere across
    // WebSocket messages, bad records dropped and counted, the records after them still read.
    const QByteArray one = hubRecord(R"({"id":"m1","channelId":"c1","content":"one"})");
    const QByteArray two = hubRecord(R"({"id":"m2","channelId":"c1","content":"two \ud83d\ude00"})");
    const QByteArray stream = one + QByteArrayLiteral("{\"type\":1,\"target\":\"NewMessage\",\"arguments\":[{]}\x1e")
                              + QByteArrayLiteral("{\"type\":1,\"target\":\"NewMessage\",\"arguments\":[1e-400]}\x1e")
                              + QByteArrayLiteral("{\"type\":1,\"target\":\"\",\"arguments\":[{}]}\x1e")
                              + QByteArrayLiteral("{\"type\":1,\"target\":\"NewMessage\",\"invocationId\":5,\"arguments\":[{}]}\x1e")
                              + QByteArrayLiteral("\x1e") + two;
    // Chunk sizes of 1, 7, 64 and the whole stream. With size 1, every record and every separator
    // is cut at every byte.
    for (const qsizetype chunk : {qsizetype(1), qsizetype(7), qsizetype(64), stream.size()}) {
        hubprotocol::FrameReader reader;
        reader.reset(false);
        MessageSink sink;
        // The last slice is shortened by qMin. For a 300-byte stream fed in chunks of 64, the
        // slices start at 0, 64, 128, 192 and 256, and the final one holds 44 bytes.
        for (qsizetype at = 0; at < stream.size(); at += chunk)
            reader.feed(QByteArrayView(stream).sliced(at, qMin(chunk, stream.size() - at)), sink);
        QCOMPARE(sink.messages.size(), 2);
        QCOMPARE(sink.messages[0].content, QStringLiteral("one"));
        QCOMPARE(sink.messages[1].content, QStringLiteral("two 😀"));
        QCOMPARE(sink.paths, (QStringList{"fast", "fast"}));
        QCOMPARE(sink.droppedRecords.size(), 5);
        // Nothing is left half-read once the final separator has been fed.
        QCOMPARE(reader.bufferedBytes(), qsizetype(0));
    }
}

// `timestampMs` must agree with the QDateTime reference on every sample, including invalid text,
// which must give 0 on both sides.
void TestMessageRecords::timestampsReadAsQDateTimeReadsThem()
{
    // Hand-picked edge cases: leap-year rules (1900 is not a leap year, 2000 is), hour 24, minute
    // and second 60, month 0 and 13, April 31, a zone offset, seven fraction digits, lowercase
    // separators, a space or comma, full-width digits and non-dates.
    QStringList samples{
        "2024-05-01T12:00:00.000Z", "2024-05-01T12:00:00Z", "2024-02-29T23:59:59.999Z", "2023-02-29T00:00:00.000Z",
        "2000-02-29T00:00:00Z", "1900-02-29T00:00:00Z", "2100-02-28T23:59:59.001Z", "1970-01-01T00:00:00.000Z",
        "1969-12-31T23:59:59.999Z", "1899-12-31T23:59:59Z", "9999-12-31T23:59:59.999Z", "2024-05-01T24:00:00.000Z",
        "2024-05-01T23:60:00.000Z", "2024-05-01T23:59:60.000Z", "2024-13-01T00:00:00Z", "2024-00-10T00:00:00Z",
        "2024-04-31T00:00:00Z", "2024-05-00T00:00:00Z", "2024-05-01T12:00:00.000+02:00", "2024-05-01T12:00:00.1234567Z",
        "2024-05-01T12:00:00.5Z", "2024-05-01t12:00:00.000Z", "2024-05-01 12:00:00.000Z", "2024-05-01T12:00:00.000z",
        "2024-05-01T12:00:00,000Z", "2024-5-01T12:00:00.000Z", "+024-05-01T12:00:00.000Z", "2024-05-01T1a:00:00.000Z",
        "２０２４-05-01T12:00:00Z", "2024-05-01", "", "not a date",
    };
    // Every day of four centuries, at a time that moves through the day.
    const QDateTime day(QDate(1900, 1, 1), QTime(0, 0), Qt::UTC);
    // 146097 days is one 400-year Gregorian cycle. Stepping by 7 gives 20871 days. The time of day
    // moves by `i * 7919` ms modulo a day, so i = 7 gives 55433 ms, or 00:00:55.433.
    for (int i = 0; i < 146097; i += 7) {
        const QDateTime at = day.addDays(i).addMSecs(qint64(i) * 7919 % 86400000);
        samples.append(at.toString(Qt::ISODateWithMs));
        // Each instant is added twice: with milliseconds, and in the ISODate form without them.
        samples.append(at.toString(Qt::ISODate));
    }
    for (const QString& sample : std::as_const(samples))
        QVERIFY2(timestampMs(sample) == referenceTimestampMs(sample), qPrintable(sample));
}

// Replies and link previews sit behind a shared pointer: a copy of a message must still behave as
// an independent value (changing one copy leaves the other alone), compare by value and write the
// same JSON back.
void TestMessageRecords::replyAndPreviewAreSharedUntilChanged()
{
    // The source message carries both a reply and a link preview, so both shared parts are
    // present.
    const ChannelMessage original = ChannelMessage::fromJson(QJsonDocument::fromJson(R"({"id":"m1","channelId":"c1",
        "replyTo":{"id":"m0","authorId":"u2","authorDisplayName":"Bob","authorAvatarUrl":null,"content":"earlier","isDeleted":false},
        "linkPreview":{"url":"https://example.org","siteName":"Example","title":null,"description":"d","imageUrl":null}})")
                                                                 .object());
    QVERIFY(original.replyTo && original.linkPreview);
    QVERIFY(sizeof(ChannelMessage) < 400);

    // Writing through `->` on the copy must detach it from the original's shared part. The two
    // checks after the writes prove the original still shows the old values.
    ChannelMessage copy = original;
    QVERIFY(copy == original);
    copy.replyTo->authorDisplayName = QStringLiteral("Robert");
    copy.linkPreview->title = QStringLiteral("A title");
    QCOMPARE(original.replyTo->authorDisplayName, QStringLiteral("Bob"));
    QCOMPARE(original.linkPreview->title, QString());
    QVERIFY(!(copy == original));

    // Equal values in separate boxes are equal; a missing part differs from any present one.
    ChannelMessage rebuilt = original;
    // Parts rebuilt from plain values live in separate storage, yet `rebuilt` must still equal
    // `original`. Equality therefore compares contents, not storage identity.
    rebuilt.replyTo = *original.replyTo;
    rebuilt.linkPreview = LinkPreview(*original.linkPreview);
    QVERIFY(rebuilt == original);
    rebuilt.linkPreview.reset();
    QVERIFY(!(rebuilt == original));
    // Two default-built messages, both without reply or preview, compare equal.
    ChannelMessage bare;
    QVERIFY(bare == ChannelMessage());

    // Each of the three variants must survive a round trip through `toJson` and `fromJson`
    // unchanged.
    for (const ChannelMessage& message : {original, copy, rebuilt})
        QVERIFY(ChannelMessage::fromJson(message.toJson()) == message);
    // A missing preview is written as an explicit JSON null, not left out of the object.
    QCOMPARE(rebuilt.toJson().value(QStringLiteral("linkPreview")), QJsonValue(QJsonValue::Null));
}

QTEST_GUILESS_MAIN(TestMessageRecords)
#include "tst_messagerecords.moc"
