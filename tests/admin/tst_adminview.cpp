// The administration views offscreen against the local service: the server settings dialog opened
// from the sidebar's server menu; an owner, a moderator and a member moderating each other through
// the roles tab, the member menu, its dialogs and the bans tab; a channel rule hiding a channel;
// the member popout and its private note; the permissions tab; voice members dragged between
// channels.
#include "AdminTestSupport.h"
#include "../messaging/ViewScreen.h"

#include "PermissionRules.h"
#include "VoiceModule.h"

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

// The note `author` keeps on `userId`, as the service has it.
QString noteAt(Harness& harness, const AdminUser& author, const QString& userId)
{
    return harness.request("GET", QStringLiteral("/api/users/%1/note").arg(userId), QByteArray(), author.token())
        .json()
        .value("content")
        .toString();
}

// Counts the note saves a client sends.
struct NoteSaves {
    explicit NoteSaves(AdminUser& user)
    {
        connection = QObject::connect(user.client->apiClient().network(), &QNetworkAccessManager::finished,
                                      [this](QNetworkReply* reply) {
                                          if (reply->operation() != QNetworkAccessManager::GetOperation
                                              && reply->url().path().endsWith(QLatin1String("/note")))
                                              ++count;
                                      });
    }
    ~NoteSaves() { QObject::disconnect(connection); }
    int count = 0;
    QMetaObject::Connection connection;
};

