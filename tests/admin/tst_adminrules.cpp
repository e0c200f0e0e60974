// The administration rules that decide what the client offers: who may moderate whom (the table
// the service's test reads too), which roles a user may hand out, which settings tabs a user sees
// and which one the dialog opens on; what a picture becomes before it is uploaded; where the
// member popout goes beside what opened it.
#include "HierarchyCases.h"
#include "MemberPopout.h"
#include "PermissionRules.h"
#include "ServerPictures.h"
#include "SettingsTabs.h"

#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QTemporaryDir>
#include <QTest>

using namespace velmora;

namespace {

const QString kOwner = QStringLiteral("owner-id");
const QString kUser = QStringLiteral("user-id");

// Every tab the dialog can hold, with the rights that show it; the tests do not depend on which
// tabs are built yet.
QList<admin::SettingsTab> fullCatalogue()
{
    const QStringList moderation{"ManageRoles", "KickMembers", "MuteMembers", "BanMembers", "TimeoutMembers"};
    return {{"general", "serverSettings.nav.general", "General.qml", {"ManageServerSettings"}},
            {"permissions", "serverSettings.nav.permissions", "Permissions.qml", {"EditChannels"}},
            {"roles", "serverSettings.nav.roles", "Roles.qml", {"ManageRoles"}},
            {"emojis", "serverSettings.nav.emojis", "Emojis.qml", {"ManageCustomEmoji"}},
            {"moderation", "serverSettings.nav.moderation", "Logs.qml", moderation},
            {"bans", "serverSettings.nav.bans", "Bans.qml", moderation},
            {"invites", "serverSettings.nav.invites", "Invites.qml", {"CreateInvites", "ManageInvites"}}};
}

} // namespace

