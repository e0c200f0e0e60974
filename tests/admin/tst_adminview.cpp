// The administration views offscreen against the local service: the server settings dialog opened
// from the sidebar's server menu; an owner, a moderator and a member moderating each other through
// the roles tab, the member menu, its dialogs and the bans tab; a channel rule hiding a channel.
#include "AdminTestSupport.h"
#include "../messaging/ViewScreen.h"

using namespace velmora;
using devserver::testing::Harness;
using test::AdminUser;

namespace {

const QByteArray kScene = R"(
import QtQuick
import Velmora.Messaging
import Velmora.Admin

Item {
    width: 1280; height: 800
    ChannelSidebar { x: 960; y: 0; width: 300; height: 720 }
    AdminOverlay {}
}
)";

struct Screen : test::ViewScreen {
    explicit Screen(AdminUser& user, const QByteArray& scene = kScene) : ViewScreen(user.client.client.get(), scene) {}
};

// What a member of a server sees: the members, the channels, the composer, the dock, and the
// administration over them.
// The sidebar beside the open channel.
const QByteArray kChannel = R"(
import QtQuick
import Velmora.Messaging
import Velmora.Admin

Item {
    width: 1280; height: 800
    ChannelView { x: 280; y: 0; width: 660; height: 760 }
    ChannelSidebar { x: 960; y: 0; width: 300; height: 700 }
    AdminOverlay {}
}
)";

const QByteArray kWorkspace = R"(
import QtQuick
import Velmora.Messaging
import Velmora.Admin

Item {
    width: 1280; height: 800
    MembersPanel { x: 0; y: 0; width: 260; height: 700 }
    Composer { x: 280; y: 600; width: 640 }
    ChannelSidebar { x: 960; y: 0; width: 300; height: 700 }
    ServerDock { x: 300; y: 730 }
    AdminOverlay {}
}
)";

std::optional<messaging::ServerMember> memberOf(const AdminUser& user, const QString& serverId, const QString& userId)
{
    for (const messaging::ServerMember& member : user.store().members(serverId))
        if (member.userId == userId)
            return member;
    return std::nullopt;
}


// A row of the sidebar's tree by its shown name, and its own line (the row also holds its voice
// users).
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

// Clicks `name` once the window has drawn a frame since it appeared, so that its layout (and the
// item's place) is settled.
bool clickSettled(Screen& screen, const QString& name, Qt::MouseButton button = Qt::LeftButton)
{
    if (!QTest::qWaitFor([&] { return screen.find(name) != nullptr; }, 10000))
        return false;
    QSignalSpy frame(&screen.window, &QQuickWindow::frameSwapped);
    screen.window.update();
    if (!frame.wait(5000))
        return false;
    QQuickItem* item = screen.find(name);
    if (!item)
        return false;
    screen.click(item, button);
    return true;
}

// Scrolls the flickable holding `item` so that the item is inside the window.
void scrollIntoView(QQuickItem* item)
{
    for (QQuickItem* up = item->parentItem(); up; up = up->parentItem()) {
        if (up->inherits("QQuickFlickable")) {
            QQuickItem* content = up->property("contentItem").value<QQuickItem*>();
            const qreal y = item->mapToItem(content, QPointF(0, 0)).y();
            up->setProperty("contentY", std::max<qreal>(0, y - 40));
            return;
        }
    }
}

QQuickItem* lineOf(QQuickItem* row)
{
    return row ? row->childItems().value(0)->childItems().value(0) : nullptr;
}

} // namespace

