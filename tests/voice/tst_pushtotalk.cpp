// Push-to-talk end to end: a client inside a host whose global shortcuts grab keys on an Xvfb
// display of the test's own. The registration follows the settings (idle, registered, the
// errors); in a call the other client hears the microphone only while the key is held, typed by
// xdotool while another program's window has the focus.

#include "VoiceTestSupport.h"

#include "CommandBridge.h"
#include "GlobalShortcuts.h"
#include "VirtualDisplay.h"
#include "X11Shortcuts.h"

#include <QTest>

using namespace velmora;
using velmora::test::await;
using test::mixLevel;
using test::VoiceClient;

namespace {

// The client's host: a bridge with the global-shortcut facility and nothing else.
struct ShortcutHost {
    explicit ShortcutHost(std::unique_ptr<host::ShortcutBackend> backend)
        : facility(std::move(backend), QStringLiteral("no display in this test"))
    {
        facility.attach(bridge);
    }
    host::CommandBridge bridge;
    host::GlobalShortcutFacility facility;
};

} // namespace

class TestPushToTalk : public QObject {
    Q_OBJECT

    std::unique_ptr<VirtualDisplay> m_display;
    std::unique_ptr<ShortcutHost> m_host;
    std::unique_ptr<devserver::testing::Harness> m_h;
    std::unique_ptr<VoiceClient> m_alice;
    std::unique_ptr<VoiceClient> m_bob;
    QString m_voiceId;

    core::SettingsStore& aliceSettings() { return *m_alice->client->settings(); }
    QString status(VoiceClient& who) const
    {
        const core::SettingsStore& settings = *who.client->settings();
        return settings.pushToTalkRegistrationStatus() + QLatin1Char('|') + settings.pushToTalkRegistrationError();
    }
    QString text(const char* key) { return m_alice->client->i18n()->translate(QString::fromLatin1(key)); }

private Q_SLOTS:
    void initTestCase()
    {
        m_display = std::make_unique<VirtualDisplay>();
        QVERIFY(m_display->isRunning());
        m_host = std::make_unique<ShortcutHost>(std::make_unique<host::X11Shortcuts>(m_display->name()));
        m_h = std::make_unique<devserver::testing::Harness>();
        QVERIFY(m_h->started());
        m_alice = std::make_unique<VoiceClient>(*m_h, "alice", 440, &m_host->bridge);
        m_bob = std::make_unique<VoiceClient>(*m_h, "bob", 660);
        QVERIFY(m_alice->realtimeStarted && m_bob->realtimeStarted);
        const QString serverId = m_h->request("POST", "/api/servers", QJsonObject{{"name", "Voice"}}, m_alice->token()).json().value("id").toString();
        test::inviteAndJoin(*m_h, serverId, m_alice->token(), m_bob->token());
        for (VoiceClient* c : {m_alice.get(), m_bob.get()})
            QVERIFY(await(c->module->selection()->selectServer(serverId)));
        for (const messaging::Channel& c : m_alice->SignedIn::store().channels(serverId))
            if (!c.isText())
                m_voiceId = c.id;
        QVERIFY(!m_voiceId.isEmpty());
    }

