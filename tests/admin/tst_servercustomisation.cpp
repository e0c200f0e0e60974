// The General, Emojis and Invites tabs of the server settings dialog offscreen against the local
// service: the owner renames the server and gives it an icon (a member's sidebar and dock follow
// live), creates, renames and deletes emojis, reviews and deletes invites; refused input (a file
// that is no picture, a name already taken) shows its text and changes nothing. A member with the
// default rights sees only the Invites tab, without the history.
#include "AdminTestSupport.h"
#include "../messaging/ViewScreen.h"

#include <QImage>
#include <QQuickItem>
#include <QTemporaryDir>

using namespace velmora;
using devserver::testing::Harness;
using test::AdminUser;

namespace {

const QByteArray kOwnerScene = R"(
import QtQuick
import Velmora.Messaging
import Velmora.Admin

Item {
    width: 1280; height: 800
    ChannelSidebar { x: 960; y: 0; width: 300; height: 700 }
    ServerDock { x: 300; y: 730 }
    AdminOverlay {}
}
)";

const QByteArray kMemberScene = R"(
import QtQuick
import Velmora.Messaging

Item {
    width: 1280; height: 800
    ChannelSidebar { x: 960; y: 0; width: 300; height: 700 }
    ServerDock { x: 300; y: 730 }
}
)";

struct Screen : test::ViewScreen {
    Screen(AdminUser& user, const QByteArray& scene) : ViewScreen(user.client.client.get(), scene) {}

    // Clicks `name` once it is there and the window has drawn a frame with it.
    bool clickWhenShown(const QString& name)
    {
        if (!QTest::qWaitFor([&] { return find(name) != nullptr; }, 10000))
            return false;
        QSignalSpy frame(&window, &QQuickWindow::frameSwapped);
        window.update();
        if (!frame.wait(5000))
            return false;
        QQuickItem* item = find(name);
        if (!item)
            return false;
        scrollIntoView(item);
        click(item);
        return true;
    }

    // The flickable holding `item` scrolled so that the item is inside the window.
    static void scrollIntoView(QQuickItem* item)
    {
        for (QQuickItem* up = item->parentItem(); up; up = up->parentItem()) {
            if (up->inherits("QQuickFlickable")) {
                QQuickItem* content = up->property("contentItem").value<QQuickItem*>();
                const qreal y = item->mapToItem(content, QPointF(0, 0)).y();
                const qreal room = std::max<qreal>(0, up->property("contentHeight").toReal() - up->height());
                up->setProperty("contentY", std::clamp<qreal>(y - 40, 0, room));
                return;
            }
        }
    }

    // Types `text` into the field in place of what it holds.
    void typeInto(const QString& name, const QString& text)
    {
        QQuickItem* field = find(name);
        QVERIFY2(field, qPrintable(name));
        window.requestActivate();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        field->forceActiveFocus();
        QMetaObject::invokeMethod(field, "selectAll");
        QTest::keyClick(&window, Qt::Key_Delete);
        for (const QChar c : text)
            QTest::keyClick(&window, c.toLatin1());
        QTRY_COMPARE(field->property("text").toString(), text);
    }

    // The picker's own file list stands in for the person: the file is chosen and confirmed.
    bool choose(const QString& tabName, const char* picker, const QString& path)
    {
        QQuickItem* tab = find(tabName);
        auto* dialog = tab ? tab->property(picker).value<QObject*>() : nullptr;
        if (!dialog)
            return false;
        dialog->setProperty("currentFolder", QUrl::fromLocalFile(QFileInfo(path).absolutePath()));
        dialog->setProperty("selectedFile", QUrl::fromLocalFile(path));
        if (!QTest::qWaitFor([&] { return dialog->property("selectedFile").toUrl() == QUrl::fromLocalFile(path); }, 5000))
            return false;
        QMetaObject::invokeMethod(dialog, "accepted");
        return true;
    }
};