// Drags from the centre of `from` to the centre of `to` with the left button held, in steps.
void drag(Screen& screen, QQuickItem* from, QQuickItem* to)
{
    const QPoint start = screen.centre(from);
    const QPoint end = screen.centre(to);
    QTest::mousePress(&screen.window, Qt::LeftButton, {}, start);
    for (int step = 1; step <= 8; ++step) {
        const QPoint at = start + (end - start) * step / 8;
        QMouseEvent move(QEvent::MouseMove, at, screen.window.mapToGlobal(at), Qt::NoButton, Qt::LeftButton, {});
        QCoreApplication::sendEvent(&screen.window, &move);
        QCoreApplication::processEvents();
    }
    QTest::mouseRelease(&screen.window, Qt::LeftButton, {}, end);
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

    // A left click on a member card opens the popout beside it: names, the member's roles in role
    // order (four, then the rest behind the overflow button) and the banner in the highest role's
    // colour. The note is the service's; a changed note is saved when Escape closes the popout, an
    // unchanged one is not sent; the full-profile button saves, closes and opens the profile.
    void memberPopoutShowsRolesAndKeepsTheNote()
    {
        Harness harness;
        AdminUser owner(harness, "popowner");
        AdminUser member(harness, "popmember");
        QVERIFY(owner.realtimeStarted && member.realtimeStarted);
        const QString serverId = test::createServer(harness, owner, "Popouts");
        test::inviteAndJoin(harness, serverId, owner.token(), member.token());
        QJsonArray roleIds;
        const QStringList colours{"#AA0000", "#00AA00", "#0000AA", "#AAAA00", "#00AAAA"};
        for (int i = 0; i < colours.size(); ++i) {
            const QString id = harness.request("POST", QStringLiteral("/api/servers/%1/roles").arg(serverId), QJsonObject{}, owner.token())
                                   .json().value("id").toString();
            harness.request("PATCH", QStringLiteral("/api/servers/%1/roles/%2").arg(serverId, id),
                            QJsonObject{{"name", QStringLiteral("Rank <i>%1</i>").arg(i)}, {"colorHex", colours[i]}}, owner.token());
            roleIds.append(id);
        }
        harness.request("PUT", QStringLiteral("/api/servers/%1/members/%2/roles").arg(serverId, member.userId()),
                        QJsonObject{{"roleIds", roleIds}}, owner.token());
        harness.request("PUT", QStringLiteral("/api/users/%1/note").arg(member.userId()), QJsonObject{{"content", "first"}}, owner.token());
        QVERIFY(test::openServer(harness, owner, serverId));
        QTRY_COMPARE(owner.store().roles(serverId).size(), 6);
        QList<messaging::Role> ordered;
        for (const messaging::Role& role : admin::inRoleOrder(owner.store().roles(serverId)))
            if (!role.isSystemDefault)
                ordered.append(role);

        Screen screen(owner, kWorkspace);
        QVERIFY(screen.root);
        QVERIFY(QTest::qWaitForWindowExposed(&screen.window));
        const QString card = "memberCard_" + member.userId();
        QVERIFY(clickSettled(screen, card));
        QTRY_VERIFY(screen.find("memberPopout"));
        QCOMPARE(member.userId(), owner.client->findChild<messaging::MemberPopoutStore*>()->userId());
        QCOMPARE(screen.find("memberPopoutLabel")->property("text").toString(), "popmember");
        QCOMPARE(screen.find("memberPopoutUsername")->property("text").toString(), "@popmember");
        // Beside the card, not over it.
        QQuickItem* popout = screen.find("memberPopout");
        QVERIFY(popout->mapToScene(QPointF(0, 0)).x() >= screen.find(card)->mapToScene(QPointF(screen.find(card)->width(), 0)).x());
        QCOMPARE(screen.find("memberPopoutBanner")->property("colour").value<QColor>(), QColor(ordered.first().colorHex));
        for (int i = 0; i < ordered.size(); ++i)
            QCOMPARE(screen.find("memberPopoutRole_" + ordered[i].id) != nullptr, i < 4);
        QVERIFY(clickSettled(screen, "memberPopoutMoreRoles"));
        QTRY_VERIFY(screen.find("memberPopoutRole_" + ordered.last().id));
        QQuickItem* note = screen.find("memberPopoutNote");
        QTRY_COMPARE(note->property("text").toString(), "first");

        // Unchanged: the note changes at the service behind the popout, and Escape sends nothing.
        NoteSaves saves(owner);
        harness.request("PUT", QStringLiteral("/api/users/%1/note").arg(member.userId()), QJsonObject{{"content", "from elsewhere"}},
                        owner.token());
        QTest::keyClick(&screen.window, Qt::Key_Escape);
        QTRY_VERIFY(!screen.find("memberPopout"));
        QCOMPARE(saves.count, 0);
        QCOMPARE(noteAt(harness, owner, member.userId()), "from elsewhere");

        // Changed: at most 512 characters in the field; the trimmed text is saved on Escape.
        QVERIFY(clickSettled(screen, card));
        QTRY_VERIFY(screen.find("memberPopoutNote"));
        note = screen.find("memberPopoutNote");
        QTRY_COMPARE(note->property("text").toString(), "from elsewhere");
        note->setProperty("text", QString(600, QLatin1Char('n')));
        QCOMPARE(note->property("text").toString().size(), 512);
        QCOMPARE(screen.find("memberPopoutNoteCounter")->property("text").toString(), "512/512");
        note->setProperty("text", "  watch <b>this</b> one  ");
        QTest::keyClick(&screen.window, Qt::Key_Escape);
        QTRY_VERIFY(!screen.find("memberPopout"));
        QCOMPARE(saves.count, 1);
        QCOMPARE(noteAt(harness, owner, member.userId()), "watch <b>this</b> one");

        // The avatar button: the note lands before the profile modal opens in the server's context.
        QVERIFY(clickSettled(screen, card));
        QTRY_COMPARE(screen.find("memberPopoutNote") ? screen.find("memberPopoutNote")->property("text").toString() : QString(),
                     "watch <b>this</b> one");
        screen.find("memberPopoutNote")->setProperty("text", "via the profile");
        QVERIFY(clickSettled(screen, "memberPopoutFullProfile"));
        QTRY_VERIFY(owner.client->profileModal()->isOpen());
        QCOMPARE(owner.client->profileModal()->userId(), member.userId());
        QCOMPARE(owner.client->profileModal()->serverId(), serverId);
        QVERIFY(!screen.find("memberPopout"));
        QCOMPARE(noteAt(harness, owner, member.userId()), "via the profile");
    }

    // The permissions tab: categories by position, channels by category (top level first), then
    // position, each marked by its type; a rule made on a channel there reaches the service and
    // the tab stays on that channel with the saved rules.
    void permissionsTabListsSurfacesAndSavesRules()
    {
        Harness harness;
        AdminUser owner(harness, "permowner");
        QVERIFY(owner.realtimeStarted);
        const QString serverId = test::createServer(harness, owner, "Surfaces");
        const QString base = QStringLiteral("/api/servers/%1/channels").arg(serverId);
        auto create = [&](const QString& name, const QString& type, const QString& categoryId) {
            return harness.request("POST", base, QJsonObject{{"name", name}, {"type", type},
                                                            {"categoryId", categoryId.isEmpty() ? QJsonValue() : QJsonValue(categoryId)}},
                                   owner.token()).json().value("id").toString();
        };
        const QString zulu = harness.request("POST", base + "/categories", QJsonObject{{"name", "Zulu"}}, owner.token())
                                 .json().value("id").toString();
        const QString zeta = create("zeta", "text", "");
        const QString lobby = create("lobby", "voice", "");
        const QString beta = create("beta", "text", zulu);
        const QString alpha = create("alpha", "text", zulu);
        // Two top-level channels in order, and a tie in Zulu that the names settle.
        auto place = [](const QString& id, const QJsonValue& categoryId, int position) {
            return QJsonObject{{"id", id}, {"categoryId", categoryId}, {"position", position}};
        };
        QCOMPARE(harness.request("PUT", base + "/layout",
                                 QJsonObject{{"categories", QJsonArray{}},
                                             {"channels", QJsonArray{place(zeta, QJsonValue(), 1), place(lobby, QJsonValue(), 2),
                                                                     place(beta, zulu, 0), place(alpha, zulu, 0)}}},
                                 owner.token()).status,
                 204);
        const QString roleId = harness.request("POST", QStringLiteral("/api/servers/%1/roles").arg(serverId), QJsonObject{}, owner.token())
                                   .json().value("id").toString();
        QVERIFY(test::openServer(harness, owner, serverId));
        QTRY_COMPARE(owner.store().channels(serverId).size(), 6);
        QString textCategory, voiceCategory;
        for (const messaging::ChannelCategory& category : owner.store().categories(serverId)) {
            if (category.name == "Text Channels")
                textCategory = category.id;
            else if (category.name == "Voice Channels")
                voiceCategory = category.id;
        }

        Screen screen(owner);
        QVERIFY(screen.root);
        QVERIFY(QTest::qWaitForWindowExposed(&screen.window));
        owner.admin->openServerSettings(serverId);
        QVERIFY(clickSettled(screen, "settingsTab_permissions"));
        QTRY_VERIFY(screen.find("permissionsTab"));
        auto listed = [&] {
            QStringList labels;
            for (const QVariant& entry : screen.find("permissionsSurfaceSelect")->property("model").toList())
                labels.append(entry.toMap().value("label").toString());
            return labels;
        };
        QCOMPARE(listed(), (QStringList{"Text Channels", "Voice Channels", "Zulu"}));
        QCOMPARE(owner.admin->permissionsTab()->selectedId(), textCategory); // the first entry

        QVERIFY(clickSettled(screen, "permissionsChannelsTab"));
        // Top-level channels first, then each category's by position (then name); categories by id.
        QMap<QString, QStringList> byCategory{{textCategory, {"# general"}}, {voiceCategory, {"🎙 General"}}, {zulu, {"# alpha", "# beta"}}};
        QStringList expected{"# zeta", "🎙 lobby"};
        for (auto it = byCategory.cbegin(); it != byCategory.cend(); ++it)
            expected += it.value();
        QTRY_COMPARE(listed(), expected);
        QTRY_COMPARE(screen.find("permissionsSurfaceSelect")->property("currentIndex").toInt(), 0);

        // "# alpha": a role rule that denies sending, saved from the tab.
        const int alphaIndex = int(expected.indexOf("# alpha"));
        QMetaObject::invokeMethod(screen.find("permissionsSurfaceSelect"), "activated", Q_ARG(int, alphaIndex));
        const QString alphaId = owner.admin->permissionsTab()->selectedId();
        QCOMPARE(owner.store().channel(alphaId)->name, "alpha");
        QTRY_VERIFY(screen.find("overrideRule_everyone"));
        QVERIFY(screen.find("permissionsSelectedSurface")->property("text").toString().endsWith("Channel · # alpha"));
        screen.find("overrideAddRoleSelect")->setProperty("currentIndex", 0);
        QVERIFY(clickSettled(screen, "overrideAddRoleButton"));
        const QString pill = "deny_role:" + roleId + "_SendMessages";
        QTRY_VERIFY(screen.find(pill));
        scrollIntoView(screen.find(pill));
        QVERIFY(clickSettled(screen, pill));
        QTRY_COMPARE(screen.find(pill) ? screen.find(pill)->state() : QString(), "is-deny");
        QVERIFY(clickSettled(screen, "permissionsSave"));
        QJsonArray rules;
        QTRY_VERIFY_WITH_TIMEOUT((rules = harness.request("GET", QStringLiteral("/api/servers/%1/channels/%2/permissions").arg(serverId, alphaId),
                                                          QByteArray(), owner.token()).array()).size() == 1, 10000);
        const QJsonObject rule = rules.first().toObject();
        QCOMPARE(rule.value("targetType").toString(), "Role");
        QCOMPARE(rule.value("targetRoleId").toString(), roleId);
        QCOMPARE(rule.value("denyPermissions").toArray(), QJsonArray{"SendMessages"});
        // The tab stays on the channel and shows the rules as saved (the rule now has its id).
        QTRY_VERIFY(screen.find("overrideRule_" + rule.value("id").toString()));
        QCOMPARE(owner.admin->permissionsTab()->selectedId(), alphaId);
        QVERIFY(screen.find("permissionsTab"));
    }

    // The owner drags a member's voice row onto another voice channel: the service asks the
    // member's client to move. A plain member gets no drag, and the service refuses his forged
    // move.
    void voiceMemberDraggedToAnotherChannel()
    {
        Harness harness;
        AdminUser owner(harness, "moveowner");
        AdminUser member(harness, "movemember");
        AdminUser plain(harness, "moveplain");
        QVERIFY(owner.realtimeStarted && member.realtimeStarted && plain.realtimeStarted);
        voice::installModule(*owner.client, *owner.module);
        voice::installModule(*plain.client, *plain.module);
        const QString serverId = test::createServer(harness, owner, "Halls");
        const QString code = test::inviteAndJoin(harness, serverId, owner.token(), member.token());
        harness.request("POST", QStringLiteral("/api/invites/%1/join").arg(code), QByteArray(), plain.token());
        const QString second = harness.request("POST", QStringLiteral("/api/servers/%1/channels").arg(serverId),
                                               QJsonObject{{"name", "Quiet"}, {"type", "voice"}}, owner.token())
                                   .json().value("id").toString();
        QVERIFY(test::openServer(harness, owner, serverId));
        QVERIFY(test::openServer(harness, plain, serverId));
        QTRY_COMPARE(owner.store().members(serverId).size(), 3);
        QTRY_COMPARE(plain.store().members(serverId).size(), 3);
        QString general;
        for (const messaging::Channel& channel : owner.store().channels(serverId))
            if (channel.isVoice() && channel.id != second)
                general = channel.id;
        QJsonObject moved;
        const auto stopWatching =
            member.client->realtimeHandlers().on("VoiceChannelMoveRequested", [&moved](const QJsonObject& payload) { moved = payload; });
        QCOMPARE(harness.request("POST", QStringLiteral("/api/channels/%1/voice/join").arg(general), QByteArray(), member.token()).status, 200);

        Screen ownerScreen(owner);
        Screen plainScreen(plain);
        QVERIFY(ownerScreen.root && plainScreen.root);
        QVERIFY(QTest::qWaitForWindowExposed(&ownerScreen.window) && QTest::qWaitForWindowExposed(&plainScreen.window));
        const QString row = "voiceUser_" + member.userId();
        QTRY_VERIFY_WITH_TIMEOUT(ownerScreen.find(row) && plainScreen.find(row), 10000);

        // A plain member: nothing to drag, and a forged move is refused.
        QTRY_VERIFY(rowNamed(plainScreen, "Quiet"));
        drag(plainScreen, plainScreen.find(row), lineOf(rowNamed(plainScreen, "Quiet")));
        QVERIFY(!plain.module->voiceMoves()->dragging());
        QVERIFY(!plain.module->voiceMoves()->canDrag(general, member.userId(), false));
        const devserver::testing::Answer forged =
            harness.request("PUT", QStringLiteral("/api/servers/%1/members/%2/voice-channel").arg(serverId, member.userId()),
                            QJsonObject{{"channelId", second}}, plain.token());
        QCOMPARE(forged.status, 403);
        QVERIFY(moved.isEmpty());

        // The owner: the drag shows its preview over the target, and the drop asks for the move.
        QTRY_VERIFY(rowNamed(ownerScreen, "Quiet"));
        QQuickItem* from = ownerScreen.find(row);
        QQuickItem* to = lineOf(rowNamed(ownerScreen, "Quiet"));
        const QPoint start = ownerScreen.centre(from);
        const QPoint end = ownerScreen.centre(to);
        QTest::mousePress(&ownerScreen.window, Qt::LeftButton, {}, start);
        for (int step = 1; step <= 8; ++step) {
            const QPoint at = start + (end - start) * step / 8;
            QMouseEvent move(QEvent::MouseMove, at, ownerScreen.window.mapToGlobal(at), Qt::NoButton, Qt::LeftButton, {});
            QCoreApplication::sendEvent(&ownerScreen.window, &move);
            QCoreApplication::processEvents();
        }
        QTRY_VERIFY(owner.module->voiceMoves()->dragging());
        QCOMPARE(owner.module->voiceMoves()->targetChannelId(), second);
        QVERIFY(ownerScreen.find("voiceDragPreview"));
        QCOMPARE(ownerScreen.find("channelSidebar")->state(), "is-voice-member-dragging");
        QTest::mouseRelease(&ownerScreen.window, Qt::LeftButton, {}, end);
        QTRY_VERIFY_WITH_TIMEOUT(!moved.isEmpty(), 10000);
        QCOMPARE(moved.value("fromChannelId").toString(), general);
        QCOMPARE(moved.value("toChannelId").toString(), second);
        QTRY_VERIFY(owner.module->voiceMoves()->pendingUserId().isEmpty());
        QVERIFY(!owner.admin->client().profileModal()->isOpen()); // the drop's click opened nothing
        QVERIFY(!owner.module->memberPopout()->isOpen());
        stopWatching();
    }
};

QTEST_MAIN(TestAdminView)
#include "tst_adminview.moc"
