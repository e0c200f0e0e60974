// The real views offscreen against the local service: a server is created through the dialog, a
// category and a channel are created through the sidebar's entries, a channel is dragged with the
// mouse into another category, and the reloaded structure and a second user's sidebar (moved by
// the hub's ChannelLayoutChanged alone) show the same order. A member without the channel rights
// sees none of the entries.
#include "MessagingTestSupport.h"
#include "ViewScreen.h"

#include <QSignalSpy>

using namespace velmora;
using devserver::testing::Harness;
using test::SignedIn;

namespace {

const QByteArray kScene = R"(
import QtQuick
import Velmora.Messaging

Item {
    width: 1280; height: 800
    MembersPanel { x: 0; y: 0; width: 260; height: 720 }
    ChannelSidebar { x: 960; y: 0; width: 300; height: 720 }
    ServerDock { x: 300; y: 730 }
    MessagingOverlay {}
}
)";

// The window of one client showing the messaging views.
struct Screen : test::ViewScreen {
    explicit Screen(SignedIn& user) : ViewScreen(user.client.client.get(), kScene) {}
};

QQuickItem* rowNamed(Screen& screen, const QString& name)
{
    QQuickItem* tree = screen.find("channelTree");
    if (!tree)
        return nullptr;
    std::function<QQuickItem*(QQuickItem*)> walk = [&](QQuickItem* item) -> QQuickItem* {
        for (QQuickItem* child : item->childItems()) {
            if ((child->objectName().startsWith("channelRow_") || child->objectName().startsWith("categoryRow_"))
                && child->property("name").toString() == name)
                return child;
            if (QQuickItem* found = walk(child))
                return found;
        }
        return nullptr;
    };
    return walk(tree);
}

// The row's own line (the row also holds its voice users).
QQuickItem* lineOf(QQuickItem* row)
{
    return row->childItems().value(0)->childItems().value(0);
}

} // namespace

