// The voice parts of the window in their real views, as a person uses them, with two clients in
// one voice channel of the local service: the user dock's mute, deafen and leave buttons (what the
// other client measures goes silent, what this client hears goes silent), its badge with the
// connection's bars; and the voice users under the channel in the sidebar, with their marks and the
// local playback menu (mute only for me, volume).

#include "VoiceTestSupport.h"
#include "ViewScreen.h"

#include "AdminModule.h"

#include <QTest>

using namespace velmora;
using test::VoiceClient;
using test::mixLevel;
using test::await;

namespace {

// The dock's two voice slots as the shell holds them, and the channel sidebar.
const QByteArray kScene = R"(
import QtQuick
import Velmora.Core
import Velmora.Messaging
import Velmora.Admin
Item {
    width: 1280; height: 800
    Row {
        x: 20; y: 740
        spacing: 12
        Loader { source: Client.views.voiceBadge || "" }
        Loader { source: Client.views.dockVoice || "" }
    }
    ChannelSidebar { x: 960; y: 0; width: 300; height: 720 }
    MembersPanel { x: 0; y: 0; width: 260; height: 700 }
    AdminOverlay {}
}
)";

const QByteArray kSettingsScene = R"(
import QtQuick
import Velmora.Core
Item {
    width: 900; height: 1400
    Loader { anchors.fill: parent; source: Client.views.settingsAudio || "" }
}
)";

// The open member menu, laid out: its playback entry sits below the profile entry (an entry that
// just became visible has no place yet until the layout runs).
bool memberMenuLaidOut(const test::ViewScreen& screen)
{
    QQuickItem* profile = screen.find("memberMenuProfile");
    QQuickItem* mute = screen.find("memberMenuLocalMute");
    return profile && mute && mute->y() > profile->y();
}

int litBars(QQuickItem* from)
{
    int lit = 0;
    for (QQuickItem* child : from->childItems())
        lit += (child->objectName() == QLatin1String("voiceBadgeBar") && child->property("lit").toBool() ? 1 : 0) + litBars(child);
    return lit;
}

} // namespace

class TestVoiceViews : public QObject {
    Q_OBJECT

    std::unique_ptr<devserver::testing::Harness> m_h;
    std::unique_ptr<VoiceClient> m_alice;
    std::unique_ptr<VoiceClient> m_bob;
    QString m_serverId;
    QString m_voiceId;
    QString m_voiceName;

private Q_SLOTS:
    void initTestCase()
    {
        m_h = std::make_unique<devserver::testing::Harness>();
        QVERIFY(m_h->started());
        m_alice = std::make_unique<VoiceClient>(*m_h, "alice", 440);
        admin::installModule(*m_alice->client, *m_alice->module);
        m_bob = std::make_unique<VoiceClient>(*m_h, "bob", 660);
        QVERIFY(m_alice->realtimeStarted && m_bob->realtimeStarted);
        m_serverId = m_h->request("POST", "/api/servers", QJsonObject{{"name", "Crew"}}, m_alice->token()).json().value("id").toString();
        test::inviteAndJoin(*m_h, m_serverId, m_alice->token(), m_bob->token());
        for (VoiceClient* c : {m_alice.get(), m_bob.get()})
            QVERIFY(test::openServer(*m_h, *c, m_serverId));
        for (const messaging::Channel& c : m_alice->SignedIn::store().channels(m_serverId))
            if (c.isVoice()) {
                m_voiceId = c.id;
                m_voiceName = c.name;
            }
        QVERIFY(!m_voiceId.isEmpty());
    }

    void cleanup()
    {
        for (VoiceClient* c : {m_alice.get(), m_bob.get()}) {
            c->engine().leaveActiveVoiceSession();
            c->client->toasts()->reset();
        }
    }

