// Unread counts and notifications without a service: the unread store's snapshot and counting
// rules, the notification store's read marks and counters, the kinds and badges, and what an
// entry of the centre shows.
#include "InboxModule.h"
#include "MessagingModule.h"
#include "TestClient.h"

#include <QAbstractItemModelTester>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QTest>

using namespace velmora;
using namespace velmora::messaging;

namespace {
ReadStateSnapshot snapshot(const QString& channelId, int count, const QString& firstAt = {}, const QString& firstId = {},
                           const QString& lastId = {})
{
    ReadStateSnapshot s;
    s.channelId = channelId;
    s.unreadCount = count;
    s.firstUnreadAt = firstAt;
    s.firstUnreadMessageId = firstId;
    s.lastReadMessageId = lastId;
    return s;
}

InboxNotification notification(const QString& id, const QString& rawType, bool isRead, const QString& createdAt,
                               const QString& channelId = {}, const QString& conversationId = {})
{
    return *InboxNotification::fromService(QJsonObject{{"id", id},
                                                       {"type", rawType},
                                                       {"isRead", isRead},
                                                       {"createdAt", createdAt},
                                                       {"channelId", channelId.isEmpty() ? QJsonValue() : QJsonValue(channelId)},
                                                       {"conversationId", conversationId.isEmpty() ? QJsonValue() : QJsonValue(conversationId)}});
}

QStringList ids(const NotificationsStore& store)
{
    QStringList list;
    for (const InboxNotification& n : store.notifications())
        list.append(n.id);
    return list;
}
} // namespace