class TestSidebarView : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void createMoveAndSeeTheOrderEverywhere()
    {
        Harness harness;
        SignedIn owner(harness, "viewowner");
        QVERIFY(owner.realtimeStarted);
        Screen screen(owner);
        QVERIFY(screen.root);
        QVERIFY(QTest::qWaitForWindowExposed(&screen.window));

        // Create a server through the dock's "+" and the dialog.
        screen.click(screen.find("addServerButton"));
        QTRY_VERIFY(screen.find("createJoinDialog"));
        screen.find("serverNameField")->setProperty("text", "Harbour Ops");
        screen.click(screen.find("createJoinSubmit"));
        QTRY_COMPARE(owner.store().serverCount(), 1);
        QTRY_VERIFY(!screen.find("createJoinDialog"));
        const QString serverId = owner.store().servers().first().id;

        // Open it from the dock.
        QTRY_VERIFY(screen.find("serverButton_" + serverId));
        screen.click(screen.find("serverButton_" + serverId));
        QTRY_COMPARE(test::describeTree(*owner.module->channelTree()), QStringLiteral("Text Channels[general] Voice Channels[General]"));
        QTRY_VERIFY(screen.find("memberCard_" + owner.userId()));

        // A category from the toolbar: it lands at the end of the top-level order.
        screen.click(screen.find("addCategoryButton"));
        QTRY_VERIFY(screen.find("channelEditorDialog"));
        screen.find("itemNameField")->setProperty("text", "Ops");
        screen.click(screen.find("itemSubmit"));
        QTRY_COMPARE(test::describeTree(*owner.module->channelTree()),
                     QStringLiteral("Text Channels[general] Voice Channels[General] Ops[]"));
        QTRY_VERIFY(!owner.module->layout()->reordering());

        // A text channel from the category's own menu: it lands at the end of that category.
        QTRY_VERIFY(rowNamed(screen, "Ops"));
        screen.click(lineOf(rowNamed(screen, "Ops")), Qt::RightButton);
        QTRY_VERIFY(screen.find("menuEntry_createChannel"));
        // The menu's column lays its entries out on the next polish.
        QTRY_VERIFY(screen.find("menuEntry_delete") && screen.find("menuEntry_delete")->y() > 0);
        screen.click(screen.find("menuEntry_createChannel"));
        QTRY_VERIFY(screen.find("channelEditorDialog"));
        screen.find("itemNameField")->setProperty("text", "deploys");
        screen.click(screen.find("itemSubmit"));
        QTRY_COMPARE(test::describeTree(*owner.module->channelTree()),
                     QStringLiteral("Text Channels[general] Voice Channels[General] Ops[deploys]"));
        QTRY_VERIFY(!owner.module->layout()->reordering());

        // A second user joins and watches the same server.
        SignedIn member(harness, "viewmember");
        QVERIFY(member.realtimeStarted);
        test::inviteAndJoin(harness, serverId, owner.token(), member.token());
        member.store().setServers({messaging::Server::fromJson(harness.request("GET", "/api/servers/" + serverId, QByteArray(), member.token()).json())});
        Screen memberScreen(member);
        QVERIFY(memberScreen.root);
        QVERIFY(test::await(member.module->selection()->selectServer(serverId)));
        QTRY_COMPARE(test::describeTree(*member.module->channelTree()),
                     QStringLiteral("Text Channels[general] Voice Channels[General] Ops[deploys]"));
        QTRY_VERIFY(member.client->realtime().joinedServerIds().contains(serverId));

        // Drag "general" with the mouse onto the lower half of "deploys": it moves into Ops after it.
        QQuickItem* general = lineOf(rowNamed(screen, "general"));
        QQuickItem* deploys = lineOf(rowNamed(screen, "deploys"));
        const QPoint from = screen.centre(general);
        const QPoint to = screen.centre(deploys, deploys->height() / 4);
        QTest::mousePress(&screen.window, Qt::LeftButton, {}, from);
        for (int step = 1; step <= 12; ++step)
            QTest::mouseMove(&screen.window, from + (to - from) * step / 12);
        QTRY_VERIFY(screen.find("dragPreview"));
        QTest::mouseRelease(&screen.window, Qt::LeftButton, {}, to);
        const QString moved = QStringLiteral("Text Channels[] Voice Channels[General] Ops[deploys,general]");
        QCOMPARE(test::describeTree(*owner.module->channelTree()), moved); // applied before the answer
        QTRY_VERIFY(!owner.module->layout()->reordering());
        // The click that ended the drag opened nothing new.
        QCOMPARE(owner.store().activeChannelId(), owner.store().activeTextChannelId());

        // The service kept it, and the other user's sidebar followed without any action.
        QVERIFY(test::await(owner.module->selection()->resyncServer(serverId)));
        QCOMPARE(test::describeTree(*owner.module->channelTree()), moved);
        QTRY_COMPARE(test::describeTree(*member.module->channelTree()), moved);
        QTRY_VERIFY(rowNamed(memberScreen, "general"));
        QTRY_COMPARE(rowNamed(memberScreen, "general")->property("categoryId").toString(),
                     rowNamed(memberScreen, "Ops")->property("itemId").toString());

        // The member holds none of the channel rights: no toolbar buttons, no row menus, and the
        // header menu offers leaving only.
        QVERIFY(!memberScreen.find("addChannelButton"));
        QVERIFY(!memberScreen.find("addCategoryButton"));
        memberScreen.click(lineOf(rowNamed(memberScreen, "deploys")), Qt::RightButton);
        memberScreen.click(lineOf(rowNamed(memberScreen, "Ops")), Qt::RightButton);
        QVERIFY(!memberScreen.find("menuEntry_settings"));
        QVERIFY(!memberScreen.find("menuEntry_delete"));
        QVERIFY(!memberScreen.find("menuEntry_createChannel"));
        memberScreen.click(memberScreen.find("serverMenuButton"));
        QTRY_VERIFY(memberScreen.find("menuEntry_leaveServer"));
        QVERIFY(!memberScreen.find("menuEntry_createChannel"));
        QVERIFY(!memberScreen.find("menuEntry_createCategory"));
        QVERIFY(!memberScreen.find("menuEntry_deleteServer"));
        // The member's drag does not start either.
        QQuickItem* memberGeneral = lineOf(rowNamed(memberScreen, "general"));
        const QPoint mFrom = memberScreen.centre(memberGeneral);
        QTest::mousePress(&memberScreen.window, Qt::LeftButton, {}, mFrom);
        for (int step = 1; step <= 6; ++step)
            QTest::mouseMove(&memberScreen.window, mFrom + QPoint(0, -step * 10));
        QVERIFY(!memberScreen.find("dragPreview"));
        QTest::mouseRelease(&memberScreen.window, Qt::LeftButton, {}, mFrom + QPoint(0, -60));
        QCOMPARE(test::describeTree(*member.module->channelTree()), moved);
    }

    // A drag released anywhere outside the tree (beside the sidebar, under it, over its header)
    // moves nothing and sends nothing; the service keeps the order.
    void dragReleasedOutsideTheTreeChangesNothing_data()
    {
        QTest::addColumn<QPoint>("releaseAt");
        QTest::newRow("left of the sidebar") << QPoint(600, 300);
        QTest::newRow("under the sidebar") << QPoint(1100, 760);
        QTest::newRow("over the sidebar header") << QPoint(1100, 40);
    }
    void dragReleasedOutsideTheTreeChangesNothing()
    {
        QFETCH(QPoint, releaseAt);
        Harness harness;
        SignedIn owner(harness, "dragowner");
        QVERIFY(owner.realtimeStarted);
        const QString serverId = harness.request("POST", "/api/servers", QJsonObject{{"name", "Drag"}}, owner.token()).json().value("id").toString();
        QVERIFY(test::openServer(harness, owner, serverId));
        Screen screen(owner);
        QVERIFY(screen.root);
        QVERIFY(QTest::qWaitForWindowExposed(&screen.window));
        const QString before = QStringLiteral("Text Channels[general] Voice Channels[General]");
        QTRY_COMPARE(test::describeTree(*owner.module->channelTree()), before);
        QTRY_VERIFY(rowNamed(screen, "general"));

        QSignalSpy reorderings(owner.module->layout(), &messaging::ChannelLayoutEditor::reorderingChanged);
        const QPoint from = screen.centre(lineOf(rowNamed(screen, "general")));
        QTest::mousePress(&screen.window, Qt::LeftButton, {}, from);
        for (int step = 1; step <= 12; ++step)
            QTest::mouseMove(&screen.window, from + (releaseAt - from) * step / 12);
        QTRY_VERIFY(screen.find("dragPreview"));
        QTest::mouseRelease(&screen.window, Qt::LeftButton, {}, releaseAt);
        QTRY_VERIFY(!screen.find("dragPreview"));

        QCOMPARE(test::describeTree(*owner.module->channelTree()), before);
        QCOMPARE(reorderings.count(), 0); // no save was started
        QVERIFY(test::await(owner.module->selection()->resyncServer(serverId)));
        QCOMPARE(test::describeTree(*owner.module->channelTree()), before);
    }
};

QTEST_MAIN(TestSidebarView)
#include "tst_sidebarview.moc"
