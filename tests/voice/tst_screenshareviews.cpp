// Screen sharing as two people do it in their windows, in one voice channel of the local service,
// on an Xvfb display of the test's own: Alice opens the share dialog from the dock, starts, picks a
// window showing a moving test pattern in our own source picker and sees herself live; Bob presses
// the LIVE button under the channel and watches: the pictures his window draws show the pattern
// and keep changing. Alice ends the stream and Bob's centre goes back to the channel. Also what the
// start refuses, a cancelled choice, and a preference change while live.

#include "VoiceTestSupport.h"
#include "ViewScreen.h"

#include "TestPatternWindow.h"
#include "VirtualDisplay.h"

#include <QTest>
#include <QTimer>

using namespace velmora;
using test::VoiceClient;
using test::await;

namespace {

// The dock's voice part, the channel sidebar, the centre's watching view and the share dialog
// with the source picker, as the shell holds them.
const QByteArray kScene = R"(
import QtQuick
import Velmora.Core
import Velmora.Messaging
Item {
    width: 1280; height: 800
    ChannelSidebar { x: 0; y: 0; width: 280; height: 700 }
    Loader { x: 300; y: 0; width: 960; height: 700; source: Client.views.screenShareView || "" }
    Loader { x: 20; y: 740; source: Client.views.dockVoice || "" }
    Loader { anchors.fill: parent; z: 10; source: Client.views.screenShareOverlay || "" }
}
)";

// The picture the window shows inside an item: what the person sees, read back from the window.
QImage shownInside(test::ViewScreen& screen, QQuickItem* item, const QRectF& area)
{
    const QImage grabbed = screen.window.grabWindow();
    const QRectF inScene = item->mapRectToScene(area);
    const qreal ratio = grabbed.width() / qreal(screen.window.width());
    return grabbed.copy(QRectF(inScene.topLeft() * ratio, inScene.size() * ratio).toRect());
}

double changedShare(const QImage& a, const QImage& b)
{
    if (a.size() != b.size() || a.isNull())
        return 1;
    int changed = 0, total = 0;
    for (int y = 0; y < a.height(); y += 2)
        for (int x = 0; x < a.width(); x += 2) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            changed += std::abs(qRed(p) - qRed(q)) > 24 || std::abs(qGreen(p) - qGreen(q)) > 24 || std::abs(qBlue(p) - qBlue(q)) > 24;
            ++total;
        }
    return double(changed) / total;
}

} // namespace

class TestScreenShareViews : public QObject {
    Q_OBJECT

    VirtualDisplay m_display;
    std::unique_ptr<devserver::testing::Harness> m_h;
    std::unique_ptr<VoiceClient> m_alice;
    std::unique_ptr<VoiceClient> m_bob;
    QString m_voiceId;

