// Invites in the client: lifetimes and web links, the create-invite dialog against the service's
// rights, and joining through links into the app (pending until sign-in, the newest winning,
// once per code, "already a member" opening the server, a handoff carrying an invite).

#include "CommandBridge.h"
#include "Database.h"
#include "Facilities.h"
#include "MessagingTestSupport.h"

#include <QSignalSpy>
#include <QTest>

using namespace velmora;
using devserver::testing::Harness;
using test::SignedIn;

namespace {

QString lastToast(core::ToastStore* toasts)
{
    return toasts->rowCount() ? toasts->data(toasts->index(toasts->rowCount() - 1), core::ToastStore::MessageRole).toString()
                              : QString();
}

QString newServer(Harness& h, const QString& token, const QString& name)
{
    return h.request("POST", QStringLiteral("/api/servers"), QJsonObject{{"name", name}}, token).json().value("id").toString();
}

QString newInvite(Harness& h, const QString& serverId, const QString& token)
{
    return h.request("POST", QStringLiteral("/api/servers/%1/invites").arg(serverId), QJsonObject{{"expiresInHours", 24}}, token)
        .json().value("code").toString();
}

int inviteCount(Harness& h, const QString& serverId)
{
    return h.server().services().db->scalar(QStringLiteral("SELECT COUNT(*) FROM invites WHERE server_id = ?"), {serverId}).toInt();
}

// A client inside a host whose launch links are `launch`, not signed in yet.
struct HostedClient {
    HostedClient(Harness& h, const QStringList& launch)
        : client(core::ServiceConfig{QUrl(h.origin()), QUrl(h.origin())}, &bridge)
    {
        links().setLaunchUrls(launch);
        links().attach(bridge);
        client->i18n()->setPreference(QStringLiteral("en"));
        desktop = desktop::installDesktopModule(*client);
        module = messaging::installModule(*client);
    }
    host::DeepLinkFacility& links() { return *facilities.deepLinks; }
    host::CommandBridge bridge;
    host::PlatformFacilities facilities = host::PlatformFacilities::create();
    test::TestClient client;
    desktop::DesktopModule* desktop = nullptr;
    messaging::MessagingModule* module = nullptr;
};

} // namespace

class TestInvites : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void lifetime_data();
    void lifetime();
    void webLink();
    void dialogCreatesPerOpeningAndSwitch();
    void dialogWithoutTheCreateRightAsksNothing();
    void linksWaitForSignInAndOpenOnce();
    void alreadyMemberOpensTheServer();
    void handoffCarriesAnInvite();
};

void TestInvites::lifetime_data()
{
    QTest::addColumn<QVariant>("expiresInSeconds"); // null: permanent
    QTest::addColumn<QString>("text");
    QTest::newRow("permanent") << QVariant() << "Permanent";
    QTest::newRow("90 seconds: minutes rounded up") << QVariant(90) << "2m left";
    QTest::newRow("one second") << QVariant(1) << "1m left";
    QTest::newRow("25 hours") << QVariant(25 * 3600) << "1d 1h left";
    QTest::newRow("just under a day") << QVariant(24 * 3600 - 90) << "23h 59m left";
    QTest::newRow("half a minute under a day rounds up") << QVariant(24 * 3600 - 30) << "1d 0h left";
    QTest::newRow("61 minutes") << QVariant(61 * 60) << "1h 1m left";
    QTest::newRow("now") << QVariant(0) << "Expired";
    QTest::newRow("past") << QVariant(-600) << "Expired";
}

void TestInvites::lifetime()
{
    QFETCH(QVariant, expiresInSeconds);
    QFETCH(QString, text);
    test::TestClient client;
    client->i18n()->setPreference(QStringLiteral("en"));
    const QDateTime now = QDateTime::fromString(QStringLiteral("2026-03-01T10:00:00.000Z"), Qt::ISODateWithMs);
    QJsonObject invite{{"code", "x"}, {"expiresAt", QJsonValue::Null}};
    if (expiresInSeconds.isValid())
        invite.insert("expiresAt", now.addSecs(expiresInSeconds.toInt()).toString(Qt::ISODateWithMs));
    QCOMPARE(messaging::inviteLifetimeText(*client->i18n(), invite, now), text);
}

