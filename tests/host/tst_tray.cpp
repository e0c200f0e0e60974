// The tray menu: its Turkish items and first state, what `sync_tray_menu_state` does to it (an
// unknown preference shows as online), what its items send to the client, and the left click that
// toggles the window.

#include "CommandBridge.h"
#include "EventHub.h"
#include "HostCommands.h"
#include "MainWindow.h"
#include "Tray.h"

#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>

using namespace velmora::host;

namespace {

// Looks an action up by its object name with `findChild`, which searches recursively by default,
// so items that sit below a submenu owned by the tray menu are found as well as top-level ones.
QAction* item(Tray& tray, const char* id) { return tray.menu().findChild<QAction*>(QLatin1String(id)); }

// Joins the names of every checked presence item, in the fixed order online, idle, dnd, offline. A
// menu with two marks gives e.g. "presence_online,presence_idle", so comparing against one name
// also proves no other item is checked.
QString marked(Tray& tray)
{
    QStringList marks;
    for (const char* id : {"presence_online", "presence_idle", "presence_dnd", "presence_offline"})
        if (item(tray, id)->isChecked())
            marks.append(QLatin1String(id));
    return marks.join(QLatin1Char(','));
}

// Gives a menu's top-level item texts in order, with each separator as "--", so a whole layout is
// checked in one comparison.
QStringList texts(const QMenu& menu)
{
    QStringList list;
    for (QAction* action : menu.actions())
        list.append(action->isSeparator() ? QStringLiteral("--") : action->text());
    return list;
}

} // namespace

// Each test builds its own `EventHub`, `MainWindow` and `Tray`, so nothing carries over between
// test functions.
class TestTray : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void menuAsBuilt();
    void sync_data();
    void sync();
    void itemsSendActions();
    void leftClickToggles();
};

// Before any sync the status submenu and logout are disabled, show and quit are enabled, and
// online is the one marked presence.
void TestTray::menuAsBuilt()
{
    EventHub events;
    MainWindow window(&events);
    Tray tray(window, events);
    QCOMPARE(texts(tray.menu()), (QStringList{"Velmora'i Göster", "Durum değiştir", "--", "Çıkış yap", "Uygulamayı kapat"}));
    QCOMPARE(texts(*tray.state().statusMenu), (QStringList{"Çevrim içi", "Dışarıda", "Meşgul", "Çevrim dışı"}));
    QVERIFY(!tray.state().statusMenu->menuAction()->isEnabled());
    QVERIFY(!item(tray, "logout")->isEnabled());
    QVERIFY(item(tray, "show")->isEnabled() && item(tray, "quit")->isEnabled());
    QCOMPARE(marked(tray), QStringLiteral("presence_online"));
}

// The signed-out row shows that the mark still follows the preference while the items are
// disabled. The last row pairs a value outside the four presences with the online mark.
void TestTray::sync_data()
{
    QTest::addColumn<bool>("signedIn");
    QTest::addColumn<QString>("preference");
    QTest::addColumn<QString>("marked");
    QTest::newRow("signed in, busy") << true << "dnd" << "presence_dnd";
    QTest::newRow("signed in, idle") << true << "idle" << "presence_idle";
    QTest::newRow("signed in, offline") << true << "offline" << "presence_offline";
    QTest::newRow("signed out keeps the mark") << false << "idle" << "presence_idle";
    QTest::newRow("unknown value shows online") << true << "away" << "presence_online";
}

