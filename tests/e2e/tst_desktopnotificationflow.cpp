// Desktop notifications end to end: two signed-in clients against the local service, Ben's inside
// a host (command bridge, main window, the freedesktop back end) on a private session bus where
// the test runs a small notification service. Ben reads channel X with the window in front; Ada
// mentions him in channel Y: the sidebar, the home badge and the centre show it and nothing goes
// to the desktop. Ben hides the window; Ada's next mention reaches the notification service with
// the actor and server as title and "#Y: " and the text as body (escaped for a service that reads
// markup) and the "Aç" button. The service reports the button pressed: the window comes back,
// channel Y opens at that message with the highlight, the marks clear and the service's read
// state moves to it.
#include "../messaging/ChannelScreen.h"

#include "CommandBridge.h"
#include "HostCommands.h"
#include "InboxModule.h"
#include "LinuxNotifications.h"
#include "MainWindow.h"
#include "NotificationListener.h"
#include "PrivateBus.h"

#include <QSignalSpy>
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
    ChannelView { x: 0; y: 0; width: 960; height: 720 }
    ChannelSidebar { x: 960; y: 0; width: 300; height: 720 }
    NotificationLauncher { x: 16; y: 740 }
    ServerDock { x: 80; y: 740 }
}
)";

QString postMessage(Harness& harness, const QString& channelId, const QString& content, const QString& token)
{
    return harness
        .request("POST", QStringLiteral("/api/channels/%1/messages").arg(channelId),
                 QJsonObject{{"content", content}, {"replyToMessageId", QJsonValue::Null}, {"attachments", QJsonArray()}}, token)
        .json()
        .value("id")
        .toString();
}

} // namespace

class TestDesktopNotificationFlow : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void mentionWhileAwayOpensFromTheDesktop()
    {
        PrivateBus bus;
        QVERIFY(bus.isRunning());
        NotificationListener listener(bus.connect("notification-service"), {"actions", "body", "body-markup"});
        QVERIFY(listener.start());
        host::CommandBridge bridge;
        host::LinuxNotifications facility(bus.connect("host"));
        facility.attach(bridge);
        host::MainWindow window(&bridge.events());
        host::installWindowCommands(bridge, window);

        Harness harness;
        SignedIn ada(harness, "ada");
        SignedIn ben(harness, "ben", nullptr, {}, &bridge);
        QVERIFY(ada.realtimeStarted && ben.realtimeStarted);
        auto* desktop = ben.client->findChild<desktop::DesktopModule*>(QString(), Qt::FindDirectChildrenOnly)->notifications();
        QTRY_VERIFY(desktop->actionsReady());
        auto* inbox = ben.client->findChild<messaging::InboxModule*>(QString(), Qt::FindDirectChildrenOnly);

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
        // Ben's main window is in front.
        window.showMainWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window));

        // A mention while he looks: marked everywhere in the window, nothing on the desktop.
        QSignalSpy delivered(desktop, &desktop::DesktopNotifications::delivered);
        postMessage(harness, y, QStringLiteral("<@%1> deck at 5").arg(ben.userId()), ada.token());
        QTRY_COMPARE_WITH_TIMEOUT(inbox->notifications()->notifications().size(), 1, 15000);
        // (The service's answer to the post may arrive after the hub's event: count, never wait().)
        QTRY_COMPARE_WITH_TIMEOUT(delivered.size(), 1, 15000);
        QCOMPARE(delivered.last().at(1).toBool(), false);
        QTRY_VERIFY(screen.find("mentionBadge_" + y));
        QCOMPARE(screen.find("channelRow_" + y)->property("unread").toBool(), true);
        QTRY_COMPARE(screen.find("homeBadgeText") ? screen.find("homeBadgeText")->property("text").toString() : QString(), QStringLiteral("2"));
        QCOMPARE(inbox->notifications()->notifications().size(), 1);
        QVERIFY(listener.calls.isEmpty());

        // Hidden (the close button with a tray): the next mention goes to the desktop.
        window.hide();
        const QString messageId = postMessage(harness, y, QStringLiteral("<@%1> bring <b>rope</b> & tea\n\n  now").arg(ben.userId()), ada.token());
        QTRY_COMPARE_WITH_TIMEOUT(delivered.size(), 2, 15000);
        QCOMPARE(delivered.last().at(1).toBool(), true);
        QCOMPARE(listener.calls.size(), 1);
        const NotificationListener::Call call = listener.calls.first();
        const QString deck = ben.store().channel(y)->name;
        QCOMPARE(call.summary, QStringLiteral("ada · Harbour"));
        QCOMPARE(call.body, QStringLiteral("#%1: @ben bring &lt;b&gt;rope&lt;/b&gt; &amp; tea now").arg(deck));
        QCOMPARE(call.actions, (QStringList{"default", "Aç", "open-notification", "Aç"}));
        QTRY_COMPARE(screen.find("homeBadgeText")->property("text").toString(), QStringLiteral("4"));

        // "Aç": the window comes back and Y opens at that message.
        QSignalSpy routed(desktop, &desktop::DesktopNotifications::clickRouted);
        listener.invokeAction(call.id, "open-notification");
        QTRY_COMPARE_WITH_TIMEOUT(routed.size(), 1, 15000);
        QVERIFY(window.isVisible());
        QTRY_COMPARE_WITH_TIMEOUT(ben.store().activeChannelId(), y, 15000);
        QTRY_COMPARE_WITH_TIMEOUT(ben.module->messagesStore()->highlightedMessageId(), messageId, 15000);
        QTRY_VERIFY(screen.find("messageContent_" + messageId));
        QTRY_VERIFY(!screen.find("mentionBadge_" + y));
        QCOMPARE(screen.find("channelRow_" + y)->property("unread").toBool(), false);
        QTRY_VERIFY(!screen.find("homeBadge"));
        QCOMPARE(inbox->notifications()->unreadCount(), 0);
        QTRY_COMPARE_WITH_TIMEOUT(harness.request("GET", "/api/notifications/unread-count", QByteArray(), ben.token()).json().value("unreadCount").toInt(), 0, 15000);
        QTRY_COMPARE_WITH_TIMEOUT(harness.request("GET", QStringLiteral("/api/channels/%1/read-state").arg(y), QByteArray(), ben.token())
                                      .json().value("lastReadMessageId").toString(),
                                  messageId, 15000);
    }
};

QTEST_MAIN(TestDesktopNotificationFlow)
#include "tst_desktopnotificationflow.moc"