class TestAdminView : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The owner denies ViewChannel to a role in the channel's rule editor: a member of that role
    // loses the channel from his sidebar and its open timeline closes, while the owner keeps it.
    void viewChannelRuleHidesTheChannelLive()
    {
        Harness harness;
        AdminUser owner(harness, "ruleowner");
        AdminUser member(harness, "rulemember");
        QVERIFY(owner.realtimeStarted && member.realtimeStarted);
        const QString serverId = test::createServer(harness, owner, "Rules");
        test::inviteAndJoin(harness, serverId, owner.token(), member.token());
        const QString roleId = harness.request("POST", QStringLiteral("/api/servers/%1/roles").arg(serverId), QJsonObject{}, owner.token())
                                   .json().value("id").toString();
        harness.request("PATCH", QStringLiteral("/api/servers/%1/roles/%2").arg(serverId, roleId), QJsonObject{{"name", "Guests"}}, owner.token());
        harness.request("PUT", QStringLiteral("/api/servers/%1/members/%2/roles").arg(serverId, member.userId()),
                        QJsonObject{{"roleIds", QJsonArray{roleId}}}, owner.token());
        QVERIFY(test::openServer(harness, owner, serverId));
        QVERIFY(test::openServer(harness, member, serverId));
        Screen ownerScreen(owner);
        Screen memberScreen(member, kChannel);
        QVERIFY(ownerScreen.root && memberScreen.root);
        QVERIFY(QTest::qWaitForWindowExposed(&ownerScreen.window) && QTest::qWaitForWindowExposed(&memberScreen.window));
        QTRY_VERIFY(rowNamed(memberScreen, "general"));
        const QString generalId = member.store().activeTextChannelId();
        QVERIFY(!generalId.isEmpty());
        QTRY_COMPARE(member.module->timeline()->channelId(), generalId);

        QTRY_VERIFY(rowNamed(ownerScreen, "general"));
        ownerScreen.click(lineOf(rowNamed(ownerScreen, "general")), Qt::RightButton);
        QVERIFY(clickSettled(ownerScreen, "menuEntry_permissions"));
        QTRY_VERIFY(ownerScreen.find("overrideEditor"));
        QTRY_VERIFY(ownerScreen.find("overrideRule_everyone"));
        ownerScreen.find("overrideAddRoleSelect")->setProperty("currentIndex", 0);
        QVERIFY(clickSettled(ownerScreen, "overrideAddRoleButton"));
        QTRY_VERIFY(ownerScreen.find("overrideRule_role:" + roleId));
        const QString denyName = "deny_role:" + roleId + "_ViewChannel";
        QQuickItem* deny = ownerScreen.find(denyName);
        QVERIFY(deny);
        scrollIntoView(deny);
        ownerScreen.click(deny);
        // The cards are rebuilt with the rules: look the pill up again.
        QTRY_VERIFY(ownerScreen.find(denyName) && ownerScreen.find(denyName)->state() == "is-deny");
        QVERIFY(clickSettled(ownerScreen, "overrideSave"));
        QTRY_VERIFY(!ownerScreen.find("overrideEditor"));

        QTRY_VERIFY_WITH_TIMEOUT(!rowNamed(memberScreen, "general"), 10000);
        QVERIFY(!member.store().channel(generalId));
        QTRY_VERIFY(member.module->timeline()->channelId() != generalId);
        QVERIFY(rowNamed(ownerScreen, "general"));
        const QJsonArray rules = harness.request("GET", QStringLiteral("/api/servers/%1/channels/%2/permissions").arg(serverId, generalId),
                                                 QByteArray(), owner.token()).array();
        QCOMPARE(rules.size(), 1); // the empty @everyone rule is not sent
        QCOMPARE(rules.first().toObject().value("targetRoleId").toString(), roleId);
    }
    // Owner, moderator and member: the owner makes a role in the roles tab and hands it to the
    // moderator from the member menu; the moderator times the member out (locked composer, send
    // refused), finds nothing to do on the owner (and is refused when he forges the call), bans
    // the member (the server leaves the member's dock live); the owner lifts the ban in the bans
    // tab and the member can join again.
    void ownerModeratorAndMember()
    {
        Harness harness;
        AdminUser owner(harness, "keeper");
        AdminUser moderator(harness, "warden");
        AdminUser member(harness, "rookie");
        QVERIFY(owner.realtimeStarted && moderator.realtimeStarted && member.realtimeStarted);
        const QString serverId = test::createServer(harness, owner, "Watchtower");
        const QString code = test::inviteAndJoin(harness, serverId, owner.token(), moderator.token());
        harness.request("POST", QStringLiteral("/api/invites/%1/join").arg(code), QByteArray(), member.token());
        for (AdminUser* user : {&owner, &moderator, &member})
            QVERIFY(test::openServer(harness, *user, serverId));
        QTRY_COMPARE(owner.store().members(serverId).size(), 3);

        Screen ownerScreen(owner, kWorkspace);
        Screen modScreen(moderator, kWorkspace);
        Screen memberScreen(member, kWorkspace);
        QVERIFY(ownerScreen.root && modScreen.root && memberScreen.root);
        for (Screen* screen : {&ownerScreen, &modScreen, &memberScreen})
            QVERIFY(QTest::qWaitForWindowExposed(&screen->window));

        // The roles tab: a new role named and given MuteMembers, TimeoutMembers and BanMembers.
        ownerScreen.click(ownerScreen.find("serverMenuButton"));
        QVERIFY(clickSettled(ownerScreen, "menuEntry_settings"));
        QTRY_COMPARE(owner.admin->settingsTab(), "general");
        QVERIFY(clickSettled(ownerScreen, "settingsTab_roles"));
        QTRY_VERIFY(ownerScreen.find("rolesTab"));
        QVERIFY(clickSettled(ownerScreen, "createRoleButton"));
        QTRY_COMPARE(owner.store().roles(serverId).size(), 2);
        QTRY_VERIFY(ownerScreen.find("roleRow_new role"));
        QTRY_COMPARE(ownerScreen.find("roleRow_new role")->state(), "is-active");
        QTRY_VERIFY(!owner.admin->rolesEditor()->busy());
        QQuickItem* name = ownerScreen.find("roleNameField");
        ownerScreen.window.requestActivate();
        QVERIFY(QTest::qWaitForWindowActive(&ownerScreen.window));
        name->forceActiveFocus();
        QMetaObject::invokeMethod(name, "selectAll");
        for (const char c : QByteArray("Wardens"))
            QTest::keyClick(&ownerScreen.window, c);
        for (const char* permission : {"MuteMembers", "TimeoutMembers", "BanMembers"}) {
            QQuickItem* box = ownerScreen.find(QStringLiteral("rolePermission_") + permission);
            scrollIntoView(box);
            ownerScreen.click(box);
            QTRY_VERIFY(box->property("checked").toBool());
        }
        QTRY_COMPARE(name->property("text").toString(), "Wardens");
        {
        }
        scrollIntoView(ownerScreen.find("saveRoleButton"));
        QVERIFY(clickSettled(ownerScreen, "saveRoleButton"));
        QString roleId;
        QTRY_VERIFY([&] {
            for (const messaging::Role& role : owner.store().roles(serverId))
                if (role.name == "Wardens" && role.permissions == QStringList{"MuteMembers", "BanMembers", "TimeoutMembers"})
                    roleId = role.id;
            return !roleId.isEmpty();
        }());
        ownerScreen.click(ownerScreen.find("serverSettingsClose"));
        QTRY_VERIFY(!ownerScreen.find("serverSettingsDialog"));

        // The member menu on the moderator's card: the role handed over from the roles sub-menu.
        QTRY_VERIFY(ownerScreen.find("memberCard_" + moderator.userId()));
        ownerScreen.click(ownerScreen.find("memberCard_" + moderator.userId()), Qt::RightButton);
        QTRY_VERIFY(ownerScreen.find("memberMenu"));
        QVERIFY(clickSettled(ownerScreen, "memberMenu_roles"));
        QVERIFY(clickSettled(ownerScreen, "memberRole_" + roleId));
        QTRY_VERIFY_WITH_TIMEOUT(memberOf(moderator, serverId, moderator.userId())
                                     && memberOf(moderator, serverId, moderator.userId())->roleIds.contains(roleId), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(moderator.store().server(serverId)->currentUserPermissions.contains("TimeoutMembers"), 10000);
        QTest::keyClick(&ownerScreen.window, Qt::Key_Escape);

        // The moderator times the member out for the preselected hour.
        modScreen.click(modScreen.find("memberCard_" + member.userId()), Qt::RightButton);
        QTRY_VERIFY(modScreen.find("memberMenu_timeout"));
        QVERIFY(!modScreen.find("memberMenu_kick")); // the role has no KickMembers
        QVERIFY(!modScreen.find("memberMenu_roles"));
        QVERIFY(clickSettled(modScreen, "memberMenu_timeout"));
        QTRY_VERIFY(modScreen.find("moderationDialog"));
        QCOMPARE(modScreen.find("timeoutPreset_60")->property("highlighted").toBool(), true);
        QVERIFY(clickSettled(modScreen, "moderationConfirm"));
        QTRY_VERIFY(!modScreen.find("moderationDialog"));

        // The member's composer locks with the reason, and the service refuses a send anyway.
        QQuickItem* input = memberScreen.find("composerInput");
        QTRY_VERIFY_WITH_TIMEOUT(!input->isEnabled(), 10000);
        QCOMPARE(member.module->composer()->lockedText(), "Your ability to send messages is restricted.");
        QCOMPARE(input->property("placeholderText").toString(), "Your ability to send messages is restricted.");
        QVERIFY(!member.module->composer()->canSend());
        const devserver::testing::Answer refused =
            harness.request("POST", QStringLiteral("/api/channels/%1/messages").arg(member.store().activeTextChannelId()),
                            QJsonObject{{"content", "let me talk"}}, member.token());
        QCOMPARE(refused.status, 403);
        QCOMPARE(refused.code(), "messages.send_blocked");

        // Nothing but the profile, a message and the playback is offered on the owner, and a forged
        // call is refused.
        modScreen.click(modScreen.find("memberCard_" + owner.userId()), Qt::RightButton);
        QTRY_VERIFY(modScreen.find("memberMenuProfile"));
        for (const char* entry : {"memberMenu_roles", "memberMenu_timeout", "memberMenu_serverMute", "memberMenu_ban", "memberMenu_kick"})
            QVERIFY2(!modScreen.find(entry), entry);
        moderator.admin->moderation()->closeMenu();
        QCOMPARE(harness.request("PUT", QStringLiteral("/api/servers/%1/members/%2/ban").arg(serverId, owner.userId()),
                                 QJsonObject{{"reason", QJsonValue::Null}, {"isActive", true}}, moderator.token())
                     .status,
                 403);

        // The ban takes the server out of the member's dock while it is on screen.
        QVERIFY(memberScreen.find("serverButton_" + serverId));
        modScreen.click(modScreen.find("memberCard_" + member.userId()), Qt::RightButton);
        QVERIFY(clickSettled(modScreen, "memberMenu_ban"));
        QTRY_VERIFY(modScreen.find("moderationDialog"));
        modScreen.find("moderationReason")->setProperty("text", "spam <b>links</b>");
        QVERIFY(clickSettled(modScreen, "moderationConfirm"));
        QTRY_VERIFY(!modScreen.find("moderationDialog"));
        QTRY_VERIFY_WITH_TIMEOUT(!member.store().server(serverId), 10000);
        QTRY_VERIFY(!memberScreen.find("serverButton_" + serverId));
        QCOMPARE(harness.request("POST", QStringLiteral("/api/invites/%1/join").arg(code), QByteArray(), member.token()).code(),
                 "invites.server_banned");

        // The owner lifts it in the bans tab; the member joins again by invite.
        owner.admin->openServerSettings(serverId, "bans");
        QTRY_VERIFY(ownerScreen.find("liftBan_" + member.userId()));
        QVERIFY(clickSettled(ownerScreen, "liftBan_" + member.userId()));
        QTRY_VERIFY(!ownerScreen.find("liftBan_" + member.userId()));
        QCOMPARE(ownerScreen.find("ban_" + member.userId())->state(), "is-muted");
        QCOMPARE(harness.request("POST", QStringLiteral("/api/invites/%1/join").arg(code), QByteArray(), member.token()).status, 200);
    }
    // The sidebar's "Server settings" opens the dialog on the active server with its side bar of
    // the tabs the user may open; the close button, Escape and the backdrop close it.
    void settingsDialogOpensFromTheServerMenu()
    {
        Harness harness;
        AdminUser owner(harness, "frameowner");
        QVERIFY(owner.realtimeStarted);
        const QString serverId = test::createServer(harness, owner, "Lighthouse <b>Crew</b>");
        QVERIFY(test::openServer(harness, owner, serverId));
        Screen screen(owner);
        QVERIFY(screen.root);
        QVERIFY(QTest::qWaitForWindowExposed(&screen.window));

        auto openFromMenu = [&] {
            screen.click(screen.find("serverMenuButton"));
            QVERIFY(clickSettled(screen, "menuEntry_settings"));
            QTRY_VERIFY(screen.find("serverSettingsDialog"));
        };
        openFromMenu();
        QCOMPARE(owner.admin->settingsServerId(), serverId);
        QCOMPARE(screen.find("serverSettingsServerName")->property("text").toString(), "Lighthouse <b>Crew</b>");
        // One navigation button per listed tab, the current one active.
        for (const QVariant& tab : owner.admin->settingsTabList()) {
            const QString key = tab.toMap().value("key").toString();
            QQuickItem* button = screen.find("settingsTab_" + key);
            QVERIFY2(button, qPrintable(key));
            QCOMPARE(button->state(), key == owner.admin->settingsTab() ? "active" : "");
        }

        screen.click(screen.find("serverSettingsClose"));
        QTRY_VERIFY(!screen.find("serverSettingsDialog"));
        QVERIFY(owner.admin->settingsServerId().isEmpty());

        openFromMenu();
        QTest::keyClick(&screen.window, Qt::Key_Escape);
        QTRY_VERIFY(!screen.find("serverSettingsDialog"));

        openFromMenu();
        QTest::mouseClick(&screen.window, Qt::LeftButton, {}, QPoint(8, 8)); // the backdrop
        QTRY_VERIFY(!screen.find("serverSettingsDialog"));
    }
};

QTEST_MAIN(TestAdminView)
#include "tst_adminview.moc"
