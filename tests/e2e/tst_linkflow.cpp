// Links from outside into the running program, end to end against the local service:
//  - the program runs signed in; a second start with velmora://invite/CODE hands the link over
//    and exits 0, and the first joins the server;
//  - a browser (headless Chromium) signs in on the service's sign-in page and is sent on to a
//    velmora://auth link; the client given that link is signed in as that user without a password;
//    the same code again, or an expired one, is refused with its text.

#include "../devserver/DevServerHarness.h"
#include "ChatHub.h"
#include "CommandBridge.h"
#include "Database.h"
#include "ExternalLinks.h"
#include "Facilities.h"
#include "MessagingModule.h"
#include "TestClient.h"
#include "TokenService.h"

#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace velmora;
using devserver::testing::Harness;

namespace {

QString lastToast(core::ToastStore* toasts)
{
    return toasts->rowCount() ? toasts->data(toasts->index(toasts->rowCount() - 1), core::ToastStore::MessageRole).toString()
                              : QString();
}

bool isMember(Harness& h, const QString& serverId, const QString& userId)
{
    return h.server().services().db->scalar(QStringLiteral("SELECT COUNT(*) FROM members WHERE server_id = ? AND user_id = ?"),
                                           {serverId, userId}).toInt() == 1;
}

// The program's "instance <event>" line, while this process keeps serving the local service.
bool waitForLine(QProcess& process, QByteArray& seen, const QByteArray& text, int ms = 60000)
{
    QDeadlineTimer deadline(ms);
    while (!deadline.hasExpired()) {
        seen += process.readAllStandardOutput();
        if (seen.contains(text))
            return true;
        if (process.state() == QProcess::NotRunning)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return false;
}

// A client inside a host that was started with `launch`.
struct LinkedClient {
    LinkedClient(Harness& h, const QStringList& launch)
        : client(core::ServiceConfig{QUrl(h.origin()), QUrl(h.origin())}, &bridge)
    {
        links().setLaunchUrls(launch);
        links().attach(bridge);
        client->i18n()->setPreference(QStringLiteral("en"));
        desktop::installDesktopModule(*client);
        messaging::installModule(*client);
    }
    host::DeepLinkFacility& links() { return *facilities.deepLinks; }
    host::CommandBridge bridge;
    host::PlatformFacilities facilities = host::PlatformFacilities::create();
    test::TestClient client;
};

} // namespace

class TestLinkFlow : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void secondStartHandsTheInviteToTheRunningProgram();
    void browserSignInHandsTheSessionOver();
};

void TestLinkFlow::secondStartHandsTheInviteToTheRunningProgram()
{
    Harness h;
    const QString ownerToken = h.registerUser(QStringLiteral("flowowner")).value("accessToken").toString();
    const QString serverId = h.request("POST", QStringLiteral("/api/servers"), QJsonObject{{"name", "Lighthouse"}}, ownerToken).json().value("id").toString();
    const QString code = h.request("POST", QStringLiteral("/api/servers/%1/invites").arg(serverId), QJsonObject{{"expiresInHours", 24}}, ownerToken)
                             .json().value("code").toString();
    const QJsonObject joiner = h.registerUser(QStringLiteral("flowjoiner"));
    const QString joinerId = joiner.value("user").toObject().value("id").toString();
    const QString handoff = h.request("POST", QStringLiteral("/api/auth/handoff"), QJsonObject{}, joiner.value("accessToken").toString())
                                .json().value("code").toString();

    // The program signs in through a handoff link at launch (no password, nothing stored).
    QTemporaryDir data, runtime;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
    auto start = [&](QProcess& process, const QStringList& extra) {
        process.setProcessEnvironment(environment);
        process.start(QStringLiteral(VELMORA_EXECUTABLE),
                      QStringList{"--data-dir", data.path(), "--service", h.origin(), "--print-instance-events"} + extra);
        return process.waitForStarted(30000);
    };
    QProcess first;
    QByteArray firstOut;
    QVERIFY(start(first, {QStringLiteral("velmora://auth?code=") + handoff}));
    QVERIFY2(waitForLine(first, firstOut, "instance primary"), first.readAllStandardError().constData());
    QTRY_VERIFY_WITH_TIMEOUT(h.server().services().hub->onlineUsers().contains(joinerId), 60000);

    QProcess second;
    QVERIFY(start(second, {QStringLiteral("velmora://invite/") + code}));
    while (second.state() != QProcess::NotRunning)
        QTest::qWait(20);
    QCOMPARE(second.exitStatus(), QProcess::NormalExit);
    QCOMPARE(second.exitCode(), 0);
    QVERIFY(waitForLine(first, firstOut, "instance activated"));
    QTRY_VERIFY_WITH_TIMEOUT(isMember(h, serverId, joinerId), 60000);

    first.terminate();
    if (!first.waitForFinished(30000))
        first.kill();
    const QByteArray log = first.readAllStandardError();
    QVERIFY(!log.contains(handoff.toUtf8()));
    QVERIFY(!log.contains(code.toUtf8()));
}