    void dockMuteDeafenAndLeave()
    {
        test::ViewScreen screen(m_alice->client.client.get(), kScene);
        QVERIFY(screen.root);
        // Out of voice: no voice controls, an empty badge saying so.
        QVERIFY(!screen.find("dockVoice"));
        QVERIFY(screen.find("voiceBadge"));
        QCOMPARE(litBars(screen.window.contentItem()), 0);
        QCOMPARE(screen.find("voiceBadge")->property("badgeStyle").toString(), QStringLiteral("neutral"));

        QVERIFY(await(m_alice->engine().joinVoiceChannel(m_voiceId), 20000));
        QVERIFY(await(m_bob->engine().joinVoiceChannel(m_voiceId), 20000));
        QTRY_VERIFY_WITH_TIMEOUT(screen.find("dockVoice"), 5000);
        QCOMPARE(screen.find("voiceLocationText")->property("text").toString(), QStringLiteral("Crew / ") + m_voiceName);
        // The connection's quality reaches the badge: four bars, "very good".
        QTRY_COMPARE_WITH_TIMEOUT(litBars(screen.window.contentItem()), 4, 15000);
        QCOMPARE(screen.find("voiceBadge")->property("badgeStyle").toString(), QStringLiteral("online"));
        QCOMPARE(m_alice->voice->voiceBadge().value("tooltip").toString(), QStringLiteral("Ses sunucusu • çok iyi"));
        QTRY_VERIFY_WITH_TIMEOUT(mixLevel(m_bob->engine().currentRoom()) > 0.02, 15000);
        QTRY_VERIFY_WITH_TIMEOUT(mixLevel(m_alice->engine().currentRoom()) > 0.02, 15000);

        // Mute: Bob's measured audio goes silent; the button now offers to turn it back on.
        QQuickItem* mute = screen.find("dockMuteButton");
        QCOMPARE(mute->property("text").toString(), QStringLiteral("Mikrofonu kapat"));
        screen.click(mute);
        QTRY_VERIFY(m_alice->store().isMuted());
        QCOMPARE(mute->property("text").toString(), QStringLiteral("Mikrofonu aç"));
        QTRY_VERIFY_WITH_TIMEOUT(mixLevel(m_bob->engine().currentRoom()) < 0.005, 10000);
        screen.click(mute);
        QTRY_COMPARE(mute->property("text").toString(), QStringLiteral("Mikrofonu kapat"));
        QTRY_VERIFY_WITH_TIMEOUT(mixLevel(m_bob->engine().currentRoom()) > 0.02, 10000);

        // Deafen: Alice hears nothing and is forced silent; undeafening brings both back.
        QQuickItem* deafen = screen.find("dockDeafenButton");
        QCOMPARE(deafen->property("text").toString(), QStringLiteral("Sesi kapat"));
        screen.click(deafen);
        QTRY_VERIFY(m_alice->store().isDeafened());
        QCOMPARE(deafen->property("text").toString(), QStringLiteral("Sesi aç"));
        QTRY_COMPARE(mute->property("text").toString(), QStringLiteral("Mikrofonu aç"));
        QTRY_VERIFY_WITH_TIMEOUT(mixLevel(m_alice->engine().currentRoom()) < 0.005, 10000);
        QTRY_VERIFY_WITH_TIMEOUT(mixLevel(m_bob->engine().currentRoom()) < 0.005, 10000);
        screen.click(deafen);
        QTRY_VERIFY_WITH_TIMEOUT(mixLevel(m_alice->engine().currentRoom()) > 0.02, 10000);
        QTRY_VERIFY_WITH_TIMEOUT(mixLevel(m_bob->engine().currentRoom()) > 0.02, 10000);

        // Leave: the session ends, the controls go, the badge says "not connected".
        QQuickItem* leave = screen.find("dockLeaveButton");
        QCOMPARE(leave->property("text").toString(), QStringLiteral("Ses kanalından ayrıl"));
        screen.click(leave);
        QTRY_COMPARE(m_alice->store().activeScope(), QString());
        QTRY_VERIFY(!screen.find("dockVoice"));
        QCOMPARE(litBars(screen.window.contentItem()), 0);
        QCOMPARE(m_alice->voice->voiceBadge().value("tooltip").toString(), QStringLiteral("Ses sunucusu • bağlı değil"));
        QTRY_COMPARE_WITH_TIMEOUT(m_bob->live(), QStringList{m_bob->userId()}, 10000);
    }

