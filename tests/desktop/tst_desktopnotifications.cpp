// What a desktop notification says (title and body from an inbox notification, the 180-character
// limit, the Turkish fallback), the click record that travels with it and how a click's record is
// read back, and that outside the host nothing is ever shown.
#include "Await.h"
#include "DesktopNotifications.h"
#include "TestClient.h"

#include <QTest>

using namespace velmora::desktop;

// Registers DesktopNotice with the meta-type system so test rows can carry it, then checks
// composeNoticeText, the click record helpers and DesktopNotifications outside a host.
// composeNoticeText trims names and collapses whitespace. It takes the title from the actor and
// the conversation or else the server, and prefixes the body with "#channel: " or "conversation:
// ". When fields are blank it falls back to fixed texts, and it cuts the body to at most 180
// UTF-16 units ending in an ellipsis.
Q_DECLARE_METATYPE(velmora::desktop::DesktopNotice)

class TestDesktopNotifications : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void text_data()
    {
        QTest::addColumn<DesktopNotice>("notice");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("body");

        DesktopNotice mention;
        mention.actorDisplayName = "  Ada ";
        mention.serverName = "Harbour";
        mention.channelName = "deck";
        mention.body = "see you\n at   five ";
        // Names are trimmed, runs of whitespace in the body become one space, and the channel
        // prefixes the body.
        QTest::newRow("channel mention") << mention << "Ada · Harbour" << "#deck: see you at five";

        DesktopNotice conversation;
        conversation.actorDisplayName = "Ada";
        conversation.serverName = "Harbour";
        conversation.conversationName = "Crew";
        conversation.body = "hi";
        // The conversation name is used instead of the server in the title, and as the body's
        // prefix.
        QTest::newRow("conversation before server") << conversation << "Ada · Crew" << "Crew: hi";

        DesktopNotice bare;
        QTest::newRow("nothing at all") << bare << "Velmora" << "Yeni bildirim";

        DesktopNotice blank;
        blank.serverName = "  ";
        blank.body = " \n\t ";
        blank.title = "Friend request";
        // Blank server and body: the body falls back to the notice's title field.
        QTest::newRow("blank body: the title") << blank << "Velmora" << "Friend request";

        DesktopNotice markup;
        markup.body = "<b>x</b> & y";
        // Markup is kept as literal text, not escaped or stripped.
        QTest::newRow("text stays text") << markup << "Velmora" << "<b>x</b> & y";

        DesktopNotice longBody;
        longBody.body = QString(500, QLatin1Char('a'));
        // 500 characters become 179 plus the ellipsis, 180 in all.
        QTest::newRow("500 characters") << longBody << "Velmora" << QString(179, QLatin1Char('a')) + QChar(0x2026);

        DesktopNotice spaceAtCut;
        spaceAtCut.channelName = "c";
        spaceAtCut.body = QString(174, QLatin1Char('b')) + "      " + QString(50, QLatin1Char('c'));
        // "#c: " and 174 b's are 178 characters; the collapsed space is the 179th and goes.
        QTest::newRow("space at the cut")
            << spaceAtCut << "Velmora" << "#c: " + QString(174, QLatin1Char('b')) + QChar(0x2026);

        DesktopNotice emoji;
        emoji.body = QString(178, QLatin1Char('d')) + QString::fromUtf8("\xF0\x9F\x98\x80\xF0\x9F\x98\x80");
        // 178 letters plus two emoji is 182 units; a cut at 179 would split a surrogate pair, so
        // both emoji go and the result is 178 letters plus the ellipsis.
        QTest::newRow("no half character") << emoji << "Velmora" << QString(178, QLatin1Char('d')) + QChar(0x2026);

        DesktopNotice exactly;
        exactly.body = QString(180, QLatin1Char('e'));
        // A body of exactly 180 units is kept whole, with no ellipsis.
        QTest::newRow("180 fit") << exactly << "Velmora" << QString(180, QLatin1Char('e'));
    }
    void text()
    {
        QFETCH(DesktopNotice, notice);
        const DesktopNoticeText text = composeNoticeText(notice);
        QTEST(text.title, "title");
        QTEST(text.body, "body");
        // The 180-unit limit holds for every row.
        QVERIFY(text.body.size() <= 180);
    }

    void clickRecordRoundTrip()
    {
        DesktopNotice notice;
        notice.notificationId = "n1";
        notice.serverId = "s1";
        notice.channelId = "c1";
        notice.messageId = "m1";
        const QJsonObject record = clickRecordOf(notice);
        QCOMPARE(record.value("kind").toString(), QStringLiteral("notification"));
        // Fields that were never set are present as null.
        QVERIFY(record.value("conversationId").isNull());
        // readClickRecord returns the record unchanged when it is well formed.
        QCOMPARE(readClickRecord(record), std::optional<QJsonObject>(record));

        // Not ours, or malformed: no record. Odd field types read as null.
        QCOMPARE(readClickRecord(QJsonObject{{"kind", "update"}, {"notificationId", "n1"}}), std::nullopt);
        // A non-string notificationId rejects the whole record, unlike the other id fields.
        QCOMPARE(readClickRecord(QJsonObject{{"kind", "notification"}, {"notificationId", 7}}), std::nullopt);
        // A value that is not an object yields no record.
        QCOMPARE(readClickRecord(QJsonValue("x")), std::nullopt);
        // A mistyped serverId reads as null, and the missing messageId is added as a key.
        const auto odd = readClickRecord(QJsonObject{{"kind", "notification"}, {"notificationId", "n1"}, {"serverId", 3}});
        QVERIFY(odd && odd->value("serverId").isNull() && odd->contains("messageId"));
    }

    void outsideTheHostNothingIsShown()
    {
        // A client without a host bridge.
        velmora::test::TestClient client;
        DesktopNotifications notifications(*client);
        notifications.bootstrap();
        // Without a host, bootstrap() leaves actions unready.
        QVERIFY(!notifications.actionsReady());
        DesktopNotice notice;
        notice.notificationId = "n1";
        QFuture<bool> shown = notifications.show(notice);
        QVERIFY(velmora::test::await(shown));
        // show() still returns a future; it finishes with false, so nothing was shown.
        QCOMPARE(shown.result(), false);
    }
};

QTEST_MAIN(TestDesktopNotifications)
#include "tst_desktopnotifications.moc"