// The first visible image inside `item` (the dock's and the sidebar's pictures carry no name).
QQuickItem* imageIn(QQuickItem* item)
{
    if (!item)
        return nullptr;
    for (QQuickItem* child : item->childItems()) {
        if (child->inherits("QQuickImage") && child->isVisible())
            return child;
        if (QQuickItem* found = imageIn(child))
            return found;
    }
    return nullptr;
}

QStringList toasts(AdminUser& user)
{
    QStringList texts;
    core::ToastStore* store = user.client->toasts();
    for (int row = 0; row < store->rowCount(); ++row)
        texts.append(store->data(store->index(row), core::ToastStore::MessageRole).toString());
    return texts;
}

QString writePicture(const QTemporaryDir& dir, const QString& name, QSize size, const char* format = "PNG")
{
    QImage image(size, QImage::Format_ARGB32);
    image.fill(QColor(QStringLiteral("#2dd4bf")));
    const QString path = dir.filePath(name);
    return image.save(path, format) ? path : QString();
}

QStringList emojiNames(Harness& harness, const AdminUser& owner, const QString& serverId)
{
    QStringList names;
    for (const QJsonValue& emoji : harness.request("GET", QStringLiteral("/api/servers/%1/emojis").arg(serverId), QByteArray(), owner.token()).array())
        if (!emoji.toObject().value("isExternal").toBool())
            names.append(emoji.toObject().value("name").toString());
    return names;
}

QString emojiId(const AdminUser& owner, const QString& name)
{
    for (const QVariant& emoji : owner.admin->emojis()->emojis())
        if (emoji.toMap().value("name") == name)
            return emoji.toMap().value("id").toString();
    return {};
}

} // namespace