class TestAdminRules : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The shared hierarchy table, as the client decides it. The user's server permissions are
    // what the service would send: @everyone's and his role's.
    void moderationHierarchy_data() { test::addHierarchyRows(); }
    void moderationHierarchy()
    {
        QFETCH(int, index);
        const test::HierarchyCase c = test::hierarchyCases().at(index);
        QList<messaging::Role> roles{{"everyone", "@everyone", {}, c.everyone, 0, true, false, false}};
        for (int position = 1; position <= 3; ++position)
            roles.append({QStringLiteral("role-%1").arg(position), QStringLiteral("Rank %1").arg(position), {},
                          position == c.actorPosition ? c.actorPermissions : QStringList(), position, false, false, false});
        messaging::Server server;
        server.id = "server-1";
        server.ownerId = kOwner;
        const QString actorId = c.actorIsOwner ? kOwner : kUser;
        server.currentUserPermissions = c.everyone + (c.actorIsOwner ? QStringList() : c.actorPermissions);
        messaging::ServerMember own;
        own.userId = actorId;
        if (c.actorPosition > 0)
            own.roleIds = {QStringLiteral("role-%1").arg(c.actorPosition)};
        messaging::ServerMember target;
        target.userId = c.target == test::Target::Self ? actorId : c.target == test::Target::Owner ? kOwner : "target-id";
        if (c.target == test::Target::Self)
            target = own;
        else if (c.targetPosition > 0)
            target.roleIds = {QStringLiteral("role-%1").arg(c.targetPosition)};
        QCOMPARE(admin::canModerateMember(&server, actorId, &own, &target, roles, c.permission), c.allowed);
        // Moving others follows the same line with MoveMembers.
        server.currentUserPermissions.replaceInStrings(c.permission, "MoveMembers");
        if (c.target != test::Target::Self)
            QCOMPARE(admin::canMoveMember(&server, actorId, &own, &target, roles), c.allowed);
    }

    // Role management: what a user may create, edit and hand out, and whose roles he may change.
    void roleManagement_data()
    {
        QTest::addColumn<QString>("userId");
        QTest::addColumn<QStringList>("granted");
        QTest::addColumn<int>("ownPosition");
        QTest::addColumn<bool>("canCreate");
        QTest::addColumn<QStringList>("assignable");
        QTest::addColumn<QString>("editable"); // one letter per role, highest first then @everyone: y/n
        QTest::addColumn<QString>("manages");  // targets: self, lower, equal, owner
        QTest::newRow("owner") << kOwner << QStringList() << 0 << true << QStringList{"Rank 3", "Rank 2", "Rank 1"}
                               << "yyyy" << "yyyy";
        QTest::newRow("manager in the middle") << kUser << QStringList{"ManageRoles"} << 2 << true << QStringList{"Rank 1"}
                                               << "nnyy" << "yynn";
        QTest::newRow("manager without a role") << kUser << QStringList{"ManageRoles"} << 0 << false << QStringList()
                                                << "nnnn" << "ynnn";
        QTest::newRow("administrator in the middle") << kUser << QStringList{"Administrator"} << 2 << true
                                                     << QStringList{"Rank 1"} << "nnyy" << "yynn";
        QTest::newRow("no ManageRoles") << kUser << QStringList{"KickMembers"} << 3 << false << QStringList() << "nnnn"
                                        << "nnnn";
    }
    void roleManagement()
    {
        QFETCH(QString, userId);
        QFETCH(QStringList, granted);
        QFETCH(int, ownPosition);
        QFETCH(bool, canCreate);
        QFETCH(QStringList, assignable);
        QFETCH(QString, editable);
        QFETCH(QString, manages);
        // Stored in no particular order: the rules sort.
        const QList<messaging::Role> roles{{"role-1", "Rank 1", {}, {}, 1, false, false, false},
                                           {"everyone", "@everyone", {}, {}, 0, true, false, false},
                                           {"role-3", "Rank 3", {}, {}, 3, false, false, false},
                                           {"role-2", "Rank 2", {}, {}, 2, false, false, false}};
        messaging::Server server;
        server.ownerId = kOwner;
        server.currentUserPermissions = granted;
        messaging::ServerMember own;
        own.userId = userId;
        if (ownPosition > 0)
            own.roleIds = {QStringLiteral("role-%1").arg(ownPosition)};
        QCOMPARE(admin::canCreateRole(&server, userId, &own, roles), canCreate);
        QStringList names;
        for (const messaging::Role& role : admin::assignableRoles(&server, userId, &own, roles))
            names.append(role.name);
        QCOMPARE(names, assignable);
        QString edits;
        for (const messaging::Role& role : admin::inRoleOrder(roles))
            edits += admin::canEditRole(&server, userId, &own, role, roles) ? 'y' : 'n';
        QCOMPARE(edits, editable);
        messaging::ServerMember lower, equal, owner;
        lower.userId = "lower";
        lower.roleIds = {"role-1"};
        equal.userId = "equal";
        equal.roleIds = own.roleIds;
        owner.userId = kOwner;
        QString managed;
        for (const messaging::ServerMember* target : {&own, &lower, &equal, &owner})
            managed += admin::canManageMemberRoles(&server, userId, &own, target, roles) ? 'y' : 'n';
        QCOMPARE(managed, manages);
    }

    void permissionCatalogue()
    {
        // Every permission is in exactly one editor group; keys follow the catalogue names.
        QStringList grouped;
        for (const admin::PermissionGroup& group : admin::permissionGroups())
            grouped += group.permissions;
        QCOMPARE(grouped.size(), admin::permissionCatalogue().size());
        for (const QString& name : admin::permissionCatalogue())
            QCOMPARE(grouped.count(name), 1);
        QCOMPARE(admin::permissionLabelKey("ManageServerSettings"), "serverPermissions.manageServerSettings.label");
        QCOMPARE(admin::permissionDescriptionKey("ViewChannel"), "serverPermissions.viewChannel.description");
    }

    void settingsTabs_data()
    {
        QTest::addColumn<QString>("userId");
        QTest::addColumn<QStringList>("granted");
        QTest::addColumn<QStringList>("tabs");
        QTest::addColumn<QString>("initial");
        const QStringList all{"general", "permissions", "roles", "emojis", "moderation", "bans", "invites"};
        QTest::newRow("owner sees every tab") << kOwner << QStringList() << all << "general";
        QTest::newRow("administrator sees every tab") << kUser << QStringList{"Administrator"} << all << "general";
        QTest::newRow("kick only: logs and bans, opens on logs")
            << kUser << QStringList{"KickMembers"} << QStringList{"moderation", "bans"} << "moderation";
        QTest::newRow("bans are never the first choice")
            << kUser << QStringList{"BanMembers", "ManageInvites"} << QStringList{"moderation", "bans", "invites"}
            << "moderation";
        QTest::newRow("manage roles: roles, logs and bans")
            << kUser << QStringList{"ManageRoles"} << QStringList{"roles", "moderation", "bans"} << "roles";
        QTest::newRow("channels and invites: permissions first")
            << kUser << QStringList{"CreateInvites", "EditChannels"} << QStringList{"permissions", "invites"}
            << "permissions";
        QTest::newRow("nothing: no tab, general") << kUser << QStringList{"SendMessages", "ViewChannel"} << QStringList()
                                                  << "general";
    }
    void settingsTabs()
    {
        QFETCH(QString, userId);
        QFETCH(QStringList, granted);
        QFETCH(QStringList, tabs);
        QFETCH(QString, initial);
        messaging::Server server;
        server.id = "server-1";
        server.ownerId = kOwner;
        server.currentUserPermissions = granted;
        const QList<admin::SettingsTab> visible = admin::visibleSettingsTabs(fullCatalogue(), &server, userId);
        QStringList keys;
        for (const admin::SettingsTab& tab : visible)
            keys.append(tab.key);
        QCOMPARE(keys, tabs);
        QCOMPARE(admin::initialSettingsTab(visible), initial);
        QVERIFY(admin::visibleSettingsTabs(fullCatalogue(), nullptr, kOwner).isEmpty());
    }

    // The built tabs are a subset of the full catalogue in its order, each with its QML file.
    void builtTabsFollowTheCatalogueOrder()
    {
        QStringList order;
        for (const admin::SettingsTab& tab : fullCatalogue())
            order.append(tab.key);
        int last = -1;
        for (const admin::SettingsTab& tab : admin::settingsTabs()) {
            const int at = int(order.indexOf(tab.key));
            QVERIFY2(at > last, qPrintable(tab.key));
            QVERIFY(tab.view.endsWith(".qml"));
            QVERIFY(!tab.shownWith.isEmpty());
            last = at;
        }
    }

    // Icons are cut to their centred square of at most 512 px, banners to a 3:1 band of at most
    // 1500 x 500, emojis scaled to at most 128 px keeping their shape; what already fits goes as it
    // is; the type is read from the content, so a text file named .png and a JPEG emoji are refused.
    void picturesArePreparedForUpload_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<QByteArray>("format"); // empty: a text file
        QTest::addColumn<QSize>("source");
        QTest::addColumn<QSize>("sent");        // empty: refused
        QTest::addColumn<bool>("untouched");
        QTest::addColumn<QString>("sentType");
        const int icon = int(admin::PictureKind::Icon), banner = int(admin::PictureKind::Banner),
                  emoji = int(admin::PictureKind::Emoji);
        QTest::newRow("icon wide") << icon << "wide.png" << QByteArray("PNG") << QSize(1200, 700) << QSize(512, 512) << false << "image/png";
        QTest::newRow("icon small square") << icon << "sq.png" << QByteArray("PNG") << QSize(300, 300) << QSize(300, 300) << true << "image/png";
        QTest::newRow("icon tall jpeg stays jpeg") << icon << "tall.jpg" << QByteArray("JPEG") << QSize(200, 300) << QSize(200, 200) << false << "image/jpeg";
        QTest::newRow("icon 513 square") << icon << "big.png" << QByteArray("PNG") << QSize(513, 513) << QSize(512, 512) << false << "image/png";
        QTest::newRow("icon webp") << icon << "w.webp" << QByteArray("WEBP") << QSize(640, 480) << QSize(480, 480) << false << "image/png";
        QTest::newRow("banner very wide") << banner << "b.png" << QByteArray("PNG") << QSize(3000, 500) << QSize(1500, 500) << false << "image/png";
        QTest::newRow("banner square") << banner << "b.png" << QByteArray("PNG") << QSize(600, 600) << QSize(600, 200) << false << "image/png";
        QTest::newRow("banner already 3:1") << banner << "b.png" << QByteArray("PNG") << QSize(900, 300) << QSize(900, 300) << true << "image/png";
        QTest::newRow("emoji wide") << emoji << "e.png" << QByteArray("PNG") << QSize(300, 150) << QSize(128, 64) << false << "image/png";
        QTest::newRow("emoji 128") << emoji << "e.png" << QByteArray("PNG") << QSize(128, 100) << QSize(128, 100) << true << "image/png";
        QTest::newRow("emoji jpeg refused") << emoji << "e.jpg" << QByteArray("JPEG") << QSize(64, 64) << QSize() << false << "";
        QTest::newRow("icon gif refused") << icon << "i.gif" << QByteArray("GIF") << QSize(64, 64) << QSize() << false << "";
        QTest::newRow("text named png") << icon << "notes.png" << QByteArray() << QSize() << QSize() << false << "";
    }
    void picturesArePreparedForUpload()
    {
        QFETCH(int, kind);
        QFETCH(QString, fileName);
        QFETCH(QByteArray, format);
        QFETCH(QSize, source);
        QFETCH(QSize, sent);
        QFETCH(bool, untouched);
        QFETCH(QString, sentType);
        QTemporaryDir dir;
        const QString path = dir.filePath(fileName);
        if (format.isEmpty()) {
            QFile text(path);
            QVERIFY(text.open(QIODevice::WriteOnly) && text.write("not a picture\n") > 0);
        } else if (format == "GIF") {
            // Qt writes no GIF: the smallest valid one, 1 x 1.
            QFile gif(path);
            QVERIFY(gif.open(QIODevice::WriteOnly));
            gif.write(QByteArray::fromBase64("R0lGODlhAQABAIAAAAAAAP///yH5BAEAAAAALAAAAAABAAEAAAIBRAA7"));
        } else {
            QImage image(source, QImage::Format_RGB32);
            image.fill(Qt::darkCyan);
            QVERIFY(image.save(path, format.constData()));
        }

        std::optional<admin::PreparedPicture> prepared = admin::preparePicture(path, admin::PictureKind(kind));
        QCOMPARE(prepared.has_value(), sent.isValid());
        if (!prepared)
            return;
        QCOMPARE(prepared->path == path, untouched);
        QCOMPARE(QImageReader(prepared->path).size(), sent);
        QCOMPARE(prepared->contentType, sentType);
        QCOMPARE(prepared->size, QFileInfo(prepared->path).size());
        QCOMPARE(QFileInfo(prepared->fileName).completeBaseName(), QFileInfo(fileName).completeBaseName());
        // A written copy is deleted with the last holder; the original stays.
        const QString sentPath = prepared->path;
        prepared.reset();
        QCOMPARE(QFile::exists(sentPath), untouched);
        QVERIFY(QFile::exists(path));
    }

    // The popout (340 x 440) beside its anchor: right of it 18 pixels apart when it fits there
    // with 16 to spare, else left of it; its top 24 pixels above the anchor's; 16 pixels inside.
    void popoutPlacement_data()
    {
        QTest::addColumn<QRectF>("anchor");
        QTest::addColumn<QSizeF>("window");
        QTest::addColumn<QPointF>("expected");
        const QSizeF window(1280, 800);
        QTest::newRow("right of a member card") << QRectF(0, 100, 260, 48) << window << QPointF(278, 76);
        QTest::newRow("just fits on the right") << QRectF(0, 100, 260, 48) << QSizeF(634, 800) << QPointF(278, 76);
        QTest::newRow("one pixel short: left, kept inside") << QRectF(0, 100, 260, 48) << QSizeF(633, 800) << QPointF(16, 76);
        QTest::newRow("voice user at the right edge") << QRectF(960, 300, 300, 28) << window << QPointF(602, 276);
        QTest::newRow("anchor near the bottom") << QRectF(0, 780, 260, 20) << window << QPointF(278, 344);
        QTest::newRow("anchor near the top") << QRectF(0, 10, 260, 20) << window << QPointF(278, 16);
        QTest::newRow("narrow window") << QRectF(100, 100, 200, 20) << QSizeF(600, 800) << QPointF(16, 76);
    }
    void popoutPlacement()
    {
        QFETCH(QRectF, anchor);
        QFETCH(QSizeF, window);
        QFETCH(QPointF, expected);
        QCOMPARE(admin::MemberPopout::placement(anchor, QSizeF(340, 440), window), expected);
    }
};

QTEST_GUILESS_MAIN(TestAdminRules)
#include "tst_adminrules.moc"
