// Screen sharing as two people use it in the window, with both in one voice channel of the local
// service and a real X11 window (a test pattern on an Xvfb display of the test's own) to share:
// Alice opens the share dialog from the dock, picks the quality, starts with her system audio (a
// tone), chooses the window in the source picker and is live in the centre; Bob sees the LIVE
// button under the channel, watches the picture in the centre (over the text channel, which keeps
// its draft), goes fullscreen and back, mutes Alice for himself (her voice and the stream audio)
// and leaves the stream; Alice ends it from the watching view. What Bob's window draws is read
// back: it shows the pattern, and its square moves. Also what a start refuses, a cancelled choice,
// and a preference changed while live.

#include "VoiceTestSupport.h"
#include "ViewScreen.h"

#include "TestPatternWindow.h"
#include "VirtualDisplay.h"

#include <QSGRendererInterface>
#include <QTest>
#include <QTimer>

using namespace velmora;
using test::VoiceClient;
using test::await;

namespace {

// The parts of the window that take part: the user dock, the centre (text channel or
// voice stage, with the watching view over it), the channel sidebar and the share dialogs.
const QByteArray kScene = R"(
import QtQuick
import Velmora.Core
import Velmora.Messaging
Item {
    width: 1280; height: 800
    ChannelView { x: 10; y: 10; width: 900; height: 700 }
    ChannelSidebar { x: 960; y: 0; width: 300; height: 720 }
    UserDock { x: 20; y: 740 }
    Loader { anchors.fill: parent; z: 55; source: Client.views.screenShareOverlay || "" }
}
)";

QString text(QQuickItem* item)
{
    return item ? item->property("text").toString() : QString();
}

// What the LIVE button's tooltip and accessible name say.
QString tip(QQuickItem* item)
{
    return item ? item->property("tip").toString() : QString();
}

// The picture the window shows inside an item: what the person sees, read back from the window.
QImage shownInside(test::ViewScreen& screen, QQuickItem* item)
{
    const QImage grabbed = screen.window.grabWindow();
    const QRectF inScene = item->mapRectToScene(item->property("pictureRect").toRectF());
    const qreal ratio = grabbed.width() / qreal(screen.window.width());
    return grabbed.copy(QRectF(inScene.topLeft() * ratio, inScene.size() * ratio).toRect());
}

} // namespace

class TestScreenShareViews : public QObject {
    Q_OBJECT