void TestInvites::webLink()
{
    const QUrl web(QStringLiteral("https://web.example.org/"));
    QCOMPARE(messaging::inviteLink(web, QStringLiteral(" AbC123 "), QStringLiteral("tr")), QStringLiteral("https://web.example.org/tr/invite/AbC123"));
    QCOMPARE(messaging::inviteLink(web, QStringLiteral("https://x.org/en/invite/AbC123?x=1"), QStringLiteral("en")),
             QStringLiteral("https://web.example.org/en/invite/AbC123"));
    QCOMPARE(messaging::inviteLink(web, QStringLiteral("velmora://invite/q9"), QStringLiteral("de")), QStringLiteral("https://web.example.org/en/invite/q9"));
}

// Every opening and every flip of the permanent switch is a new invite at the service.
void TestInvites::dialogCreatesPerOpeningAndSwitch()
{
    Harness h;
    SignedIn owner(h, QStringLiteral("dialogowner"));
    const QString serverId = newServer(h, owner.token(), QStringLiteral("Dialog"));
    QVERIFY(test::openServer(h, owner, serverId));
    messaging::InviteDialog* dialog = owner.module->inviteDialog();
    owner.module->requestAdminView(QStringLiteral("createInvite"), {{"serverId", serverId}});
    QVERIFY(dialog->isOpen());
    QVERIFY(dialog->canCreate() && dialog->canManage());
    QTRY_VERIFY_WITH_TIMEOUT(!dialog->busy(), 10000);
    const QVariantMap first = dialog->invite();
    QVERIFY(!first.value("code").toString().isEmpty());
    QVERIFY(!first.value("expiresAt").isNull());
    QCOMPARE(dialog->link(), h.origin() + QStringLiteral("/en/invite/") + first.value("code").toString());

    dialog->setPermanent(true);
    QTRY_VERIFY_WITH_TIMEOUT(!dialog->busy() && dialog->invite().value("code") != first.value("code"), 10000);
    QVERIFY(dialog->invite().value("expiresAt").isNull());
    dialog->setPermanent(false);
    QTRY_VERIFY_WITH_TIMEOUT(!dialog->busy() && !dialog->invite().value("expiresAt").isNull(), 10000);
    QCOMPARE(inviteCount(h, serverId), 3);

    dialog->copy(QStringLiteral("code"));
    QCOMPARE(dialog->copied(), QStringLiteral("code"));
    QTRY_VERIFY_WITH_TIMEOUT(dialog->copied().isEmpty(), 5000);
    dialog->close();
    QVERIFY(!dialog->isOpen());
}

void TestInvites::dialogWithoutTheCreateRightAsksNothing()
{
    Harness h;
    SignedIn owner(h, QStringLiteral("rightsowner"));
    SignedIn member(h, QStringLiteral("rightsmember"));
    const QString serverId = newServer(h, owner.token(), QStringLiteral("Closed"));
    test::inviteAndJoin(h, serverId, owner.token(), member.token());
    h.server().services().db->execute(
        QStringLiteral("UPDATE roles SET permissions = 'ViewChannels,SendMessages,ManageInvites' WHERE server_id = ? AND is_default = 1"), {serverId});
    QVERIFY(test::openServer(h, member, serverId));
    const int before = inviteCount(h, serverId);
    messaging::InviteDialog* dialog = member.module->inviteDialog();
    dialog->openFor(serverId);
    QVERIFY(!dialog->canCreate());
    QVERIFY(dialog->canManage());
    QVERIFY(!dialog->busy());
    QCOMPARE(dialog->error(), QStringLiteral("You do not have permission to create a new invite in this server."));
    dialog->setPermanent(true);
    QVERIFY(!dialog->busy());
    QCOMPARE(inviteCount(h, serverId), before);
}

