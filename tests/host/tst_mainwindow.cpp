// The main window as the host builds it: configuration, what closing means with and without a
// tray (hide, or end the program), show_main_window brings the same window back, and the client's
// title bar drives it through the command bridge.

#include "HostRuntime.h"

#include <QTemporaryDir>

#include <QAccessible>
#include <QGuiApplication>
#include <QQuickItem>
#include <QSignalSpy>
#include <QTest>

using namespace velmora::host;

namespace {

// findChild searches the whole object tree under the client root by objectName and returns null
// when no item matches, so callers verify the result.
QQuickItem* findItem(MainWindow& window, const char* objectName)
{
    return window.clientRoot()->findChild<QQuickItem*>(QLatin1String(objectName));
}

void clickItem(MainWindow& window, QQuickItem* item)
{
    // A QQuickItem's scene coordinates are the window's own, so the click lands on the item's
    // centre; a 40 by 30 button at scene position (100, 0) is clicked at (120, 15).
    const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
    QTest::mouseClick(&window, Qt::LeftButton, Qt::NoModifier, centre.toPoint());
}

} // namespace

class TestMainWindow : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Runs before each test, so every test gets a fresh runtime and window; storage lives in the
    // temporary directory and credentials use a service name kept apart for tests.
    void init()
    {
        velmora::core::ClientEnvironment environment;
        environment.localStoragePath = m_dir.filePath(QStringLiteral("local-storage.json"));
        environment.credentialService = QStringLiteral("com.kivo.velmora.test-window");
        m_runtime = std::make_unique<HostRuntime>(environment);
        QVERIFY(m_runtime->loadClient());
        m_runtime->window().showMainWindow();
        // The client is loaded and the window shown before any test starts, so tests begin with a
        // visible window.
        QVERIFY(QTest::qWaitForWindowExposed(&m_runtime->window()));
    }
    // Destroying the runtime closes the window and client before the next init builds new ones.
    void cleanup() { m_runtime.reset(); }

    void configuration();
    void closeRequest_data();
    void closeRequest();
    void closingManyTimesKeepsTheProcessAndTheWindow();
    void showMainWindowRestoresMinimisedWindow();
    void titleBarButtons();
    void softReloadRebuildsTheClientInTheSameWindow();

private:
    // The temporary directory lives as long as the test object, so storage files from every test
    // stay until all tests end.
    QTemporaryDir m_dir;
    std::unique_ptr<HostRuntime> m_runtime;
};

void TestMainWindow::configuration()
{
    MainWindow& window = m_runtime->window();
    QCOMPARE(window.label(), QStringLiteral("main"));
    QCOMPARE(window.title(), QStringLiteral("Velmora"));
    QCOMPARE(window.size(), QSize(1280, 800));
    QCOMPARE(window.minimumSize(), QSize(900, 600));
    QVERIFY(window.flags().testFlag(Qt::FramelessWindowHint));
    // 16777215 is Qt's largest window size, meaning no maximum was set.
    QCOMPARE(window.maximumSize(), QSize(16777215, 16777215)); // no maximum
    QVERIFY(window.isVisible());
    // Activation reaches the window asynchronously, so it is polled.
    QTRY_VERIFY(window.isActive());
    QVERIFY(findItem(window, "titleBar"));
}

void TestMainWindow::closeRequest_data()
{
    QTest::addColumn<bool>("trayAvailable");
    QTest::addColumn<bool>("byTitleBar"); // the client's close button, else the system's close request
    QTest::newRow("no tray, title bar") << false << true;
    QTest::newRow("no tray, system") << false << false;
    QTest::newRow("tray, title bar") << true << true;
    QTest::newRow("tray, system") << true << false;
}

void TestMainWindow::closeRequest()
{
    QFETCH(bool, trayAvailable);
    QFETCH(bool, byTitleBar);
    MainWindow& window = m_runtime->window();
    // Nothing may bring a hidden window back without a tray: closing then ends the program.
    QVERIFY(!window.hidesOnClose());
    window.setHidesOnClose(trayAvailable);
    // The spy exists before the close, so a request emitted during it is counted.
    QSignalSpy quitRequested(&window, &MainWindow::quitRequested);
    if (byTitleBar) {
        QQuickItem* close = findItem(window, "closeButton");
        QVERIFY(close);
        QTRY_VERIFY(close->isVisible());
        clickItem(window, close);
    } else {
        // QWindow::close returns whether the close was accepted: it is refused whenever the window
        // only hides.
        QCOMPARE(window.close(), !trayAvailable); // accepted only when the program ends
    }
    QTRY_VERIFY(!window.isVisible());
    // Without a tray, closing asks to quit exactly once; with one, it never does.
    QCOMPARE(quitRequested.size(), trayAvailable ? 0 : 1);
    if (trayAvailable) {
        // The hidden window must come back on request, as a tray would ask.
        window.showMainWindow();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
    }
}

