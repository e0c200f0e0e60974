// The unread marks and the notification centre as a user sees them, offscreen against the local
// service: a mention from another user in another channel marks that channel unread with a
// mention badge of 1, the home button counts the message and the notification, the launcher
// shows 1; the centre lists the entry and opening it selects the channel and clears the marks.
#include "MessagingTestSupport.h"
#include "ViewScreen.h"

#include "FriendsWorkspace.h"
#include "InboxModule.h"

#include <QtQuickTest/quicktest.h>

using namespace velmora;
using devserver::testing::Harness;
using test::SignedIn;

namespace {
const QByteArray kScene = R"(
import QtQuick
import Velmora.Messaging
Item {
    width: 1280; height: 800
    ChannelSidebar { x: 960; y: 0; width: 300; height: 720 }
    NotificationLauncher { x: 16; y: 740 }
    ServerDock { x: 80; y: 740 }
}
)";
} // namespace

class TestInboxView : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void mentionMarksTheSidebarDockAndCentre()
    {
        Harness harness;
        SignedIn ada(harness, "ada");
        SignedIn ben(harness, "ben");
        QVERIFY(ada.realtimeStarted && ben.realtimeStarted);
        const QString serverId = harness.request("POST", "/api/servers", QJsonObject{{"name", "Harbour"}}, ada.token()).json().value("id").toString();
        harness.request("POST", QStringLiteral("/api/servers/%1/channels").arg(serverId), QJsonObject{{"name", "deck"}, {"type", "text"}}, ada.token());
        test::inviteAndJoin(harness, serverId, ada.token(), ben.token());
        QVERIFY(test::openServer(harness, ben, serverId));
        const QString x = ben.store().activeChannelId();
        QString y;
        for (const messaging::Channel& channel : ben.store().channels(serverId))
            if (channel.isText() && channel.id != x)
                y = channel.id;
        QVERIFY(!y.isEmpty());
        QTRY_VERIFY(ben.client->realtime().joinedServerIds().contains(serverId));

        test::ViewScreen screen(ben.client.client.get(), kScene);
        QVERIFY(screen.root);
        QVERIFY(QTest::qWaitForWindowExposed(&screen.window));
        QTRY_VERIFY(screen.find("channelRow_" + y));
        QCOMPARE(screen.find("channelRow_" + y)->property("unread").toBool(), false);
        QVERIFY(!screen.find("mentionBadge_" + y));
        QVERIFY(!screen.find("homeBadge"));

        const QString messageId = harness.request("POST", QStringLiteral("/api/channels/%1/messages").arg(y),
                                                  QJsonObject{{"content", QStringLiteral("<@%1> deck at 5").arg(ben.userId())},
                                                              {"replyToMessageId", QJsonValue::Null}, {"attachments", QJsonArray()}},
                                                  ada.token()).json().value("id").toString();
        QTRY_VERIFY(screen.find("mentionBadge_" + y));
        QCOMPARE(screen.find("mentionBadge_" + y)->childItems().first()->property("text").toString(), QStringLiteral("1"));
        QVERIFY(screen.find("channelRow_" + y)->property("unread").toBool());
        QVERIFY(screen.find("unreadMark_" + y));
        QVERIFY(!screen.find("unreadMark_" + x));
        QTRY_COMPARE(screen.find("homeBadgeText") ? screen.find("homeBadgeText")->property("text").toString() : QString(), QStringLiteral("2"));
        QTRY_COMPARE(screen.find("notificationLauncherCount") ? screen.find("notificationLauncherCount")->property("text").toString() : QString(),
                     QStringLiteral("1"));

        // The centre lists it; opening it goes to the channel and clears the marks.
        QVERIFY(QQuickTest::qWaitForPolish(&screen.window));
        screen.click(screen.find("notificationLauncherButton"));
        QTRY_VERIFY(screen.find("notificationCentre"));
        auto* box = ben.client->findChild<messaging::InboxModule*>(QString(), Qt::FindDirectChildrenOnly);
        const QString notificationId = box->notifications()->notifications().first().id;
        QQuickItem* entry = nullptr;
        QTRY_VERIFY((entry = screen.find("notification_" + notificationId)));
        QCOMPARE(entry->state(), QStringLiteral("unread"));
        QCOMPARE(screen.find("notificationHeadline_" + notificationId)->property("text").toString(), QStringLiteral("ada mentioned you"));
        QCOMPARE(screen.find("notificationPreview_" + notificationId)->property("text").toString(), QStringLiteral("@ben deck at 5"));
        QCOMPARE(screen.find("notificationContext_" + notificationId)->property("text").toString(), QStringLiteral("Harbour • #") + ben.store().channel(y)->name);
        QVERIFY(QQuickTest::qWaitForPolish(&screen.window));
        screen.click(entry);
        QTRY_VERIFY(!screen.find("notificationCentre"));
        QTRY_COMPARE(ben.store().activeChannelId(), y);
        QCOMPARE(ben.module->messagesStore()->pendingJumpTarget()->messageId, messageId);
        QTRY_VERIFY(!screen.find("mentionBadge_" + y));
        QCOMPARE(screen.find("channelRow_" + y)->property("unread").toBool(), false);
        QTRY_VERIFY(!screen.find("homeBadge"));
        QVERIFY(!screen.find("notificationLauncherBadge"));
        QTRY_COMPARE(harness.request("GET", "/api/notifications/unread-count", QByteArray(), ben.token()).json().value("unreadCount").toInt(), 0);
    }

    // Three messages in a direct conversation: the inbox row shows 3 and the home badge counts
    // them on top of what was unread before (the friend request) until Ben opens the
    // conversation; then the row's badge goes, the home badge is back and the service agrees.
    void conversationBadgeUntilOpened()
    {
        Harness harness;
        SignedIn ada(harness, "ada");
        SignedIn ben(harness, "ben");
        QVERIFY(ada.realtimeStarted && ben.realtimeStarted);
        const QString request = harness.request("POST", "/api/friends/requests", QJsonObject{{"targetUserId", ben.userId()}}, ada.token())
                                    .json().value("friendshipId").toString();
        QCOMPARE(harness.request("POST", "/api/friends/requests/" + request + "/accept", QByteArray(), ben.token()).status, 200);
        const QString conversationId = harness.request("POST", "/api/conversations/direct/" + ben.userId(), QByteArray(), ada.token())
                                           .json().value("id").toString();
        QVERIFY(!conversationId.isEmpty());

        test::ViewScreen screen(ben.client.client.get(), R"(
import QtQuick
import Velmora.Messaging
Item {
    width: 1280; height: 800
    FriendsView { x: 0; y: 0; width: 1280; height: 720 }
    ServerDock { x: 80; y: 740 }
}
)");
        QVERIFY(screen.root);
        QVERIFY(QTest::qWaitForWindowExposed(&screen.window));
        const auto serviceUnread = [&] {
            return harness.request("GET", "/api/notifications/unread-count", QByteArray(), ben.token()).json().value("unreadCount").toInt();
        };
        const auto homeBadge = [&] {
            QObject* text = screen.find("homeBadgeText");
            return text ? text->property("text").toString() : QString();
        };
        const int before = serviceUnread();
        QTRY_COMPARE(homeBadge(), before ? QString::number(before) : QString());
        for (const char* text : {"one", "two", "three"})
            harness.request("POST", QStringLiteral("/api/conversations/%1/messages").arg(conversationId),
                            QJsonObject{{"content", text}, {"attachments", QJsonArray()}}, ada.token());
        QTRY_VERIFY_WITH_TIMEOUT(screen.find("inboxUnread_" + conversationId), 15000);
        QTRY_COMPARE(screen.find("inboxUnreadText_" + conversationId)->property("text").toString(), QStringLiteral("3"));
        QTRY_COMPARE(homeBadge(), QString::number(before + 3));

        QVERIFY(QQuickTest::qWaitForPolish(&screen.window));
        screen.click(screen.find("inboxItem_" + conversationId));
        QTRY_COMPARE(ben.module->friends()->openConversationId(), conversationId);
        QTRY_VERIFY(!screen.find("inboxUnread_" + conversationId));
        QTRY_COMPARE(homeBadge(), before ? QString::number(before) : QString());
        QTRY_COMPARE_WITH_TIMEOUT(serviceUnread(), before, 15000);
    }
};

QTEST_MAIN(TestInboxView)
#include "tst_inboxview.moc"