class TestServerCustomisation : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void ownerCustomisesTheServer()
    {
        Harness harness;
        AdminUser owner(harness, "harbourmaster");
        AdminUser member(harness, "deckhand");
        QVERIFY(owner.realtimeStarted && member.realtimeStarted);
        const QString serverId = test::createServer(harness, owner, "Harbour");
        const QString joinCode = test::inviteAndJoin(harness, serverId, owner.token(), member.token());
        QVERIFY(test::openServer(harness, owner, serverId));
        QVERIFY(test::openServer(harness, member, serverId));
        Screen ownerScreen(owner, kOwnerScene);
        Screen memberScreen(member, kMemberScene);
        QVERIFY(ownerScreen.root && memberScreen.root);
        QVERIFY(QTest::qWaitForWindowExposed(&ownerScreen.window) && QTest::qWaitForWindowExposed(&memberScreen.window));
        QTemporaryDir files;

        // The owner opens the dialog on the General tab.
        auto openSettings = [&] {
            return ownerScreen.clickWhenShown("serverMenuButton") && ownerScreen.clickWhenShown("menuEntry_settings")
                   && QTest::qWaitFor([&] { return ownerScreen.find("generalTab") != nullptr; }, 10000);
        };
        QVERIFY(openSettings());
        QCOMPARE(owner.admin->settingsTab(), "general");
        QCOMPARE(ownerScreen.find("serverNameField")->property("text").toString(), "Harbour");
        QCOMPARE(ownerScreen.find("generalRoleChip")->property("text").toString(), "Owner");
        QCOMPARE(ownerScreen.find("summaryOwnershipValue")->property("text").toString(), "You");
        QCOMPARE(ownerScreen.find("summaryMembersValue")->property("text").toString(), "2");
        QCOMPARE(ownerScreen.find("summaryAppearanceValue")->property("text").toString(), "Default");
        QVERIFY(!ownerScreen.find("iconRemoveButton")); // nothing to remove yet
        for (const char* tab : {"general", "roles", "emojis", "moderation", "bans", "invites"})
            QVERIFY2(ownerScreen.find(QStringLiteral("settingsTab_") + tab), tab);

        // A name of spaces cannot be saved; a real one is, the dialog closes and the member's
        // sidebar follows.
        ownerScreen.typeInto("serverNameField", "   ");
        QVERIFY(!ownerScreen.find("serverSaveButton")->isEnabled());
        ownerScreen.typeInto("serverNameField", "Harbour Lights");
        QVERIFY(ownerScreen.clickWhenShown("serverSaveButton"));
        QTRY_VERIFY(!ownerScreen.find("serverSettingsDialog"));
        QVERIFY(toasts(owner).contains("Server settings updated"));
        QTRY_COMPARE_WITH_TIMEOUT(memberScreen.find("sidebarServerName")->property("text").toString(), "Harbour Lights", 10000);

        // A file that is no picture is refused with its text, and nothing changes.
        QVERIFY(openSettings());
        QFile fake(files.filePath("notes.png"));
        QVERIFY(fake.open(QIODevice::WriteOnly) && fake.write("just some text, not a picture\n") > 0);
        fake.close();
        QVERIFY(ownerScreen.clickWhenShown("iconUploadButton"));
        QVERIFY(ownerScreen.choose("generalTab", "iconPicker", fake.fileName()));
        QTRY_VERIFY(toasts(owner).contains("The server media file is invalid."));
        QVERIFY(owner.store().server(serverId)->iconUrl.isEmpty());
        QVERIFY(ownerScreen.find("iconUploadButton")->isEnabled());

        // A wide picture becomes a 512 px square icon, shown in the member's dock without a reload.
        const QString wide = writePicture(files, "lighthouse.png", {1200, 700});
        QVERIFY(ownerScreen.clickWhenShown("iconUploadButton"));
        QVERIFY(ownerScreen.choose("generalTab", "iconPicker", wide));
        QTRY_VERIFY2_WITH_TIMEOUT(!owner.store().server(serverId)->iconUrl.isEmpty(), qPrintable(toasts(owner).join('|')), 15000);
        QTRY_VERIFY(toasts(owner).contains("Server avatar updated"));
        const QString iconUrl = owner.store().server(serverId)->iconUrl;
        QTRY_VERIFY(ownerScreen.find("iconRemoveButton"));
        QCOMPARE(ownerScreen.find("iconUploadButton")->property("text").toString(), "Change avatar");
        QCOMPARE(ownerScreen.find("summaryAppearanceValue")->property("text").toString(), "Customized");
        QTRY_VERIFY_WITH_TIMEOUT(imageIn(memberScreen.find("serverButton_" + serverId)), 10000);
        QQuickItem* dockIcon = imageIn(memberScreen.find("serverButton_" + serverId));
        QCOMPARE(dockIcon->property("source").toUrl(), QUrl(iconUrl));
        QCOMPARE(dockIcon->property("sourceSize").toSize(), QSize(512, 512));
        QCOMPARE(member.store().server(serverId)->name, "Harbour Lights");

        // Emojis: a picture of 300 px becomes "party_cat"; the form empties.
        QVERIFY(ownerScreen.clickWhenShown("settingsTab_emojis"));
        QTRY_VERIFY(ownerScreen.find("emojisTab"));
        QTRY_VERIFY(!owner.admin->emojis()->loading());
        QCOMPARE(ownerScreen.find("emojiCatalogueState")->property("text").toString(), "There are no emojis in this server yet.");
        ownerScreen.typeInto("emojiNameField", "party_cat");
        QVERIFY(!ownerScreen.find("emojiCreate")->isEnabled()); // no file yet
        QVERIFY(ownerScreen.choose("emojisTab", "filePicker", writePicture(files, "cat.png", {300, 300})));
        QTRY_COMPARE(ownerScreen.find("emojiFileName")->property("text").toString(), "cat.png");
        QVERIFY(ownerScreen.clickWhenShown("emojiCreate"));
        QTRY_VERIFY_WITH_TIMEOUT(ownerScreen.find("emoji_party_cat"), 15000);
        QVERIFY(toasts(owner).contains("Emoji created"));
        QCOMPARE(ownerScreen.find("emojiNameField")->property("text").toString(), "");
        QCOMPARE(ownerScreen.find("emojiFileName")->property("text").toString(), "No file selected yet");

        // A static picture whose name ends in ".GIF" is created as animated.
        ownerScreen.typeInto("emojiNameField", "wave");
        QVERIFY(ownerScreen.choose("emojisTab", "filePicker", writePicture(files, "wave.GIF", {64, 64})));
        QVERIFY(ownerScreen.clickWhenShown("emojiCreate"));
        QTRY_VERIFY_WITH_TIMEOUT(ownerScreen.find("emoji_wave"), 15000);
        QCOMPARE(emojiNames(harness, owner, serverId), QStringList({"party_cat", "wave"}));
        const QJsonArray stored = harness.request("GET", QStringLiteral("/api/servers/%1/emojis").arg(serverId), QByteArray(), owner.token()).array();
        QCOMPARE(stored.at(0).toObject().value("isAnimated").toBool(), false);
        QCOMPARE(stored.at(1).toObject().value("isAnimated").toBool(), true);

        // Refusals keep the form and the catalogue: a taken name (any letter case), a bad name.
        ownerScreen.typeInto("emojiNameField", "PARTY_CAT");
        QVERIFY(ownerScreen.choose("emojisTab", "filePicker", writePicture(files, "again.png", {64, 64})));
        QVERIFY(ownerScreen.clickWhenShown("emojiCreate"));
        QTRY_VERIFY(toasts(owner).contains("This server already has an emoji with that name."));
        ownerScreen.typeInto("emojiNameField", "no spaces please");
        QVERIFY(ownerScreen.clickWhenShown("emojiCreate"));
        QTRY_VERIFY(toasts(owner).contains("An emoji name is 2 to 32 letters, digits or underscores."));
        QCOMPARE(ownerScreen.find("emojiFileName")->property("text").toString(), "again.png");
        QCOMPARE(emojiNames(harness, owner, serverId), QStringList({"party_cat", "wave"}));

        // Rename: a taken name is refused, a free one saved.
        const QString catId = emojiId(owner, "party_cat");
        ownerScreen.typeInto("emojiEdit_" + catId, "Wave");
        QVERIFY(ownerScreen.clickWhenShown("emojiSave_" + catId));
        QTRY_COMPARE(toasts(owner).count("This server already has an emoji with that name."), 2);
        ownerScreen.typeInto("emojiEdit_" + catId, "party_parrot");
        QVERIFY(ownerScreen.clickWhenShown("emojiSave_" + catId));
        QTRY_VERIFY_WITH_TIMEOUT(ownerScreen.find("emoji_party_parrot"), 10000);
        QVERIFY(toasts(owner).contains("Emoji updated"));
        QCOMPARE(emojiNames(harness, owner, serverId), QStringList({"party_parrot", "wave"}));

        // Delete after the confirmation.
        const QString waveId = emojiId(owner, "wave");
        QVERIFY(ownerScreen.clickWhenShown("emojiDelete_" + waveId));
        QVERIFY(ownerScreen.clickWhenShown("emojiDeleteConfirmButton"));
        QTRY_VERIFY_WITH_TIMEOUT(!ownerScreen.find("emoji_wave"), 10000);
        QVERIFY(toasts(owner).contains("Emoji deleted"));
        QCOMPARE(emojiNames(harness, owner, serverId), QStringList({"party_parrot"}));

        // Invites: the member's permanent invite in the history; a new 24-hour one becomes the
        // latest link and is deleted again.
        QVERIFY(ownerScreen.clickWhenShown("settingsTab_invites"));
        QTRY_VERIFY(ownerScreen.find("invite_" + joinCode));
        QCOMPARE(ownerScreen.find("inviteStatus_" + joinCode)->property("text").toString(), "Status: Permanent");
        QCOMPARE(ownerScreen.find("inviteUses_" + joinCode)->property("text").toString(), "Uses: 1 / unlimited");
        QCOMPARE(ownerScreen.find("inviteAccessChip")->property("text").toString(), "Create + manage");
        QVERIFY(ownerScreen.clickWhenShown("inviteCreateButton"));
        QTRY_VERIFY(toasts(owner).contains("24-hour invite link created"));
        QTRY_COMPARE(owner.admin->invites()->invites().size(), 2);
        const QString code = owner.admin->invites()->latest().value("code").toString();
        QVERIFY(code != joinCode);
        QCOMPARE(ownerScreen.find("inviteLatestCode")->property("text").toString(), code);
        QTRY_VERIFY(ownerScreen.find("invite_" + code));
        // 24 hours from now, minutes rounded up; a slow run may have crossed a minute since.
        QVERIFY(QStringList({"Status: 1d 0h left", "Status: 23h 59m left"})
                    .contains(ownerScreen.find("inviteStatus_" + code)->property("text").toString()));
        QVERIFY(ownerScreen.clickWhenShown("inviteCopyCode_" + code));
        QTRY_COMPARE(ownerScreen.find("inviteCopyCode_" + code)->property("text").toString(), "Copied");
        QTRY_COMPARE_WITH_TIMEOUT(ownerScreen.find("inviteCopyCode_" + code)->property("text").toString(), "Code", 5000);
        QVERIFY(ownerScreen.clickWhenShown("inviteDelete_" + code));
        QTRY_VERIFY_WITH_TIMEOUT(!ownerScreen.find("invite_" + code), 10000);
        QVERIFY(toasts(owner).contains("Invite link deleted"));
        const QJsonArray left = harness.request("GET", QStringLiteral("/api/servers/%1/invites").arg(serverId), QByteArray(), owner.token()).array();
        QCOMPARE(left.size(), 1);
        QCOMPARE(left.first().toObject().value("code").toString(), joinCode);
        // The latest card falls back to the remaining invite.
        QCOMPARE(ownerScreen.find("inviteLatestCode")->property("text").toString(), joinCode);
    }

    // A member with the default rights may create invites and nothing else: the dialog shows only
    // the Invites tab, without permanent invites or the history.
    void memberSeesOnlyTheInvitesTab()
    {
        Harness harness;
        AdminUser owner(harness, "skipper");
        AdminUser member(harness, "sailor");
        QVERIFY(owner.realtimeStarted && member.realtimeStarted);
        const QString serverId = test::createServer(harness, owner, "Quay");
        test::inviteAndJoin(harness, serverId, owner.token(), member.token());
        QVERIFY(test::openServer(harness, member, serverId));
        Screen screen(member, kOwnerScene);
        QVERIFY(screen.root);
        QVERIFY(QTest::qWaitForWindowExposed(&screen.window));

        member.admin->openServerSettings(serverId);
        QTRY_VERIFY(screen.find("invitesTab"));
        QCOMPARE(member.admin->settingsTab(), "invites");
        QStringList shown;
        for (const QVariant& tab : member.admin->settingsTabList())
            shown.append(tab.toMap().value("key").toString());
        QCOMPARE(shown, QStringList{"invites"});
        QCOMPARE(screen.find("inviteAccessChip")->property("text").toString(), "Create only");
        QVERIFY(!screen.find("invitePermanentSwitch"));
        QVERIFY(!screen.find("inviteHistoryState"));
        QVERIFY(screen.clickWhenShown("inviteCreateButton"));
        QTRY_VERIFY(screen.find("inviteLatestCode"));
        QTRY_VERIFY(!screen.find("inviteLatestCode")->property("text").toString().isEmpty());
        QVERIFY(member.admin->invites()->invites().isEmpty()); // no history without the manage right
    }
};

QTEST_MAIN(TestServerCustomisation)
#include "tst_servercustomisation.moc"
