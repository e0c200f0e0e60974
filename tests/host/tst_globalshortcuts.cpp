// Global shortcuts through both back ends, as the client reaches them (the bridge's commands and
// events): X11 key grabs on an Xvfb display of the test's own, with keys typed by xdotool while
// another program's window has the focus; and the desktop portal's GlobalShortcuts on a private
// bus with a small portal of the test's own.
#include "Await.h"
#include "CommandBridge.h"
#include "FakeShortcutPortal.h"
#include "GlobalShortcuts.h"
#include "PortalShortcuts.h"
#include "PrivateBus.h"
#include "VirtualDisplay.h"
#include "X11Shortcuts.h"

#include <QJsonArray>
#include <QTest>

using namespace velmora::host;
using velmora::core::HostError;
using velmora::test::await;

namespace {

// The answer of a finished command, or its error text after "error: ".
QJsonValue answerOf(QFuture<QJsonValue> future)
{
    if (!await(future, 20000))
        return QStringLiteral("(no answer)");
    try {
        return future.result();
    } catch (const HostError& error) {
        return QStringLiteral("error: ") + error.message();
    }
}

struct Host {
    explicit Host(std::unique_ptr<ShortcutBackend> backend)
        : facility(std::move(backend), QStringLiteral("no back end in this test"))
    {
        facility.attach(bridge);
        bridge.listen(QString(GlobalShortcutFacility::kEvent), [this](const QJsonValue& payload) {
            events.append(payload[QLatin1String("shortcut")].toString() + QLatin1Char(' ')
                          + payload[QLatin1String("state")].toString());
        });
    }
    QJsonValue registerShortcuts(const QStringList& shortcuts)
    {
        return answerOf(bridge.invoke("global-shortcut:register", {{"shortcuts", QJsonArray::fromStringList(shortcuts)}}));
    }
    CommandBridge bridge;
    GlobalShortcutFacility facility;
    QStringList events;
};

} // namespace

