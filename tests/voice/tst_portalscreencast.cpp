// Choosing what to share through the desktop portal's ScreenCast interface: a fake portal on a
// private session bus, handing out a real PipeWire stream (a daemon of the test's own with a
// test-pattern source) or a socket whose other end the test holds.

#include "FakeScreenCastPortal.h"
#include "PipeWireDaemon.h"
#include "PrivateBus.h"
#include "media/Gst.h"
#include "screen/linux/PortalScreenCast.h"

#include <gst/app/gstappsink.h>

#include <QDeadlineTimer>
#include <QImage>
#include <QSignalSpy>
#include <QScopeGuard>
#include <QTest>

#include <thread>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace velmora::voice;

namespace {

const QStringList kAllSteps{QStringLiteral("CreateSession"), QStringLiteral("SelectSources"), QStringLiteral("Start"),
                            QStringLiteral("OpenPipeWireRemote")};

// Waits for the choice to end; true when it did.
bool settled(const QFuture<CaptureTarget>& future)
{
    QDeadlineTimer deadline(20000);
    while (!future.isFinished() && !deadline.hasExpired())
        QTest::qWait(10);
    return future.isFinished();
}

} // namespace

class TestPortalScreenCast : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        m_bus = std::make_unique<PrivateBus>();
        QVERIFY(m_bus->isRunning());
    }

    void init()
    {
        m_portal = std::make_unique<FakeScreenCastPortal>(m_bus->connect(QStringLiteral("portal")));
        QVERIFY(m_portal->start());
        m_client = m_bus->connect(QStringLiteral("client"));
        QVERIFY(m_client.isConnected());
    }

    void cleanup()
    {
        m_portal->stop();
        m_portal.reset();
    }

    void cleanupTestCase() { m_bus.reset(); }

    // Every step in order, and the stream arrives: node id, size, and the remote's descriptor
    // (here a socket whose other end the test writes into).
    void handsTheChosenStream()
    {
        int ends[2];
        QCOMPARE(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
        const int ours = ends[0];
        m_portal->openRemote = [theirs = ends[1]] { return theirs; };
        m_portal->nodeId = 4711;
        m_portal->streamSize = QSize(2560, 1440);

        PortalScreenCast cast(m_client);
        QCOMPARE(cast.kind(), QStringLiteral("portal"));
        QVERIFY(cast.hasOwnPicker());
        QVERIFY(cast.sources(0).isEmpty());
        cast.setParentWindow(QStringLiteral("x11:3a00007"));
        QFuture<CaptureTarget> chosen = cast.select({}, true);
        QVERIFY(settled(chosen));
        QVERIFY_THROWS_NO_EXCEPTION(chosen.waitForFinished());
        const CaptureTarget target = chosen.result();
        QCOMPARE(target.kind, CaptureTarget::Kind::PipeWire);
        QCOMPARE(target.nodeId, 4711u);
        QCOMPARE(target.size, QSize(2560, 1440));
        QVERIFY(target.showCursor);
        QVERIFY(target.pipewireFd.isValid());

        // The descriptor is the remote's: what goes in at the other end comes out here.
        QCOMPARE(::write(ours, "hello", 5), 5);
        char received[8] = {};
        QCOMPARE(::read(target.pipewireFd.get(), received, sizeof received), 5);
        QCOMPARE(QByteArray(received), QByteArray("hello"));
        ::close(ours);

        const FakeScreenCastPortal::Calls calls = m_portal->calls();
        QCOMPARE(calls.methods, kAllSteps);
        QCOMPARE(calls.parentWindow, QStringLiteral("x11:3a00007"));
        QCOMPARE(calls.selectOptions.value(QStringLiteral("multiple")), QVariant(false));
        QVERIFY(calls.closedSessions.isEmpty());
    }

    // The file descriptor and node id reach a real PipeWire daemon: pipewiresrc reads the test
    // source's frames through them.
    void framesFlowThroughThePipeWireRemote()
    {
        PipeWireDaemon pipewire;
        if (!pipewire.isRunning())
            QSKIP("PipeWire cannot run here");
        const QString sourceName = QStringLiteral("velmora-test-source");
        QVERIFY(pipewire.addTestSource(sourceName, QStringLiteral("blue")));
        quint32 node = 0;
        QTRY_VERIFY_WITH_TIMEOUT(node || (node = pipewire.nodeId(sourceName)) != 0, 20000);
        m_portal->nodeId = node;
        m_portal->streamSize = QSize(320, 240);
        m_portal->openRemote = [&pipewire] { return pipewire.connect(); };

        PortalScreenCast cast(m_client);
        QFuture<CaptureTarget> chosen = cast.select({}, false);
        QVERIFY(settled(chosen));
        const CaptureTarget target = chosen.result();
        QCOMPARE(target.nodeId, node);

        // As the share pipeline does: pipewiresrc on the portal's remote with the node as its path.
        gst::ensureInitialized();
        const QString description =
            QStringLiteral("pipewiresrc fd=%1 path=%2 stream-properties=props,node.name=velmora-watcher ! videoconvert ! "
                           "video/x-raw,format=BGRx ! appsink name=frames max-buffers=2 drop=true sync=false")
                .arg(::fcntl(target.pipewireFd.get(), F_DUPFD_CLOEXEC, 0))
                .arg(target.nodeId);
        GError* error = nullptr;
        gst::ElementPtr pipeline(gst_parse_launch(description.toUtf8().constData(), &error));
        QVERIFY2(pipeline && !error, error ? error->message : "no pipeline");
        // Starting waits for the stream to be linked: started aside, while the test links it.
        std::thread starter([&pipeline] { gst_element_set_state(pipeline.get(), GST_STATE_PLAYING); });
        const auto joinStarter = qScopeGuard([&starter] { starter.join(); });
        // No session manager runs here: the test links the source to the reader itself.
        // (Tried until the reader's port is there; once made, a link cannot be made again.)
        bool linked = false;
        QTRY_VERIFY_WITH_TIMEOUT(
            linked || (linked = pipewire.link(sourceName + QStringLiteral(":out_0"), QStringLiteral("velmora-watcher:in_0"))), 20000);

        gst::ElementPtr sink(gst_bin_get_by_name(GST_BIN(pipeline.get()), "frames"));
        GstSample* sample = gst_app_sink_try_pull_sample(GST_APP_SINK(sink.get()), 20 * GST_SECOND);
        QVERIFY2(sample, "no frame arrived through PipeWire");
        GstStructure* caps = gst_caps_get_structure(gst_sample_get_caps(sample), 0);
        int width = 0, height = 0;
        gst_structure_get_int(caps, "width", &width);
        gst_structure_get_int(caps, "height", &height);
        GstMapInfo map;
        QVERIFY(gst_buffer_map(gst_sample_get_buffer(sample), &map, GST_MAP_READ));
        const QImage frame(map.data, width, height, QImage::Format_RGB32);
        const QColor middle = frame.pixelColor(width / 2, height / 2);
        gst_buffer_unmap(gst_sample_get_buffer(sample), &map);
        gst_sample_unref(sample);
        gst_element_set_state(pipeline.get(), GST_STATE_NULL);
        QCOMPARE(QSize(width, height), QSize(320, 240));
        QVERIFY2(middle.blue() > 200 && middle.red() < 40 && middle.green() < 40, qPrintable(middle.name()));
    }

    void sourceTypesAndCursorMode_data()
    {
        QTest::addColumn<uint>("availableTypes");
        QTest::addColumn<uint>("availableModes");
        QTest::addColumn<bool>("showCursor");
        QTest::addColumn<uint>("sentTypes");
        QTest::addColumn<uint>("sentMode"); // 0: none sent

        QTest::newRow("all offered, cursor shown") << 7u << 7u << true << 3u << 2u;
        QTest::newRow("all offered, cursor hidden") << 7u << 7u << false << 3u << 1u;
        QTest::newRow("screens only") << 1u << 7u << true << 1u << 2u;
        QTest::newRow("windows only") << 2u << 3u << false << 2u << 1u;
        QTest::newRow("no embedded cursor: the portal's default") << 3u << 5u << true << 3u << 0u;
        QTest::newRow("no hidden cursor: as metadata, out of the picture") << 3u << 6u << false << 3u << 4u;
        QTest::newRow("no cursor modes (first version)") << 3u << 0u << true << 3u << 0u;
    }

    // What is asked for follows what the portal offers.
    void sourceTypesAndCursorMode()
    {
        QFETCH(uint, availableTypes);
        QFETCH(uint, availableModes);
        QFETCH(bool, showCursor);
        QFETCH(uint, sentTypes);
        QFETCH(uint, sentMode);
        m_portal->availableSourceTypes = availableTypes;
        m_portal->availableCursorModes = availableModes;
        m_portal->openRemote = [] { return ::dup(STDIN_FILENO); };

        PortalScreenCast cast(m_client);
        QFuture<CaptureTarget> chosen = cast.select({}, showCursor);
        QVERIFY(settled(chosen));
        QVERIFY_THROWS_NO_EXCEPTION(chosen.waitForFinished());
        const QVariantMap options = m_portal->calls().selectOptions;
        QCOMPARE(options.value(QStringLiteral("types")).toUInt(), sentTypes);
        QCOMPARE(options.contains(QStringLiteral("cursor_mode")), sentMode != 0);
        if (sentMode)
            QCOMPARE(options.value(QStringLiteral("cursor_mode")).toUInt(), sentMode);
        QCOMPARE(options.value(QStringLiteral("multiple")), QVariant(false));
    }

    // A portal that can share only virtual monitors has nothing for us: an error before any session.
    void nothingToShare()
    {
        m_portal->availableSourceTypes = 4;
        PortalScreenCast cast(m_client);
        QFuture<CaptureTarget> chosen = cast.select({}, true);
        QVERIFY(settled(chosen));
        QVERIFY_THROWS_EXCEPTION(ScreenCaptureError, chosen.waitForFinished());
        QVERIFY(m_portal->calls().methods.isEmpty());
    }

    void endings_data()
    {
        QTest::addColumn<QString>("method");
        QTest::addColumn<int>("response"); // -1: the call itself is refused with a D-Bus error
        QTest::addColumn<bool>("cancelled");
        QTest::addColumn<bool>("sessionMade");

        for (const QString& method : {QStringLiteral("CreateSession"), QStringLiteral("SelectSources"), QStringLiteral("Start")}) {
            const bool session = method != QLatin1String("CreateSession");
            QTest::addRow("%s cancelled by the user", qPrintable(method)) << method << 1 << true << session;
            QTest::addRow("%s ended otherwise", qPrintable(method)) << method << 2 << false << session;
            QTest::addRow("%s refused", qPrintable(method)) << method << -1 << false << session;
        }
        QTest::newRow("OpenPipeWireRemote refused") << QStringLiteral("OpenPipeWireRemote") << -1 << false << true;
    }

    // The user's cancellation cancels the choice (nothing to report); any other end is an error
    // with its reason, marked as a refusal when the desktop answered so. A session made on the way is closed again.
    void endings()
    {
        QFETCH(QString, method);
        QFETCH(int, response);
        QFETCH(bool, cancelled);
        QFETCH(bool, sessionMade);
        if (response < 0)
            m_portal->refusedMethod = method;
        else
            m_portal->responses.insert(method, uint(response));
        m_portal->openRemote = [] { return ::dup(STDIN_FILENO); };

        PortalScreenCast cast(m_client);
        QSignalSpy ended(&cast, &ScreenCaptureBackend::ended);
        QFuture<CaptureTarget> chosen = cast.select({}, true);
        QVERIFY(settled(chosen));
        QVERIFY(chosen.isCanceled());
        if (cancelled) {
            QVERIFY_THROWS_NO_EXCEPTION(chosen.waitForFinished());
        } else {
            try {
                chosen.waitForFinished();
                QFAIL("the choice did not fail");
            } catch (const ScreenCaptureError& error) {
                QVERIFY(!QString::fromStdString(error.what()).isEmpty());
                // An answer other than success or cancel is the desktop's refusal (a share shows
                // nothing for it); a failed call is a fault to report.
                QCOMPARE(error.refused(), response == 2);
            }
        }
        QCOMPARE(m_portal->calls().methods.last(), method);
        if (sessionMade) {
            QTRY_COMPARE_WITH_TIMEOUT(m_portal->calls().closedSessions, m_portal->calls().sessions, 10000);
        } else {
            QVERIFY(m_portal->calls().sessions.isEmpty());
        }
        QCOMPARE(ended.count(), 0);
    }

    // The user stops sharing in the desktop's own controls: the portal closes the session.
    void desktopClosingTheSessionEndsTheShare()
    {
        m_portal->openRemote = [] { return ::dup(STDIN_FILENO); };
        PortalScreenCast cast(m_client);
        QSignalSpy ended(&cast, &ScreenCaptureBackend::ended);
        QFuture<CaptureTarget> chosen = cast.select({}, true);
        QVERIFY(settled(chosen));
        QVERIFY_THROWS_NO_EXCEPTION(chosen.waitForFinished());

        const QString session = m_portal->calls().sessions.value(0);
        m_portal->closeSession(session);
        QVERIFY(ended.wait(10000));
        QCOMPARE(ended.count(), 1);
        // Already closed: nothing left to close. (A Close would reach the portal before the
        // next choice's calls.)
        cast.release();
        QVERIFY(settled(cast.select({}, true)));
        QVERIFY(!m_portal->calls().closedSessions.contains(session));
        QCOMPARE(ended.count(), 1);
    }

    // Stopping the share closes the portal's session; a new choice opens a new one.
    void releaseClosesTheSession()
    {
        m_portal->openRemote = [] { return ::dup(STDIN_FILENO); };
        PortalScreenCast cast(m_client);
        QSignalSpy ended(&cast, &ScreenCaptureBackend::ended);
        QFuture<CaptureTarget> first = cast.select({}, true);
        QVERIFY(settled(first));
        QFuture<CaptureTarget> second = cast.select({}, true); // "change source": the first session goes
        QVERIFY(settled(second));
        QVERIFY_THROWS_NO_EXCEPTION(second.waitForFinished());
        const QStringList sessions = m_portal->calls().sessions;
        QCOMPARE(sessions.size(), 2);
        QVERIFY(sessions.at(0) != sessions.at(1));
        QTRY_COMPARE_WITH_TIMEOUT(m_portal->calls().closedSessions, QStringList{sessions.at(0)}, 10000);

        cast.release();
        QTRY_COMPARE_WITH_TIMEOUT(m_portal->calls().closedSessions, sessions, 10000);
        // The portal confirming the close is no end of a share: there is none. (Its signal
        // arrives before the answers to the next choice.)
        m_portal->closeSession(sessions.at(1));
        QFuture<CaptureTarget> third = cast.select({}, true);
        QVERIFY(settled(third));
        QCOMPARE(ended.count(), 0);
    }

private:
    std::unique_ptr<PrivateBus> m_bus;
    std::unique_ptr<FakeScreenCastPortal> m_portal;
    QDBusConnection m_client{QString()};
};

QTEST_GUILESS_MAIN(TestPortalScreenCast)
#include "tst_portalscreencast.moc"