    voice::ScreenShareController& share(VoiceClient& c) { return *c.voice->screenShare(); }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(m_display.isRunning(), "Xvfb did not start");
        // Sources are listed and captured on this display; the windows of the views stay offscreen.
        qputenv("DISPLAY", m_display.name().toLocal8Bit());
        m_h = std::make_unique<devserver::testing::Harness>();
        QVERIFY(m_h->started());
        m_alice = std::make_unique<VoiceClient>(*m_h, "alice", 440);
        m_bob = std::make_unique<VoiceClient>(*m_h, "bob", 660);
        QVERIFY(m_alice->realtimeStarted && m_bob->realtimeStarted);
        const QString serverId = m_h->request("POST", "/api/servers", QJsonObject{{"name", "Crew"}}, m_alice->token()).json().value("id").toString();
        test::inviteAndJoin(*m_h, serverId, m_alice->token(), m_bob->token());
        for (VoiceClient* c : {m_alice.get(), m_bob.get()})
            QVERIFY(test::openServer(*m_h, *c, serverId));
        for (const messaging::Channel& c : m_alice->SignedIn::store().channels(serverId))
            if (c.isVoice())
                m_voiceId = c.id;
        QVERIFY(!m_voiceId.isEmpty());
    }

    void cleanup()
    {
        for (VoiceClient* c : {m_alice.get(), m_bob.get()}) {
            share(*c).cancelPicker();
            share(*c).closeDialog();
            c->engine().leaveActiveVoiceSession();
            c->client->toasts()->reset();
        }
    }

    void shareWatchAndEnd()
    {
        TestPatternWindow pattern(m_display.name(), 320, 240);
        QVERIFY2(pattern.isValid(), qPrintable(QStringLiteral("X connection error %1").arg(pattern.connectError())));
        QTimer animate;
        connect(&animate, &QTimer::timeout, this, [&] { pattern.advance(); });
        animate.start(50);

        test::ViewScreen a(m_alice->client.client.get(), kScene);
        test::ViewScreen b(m_bob->client.client.get(), kScene);
        QVERIFY(a.root && b.root);
        QVERIFY(await(m_alice->engine().joinVoiceChannel(m_voiceId), 20000));
        QVERIFY(await(m_bob->engine().joinVoiceChannel(m_voiceId), 20000));

        // Alice: the dock's share button opens the dialog, which is ready to start.
        QTRY_VERIFY_WITH_TIMEOUT(a.find("dockShareButton"), 5000);
        QQuickItem* dockShare = a.find("dockShareButton");
        QVERIFY(dockShare->isEnabled());
        a.click(dockShare);
        QTRY_VERIFY(share(*m_alice).dialogOpen());
        QTRY_VERIFY(a.find("screenShareStart"));
        QVERIFY(a.find("screenShareStart")->isEnabled());
        a.click(a.find("screenShareStart"));

        // Our picker lists the pattern's window; choosing it starts the share.
        QTRY_VERIFY_WITH_TIMEOUT(share(*m_alice).pickerOpen(), 5000);
        int index = -1;
        const QVariantList sources = share(*m_alice).pickerSources();
        for (int i = 0; i < sources.size(); ++i)
            if (sources[i].toMap().value("title").toString() == QLatin1String("Test pattern"))
                index = i;
        QVERIFY2(index >= 0, "the pattern's window is not offered");
        QTRY_VERIFY(a.find(QStringLiteral("screenSource_%1").arg(index)));
        a.click(a.find(QStringLiteral("screenSource_%1").arg(index)));
        QTRY_VERIFY_WITH_TIMEOUT(share(*m_alice).isLive(), 15000);
        QCOMPARE(share(*m_alice).ownLabel(), QStringLiteral("Window share"));
        QVERIFY(m_alice->toasts().contains(QStringLiteral("The stream started.")));
        // She watches herself: the view says so and shows her own preview; the dialog closed.
        QTRY_VERIFY(a.find("screenShareView"));
        QTRY_VERIFY(!share(*m_alice).dialogOpen());
        QTRY_VERIFY(!a.find("screenShareStart"));
        QTRY_VERIFY_WITH_TIMEOUT(a.find("screenShareVideo") && a.find("screenShareVideo")->property("hasFrame").toBool(), 15000);
        QVERIFY(a.find("dockStopShareButton"));

        // Bob: the LIVE button under Alice's name opens the stream in his centre.
        const QString liveName = QStringLiteral("voiceUserLive_") + m_alice->userId();
        QTRY_VERIFY_WITH_TIMEOUT(b.find(liveName), 15000);
        QVERIFY(!b.find("screenShareView"));
        b.click(b.find(liveName));
        QTRY_VERIFY(b.find("screenShareView"));
        QTRY_VERIFY_WITH_TIMEOUT(b.find("screenShareVideo") && b.find("screenShareVideo")->property("hasFrame").toBool(), 20000);
        QQuickItem* video = b.find("screenShareVideo");
        const auto shown = [&] { return shownInside(b, video, video->property("pictureRect").toRectF()); };
        QImage first;
        QVERIFY2(QTest::qWaitFor([&] {
            first = shown();
            return !first.isNull() && TestPatternWindow::matchesPattern(first);
        }, 15000), "Bob's window does not show the pattern");
        QImage later;
        QVERIFY2(QTest::qWaitFor([&] {
            later = shown();
            return changedShare(first, later) > 0.002;
        }, 10000), "Bob's window shows a frozen picture");
        QVERIFY(TestPatternWindow::matchesPattern(later));

        // Alice ends the stream from her view: Bob's centre goes back to the channel.
        QVERIFY(a.find("screenShareStop"));
        a.click(a.find("screenShareStop"));
        QTRY_VERIFY(!share(*m_alice).isLive());
        QVERIFY(m_alice->toasts().contains(QStringLiteral("The stream ended.")));
        QTRY_VERIFY_WITH_TIMEOUT(!b.find("screenShareView"), 15000);
        QTRY_VERIFY(!b.find(liveName));
        QCOMPARE(share(*m_bob).watchedUserId(), QString());
    }

    // What the start refuses before any source is chosen, and choices that end without a share:
    // nothing is left starting and only the refusals say something.
    void refusalsAndCancellations()
    {
        voice::ScreenShareController& alice = share(*m_alice);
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