    VirtualDisplay m_display;
    std::unique_ptr<devserver::testing::Harness> m_h;
    std::unique_ptr<VoiceClient> m_alice;
    std::unique_ptr<VoiceClient> m_bob;
    QString m_serverId;
    QString m_voiceId;
    QString m_voiceName;
    QString m_textId;

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(m_display.isRunning(), "Xvfb did not start");
        // Capture reads this display; the views themselves stay offscreen.
        qputenv("DISPLAY", m_display.name().toLocal8Bit());
        m_h = std::make_unique<devserver::testing::Harness>();
        QVERIFY(m_h->started());
        m_alice = std::make_unique<VoiceClient>(*m_h, "alice", 440);
        m_bob = std::make_unique<VoiceClient>(*m_h, "bob", 660);
        QVERIFY(m_alice->realtimeStarted && m_bob->realtimeStarted);
        // What Alice's computer plays, when she shares it: a tone.
        m_alice->voice->screenShare()->setAudioSourceOverride(QStringLiteral("audiotestsrc is-live=true wave=sine volume=0.3 freq=1000"));
        m_serverId = m_h->request("POST", "/api/servers", QJsonObject{{"name", "Crew"}}, m_alice->token()).json().value("id").toString();
        test::inviteAndJoin(*m_h, m_serverId, m_alice->token(), m_bob->token());
        for (VoiceClient* c : {m_alice.get(), m_bob.get()})
            QVERIFY(test::openServer(*m_h, *c, m_serverId));
        for (const messaging::Channel& c : m_alice->SignedIn::store().channels(m_serverId)) {
            if (c.isVoice() && m_voiceId.isEmpty()) {
                m_voiceId = c.id;
                m_voiceName = c.name;
            }
            if (!c.isVoice() && m_textId.isEmpty())
                m_textId = c.id;
        }
        QVERIFY(!m_voiceId.isEmpty() && !m_textId.isEmpty());
    }

    void cleanupTestCase()
    {
        for (VoiceClient* c : {m_alice.get(), m_bob.get()})
            if (c)
                c->engine().leaveActiveVoiceSession();
    }

    void shareWatchAndEnd()
    {
        TestPatternWindow pattern(m_display.name());
        QVERIFY(pattern.isValid());
        QTimer animate;
        connect(&animate, &QTimer::timeout, this, [&] { pattern.advance(); });
        animate.start(50);

        // Bob reads the text channel and has started a message there.
        m_bob->module->selection()->selectChannel(m_textId);
        QTRY_COMPARE(m_bob->module->store()->activeChannelId(), m_textId);
        test::ViewScreen alice(m_alice->client.client.get(), kScene);
        test::ViewScreen bob(m_bob->client.client.get(), kScene);
        QVERIFY(alice.root && bob.root);
        QTRY_VERIFY(bob.find("composerInput"));
        bob.find("composerInput")->setProperty("text", QStringLiteral("half a thought"));

        // Out of voice the dock has no share button.
        QVERIFY(!alice.find("dockShareButton"));
        QVERIFY(await(m_alice->engine().joinVoiceChannel(m_voiceId), 20000));
        QVERIFY(await(m_bob->engine().joinVoiceChannel(m_voiceId), 20000));
        m_alice->module->selection()->selectChannel(m_voiceId);
        QTRY_COMPARE(m_alice->module->store()->activeChannelId(), m_voiceId);

        // Alice opens the dialog from the dock: ready, connected to the channel, start allowed.
        QTRY_VERIFY(alice.find("dockShareButton"));
        QQuickItem* shareButton = alice.find("dockShareButton");
        QVERIFY(shareButton->isEnabled());
        // It sits among the dock's action buttons, right after "Profil".
        const auto left = [&](const char* name) { return alice.find(name)->mapToScene(QPointF()).x(); };
        QVERIFY(left("dockLeaveButton") < left("profileButton"));
        QVERIFY(left("profileButton") < left("dockShareButton"));
        QVERIFY(left("dockShareButton") < left("settingsButton"));
        QVERIFY(!alice.find("dockStopShareButton"));
        alice.click(shareButton);
        QTRY_VERIFY(m_alice->voice->screenShare()->dialogOpen());
        QCOMPARE(text(alice.find("screenShareStatusChipText")), QStringLiteral("Ready"));
        QCOMPARE(text(alice.find("screenShareChannelLine")), QStringLiteral("Connected channel: ") + m_voiceName);
        QVERIFY(!alice.find("screenShareNoPermission"));
        QCOMPARE(text(alice.find("screenShareStreamLabel")), QStringLiteral("Stream off"));
        QCOMPARE(text(alice.find("screenShareProfileLine")), QStringLiteral("Selected profile: 1080p • 30 FPS"));
        QCOMPARE(text(alice.find("screenShareAudioLine")), QStringLiteral("The stream will start as video only."));
        QVERIFY(!alice.find("screenShareEnd"));
        QVERIFY(!alice.find("screenShareChangeSource"));

        // The quality choices: the chosen ones are highlighted and named in the profile line.
        QVERIFY(alice.find("screenShareResolution_1080p")->property("current").toBool());
        alice.click(alice.find("screenShareResolution_720p"));
        alice.click(alice.find("screenShareFrameRate_60"));
        QTRY_COMPARE(text(alice.find("screenShareProfileLine")), QStringLiteral("Selected profile: 720p • 60 FPS"));
        QVERIFY(alice.find("screenShareResolution_720p")->property("current").toBool());
        QVERIFY(!alice.find("screenShareResolution_1080p")->property("current").toBool());
        alice.click(alice.find("screenShareSystemAudio"));
        QTRY_COMPARE(text(alice.find("screenShareAudioLine")), QStringLiteral("System audio will also be requested when the stream starts."));
        alice.click(alice.find("screenShareSystemAudio"));
        QTRY_COMPARE(text(alice.find("screenShareAudioLine")), QStringLiteral("The stream will start as video only."));
        alice.click(alice.find("screenShareSystemAudio"));
        QTRY_VERIFY(m_alice->voice->screenShare()->includeAudio());

        // Escape closes the dialog; the dock opens it again.
        alice.window.requestActivate();
        QVERIFY(QTest::qWaitForWindowActive(&alice.window));
        QTest::keyClick(&alice.window, Qt::Key_Escape);
        QTRY_VERIFY(!m_alice->voice->screenShare()->dialogOpen());
        alice.click(alice.find("dockShareButton"));
        QTRY_VERIFY(m_alice->voice->screenShare()->dialogOpen());

        // Start: our picker lists the display's screens and windows; the pattern window is chosen.
        QQuickItem* start = alice.find("screenShareStart");
        QVERIFY(start->isEnabled());
        alice.click(start);
        QTRY_VERIFY_WITH_TIMEOUT(m_alice->voice->screenShare()->pickerOpen(), 10000);
        QQuickItem* chosen = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT(alice.find("screenSource_0"), 10000);
        for (int i = 0; QQuickItem* tile = alice.find(QStringLiteral("screenSource_%1").arg(i)); ++i)
            if (text(alice.find("screenSourceTitle", tile)) == QLatin1String("Test pattern"))
                chosen = tile;
        QVERIFY2(chosen, "the pattern window is not offered");
        QCOMPARE(chosen->property("kindLabel").toString(), QStringLiteral("Window"));
        alice.click(chosen);

        // Live: the dialog closed itself and the centre shows Alice's own share.
        QTRY_VERIFY_WITH_TIMEOUT(alice.find("screenShareView"), 20000);
        QTRY_VERIFY(!m_alice->voice->screenShare()->dialogOpen());
        QVERIFY(!m_alice->voice->screenShare()->pickerOpen());
        QCOMPARE(text(alice.find("screenShareTitle")), QStringLiteral("You are live"));
        QCOMPARE(text(alice.find("screenShareSubtitle")), QStringLiteral("Window · ") + m_voiceName);
        QVERIFY(alice.find("screenShareSettings") && alice.find("screenShareStop"));
        QVERIFY(!alice.find("screenShareLeaveStream") && !alice.find("screenShareReturnChat"));
        QCOMPARE(text(alice.find("screenShareHint")), QStringLiteral("Mute and deafen buttons live in the user panel on the bottom right."));
        QTRY_VERIFY(alice.find("dockStopShareButton"));
        // Her preview shows what she sends (drawn by GStreamer's item where the scene draws with
        // OpenGL).
        QTRY_VERIFY_WITH_TIMEOUT(alice.find("screenShareVideo") && alice.find("screenShareVideo")->property("framesShown").toInt() > 0, 15000);
        const bool openGl = alice.window.rendererInterface()->graphicsApi() == QSGRendererInterface::OpenGL;
        if (qEnvironmentVariableIsSet("VELMORA_TEST_OPENGL"))
            QVERIFY(openGl);
        //XX
        QVERIFY2(QTest::qWaitFor([&] { return TestPatternWindow::matchesPattern(shownInside(alice, alice.find("screenShareVideo"))); }, 15000),
                 "Alice's preview does not show the pattern");
        // The share carries her system audio, and the dialog says so.
        QTRY_VERIFY_WITH_TIMEOUT(m_alice->voice->screenShare()->ownHasAudio(), 15000);
        QVERIFY(m_alice->voice->screenShare()->shares().value(0).toMap().value("hasAudio").toBool());
        m_alice->voice->screenShare()->openDialog();
        QTRY_VERIFY(alice.find("screenShareAudioLine"));
        QCOMPARE(text(alice.find("screenShareAudioLine")), QStringLiteral("System audio is currently being included in the stream."));
        m_alice->voice->screenShare()->closeDialog();

        // Bob: the LIVE button under Alice's name shows her share over his text channel.
        const QString liveName = QStringLiteral("voiceUserLive_") + m_alice->userId();
        QTRY_VERIFY_WITH_TIMEOUT(bob.find(liveName), 15000);
        QVERIFY(!bob.find(QStringLiteral("voiceUserLive_") + m_bob->userId()));
        QCOMPARE(tip(bob.find(liveName)), QStringLiteral("View stream"));
        QVERIFY(!bob.find("screenShareView"));
        bob.click(bob.find(liveName));
        QTRY_VERIFY(bob.find("screenShareView"));
        QVERIFY(!bob.find("composerInput"));
        QTRY_COMPARE(tip(bob.find(liveName)), QStringLiteral("Hide stream"));
        QCOMPARE(text(bob.find("screenShareTitle")), QStringLiteral("%1 is live").arg(text(bob.find("voiceUserName", bob.find(QStringLiteral("voiceUser_") + m_alice->userId())))));
        QVERIFY(bob.find("screenShareReturnChat") && bob.find("screenShareLeaveStream"));
        QVERIFY(!bob.find("screenShareStop"));
        QCOMPARE(text(bob.find("screenSharePeople")), QStringLiteral("Voice channel: 2 people"));
        // The share's audio plays for Bob; muting Alice for himself silences her voice and the
        // share's audio together, and the hint says so.
        QTRY_COMPARE_WITH_TIMEOUT(text(bob.find("screenShareHint")),
                                  QStringLiteral("The stream audio keeps playing in the voice channel even without this view open."), 15000);
        QVERIFY(m_bob->voice->screenShare()->watched().value("hasAudio").toBool());
        core::SettingsStore* bobSettings = m_bob->client->settings();
        bobSettings->setMemberLocallyMuted(m_serverId, m_alice->userId(), true);
        QTRY_COMPARE(text(bob.find("screenShareHint")), QStringLiteral("The stream audio is muted only for you."));
        QVERIFY2(QTest::qWaitFor([&] { return test::mixLevel(m_bob->engine().currentRoom(), 300) < 0.01; }, 10000),
                 "Bob still hears Alice after muting her for himself");
        bobSettings->setMemberLocallyMuted(m_serverId, m_alice->userId(), false);
        QTRY_COMPARE(text(bob.find("screenShareHint")),
                     QStringLiteral("The stream audio keeps playing in the voice channel even without this view open."));
        // The picture arrives and replaces the waiting card.
        QTRY_VERIFY_WITH_TIMEOUT(bob.find("screenShareVideo") && bob.find("screenShareVideo")->property("framesShown").toInt() > 0, 30000);
        QVERIFY(!bob.find("screenShareWaiting"));
        // What Bob's window draws shows the pattern, and the square moves (again drawn by
        // GStreamer's item where the scene draws with OpenGL).
        QQuickItem* video = bob.find("screenShareVideo");
        QCOMPARE(video->property("drawnByGStreamer").toBool(), openGl);
        QImage first;
        QVERIFY2(QTest::qWaitFor([&] {
            first = shownInside(bob, video);
            return !first.isNull() && TestPatternWindow::matchesPattern(first) && TestPatternWindow::squarePosition(first) >= 0;
        }, 15000), "Bob's window does not show the pattern");
        QVERIFY2(QTest::qWaitFor([&] {
            const QImage later = shownInside(bob, video);
            const double now = TestPatternWindow::squarePosition(later);
            return now >= 0 && std::abs(now - TestPatternWindow::squarePosition(first)) > 0.02
                   && TestPatternWindow::matchesPattern(later);
        }, 10000), "Bob's window shows a frozen picture");

        // Fullscreen by a double-click on the picture covers the whole window, and back.
        QQuickItem* frame = bob.find("screenShareFrame");
        QTest::mouseDClick(&bob.window, Qt::LeftButton, {}, bob.centre(bob.find("screenShareVideo")));
        QTRY_COMPARE(text(bob.find("screenShareFullscreen")), QStringLiteral("Normal view"));
        QTRY_COMPARE(frame->width(), bob.window.contentItem()->width());
        QCOMPARE(frame->height(), bob.window.contentItem()->height());
        bob.window.requestActivate();
        QVERIFY(QTest::qWaitForWindowActive(&bob.window));
        QTest::keyClick(&bob.window, Qt::Key_Escape);
        QTRY_COMPARE(text(bob.find("screenShareFullscreen")), QStringLiteral("Fullscreen"));
        QTRY_COMPARE(frame->width(), 900.0);

        // Leave stream: the text channel is back with the draft Bob left there.
        bob.click(bob.find("screenShareLeaveStream"));
        QTRY_VERIFY(!bob.find("screenShareView"));
        QTRY_VERIFY(bob.find("composerInput"));
        QCOMPARE(text(bob.find("composerInput")), QStringLiteral("half a thought"));
        QTRY_COMPARE(tip(bob.find(liveName)), QStringLiteral("View stream"));

        // Alice ends the share from the watching view: her centre and dock, and Bob's sidebar, follow.
        alice.click(alice.find("screenShareStop"));
        QTRY_VERIFY_WITH_TIMEOUT(!alice.find("screenShareView"), 10000);
        QTRY_VERIFY(!alice.find("dockStopShareButton"));
        QTRY_VERIFY_WITH_TIMEOUT(!bob.find(liveName), 15000);
    }

    // What the start refuses before any source is chosen, and choices that end without a share:
    // nothing is left starting and only the refusals say something.
    void refusalsAndCancellations()
    {
        for (VoiceClient* c : {m_alice.get(), m_bob.get()})
            c->engine().leaveActiveVoiceSession();
        QTRY_COMPARE(m_alice->store().activeScope(), QString());
        m_alice->client->toasts()->reset();
        voice::ScreenShareController& alice = *m_alice->voice->screenShare();
        alice.start();
        QCOMPARE(m_alice->toasts(), QStringList{QStringLiteral("You need to be in a voice channel first to start a stream.")});
        QVERIFY(!alice.pickerOpen());

        QVERIFY(await(m_alice->engine().joinVoiceChannel(m_voiceId), 20000));
        m_alice->client->toasts()->reset();
        alice.start();
        QTRY_VERIFY(alice.pickerOpen());
        QVERIFY(alice.starting());
        alice.cancelPicker();
        QVERIFY(!alice.starting());
        QVERIFY(!alice.isLive());
        QCOMPARE(m_alice->toasts(), QStringList());

        // A preference changed while live takes effect by choosing again; cancelling that leaves
        // no share and no error.
        TestPatternWindow pattern(m_display.name(), 200, 160);
        alice.start();
        QTRY_VERIFY(alice.pickerOpen());
        QString id;
        for (const QVariant& source : alice.pickerSources())
            if (source.toMap().value("title").toString() == QLatin1String("Test pattern"))
                id = source.toMap().value("id").toString();
        QVERIFY(!id.isEmpty());
        alice.choose(id);
        QTRY_VERIFY_WITH_TIMEOUT(alice.isLive(), 15000);
        m_alice->client->toasts()->reset();
        alice.setFrameRate(60);
        QCOMPARE(m_alice->store().screenSharePreferences().contentHint, QStringLiteral("motion"));
        QTRY_VERIFY(alice.pickerOpen());
        QVERIFY(!alice.isLive());
        alice.cancelPicker();
        QVERIFY(!alice.isLive());
        QCOMPARE(m_alice->toasts(), QStringList());

        // Leaving brings the preferences back to their defaults.
        m_alice->engine().leaveActiveVoiceSession();
        QTRY_COMPARE(alice.frameRate(), 30);
        QCOMPARE(alice.resolution(), QStringLiteral("1080p"));
    }
};

QTEST_MAIN(TestScreenShareViews)
#include "tst_screenshareviews.moc"
