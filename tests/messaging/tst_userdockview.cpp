// The user dock in its real view against the local service, with two users in one server: a
// status chosen from the dock's menu reaches the other user's member list live and the dock shows
// it; the avatar opens the own profile in the server's context; the name area, "Profil" and
// "Ayarlar" ask for the settings dialog on their sections; Escape closes the menu.
#include "MessagingTestSupport.h"
#include "ViewScreen.h"

#include <QSignalSpy>

using namespace velmora;
using devserver::testing::Harness;
using test::SignedIn;

namespace {

// Both views in one scene: the member list to watch presence, and the dock, whose
// settingsRequested section is stored in lastSettings for the tests to read.
const QByteArray kScene = R"(
import QtQuick
import Velmora.Core
import Velmora.Messaging

Item {
    id: scene
    width: 1280; height: 800
    property string lastSettings: ""
    MembersPanel { x: 0; y: 0; width: 260; height: 700 }
    UserDock {
        x: 300; y: 730
        onSettingsRequested: section => scene.lastSettings = section
    }
}
)";

// Binds the scene to one signed-in user's client, so two screens can show two users side by side.
struct Screen : test::ViewScreen {
    explicit Screen(SignedIn& user) : ViewScreen(user.client.client.get(), kScene) {}
};

// Reads the presence of a user's status item inside their member card; gives an empty string while
// either is missing, so QTRY comparisons keep retrying instead of dereferencing null.
QString memberStatus(Screen& screen, const QString& userId)
{
    QQuickItem* card = screen.find("memberCard_" + userId);
    QQuickItem* status = card ? screen.find("memberStatus", card) : nullptr;
    return status ? status->property("presence").toString() : QString();
}

} // namespace

// One harness and two users are shared by all test functions, set up once in initTestCase. State
// such as alice's presence and active workspace carries from one test to the next.
class TestUserDockView : public QObject {
    Q_OBJECT

    std::unique_ptr<Harness> m_h;
    std::unique_ptr<SignedIn> m_alice;
    std::unique_ptr<SignedIn> m_bob;
    // Server created by alice in initTestCase; both users have it open.
    QString m_serverId;

private Q_SLOTS:
    void initTestCase()
    {
        m_h = std::make_unique<Harness>();
        QVERIFY(m_h->started());
        m_alice = std::make_unique<SignedIn>(*m_h, "alice");
        m_bob = std::make_unique<SignedIn>(*m_h, "bob");
        QVERIFY(m_alice->realtimeStarted && m_bob->realtimeStarted);
        m_serverId = m_h->request("POST", "/api/servers", QJsonObject{{"name", "Crew"}}, m_alice->token()).json().value("id").toString();
        test::inviteAndJoin(*m_h, m_serverId, m_alice->token(), m_bob->token());
        QVERIFY(test::openServer(*m_h, *m_alice, m_serverId));
        QVERIFY(test::openServer(*m_h, *m_bob, m_serverId));
    }