    // Under the voice channel: who is there (also for a client that is not in voice), the marks of
    // the joined channel, and the local playback menu of another user, which changes what this
    // client hears and is kept in its settings.
    void sidebarVoiceUsersAndTheirMenu()
    {
        test::ViewScreen screen(m_alice->client.client.get(), kScene);
        QVERIFY(screen.root);
        QVERIFY(await(m_bob->engine().joinVoiceChannel(m_voiceId), 20000));
        // Alice is not in voice: Bob is listed from the channel's snapshot, without marks.
        const QString bobRow = QStringLiteral("voiceUser_") + m_bob->userId();
        QTRY_VERIFY_WITH_TIMEOUT(screen.find(bobRow), 10000);
        QVERIFY(!screen.find("voiceUserMicOff", screen.find(bobRow)));

        QVERIFY(await(m_alice->engine().joinVoiceChannel(m_voiceId), 20000));
        QTRY_VERIFY_WITH_TIMEOUT(screen.find(QStringLiteral("voiceUser_") + m_alice->userId()), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(mixLevel(m_alice->engine().currentRoom()) > 0.02, 15000);
        // Bob's tone makes him a speaker at Alice: his row carries the speaking style.
        QTRY_VERIFY_WITH_TIMEOUT(screen.find(bobRow) && screen.find(bobRow)->property("speaking").toBool(), 15000);

        // Bob mutes: his row shows the microphone off; Alice deafens: her own row says so.
        QVERIFY(await(m_bob->engine().toggleMute()));
        QTRY_VERIFY_WITH_TIMEOUT(screen.find("voiceUserMicOff", screen.find(bobRow)), 10000);
        QVERIFY(!screen.find(bobRow)->property("speaking").toBool());
        QVERIFY(await(m_alice->engine().toggleDeafen()));
        QTRY_VERIFY(screen.find("voiceUserDeafened", screen.find(QStringLiteral("voiceUser_") + m_alice->userId())));
        QVERIFY(await(m_alice->engine().toggleDeafen()));
        QVERIFY(await(m_bob->engine().toggleMute()));
        QTRY_VERIFY_WITH_TIMEOUT(!screen.find("voiceUserMicOff", screen.find(bobRow)), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(mixLevel(m_alice->engine().currentRoom()) > 0.02, 15000);

        // Right-click Bob: mute only for me. Alice's mix goes silent, the row is marked, the toast
        // names him, and the choice is in her settings.
        // Her own row's menu has her profile only; Bob's adds the message and playback entries.
        screen.click(screen.find(QStringLiteral("voiceUser_") + m_alice->userId()), Qt::RightButton);
        QTRY_VERIFY(screen.find("memberMenuProfile"));
        QVERIFY(!screen.find("memberMenuMessage"));
        QVERIFY(!screen.find("memberMenuLocalMute"));
        QTest::keyClick(&screen.window, Qt::Key_Escape);
        QTRY_VERIFY(!screen.find("memberMenuProfile"));
        screen.click(screen.find(bobRow), Qt::RightButton);
        QTRY_VERIFY(memberMenuLaidOut(screen));
        QVERIFY(screen.find("memberMenuMessage"));
        screen.click(screen.find("memberMenuLocalMute"));
        QTRY_VERIFY(m_alice->client->settings()->isMemberLocallyMuted(m_serverId, m_bob->userId()));
        QCOMPARE(m_alice->toasts(), QStringList{QStringLiteral("bob is now muted only for you")});
        QTRY_VERIFY(screen.find("voiceUserLocallyMuted", screen.find(bobRow)));
        QTRY_VERIFY_WITH_TIMEOUT(mixLevel(m_alice->engine().currentRoom()) < 0.005, 10000);
        screen.click(screen.find("memberMenuLocalMute"));
        QTRY_VERIFY(!m_alice->client->settings()->isMemberLocallyMuted(m_serverId, m_bob->userId()));
        QCOMPARE(m_alice->toasts().last(), QStringLiteral("Local mute was removed for bob"));
        QTRY_VERIFY_WITH_TIMEOUT(mixLevel(m_alice->engine().currentRoom()) > 0.02, 10000);

        // The volume slider: all the way up plays Bob at twice the level.
        const double unity = mixLevel(m_alice->engine().currentRoom(), 1000);
        QQuickItem* slider = screen.find("memberMenuVolume");
        QVERIFY(slider);
        QCOMPARE(slider->property("value").toDouble(), 100.0);
        const QPointF end = slider->mapToScene(QPointF(slider->width() - 2, slider->height() / 2));
        QTest::mouseClick(&screen.window, Qt::LeftButton, {}, end.toPoint());
        QTRY_COMPARE(m_alice->client->settings()->memberVolume(m_serverId, m_bob->userId()), 200);
        QCOMPARE(screen.find("memberMenuVolumeValue")->property("text").toString(), QStringLiteral("200%"));
        QCOMPARE(m_alice->engine().currentRoom()->participantVolume(m_bob->userId()), 2.0);
        QTRY_VERIFY_WITH_TIMEOUT(std::abs(mixLevel(m_alice->engine().currentRoom(), 1000) / unity - 2.0) < 0.3, 10000);
        m_alice->client->settings()->setMemberVolume(m_serverId, m_bob->userId(), 100);
    }

    // The member list's menu: the local playback of another member (kept per user in the settings,
    // with the toasts), the profile, and a message opening the conversation with them.
    void memberListMenu()
    {
        test::ViewScreen screen(m_alice->client.client.get(), kScene);
        QVERIFY(screen.root);
        const QString bobCard = QStringLiteral("memberCard_") + m_bob->userId();
        QTRY_VERIFY_WITH_TIMEOUT(screen.find(bobCard), 10000);
        core::SettingsStore* settings = m_alice->client->settings();

        screen.click(screen.find(bobCard), Qt::RightButton);
        QTRY_VERIFY(memberMenuLaidOut(screen));
        screen.click(screen.find("memberMenuLocalMute"));
        QTRY_VERIFY(settings->isMemberLocallyMuted(m_serverId, m_bob->userId()));
        QCOMPARE(m_alice->toasts(), QStringList{QStringLiteral("bob is now muted only for you")});
        QQuickItem* slider = screen.find("memberMenuVolume");
        const QPointF quarter = slider->mapToScene(QPointF(slider->width() / 4, slider->height() / 2));
        QTest::mouseClick(&screen.window, Qt::LeftButton, {}, quarter.toPoint());
        QTRY_VERIFY(settings->memberVolume(m_serverId, m_bob->userId()) < 100);
        const int volume = settings->memberVolume(m_serverId, m_bob->userId());
        QCOMPARE(screen.find("memberMenuVolumeValue")->property("text").toString(), QString::number(volume) + "%");
        QTest::keyClick(&screen.window, Qt::Key_Escape);
        QTRY_VERIFY(!screen.find("memberMenuProfile"));

        // Opened again, the menu shows what is kept; unmuting says so.
        screen.click(screen.find(bobCard), Qt::RightButton);
        QTRY_VERIFY(screen.find("memberMenuProfile"));
        QCOMPARE(screen.find("memberMenuVolume")->property("value").toInt(), volume);
        QCOMPARE(screen.find("memberMenuLocalMute")->property("trailing").toString(), QStringLiteral("✓"));
        screen.click(screen.find("memberMenuLocalMute"));
        QTRY_VERIFY(!settings->isMemberLocallyMuted(m_serverId, m_bob->userId()));
        QCOMPARE(m_alice->toasts().last(), QStringLiteral("Local mute was removed for bob"));
        settings->setMemberVolume(m_serverId, m_bob->userId(), 100);

        screen.click(screen.find("memberMenuProfile"));
        QTRY_COMPARE(m_alice->client->profileModal()->userId(), m_bob->userId());
        m_alice->client->profileModal()->closeProfile();

        screen.click(screen.find(bobCard), Qt::RightButton);
        QTRY_VERIFY(screen.find("memberMenuProfile"));
        screen.click(screen.find("memberMenuMessage"));
        QTRY_COMPARE(m_alice->client->workspace()->activeWorkspace(), QStringLiteral("friends"));
        QCOMPARE(m_alice->client->workspace()->selectedDirectContact().value("userId").toString(), m_bob->userId());
        m_alice->client->workspace()->setActiveWorkspace(QStringLiteral("server"));
        m_alice->client->workspace()->setSelectedDirectContact({});
    }

    // The audio section of the settings: the microphone test meter rises with the (test tone)
    // microphone and falls to 0 when stopped; the noise suppression switch is the setting; push to
    // talk shows the shortcut and captures a new one from key presses, with its refusals.
    void audioSettingsSection()
    {
        test::ViewScreen screen(m_alice->client.client.get(), kSettingsScene, {900, 1400});
        QVERIFY(screen.root);
        QTRY_VERIFY(screen.find("audioSettingsSection"));
        voice::AudioSettings* audio = m_alice->voice->audioSettings();
        core::SettingsStore* settings = m_alice->client->settings();

        QQuickItem* test = screen.find("micTestButton");
        QCOMPARE(test->property("text").toString(), QStringLiteral("Test microphone"));
        screen.click(test);
        QTRY_VERIFY(audio->testing());
        QCOMPARE(test->property("text").toString(), QStringLiteral("Stop test"));
        QTRY_VERIFY_WITH_TIMEOUT(audio->level() > 5, 15000);
        QTRY_COMPARE(screen.find("micMeterValue")->property("text").toString(), QString::number(audio->level()) + QLatin1Char('%'));
        screen.click(test);
        QVERIFY(!audio->testing());
        QCOMPARE(audio->level(), 0);

        const bool suppression = settings->noiseSuppressionEnabled();
        screen.click(screen.find("noiseSuppressionSwitch"));
        QTRY_COMPARE(settings->noiseSuppressionEnabled(), !suppression);
        settings->setNoiseSuppressionEnabled(suppression);

        // Push to talk: the shortcut row appears with the stored shortcut.
        QVERIFY(!screen.find("pushToTalkShortcut"));
        screen.click(screen.find("voiceModePushToTalk"));
        QTRY_COMPARE(settings->voiceActivationMode(), QStringLiteral("push-to-talk"));
        QQuickItem* shortcut = screen.find("pushToTalkShortcut");
        QTRY_VERIFY(shortcut && shortcut->isVisible());
        QCOMPARE(shortcut->property("text").toString(), QStringLiteral("Alt + Shift + V"));
        screen.click(shortcut);
        QTRY_VERIFY(audio->capturing());
        QCOMPARE(shortcut->property("text").toString(), QStringLiteral("Press the key combination now..."));
        QTest::keyClick(&screen.window, Qt::Key_Shift, Qt::ShiftModifier);
        QTRY_COMPARE(screen.find("pushToTalkStatus")->property("text").toString(), QStringLiteral("You need to add a primary key too."));
        QVERIFY(audio->capturing());
        QTest::keyClick(&screen.window, Qt::Key_K, Qt::ControlModifier | Qt::AltModifier);
        QTRY_COMPARE(settings->pushToTalkShortcut(), QStringLiteral("CommandOrControl+Alt+K"));
        QVERIFY(!audio->capturing());
        QCOMPARE(shortcut->property("text").toString(), QStringLiteral("Ctrl + Alt + K"));
        // The capture error is gone; this client runs outside the desktop host, so the line says
        // the shortcut cannot be global here.
        QTRY_COMPARE(screen.find("pushToTalkStatus")->property("text").toString(),
                     QStringLiteral("Global push-to-talk only works in the desktop app."));
        // Escape alone cancels a capture and keeps the shortcut.
        screen.click(shortcut);
        QTest::keyClick(&screen.window, Qt::Key_Escape);
        QTRY_VERIFY(!audio->capturing());
        QCOMPARE(settings->pushToTalkShortcut(), QStringLiteral("CommandOrControl+Alt+K"));
        QCOMPARE(screen.find("pushToTalkStatus")->property("text").toString(), QStringLiteral("Shortcut capture cancelled."));
        screen.click(screen.find("pushToTalkReset"));
        QTRY_COMPARE(settings->pushToTalkShortcut(), QStringLiteral("Alt+Shift+V"));
        screen.click(screen.find("voiceModeOpenMic"));
        QTRY_COMPARE(settings->voiceActivationMode(), QStringLiteral("open-mic"));
    }
};

QTEST_MAIN(TestVoiceViews)
#include "tst_voiceviews.moc"