// Signed out, the newest invite link waits; signing in opens it, and the same link later is not
// acted on again.
void TestInvites::linksWaitForSignInAndOpenOnce()
{
    Harness h;
    const QString ownerToken = h.registerUser(QStringLiteral("linkowner")).value("accessToken").toString();
    const QString serverA = newServer(h, ownerToken, QStringLiteral("First"));
    const QString serverB = newServer(h, ownerToken, QStringLiteral("Second"));
    const QString codeA = newInvite(h, serverA, ownerToken), codeB = newInvite(h, serverB, ownerToken);

    HostedClient app(h, {QStringLiteral("velmora://invite/") + codeA});
    desktop::DeepLinks* links = app.desktop->deepLinks();
    QTRY_COMPARE_WITH_TIMEOUT(links->pendingInvite(), codeA, 10000);
    app.links().deliver({QStringLiteral("velmora://INVITE//") + codeB});
    QCOMPARE(links->pendingInvite(), codeB);

    QSignalSpy opened(app.module->invites(), &messaging::InviteActions::inviteOpened);
    app.client->session().setAuth(*core::TokenPair::fromJson(h.registerUser(QStringLiteral("linkjoiner"))));
    QVERIFY(links->pendingInvite().isEmpty());
    QVERIFY(opened.wait(15000));
    QCOMPARE(opened.at(0).at(0).toString(), serverB);
    QCOMPARE(app.module->store()->activeServerId(), serverB);
    QCOMPARE(app.client->workspace()->activeWorkspace(), QStringLiteral("server"));
    QTRY_COMPARE_WITH_TIMEOUT(lastToast(app.client->toasts()), QStringLiteral("Invite accepted"), 5000);
    QVERIFY(!app.module->store()->server(serverA));

    // The same link again: nothing happens (no second join, no toast).
    const int toasts = app.client->toasts()->rowCount();
    app.links().deliver({QStringLiteral("velmora://invite/") + codeB});
    QTest::qWait(0);
    QCOMPARE(app.client->toasts()->rowCount(), toasts);
    // A malformed link in front of a good one: the good one is acted on.
    app.links().deliver({QStringLiteral("velmora://invite/../x"), QStringLiteral("velmora://invite/") + codeA});
    QVERIFY(opened.wait(15000));
    QCOMPARE(opened.last().at(0).toString(), serverA);
}

void TestInvites::alreadyMemberOpensTheServer()
{
    Harness h;
    SignedIn owner(h, QStringLiteral("memberowner"));
    const QString serverId = newServer(h, owner.token(), QStringLiteral("Home"));
    const QString code = newInvite(h, serverId, owner.token());
    owner.store().setServers({});
    QSignalSpy opened(owner.module->invites(), &messaging::InviteActions::inviteOpened);
    owner.module->invites()->openInvite(code);
    QVERIFY(opened.wait(15000));
    QCOMPARE(owner.module->store()->activeServerId(), serverId);
    QTRY_COMPARE_WITH_TIMEOUT(lastToast(owner.client->toasts()), QStringLiteral("You were already in this server, so it opened directly"), 5000);

    // An unknown code: the error toast, and the code may be tried again.
    owner.module->invites()->openInvite(QStringLiteral("nosuchcode"));
    QTRY_COMPARE_WITH_TIMEOUT(lastToast(owner.client->toasts()).isEmpty(), false, 5000);
    const int toasts = owner.client->toasts()->rowCount();
    owner.module->invites()->openInvite(QStringLiteral("nosuchcode"));
    QTRY_COMPARE_WITH_TIMEOUT(owner.client->toasts()->rowCount(), toasts + 1, 10000);
}

// A handoff link with an invite: signed in without a password, then the server joined.
void TestInvites::handoffCarriesAnInvite()
{
    Harness h;
    const QString ownerToken = h.registerUser(QStringLiteral("handowner")).value("accessToken").toString();
    const QString serverId = newServer(h, ownerToken, QStringLiteral("Handed"));
    const QString invite = newInvite(h, serverId, ownerToken);
    const QString webToken = h.registerUser(QStringLiteral("handjoiner")).value("accessToken").toString();
    const QString handoff = h.request("POST", QStringLiteral("/api/auth/handoff"), QJsonObject{}, webToken).json().value("code").toString();

    HostedClient app(h, {QStringLiteral("velmora://auth?code=%1&invite=%2").arg(handoff, invite)});
    QSignalSpy opened(app.module->invites(), &messaging::InviteActions::inviteOpened);
    QVERIFY(opened.wait(15000));
    QVERIFY(app.client->auth()->isAuthenticated());
    QCOMPARE(app.client->auth()->user()->username, QStringLiteral("handjoiner"));
    QCOMPARE(app.module->store()->activeServerId(), serverId);
}

QTEST_MAIN(TestInvites)
#include "tst_invites.moc"