void TestMainWindow::closingManyTimesKeepsTheProcessAndTheWindow()
{
    MainWindow& window = m_runtime->window();
    window.setHidesOnClose(true); // a tray can bring it back
    QQuickItem* rootBefore = window.clientRoot();
    // Counts whether the application actually began quitting, not only whether a quit was asked
    // for.
    QSignalSpy quitting(qApp, &QCoreApplication::aboutToQuit);
    for (int i = 0; i < 25; ++i) {
        QVERIFY(!window.close()); // the close request is cancelled
        QVERIFY(!window.isVisible());
        window.showMainWindow();
        QVERIFY(window.isVisible());
    }
    QVERIFY(!window.close());
    // Lets any queued quit be delivered before the count is read.
    QCoreApplication::processEvents();
    QCOMPARE(quitting.count(), 0);
    window.showMainWindow();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QTRY_VERIFY(window.isActive());
    // The root item pointer is unchanged, so hiding and showing 26 times never rebuilt the client.
    QCOMPARE(window.clientRoot(), rootBefore); // the same client, never reloaded
}

void TestMainWindow::showMainWindowRestoresMinimisedWindow()
{
    MainWindow& window = m_runtime->window();
    window.setHidesOnClose(true);
    window.showMinimized();
    QTRY_VERIFY(window.windowStates().testFlag(Qt::WindowMinimized));
    // Closing while minimised still hides the window.
    window.close();
    QVERIFY(!window.isVisible());

    window.showMainWindow();
    QVERIFY(window.isVisible());
    // showMainWindow also clears the minimised state, not only visibility.
    QVERIFY(!window.windowStates().testFlag(Qt::WindowMinimized));
    QTRY_VERIFY(window.isActive());
}

void TestMainWindow::titleBarButtons()
{
    MainWindow& window = m_runtime->window();
    window.setHidesOnClose(true);
    QQuickItem* minimize = findItem(window, "minimizeButton");
    QQuickItem* maximize = findItem(window, "maximizeButton");
    QQuickItem* close = findItem(window, "closeButton");
    QVERIFY(minimize && maximize && close);
    // The QML items may not be shown yet, so visibility is polled.
    QTRY_VERIFY(minimize->isVisible()); // window buttons exist only inside the host

    auto accessibleName = [](QQuickItem* item) {
        // The accessible interface is asked for anew each time, because the maximize button's name
        // follows the window state.
        return QAccessible::queryAccessibleInterface(item)->text(QAccessible::Name);
    };
    QCOMPARE(accessibleName(minimize), QStringLiteral("Küçült"));
    QCOMPARE(accessibleName(maximize), QStringLiteral("Büyüt"));
    QCOMPARE(accessibleName(close), QStringLiteral("Kapat"));

    clickItem(window, maximize);
    QTRY_VERIFY(window.windowStates().testFlag(Qt::WindowMaximized));
    QTRY_COMPARE(accessibleName(maximize), QStringLiteral("Eski boyuta getir"));
    clickItem(window, maximize);
    QTRY_VERIFY(!window.windowStates().testFlag(Qt::WindowMaximized));
    QTRY_COMPARE(accessibleName(maximize), QStringLiteral("Büyüt"));

    clickItem(window, minimize);
    QTRY_VERIFY(window.windowStates().testFlag(Qt::WindowMinimized));
    // Restores the window so the close button can be clicked next.
    window.showMainWindow();

    clickItem(window, close);
    QTRY_VERIFY(!window.isVisible()); // hidden, not destroyed
    window.showMainWindow();
    QVERIFY(window.isVisible());
}

void TestMainWindow::softReloadRebuildsTheClientInTheSameWindow()
{
    MainWindow& window = m_runtime->window();
    // The old client's address is kept only for comparison; it is never dereferenced after the
    // reload.
    velmora::core::ClientContext* before = &m_runtime->client();
    // A session storage value set before the reload must still be there afterwards.
    m_runtime->sessionStorage().setItem(QStringLiteral("velmora.voice.resume"), QStringLiteral("{}"));

    // The client asks for it (a forced sign-out does); the host rebuilds it once the event is done.
    QSignalSpy reloaded(m_runtime.get(), &HostRuntime::clientReloaded);
    // Emits the client's own reload request directly, as the client would.
    Q_EMIT before->reloadRequested();
    // QSignalSpy::wait gives up after five seconds by default.
    QVERIFY(reloaded.wait());
    QVERIFY(&m_runtime->client() != before);
    // Only the client is rebuilt; the window object is the same.
    QCOMPARE(&m_runtime->window(), &window);
    QVERIFY(window.isVisible());
    QVERIFY(window.clientRoot());
    QTRY_VERIFY(findItem(window, "titleBar"));
    // What survives a reload of the page survives this too.
    QCOMPARE(m_runtime->sessionStorage().getItem(QStringLiteral("velmora.voice.resume")).value_or(QString()),
             QStringLiteral("{}"));
}

QTEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
