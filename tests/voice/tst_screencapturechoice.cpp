// Which screen capture back end a desktop gets: the portal when the session bus offers
// ScreenCast, else X11 when a display is reachable, else none with the reason. The process's
// session bus is a private one and its display an Xvfb of the test's own.

#include "FakeScreenCastPortal.h"
#include "PrivateBus.h"
#include "VirtualDisplay.h"
#include "screen/ScreenCapture.h"

#include <QTest>
#include <QThread>

using namespace velmora::voice;

class TestScreenCaptureChoice : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        m_bus = std::make_unique<PrivateBus>();
        QVERIFY(m_bus->isRunning());
        m_display = std::make_unique<VirtualDisplay>();
        QVERIFY(m_display->isRunning());
        // Xvfb resets itself whenever its last client leaves, and refuses connections meanwhile.
        m_keepAlive = xcb_connect(m_display->name().toLocal8Bit().constData(), nullptr);
        QVERIFY(!xcb_connection_has_error(m_keepAlive));
        // Before anything in the process opens the session bus.
        qputenv("DBUS_SESSION_BUS_ADDRESS", m_bus->address().toUtf8());
        qputenv("DISPLAY", m_display->name().toUtf8());
        // The factory asks the portal and waits for the answer: the fake answers from a thread
        // of its own.
        m_portalThread.start();
    }

    void cleanupTestCase()
    {
        m_portalThread.quit();
        m_portalThread.wait();
        xcb_disconnect(m_keepAlive);
        m_display.reset();
        m_bus.reset();
    }

    void choice_data()
    {
        QTest::addColumn<int>("portal"); // 0 none, 1 without ScreenCast, 2 with it
        QTest::addColumn<bool>("display");
        QTest::addColumn<QString>("kind"); // "" for none

        QTest::newRow("portal with screen casting, on X11") << 2 << true << QStringLiteral("portal");
        QTest::newRow("portal with screen casting, no X display") << 2 << false << QStringLiteral("portal");
        QTest::newRow("portal without screen casting") << 1 << true << QStringLiteral("x11");
        QTest::newRow("no portal") << 0 << true << QStringLiteral("x11");
        QTest::newRow("neither") << 0 << false << QString();
    }

    void choice()
    {
        QFETCH(int, portal);
        QFETCH(bool, display);
        QFETCH(QString, kind);
        std::unique_ptr<FakeScreenCastPortal> fake;
        if (portal) {
            fake = std::make_unique<FakeScreenCastPortal>(m_bus->connect(QStringLiteral("portal")), portal == 2);
            fake->moveToThread(&m_portalThread);
            QVERIFY(fake->start());
        }
        if (display)
            qputenv("DISPLAY", m_display->name().toUtf8());
        else
            qunsetenv("DISPLAY");

        QString reason;
        std::unique_ptr<ScreenCaptureBackend> backend = createScreenCaptureBackend(&reason);
        if (kind.isEmpty()) {
            QVERIFY(!backend);
            QVERIFY2(reason.contains(QStringLiteral("portal")) && reason.contains(QStringLiteral("X display")), qPrintable(reason));
        } else {
            QVERIFY2(backend, qPrintable(reason));
            QCOMPARE(backend->kind(), kind);
            QCOMPARE(backend->hasOwnPicker(), kind == QLatin1String("portal"));
        }
        if (fake) {
            fake->stop();
            fake.release()->deleteLater(); // in its own thread
        }
    }

private:
    std::unique_ptr<PrivateBus> m_bus;
    std::unique_ptr<VirtualDisplay> m_display;
    QThread m_portalThread;
    xcb_connection_t* m_keepAlive = nullptr;
};

QTEST_GUILESS_MAIN(TestScreenCaptureChoice)
#include "tst_screencapturechoice.moc"