class TestInboxRules : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // A structure snapshot covers every text channel of the server: a channel without an entry
    // reads as read, with no markers.
    void serverSnapshotsReplaceEveryListedChannel()
    {
        UnreadStore store;
        store.incrementFromMessage("a", "m1", "2025-03-01T10:00:00.000Z");
        store.incrementFromMessage("b", "m2", "2025-03-01T10:00:00.000Z");
        store.incrementFromMessage("elsewhere", "m3", "2025-03-01T10:00:00.000Z");
        QSignalSpy counts(&store, &UnreadStore::countsChanged);
        store.setServerSnapshots({"a", "b", "c"}, {snapshot("a", -3, "", "", "m0"), snapshot("c", 4, "2025-03-01T09:00:00.000Z", "m9")});
        QCOMPARE(counts.count(), 1);
        QCOMPARE(store.count("a"), 0); // negative reads as 0
        QCOMPARE(store.lastReadMessageId("a"), QStringLiteral("m0"));
        QCOMPARE(store.firstUnreadMessageId("a"), QString()); // blank marker removed
        QCOMPARE(store.count("b"), 0);
        QCOMPARE(store.firstUnreadAt("b"), QString());
        QCOMPARE(store.count("c"), 4);
        QCOMPARE(store.firstUnreadMessageId("c"), QStringLiteral("m9"));
        QCOMPARE(store.count("elsewhere"), 1); // not listed: untouched
        QCOMPARE(store.totalCount(), 5);
        QCOMPARE(store.countsMap(), (QVariantMap{{"c", 4}, {"elsewhere", 1}}));
    }

    void countingKeepsTheFirstMarkers()
    {
        UnreadStore store;
        store.incrementFromMessage("a", "m1", "2025-03-01T10:00:00.000Z");
        store.incrementFromMessage("a", "m2", "2025-03-01T10:01:00.000Z");
        QCOMPARE(store.count("a"), 2);
        QCOMPARE(store.firstUnreadMessageId("a"), QStringLiteral("m1"));
        QCOMPARE(store.firstUnreadAt("a"), QStringLiteral("2025-03-01T10:00:00.000Z"));
        // Opening the channel clears the count; the markers wait for the next snapshot.
        store.clearCount("a");
        QCOMPARE(store.count("a"), 0);
        QCOMPARE(store.firstUnreadMessageId("a"), QStringLiteral("m1"));
        store.applySnapshot(snapshot("a", 0, "", "", "m2"));
        QCOMPARE(store.firstUnreadMessageId("a"), QString());
        QCOMPARE(store.lastReadMessageId("a"), QStringLiteral("m2"));

        QSignalSpy viewport(&store, &UnreadStore::viewportChanged);
        store.setViewportState("a", true);
        store.setViewportState("a", true);
        QCOMPARE(viewport.count(), 1);
        store.reset();
        QCOMPARE(store.totalCount(), 0);
        QCOMPARE(store.lastReadMessageId("a"), QString());
        QCOMPARE(store.viewportChannelId(), QString());
    }

    void kinds_data()
    {
        QTest::addColumn<QString>("rawType");
        QTest::addColumn<QString>("kind");
        QTest::newRow("user") << "user_tagged" << "channelTag";
        QTest::newRow("role") << "role_tagged" << "channelTag";
        QTest::newRow("reply") << "reply_received" << "reply";
        QTest::newRow("reaction") << "message_reacted" << "reaction";
        QTest::newRow("conversation reaction") << "conversation_message_reacted" << "reaction";
        QTest::newRow("friend request") << "friend_request_received" << "friendRequest";
        QTest::newRow("friend accepted") << "friend_request_accepted" << "friendAccepted";
        QTest::newRow("conversation message") << "conversation_message_received" << "conversation";
        QTest::newRow("member added") << "conversation_member_added" << "conversation";
        QTest::newRow("voice ping") << "conversation_voice_ping" << "conversationVoicePing";
        QTest::newRow("unknown") << "server_boosted" << "system";
    }
    void kinds()
    {
        QFETCH(QString, rawType);
        QFETCH(QString, kind);
        QCOMPARE(InboxNotification::kindOf(rawType), kind);
    }

    void badges_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<QString>("text");
        QTest::newRow("1") << 1 << "1";
        QTest::newRow("99") << 99 << "99";
        QTest::newRow("100") << 100 << "99+";
        QTest::newRow("120") << 120 << "99+";
    }
    void badges()
    {
        QFETCH(int, count);
        QFETCH(QString, text);
        QCOMPARE(badgeText(count), text);
    }

    // The three forms of tag counts; zero and negative counts never make a badge.
    void tagCountForms_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QVariantMap>("expected");
        QTest::newRow("list") << QByteArray(R"([{"channelId":"a","count":2},{"channelId":"b","count":0}])") << QVariantMap{{"a", 2}};
        QTest::newRow("holder") << QByteArray(R"({"channelTagCounts":{"a":1,"b":-1}})") << QVariantMap{{"a", 1}};
        QTest::newRow("map") << QByteArray(R"({"a":3,"b":"x"})") << QVariantMap{{"a", 3}};
        QTest::newRow("number") << QByteArray("5") << QVariantMap{};
    }
    void tagCountForms()
    {
        QFETCH(QByteArray, json);
        QFETCH(QVariantMap, expected);
        NotificationsStore store;
        store.applyCountsSnapshot(1, normaliseTagCounts(QJsonDocument::fromJson("[" + json + "]").array().first()));
        QCOMPARE(store.property("channelTagCounts").toMap(), expected);
    }

    void upsertAdjustsTheUnreadCount()
    {
        NotificationsStore store;
        QAbstractItemModelTester tester(&store, QAbstractItemModelTester::FailureReportingMode::QtTest);
        store.applyCenterSnapshot({notification("old", "user_tagged", false, "2025-03-01T09:00:00.000Z", "a")}, {{"a", 1}}, 1);
        store.upsertNotification(notification("new", "reply_received", false, "2025-03-01T10:00:00.000Z", "a"));
        QCOMPARE(store.unreadCount(), 2);
        QCOMPARE(ids(store), (QStringList{"new", "old"}));
        // Listed unread, upserted as read: one less; the same again changes nothing.
        store.upsertNotification(notification("old", "user_tagged", true, "2025-03-01T09:00:00.000Z", "a"));
        QCOMPARE(store.unreadCount(), 1);
        store.upsertNotification(notification("old", "user_tagged", true, "2025-03-01T09:00:00.000Z", "a"));
        QCOMPARE(store.unreadCount(), 1);
        // Read becoming unread again.
        store.upsertNotification(notification("old", "user_tagged", false, "2025-03-01T09:00:00.000Z", "a"));
        QCOMPARE(store.unreadCount(), 2);
        // An older entry arriving late sorts below.
        store.upsertNotification(notification("oldest", "message_reacted", true, "2025-02-01T09:00:00.000Z"));
        QCOMPARE(ids(store), (QStringList{"new", "old", "oldest"}));
    }

    void readMarks_data()
    {
        QTest::addColumn<QString>("action"); // one, channel, conversation, all
        QTest::addColumn<QString>("argument");
        QTest::addColumn<int>("unreadAfter");
        QTest::addColumn<QVariantMap>("tagsAfter");
        // Listed: m1, m2 mentions in a (tag count 2), r1 reply in a, m3 mention in b, c1 in conversation x.
        QTest::newRow("one mention") << "one" << "m1" << 4 << QVariantMap{{"a", 1}, {"b", 1}};
        QTest::newRow("last mention of a channel") << "one" << "m3" << 4 << QVariantMap{{"a", 2}};
        QTest::newRow("a reply leaves the tags") << "one" << "r1" << 4 << QVariantMap{{"a", 2}, {"b", 1}};
        QTest::newRow("already read") << "one" << "old" << 5 << QVariantMap{{"a", 2}, {"b", 1}};
        QTest::newRow("channel") << "channel" << "a" << 2 << QVariantMap{{"b", 1}};
        QTest::newRow("conversation") << "conversation" << "x" << 4 << QVariantMap{{"a", 2}, {"b", 1}};
        QTest::newRow("all") << "all" << "" << 0 << QVariantMap{};
    }
    void readMarks()
    {
        QFETCH(QString, action);
        QFETCH(QString, argument);
        QFETCH(int, unreadAfter);
        QFETCH(QVariantMap, tagsAfter);
        NotificationsStore store;
        store.applyCenterSnapshot({notification("m1", "user_tagged", false, "2025-03-01T10:00:00.000Z", "a"),
                                   notification("m2", "role_tagged", false, "2025-03-01T10:01:00.000Z", "a"),
                                   notification("r1", "reply_received", false, "2025-03-01T10:02:00.000Z", "a"),
                                   notification("m3", "user_tagged", false, "2025-03-01T10:03:00.000Z", "b"),
                                   notification("c1", "conversation_message_received", false, "2025-03-01T10:04:00.000Z", {}, "x"),
                                   notification("old", "user_tagged", true, "2025-03-01T08:00:00.000Z", "a")},
                                  {{"a", 2}, {"b", 1}}, 5);
        QCOMPARE(store.conversationUnreadCount("x"), 1);
        if (action == "one")
            store.markNotificationAsRead(argument);
        else if (action == "channel")
            store.markChannelNotificationsAsRead(argument);
        else if (action == "conversation")
            store.markConversationNotificationsAsRead(argument);
        else
            store.markAllNotificationsAsRead();
        QCOMPARE(store.unreadCount(), unreadAfter);
        QCOMPARE(store.property("channelTagCounts").toMap(), tagsAfter);
        int unreadListed = 0;
        for (const InboxNotification& n : store.notifications()) {
            unreadListed += n.isRead ? 0 : 1;
            if (n.id != QLatin1String("old")) // read before, without a time from the service
                QCOMPARE(n.readAt.isEmpty(), !n.isRead);
        }
        QCOMPARE(unreadListed, unreadAfter);
    }

    // What a centre entry shows, from the record alone (no server list here).
    void entryTexts_data()
    {
        QTest::addColumn<QJsonObject>("record");
        QTest::addColumn<QString>("headline");
        QTest::addColumn<QString>("preview");
        QTest::addColumn<QString>("context");
        QTest::addColumn<QString>("initial");
        const QJsonObject ada{{"userId", "u1"}, {"displayName", "ada"}};
        QTest::newRow("mention") << QJsonObject{{"id", "1"}, {"type", "user_tagged"}, {"actor", ada}, {"body", " hi  "},
                                                {"serverName", "Harbour"}, {"channelName", "general"}}
                                 << "ada mentioned you" << "hi" << "Harbour • #general" << "A";
        QTest::newRow("mention without actor or text") << QJsonObject{{"id", "2"}, {"type", "role_tagged"}, {"channelName", "deck"}}
                                                       << "Someone mentioned you"
                                                       << "Open the notification to see the latest chat details."
                                                       << "Bilinmeyen sunucu • #deck" << "D";
        QTest::newRow("title wins") << QJsonObject{{"id", "3"}, {"type", "reply_received"}, {"title", " Custom "}, {"actor", ada}}
                                    << "Custom" << "Open the notification to see the details." << "Bilinmeyen sunucu" << "A";
        QTest::newRow("conversation") << QJsonObject{{"id", "4"}, {"type", "conversation_message_received"},
                                                     {"conversationName", "Crew"}, {"serverName", "Harbour"}, {"body", "yo"}}
                                      << "Crew" << "yo" << "Crew" << "H";
        QTest::newRow("call without names") << QJsonObject{{"id", "5"}, {"type", "conversation_voice_ping"}}
                                            << "Voice conversation invite" << "Open the notification to see the details."
                                            << "Bilinmeyen sunucu" << "V";
        QTest::newRow("other kind") << QJsonObject{{"id", "6"}, {"type", "server_boosted"}, {"actor", ada}}
                                    << "ada" << "Open the notification to see the details." << "Bilinmeyen sunucu" << "A";
        QTest::newRow("friend request") << QJsonObject{{"id", "7"}, {"type", "friend_request_received"}, {"actor", ada}}
                                        << "ada sent you a friend request" << "Open the notification to see the details."
                                        << "Bilinmeyen sunucu" << "A";
    }
    void entryTexts()
    {
        QFETCH(QJsonObject, record);
        QFETCH(QString, headline);
        QFETCH(QString, preview);
        QFETCH(QString, context);
        QFETCH(QString, initial);
        test::TestClient client;
        client->i18n()->setPreference(QStringLiteral("en"));
        installModule(*client);
        auto* inbox = client->findChild<InboxModule*>(QString(), Qt::FindDirectChildrenOnly);
        QVERIFY(inbox);
        const QVariantMap view = inbox->centre()->entryView(InboxNotification::fromService(record)->toJson().toVariantMap());
        QCOMPARE(view.value("headline").toString(), headline);
        QCOMPARE(view.value("preview").toString(), preview);
        QCOMPARE(view.value("context").toString(), context);
        QCOMPARE(view.value("initial").toString(), initial);
    }

    void relativeTimes_data()
    {
        QTest::addColumn<int>("secondsAgo");
        QTest::addColumn<QString>("expected"); // empty: the short date
        // Minutes are rounded half up, so 30 s is already "1 minute ago"; stay clear of that edge.
        QTest::newRow("20 s") << 20 << "Just now";
        QTest::newRow("3 min") << 180 << "3 minutes ago";
        QTest::newRow("8 days") << 8 * 86400 << "";
    }
    void relativeTimes()
    {
        QFETCH(int, secondsAgo);
        QFETCH(QString, expected);
        test::TestClient client;
        client->i18n()->setPreference(QStringLiteral("en"));
        installModule(*client);
        auto* inbox = client->findChild<InboxModule*>(QString(), Qt::FindDirectChildrenOnly);
        const QDateTime when = QDateTime::currentDateTimeUtc().addSecs(-secondsAgo);
        const QVariantMap view = inbox->centre()->entryView(
            QVariantMap{{"type", "channelTag"}, {"createdAt", when.toString(Qt::ISODateWithMs)}});
        if (expected.isEmpty())
            QVERIFY2(view.value("time").toString().contains(QString::number(when.date().day()).rightJustified(2, '0')),
                     qPrintable(view.value("time").toString()));
        else
            QCOMPARE(view.value("time").toString(), expected);
    }

    // The home button: unread notifications plus unread channel messages.
    void homeBadge()
    {
        test::TestClient client;
        installModule(*client);
        auto* inbox = client->findChild<InboxModule*>(QString(), Qt::FindDirectChildrenOnly);
        QCOMPARE(inbox->homeBadge(), QString());
        inbox->notifications()->applyCountsSnapshot(60, {});
        for (int i = 0; i < 39; ++i)
            inbox->unread()->incrementFromMessage("a", QString::number(i), "2025-03-01T10:00:00.000Z");
        QCOMPARE(inbox->homeBadge(), QStringLiteral("99"));
        QSignalSpy changed(inbox, &InboxModule::homeBadgeChanged);
        inbox->unread()->incrementFromMessage("b", "x", "2025-03-01T10:00:00.000Z");
        QCOMPARE(changed.count(), 1);
        QCOMPARE(inbox->homeBadge(), QStringLiteral("99+"));
    }
};

QTEST_MAIN(TestInboxRules)
#include "tst_inboxrules.moc"