// Goes through the command bridge rather than calling `sync` directly, so the command name and
// both argument keys are checked too.
void TestTray::sync()
{
    QFETCH(bool, signedIn);
    QFETCH(QString, preference);
    QFETCH(QString, marked);
    EventHub events;
    MainWindow window(&events);
    Tray tray(window, events);
    CommandBridge bridge;
    installOwnCommands(bridge);
    bridge.manage(&tray.state());
    // Start from another state so every field has to move.
    tray.state().sync(!signedIn, QStringLiteral("offline"));
    // `ignoreMessage` silences the expected warning for "away", and the test fails if that warning
    // is not emitted.
    if (preference == QLatin1String("away"))
        QTest::ignoreMessage(QtWarningMsg, "unknown presence preference received: away");
    QFuture<QJsonValue> answer = bridge.invoke(QStringLiteral("sync_tray_menu_state"),
                                               {{QStringLiteral("isAuthenticated"), signedIn}, {QStringLiteral("presencePreference"), preference}});
    // Polls the event loop until the command's future is done; the answer arrives asynchronously.
    QTRY_VERIFY(answer.isFinished());
    QVERIFY(answer.result().isNull());
    QCOMPARE(tray.state().statusMenu->menuAction()->isEnabled(), signedIn);
    QCOMPARE(item(tray, "logout")->isEnabled(), signedIn);
    // The `::` is needed because the fetched local `marked` hides the helper function of the same
    // name.
    QCOMPARE(::marked(tray), marked);
}

void TestTray::itemsSendActions()
{
    EventHub events;
    MainWindow window(&events);
    Tray tray(window, events);
    // Signs in first, because logout starts disabled (see `menuAsBuilt`).
    tray.state().sync(true, QStringLiteral("online"));
    QList<QJsonObject> sent;
    const ListenerRemover remove = events.listen(QString(Tray::kActionEvent), [&sent](const QJsonValue& payload) { sent.append(payload.toObject()); });

    // Clicking a check item toggles its own mark first; the menu then puts all four right.
    item(tray, "presence_dnd")->trigger();
    // `QTRY_COMPARE` spins the event loop, since the payload may be delivered after `trigger()`
    // returns.
    QTRY_COMPARE(sent.size(), 1);
    QCOMPARE(sent.at(0), (QJsonObject{{"kind", "setPresence"}, {"presence", "dnd"}}));
    QCOMPARE(marked(tray), QStringLiteral("presence_dnd"));
    item(tray, "presence_dnd")->trigger(); // the marked one again stays marked
    QTRY_COMPARE(sent.size(), 2);
    QCOMPARE(marked(tray), QStringLiteral("presence_dnd"));

    item(tray, "logout")->trigger();
    QTRY_COMPARE(sent.size(), 3);
    // Logout carries a null presence rather than leaving the key out.
    QCOMPARE(sent.at(2), (QJsonObject{{"kind", "logout"}, {"presence", QJsonValue::Null}}));
    QVERIFY(!window.isVisible()); // neither shows the window

    QSignalSpy quit(&tray, &Tray::quitRequested);
    item(tray, "quit")->trigger();
    // Checked without waiting: the quit signal is emitted before `trigger()` returns.
    QCOMPARE(quit.size(), 1);
    item(tray, "show")->trigger();
    QVERIFY(window.isVisible());
    // An id that matches no item sends nothing. `qWait(0)` processes pending events, so a queued
    // send would already be counted before the size check.
    tray.handleMenuAction(QStringLiteral("presence_elsewhere"));
    QTest::qWait(0);
    QCOMPARE(sent.size(), 3);
    remove();
}

void TestTray::leftClickToggles()
{
    EventHub events;
    MainWindow window(&events);
    Tray tray(window, events);
    QVERIFY(!window.isVisible());
    tray.handleActivation(QSystemTrayIcon::Context); // the menu gesture does not toggle
    QVERIFY(!window.isVisible());
    tray.handleActivation(QSystemTrayIcon::Trigger);
    QVERIFY(window.isVisible());
    tray.handleActivation(QSystemTrayIcon::Trigger);
    QVERIFY(!window.isVisible());
    // A trigger on a minimized window restores it rather than hiding it, even though the window
    // counts as visible.
    window.showMinimized();
    tray.handleActivation(QSystemTrayIcon::Trigger);
    QVERIFY(window.isVisible());
    QVERIFY(!(window.windowStates() & Qt::WindowMinimized));
}

QTEST_MAIN(TestTray)
#include "tst_tray.moc"