    // The registration follows the mode and the shortcut; outside a host there is none.
    void registrationFollowsTheSettings()
    {
        QCOMPARE(status(*m_bob), "unsupported|" + text("pushToTalk.desktopOnly"));
        QCOMPARE(status(*m_alice), QStringLiteral("idle|"));

        aliceSettings().setVoiceActivationMode("push-to-talk");
        QTRY_COMPARE(status(*m_alice), QStringLiteral("registered|"));
        QCOMPARE(m_host->facility.registered(), QStringList{"Alt+Shift+V"});

        aliceSettings().setPushToTalkShortcut("  ");
        QTRY_COMPARE(status(*m_alice), "error|" + text("pushToTalk.shortcutRequired"));
        QCOMPARE(m_host->facility.registered(), QStringList{});

        // A shortcut another program holds: the error, and nothing registered.
        host::X11Shortcuts other(m_display->name());
        QVERIFY(await(other.grab("CommandOrControl+F8", *host::Accelerator::parse("CommandOrControl+F8"))));
        aliceSettings().setPushToTalkShortcut("CommandOrControl+F8");
        QTRY_COMPARE(status(*m_alice), "error|" + text("pushToTalk.registerFailed"));
        QCOMPARE(m_host->facility.registered(), QStringList{});

        // Two changes in a row: the last one wins.
        aliceSettings().setPushToTalkShortcut("Alt+Shift+B");
        aliceSettings().setPushToTalkShortcut("Alt+Shift+V");
        QTRY_COMPARE(status(*m_alice), QStringLiteral("registered|"));
        QTRY_COMPARE(m_host->facility.registered(), QStringList{"Alt+Shift+V"});

        aliceSettings().setVoiceActivationMode("open-mic");
        QTRY_COMPARE(status(*m_alice), QStringLiteral("idle|"));
        QCOMPARE(m_host->facility.registered(), QStringList{});
    }

    // In a host without any way to grab keys the status says the desktop cannot.
    void unsupportedDesktop()
    {
        ShortcutHost bare(nullptr);
        test::SignedIn carol(*m_h, "carol", nullptr, {}, &bare.bridge);
        voice::VoiceModule* voice = voice::installModule(*carol.client, *carol.module);
        carol.client->settings()->setVoiceActivationMode("push-to-talk");
        QTRY_COMPARE(carol.client->settings()->pushToTalkRegistrationStatus(), QStringLiteral("unsupported"));
        QCOMPARE(carol.client->settings()->pushToTalkRegistrationError(), text("pushToTalk.desktopUnsupported"));
        QVERIFY(voice->pushToTalk()->registeredShortcut().isEmpty());
    }

    // With push-to-talk on, Bob hears Alice only while her key is held, whichever window has the
    // focus; switching back to open mic opens her microphone again.
    void heardOnlyWhileTheKeyIsHeld()
    {
        aliceSettings().setPushToTalkShortcut("Alt+Shift+V");
        aliceSettings().setVoiceActivationMode("push-to-talk");
        QTRY_COMPARE(status(*m_alice), QStringLiteral("registered|"));
        QVERIFY(await(m_alice->engine().joinVoiceChannel(m_voiceId), 20000));
        QVERIFY(await(m_bob->engine().joinVoiceChannel(m_voiceId), 20000));
        QTRY_COMPARE(m_bob->live().size(), 2);
        QVERIFY(m_alice->store().isMuted());
        QTRY_VERIFY_WITH_TIMEOUT(mixLevel(m_bob->engine().currentRoom()) < 0.005, 15000);

        QVERIFY(m_display->focusOtherWindow());
        QVERIFY(m_display->xdotool({"keydown", "alt+shift+v"}));
        QTRY_VERIFY_WITH_TIMEOUT(m_alice->store().pushToTalkPressed(), 10000);
        QVERIFY(!m_alice->store().isMuted());
        QTRY_VERIFY_WITH_TIMEOUT(mixLevel(m_bob->engine().currentRoom()) > 0.02, 15000);

        QVERIFY(m_display->xdotool({"keyup", "alt+shift+v"}));
        QTRY_VERIFY_WITH_TIMEOUT(!m_alice->store().pushToTalkPressed(), 10000);
        QVERIFY(m_alice->store().isMuted());
        QTRY_VERIFY_WITH_TIMEOUT(mixLevel(m_bob->engine().currentRoom()) < 0.005, 15000);

        aliceSettings().setVoiceActivationMode("open-mic");
        QTRY_VERIFY_WITH_TIMEOUT(mixLevel(m_bob->engine().currentRoom()) > 0.02, 15000);
        m_alice->engine().leaveActiveVoiceSession();
        m_bob->engine().leaveActiveVoiceSession();
    }
};

QTEST_MAIN(TestPushToTalk)
#include "tst_pushtotalk.moc"