    // value is the presence key sent and stored, shown is the dock's label; rows run in order and
    // the last one leaves alice online.
    void presenceFromTheMenuReachesTheOtherMemberList_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("shown");
        QTest::newRow("do not disturb") << "dnd" << "Do not disturb";
        QTest::newRow("away") << "idle" << "Away";
        QTest::newRow("offline") << "offline" << "Offline";
        QTest::newRow("online again") << "online" << "Online";
    }
    void presenceFromTheMenuReachesTheOtherMemberList()
    {
        QFETCH(QString, value);
        QFETCH(QString, shown);
        // Fresh screens per row over the shared clients; they are destroyed when the row ends.
        Screen alice(*m_alice);
        Screen bob(*m_bob);
        // Bob's list must show alice before her change, or the live update below could not be told
        // from the initial load.
        QTRY_VERIFY_WITH_TIMEOUT(bob.find("memberCard_" + m_alice->userId()), 10000);

        QQuickItem* button = alice.find("dockPresenceButton");
        QVERIFY(button);
        alice.click(button);
        QTRY_VERIFY(alice.find("dockPresenceMenu"));
        QQuickItem* option = alice.find("presenceOption_" + value);
        QVERIFY(option);
        alice.click(option);

        // The menu closes, the choice is kept on the device, the other user sees it live.
        QTRY_VERIFY(!alice.find("dockPresenceMenu"));
        QCOMPARE(m_alice->client->presenceStore()->preference(), value);
        // Checked on bob's screen: the change came through the service, not from alice's local
        // state.
        QTRY_COMPARE_WITH_TIMEOUT(memberStatus(bob, m_alice->userId()), value, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(alice.find("dockPresenceLabel")->property("text").toString(), shown, 10000);
        QCOMPARE(alice.find("dockStatusDot")->property("status").toString(), value);
        // The service holds it too: what a client signing in later reads.
        QCOMPARE(m_h->request("GET", "/api/users/me", QByteArray(), m_alice->token()).json().value("status").toString(), value);
    }

    void menuMarksTheChoiceAndEscapeClosesIt()
    {
        Screen alice(*m_alice);
        alice.click(alice.find("dockPresenceButton"));
        QTRY_VERIFY(alice.find("dockPresenceMenu"));
        // Read before checking, so exactly the option matching the current preference is marked
        // active.
        const QString preference = m_alice->client->presenceStore()->preference();
        for (const char* value : {"online", "idle", "dnd", "offline"}) {
            QQuickItem* option = alice.find(QStringLiteral("presenceOption_") + value);
            QVERIFY(option);
            QCOMPARE(option->property("active").toBool(), preference == QLatin1String(value));
        }
        QCOMPARE(alice.find("presenceOption_dnd")->property("text").toString(), QStringLiteral("Meşgul"));
        QTest::keyClick(&alice.window, Qt::Key_Escape);
        QTRY_VERIFY(!alice.find("dockPresenceMenu"));
        // Escape only closes the menu; the preference is unchanged.
        QCOMPARE(m_alice->client->presenceStore()->preference(), preference);
    }

    void avatarOpensTheOwnProfileInTheServer()
    {
        Screen alice(*m_alice);
        core::ProfileModalStore* store = m_alice->client->profileModal();
        alice.click(alice.find("dockAvatar"));
        QTRY_VERIFY(store->isOpen());
        QCOMPARE(store->userId(), m_alice->userId());
        QCOMPARE(store->serverId(), m_serverId);
        // Closed so the next click has to open it again, which keeps the isOpen check meaningful.
        store->closeProfile();

        // Outside the server workspace the profile has no server context.
        m_alice->client->workspace()->setActiveWorkspace("friends");
        alice.click(alice.find("dockAvatar"));
        QTRY_VERIFY(store->isOpen());
        QCOMPARE(store->serverId(), QString());
        store->closeProfile();
        // Back to the server workspace for the tests that follow.
        m_alice->client->workspace()->setActiveWorkspace("server");
    }

    void dockEntriesOpenTheirSettingsSection_data()
    {
        QTest::addColumn<QString>("entry");
        QTest::addColumn<QString>("section");
        QTest::newRow("name area") << "dockNameArea" << "profile";
        QTest::newRow("Profil") << "profileButton" << "profile";
        // The settings entry asks for the audio section, not a general page.
        QTest::newRow("Ayarlar") << "settingsButton" << "audio";
    }
    void dockEntriesOpenTheirSettingsSection()
    {
        QFETCH(QString, entry);
        QFETCH(QString, section);
        Screen alice(*m_alice);
        // Cleared first: two rows expect "profile", and a leftover value would pass the comparison
        // without any click.
        alice.root->setProperty("lastSettings", QString());
        alice.click(alice.find(entry));
        QTRY_COMPARE(alice.root->property("lastSettings").toString(), section);
    }
};

QTEST_MAIN(TestUserDockView)
#include "tst_userdockview.moc"