void TestLinkFlow::browserSignInHandsTheSessionOver()
{
    const QString chromium = QStandardPaths::findExecutable(QStringLiteral("chromium"));
    if (chromium.isEmpty())
        QSKIP("chromium is not installed (Debian package chromium)");
    Harness h;
    h.registerUser(QStringLiteral("browseruser"), QStringLiteral("browser pass 1"));

    // The browser opens a page that posts the sign-in form to the service, then follows what the
    // service answers; its final page carries the velmora://auth link it is sent on to.
    const QString page = QStringLiteral(
        "<form method=post action='%1/signin'><input name=identifier value=browseruser>"
        "<input name=password value='browser pass 1'><input name=invite value=''></form>"
        "<script>document.forms[0].submit()</script>").arg(h.origin());
    QTemporaryDir profile;
    QProcess browser;
    browser.start(chromium, {"--headless", "--no-sandbox", "--disable-gpu", "--no-first-run", "--user-data-dir=" + profile.path(),
                             "--virtual-time-budget=15000", "--dump-dom",
                             QStringLiteral("data:text/html,") + QString::fromLatin1(QUrl::toPercentEncoding(page))});
    QVERIFY(browser.waitForStarted(30000));
    QByteArray dom;
    QDeadlineTimer deadline(120000);
    while (browser.state() != QProcess::NotRunning && !deadline.hasExpired()) {
        dom += browser.readAllStandardOutput();
        QTest::qWait(20);
    }
    dom += browser.readAllStandardOutput();
    const QRegularExpression anchor(QStringLiteral("id=\"open\" href=\"(velmora://auth\\?code=[^\"]+)\""));
    const QRegularExpressionMatch match = anchor.match(QString::fromUtf8(dom));
    QVERIFY2(match.hasMatch(), dom.left(2000).constData());
    const QString link = match.captured(1).replace(QStringLiteral("&amp;"), QStringLiteral("&"));

    LinkedClient app(h, {link});
    QTRY_VERIFY_WITH_TIMEOUT(app.client->auth()->isAuthenticated(), 30000);
    QCOMPARE(app.client->auth()->user()->username, QStringLiteral("browseruser"));

    // The same link in another client: the code is spent.
    LinkedClient again(h, {link});
    QTRY_COMPARE_WITH_TIMEOUT(lastToast(again.client->toasts()), QStringLiteral("The handoff link is invalid or has expired."), 30000);
    QVERIFY(!again.client->auth()->isAuthenticated());

    // An expired code says the same.
    const QString userId = app.client->auth()->user()->id;
    const QString expired = h.server().services().tokens->createHandoffCode(userId, -1);
    LinkedClient late(h, {QStringLiteral("velmora://auth?code=") + expired});
    QTRY_COMPARE_WITH_TIMEOUT(lastToast(late.client->toasts()), QStringLiteral("The handoff link is invalid or has expired."), 30000);
    QVERIFY(!late.client->auth()->isAuthenticated());
}

QTEST_MAIN(TestLinkFlow)
#include "tst_linkflow.moc"