class TestGlobalShortcuts : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void acceleratorsParse_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<QString>("portalTrigger");
        QTest::newRow("default") << "Alt+Shift+V" << true << "ALT+SHIFT+v";
        QTest::newRow("control and a function key") << "CommandOrControl+F12" << true << "CTRL+F12";
        QTest::newRow("named key") << "CommandOrControl+Shift+PageDown" << true << "CTRL+SHIFT+Page_Down";
        QTest::newRow("space alone") << "Space" << true << "space";
        QTest::newRow("modifier alone") << "Alt+Shift" << false << "";
        QTest::newRow("modifier twice") << "Alt+Alt+V" << false << "";
        QTest::newRow("unknown key") << "Alt+Ö" << false << "";
        QTest::newRow("key before modifier") << "V+Alt" << false << "";
        QTest::newRow("empty") << "" << false << "";
    }
    void acceleratorsParse()
    {
        QFETCH(QString, text);
        QFETCH(bool, valid);
        const std::optional<Accelerator> parsed = Accelerator::parse(text);
        QCOMPARE(parsed.has_value(), valid);
        if (parsed)
            QTEST(PortalShortcuts::preferredTrigger(*parsed), "portalTrigger");
    }

    // The grab sees the press and the release while another program's window has the focus (and
    // that window gets neither); after unregistering, the key is nobody's.
    void x11GrabSeesPressAndReleaseUnfocused()
    {
        VirtualDisplay display;
        QVERIFY(display.isRunning());
        auto backend = std::make_unique<X11Shortcuts>(display.name());
        QVERIFY(backend->isConnected());
        Host host(std::move(backend));
        QCOMPARE(answerOf(host.bridge.invoke("global-shortcut:is_supported", {}))["supported"], QJsonValue(true));
        QCOMPARE(host.registerShortcuts({"Alt+Shift+V"}), QJsonValue());
        QVERIFY(display.focusOtherWindow());

        QVERIFY(display.xdotool({"keydown", "alt+shift+v"}));
        QTRY_COMPARE_WITH_TIMEOUT(host.events, QStringList{"Alt+Shift+V Pressed"}, 10000);
        QVERIFY(display.xdotool({"keyup", "v"}));
        QTRY_COMPARE_WITH_TIMEOUT(host.events, (QStringList{"Alt+Shift+V Pressed", "Alt+Shift+V Released"}), 10000);
        QVERIFY(display.xdotool({"keyup", "alt+shift"}));
        // Without the modifiers the key is not ours; with NumLock on it still is.
        QVERIFY(display.xdotool({"key", "v"}));
        QVERIFY(display.xdotool({"key", "Num_Lock", "keydown", "alt+shift+v", "keyup", "alt+shift+v", "key", "Num_Lock"}));
        QTRY_COMPARE_WITH_TIMEOUT(host.events.size(), 4, 10000);
        QCOMPARE(host.events.mid(2), (QStringList{"Alt+Shift+V Pressed", "Alt+Shift+V Released"}));
        // The focused window saw the plain "v" (press and release) and the modifiers, never the
        // shortcut's key with them.
        const int seenBefore = display.keyEventsAtFocusedWindow();
        QVERIFY(seenBefore > 0);

        QCOMPARE(answerOf(host.bridge.invoke("global-shortcut:unregister", {{"shortcuts", QJsonArray{"Alt+Shift+V"}}})),
                 QJsonValue());
        QVERIFY(display.xdotool({"keydown", "alt+shift+v", "keyup", "alt+shift+v"}));
        QTRY_VERIFY_WITH_TIMEOUT(display.keyEventsAtFocusedWindow() >= seenBefore + 6, 10000);
        QCOMPARE(host.events.size(), 4);
    }

    // A shortcut another program holds cannot be ours: the call fails saying so, and of a list
    // nothing stays registered.
    void x11ShortcutHeldElsewhereFails()
    {
        VirtualDisplay display;
        QVERIFY(display.isRunning());
        X11Shortcuts other(display.name());
        QVERIFY(await(other.grab("Alt+Shift+V", *Accelerator::parse("Alt+Shift+V"))));
        Host host(std::make_unique<X11Shortcuts>(display.name()));
        const QJsonValue answer = host.registerShortcuts({"Alt+Shift+B", "Alt+Shift+V"});
        QVERIFY2(answer.toString().startsWith("error: ") && answer.toString().contains("another program holds it"),
                 qPrintable(answer.toString()));
        QCOMPARE(host.facility.registered(), QStringList{});
        // Alt+Shift+B was given back: the other program can take it now.
        QVERIFY(await(other.grab("Alt+Shift+B", *Accelerator::parse("Alt+Shift+B"))));
    }

    void portalBindsAndReports()
    {
        PrivateBus bus;
        QVERIFY(bus.isRunning());
        FakeShortcutPortal portal(bus.connect("portal"));
        QVERIFY(portal.start());
        Host host(std::make_unique<PortalShortcuts>(bus.connect("host")));
        QCOMPARE(answerOf(host.bridge.invoke("global-shortcut:is_supported", {}))["supported"], QJsonValue(true));
        QCOMPARE(host.registerShortcuts({"Alt+Shift+V"}), QJsonValue());
        QCOMPARE(portal.bindings.size(), 1);
        const FakeShortcutPortal::Binding binding = portal.bindings.first();
        QCOMPARE(binding.id, QStringLiteral("Alt+Shift+V"));
        QCOMPARE(binding.preferredTrigger, QStringLiteral("ALT+SHIFT+v"));

        portal.activate(binding, true);
        QTRY_COMPARE_WITH_TIMEOUT(host.events, QStringList{"Alt+Shift+V Pressed"}, 10000);
        portal.activate(binding, false);
        QTRY_COMPARE_WITH_TIMEOUT(host.events, (QStringList{"Alt+Shift+V Pressed", "Alt+Shift+V Released"}), 10000);
        // Another program's session, and an unknown id in ours, are not ours.
        portal.activate({QStringLiteral("/org/freedesktop/portal/desktop/session/1_99/other"), binding.id, {}}, true);
        portal.activate({binding.session, QStringLiteral("Ctrl+X"), {}}, true);

        // Unregistering closes the session; its late signals count for nothing.
        QCOMPARE(answerOf(host.bridge.invoke("global-shortcut:unregister", {{"shortcuts", QJsonArray{"Alt+Shift+V"}}})),
                 QJsonValue());
        QTRY_COMPARE_WITH_TIMEOUT(portal.closedSessions, QStringList{binding.session}, 10000);
        portal.activate(binding, true);
        // The portal answers in order: a round trip after the signals proves they were handled.
        QVERIFY(host.registerShortcuts({"Alt+Shift+B"}) == QJsonValue());
        QCOMPARE(host.events, (QStringList{"Alt+Shift+V Pressed", "Alt+Shift+V Released"}));
    }

    void portalRefusals_data()
    {
        QTest::addColumn<bool>("shortcutsInterface");
        QTest::addColumn<uint>("response");
        QTest::addColumn<bool>("dropFromAnswer");
        QTest::addColumn<QString>("error");
        QTest::newRow("user cancels") << true << 1u << false << "The desktop refused the shortcut.";
        QTest::newRow("ended otherwise") << true << 2u << false << "without binding";
        QTest::newRow("bound something else") << true << 0u << true << "The desktop did not bind the shortcut.";
        QTest::newRow("no shortcuts interface") << false << 0u << false << "refused the call";
    }
    void portalRefusals()
    {
        QFETCH(bool, shortcutsInterface);
        PrivateBus bus;
        QVERIFY(bus.isRunning());
        FakeShortcutPortal portal(bus.connect("portal"), shortcutsInterface);
        QFETCH(uint, response);
        portal.bindResponse = response;
        QFETCH(bool, dropFromAnswer);
        portal.dropFromAnswer = dropFromAnswer;
        QVERIFY(portal.start());
        Host host(std::make_unique<PortalShortcuts>(bus.connect("host")));
        const QJsonValue support = answerOf(host.bridge.invoke("global-shortcut:is_supported", {}));
        QCOMPARE(support["supported"].toBool(), shortcutsInterface);
        const QString answer = host.registerShortcuts({"Alt+Shift+V"}).toString();
        QFETCH(QString, error);
        QVERIFY2(answer.startsWith("error: ") && answer.contains(error), qPrintable(answer));
        QCOMPARE(host.facility.registered(), QStringList{});
        // A session that was made is not left open.
        QTRY_COMPARE_WITH_TIMEOUT(portal.closedSessions, portal.sessions, 10000);
    }

    void withoutBackendUnsupported()
    {
        Host host(nullptr);
        const QJsonValue support = answerOf(host.bridge.invoke("global-shortcut:is_supported", {}));
        QCOMPARE(support["supported"], QJsonValue(false));
        QCOMPARE(support["reason"], QJsonValue("no back end in this test"));
        QVERIFY(host.registerShortcuts({"Alt+Shift+V"}).toString().startsWith("error: Global shortcuts are unavailable"));
        QVERIFY(host.registerShortcuts({"Alt+Nope"}).toString().contains("is no shortcut"));
    }
};

QTEST_GUILESS_MAIN(TestGlobalShortcuts)
#include "tst_globalshortcuts.moc"
