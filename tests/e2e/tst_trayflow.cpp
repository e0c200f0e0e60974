// The tray icon on a session bus of the test's own (dbus-run-session, under Xvfb), with a small
// StatusNotifierWatcher of ours: the item registers with the watcher, its exported menu lists the
// Turkish entries, and choosing "Meşgul" there changes the user's presence as a second client in
// the same server sees it.

#include "CommandBridge.h"
#include "EventHub.h"
#include "HostCommands.h"
#include "MainWindow.h"
#include "MessagingTestSupport.h"
#include "Tray.h"

#include <QApplication>
#include <QDBusAbstractAdaptor>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusVariant>
#include <QTest>
#include <QThread>

using namespace velmora;
using devserver::testing::Harness;
using test::SignedIn;

namespace {

// org.kde.StatusNotifierWatcher with a host registered: enough for a tray icon to choose it.
class Watcher : public QObject {
    Q_OBJECT
public:
    // Returns a copy taken under the mutex, because the adaptor appends on the watcher thread
    // while the test thread polls.
    QStringList items() const
    {
        QMutexLocker lock(&m_mutex);
        return m_items;
    }
    // Appends without checking, so a second registration of the same item adds a duplicate entry.
    void add(const QString& item)
    {
        QMutexLocker lock(&m_mutex);
        m_items.append(item);
    }

private:
    // Mutable so that the const items() can lock it.
    mutable QMutex m_mutex;
    QStringList m_items;
};

class WatcherAdaptor : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
    Q_PROPERTY(bool IsStatusNotifierHostRegistered READ hostRegistered)
    Q_PROPERTY(int ProtocolVersion READ protocolVersion)
    Q_PROPERTY(QStringList RegisteredStatusNotifierItems READ registered)

public:
    explicit WatcherAdaptor(Watcher* watcher)
        : QDBusAbstractAdaptor(watcher)
        , m_watcher(watcher)
    {
    }
    // Always reports a host, which is what lets the tray icon pick this watcher.
    bool hostRegistered() const { return true; }
    int protocolVersion() const { return 0; }
    QStringList registered() const { return m_watcher->items(); }

public Q_SLOTS:
    // The trailing QDBusMessage parameter gives the slot the caller's message. A service given as
    // a path is stored behind the caller's unique name, so ":1.42" with "/StatusNotifierItem" is
    // stored as ":1.42/StatusNotifierItem". The signal still carries the argument as it was sent.
    void RegisterStatusNotifierItem(const QString& service, const QDBusMessage& message)
    {
        // A service that is a path belongs to the caller's connection.
        m_watcher->add(service.startsWith(QLatin1Char('/')) ? message.service() + service : service);
        Q_EMIT StatusNotifierItemRegistered(service);
    }
    // Host registration is accepted and ignored.
    void RegisterStatusNotifierHost(const QString&) {}

Q_SIGNALS:
    void StatusNotifierItemRegistered(const QString& service);
    void StatusNotifierHostRegistered();

private:
    Watcher* m_watcher;
};

// One node of a dbusmenu layout: an empty label marks a separator, and children hold submenu
// entries.
struct MenuEntry {
    int id = 0;
    QString label;
    bool enabled = true;
    QList<MenuEntry> children;
};

// Decodes the (id, properties, children) structure recursively. Each child arrives as a variant
// wrapping the same structure. A missing "enabled" property counts as true, and a missing "label"
// leaves an empty string.
MenuEntry readEntry(const QDBusArgument& arg)
{
    MenuEntry entry;
    QVariantMap properties;
    arg.beginStructure();
    arg >> entry.id >> properties;
    arg.beginArray();
    while (!arg.atEnd()) {
        QDBusVariant child;
        arg >> child;
        entry.children.append(readEntry(child.variant().value<QDBusArgument>()));
    }
    arg.endArray();
    arg.endStructure();
    entry.label = properties.value(QStringLiteral("label")).toString();
    entry.enabled = properties.value(QStringLiteral("enabled"), true).toBool();
    return entry;
}

// A call whose answer comes from this process's own tray: sent on another connection and waited
// for with the event loop running, so the tray can answer.
QDBusMessage callServed(QDBusConnection& connection, const QDBusMessage& message)
{
    // The call times out after 20 s. The loop deadline is 25 s, so the call's own timeout normally
    // ends the wait first.
    QDBusPendingCall pending = connection.asyncCall(message, 20000);
    QDeadlineTimer deadline(25000);
    // Events are pumped in 20 ms slices so the tray, which lives on this thread, can serve the
    // call while it is waiting.
    while (!pending.isFinished() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return pending.reply();
}

// Lists the labels of direct children only, writing separators as "--" so they show in
// comparisons.
QStringList labels(const MenuEntry& entry)
{
    QStringList list;
    for (const MenuEntry& child : entry.children)
        list.append(child.label.isEmpty() ? QStringLiteral("--") : child.label);
    return list;
}

} // namespace

class TestTrayFlow : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void trayChoiceReachesAnotherClient();
};

void TestTrayFlow::trayChoiceReachesAnotherClient()
{
    if (!QDBusConnection::sessionBus().isConnected())
        QSKIP("no session bus (the test runs under dbus-run-session)");
    // A separate "desktop" connection sends the calls, so they travel through the bus to the
    // tray's connection.
    QDBusConnection bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("desktop"));
    auto closeDesktop = qScopeGuard([] { QDBusConnection::disconnectFromBus(QStringLiteral("desktop")); });

    // The watcher answers on its own thread and connection: the icon asks it synchronously.
    QThread watcherThread;
    // The thread is started first; the watcher is moved onto it only after it has been registered
    // on the bus.
    watcherThread.start();
    auto* watcher = new Watcher;
    new WatcherAdaptor(watcher);
    QDBusConnection watcherBus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("watcher"));
    // Registers the adaptors exported by the watcher; the adaptor is a child of the watcher and is
    // deleted with it.
    QVERIFY(watcherBus.registerObject(QStringLiteral("/StatusNotifierWatcher"), watcher, QDBusConnection::ExportAdaptors));
    QVERIFY(watcherBus.registerService(QStringLiteral("org.kde.StatusNotifierWatcher")));
    // From here on the watcher's slots run on the watcher thread, so they can answer while the
    // main thread blocks inside showIcon().
    watcher->moveToThread(&watcherThread);
    auto cleanup = qScopeGuard([&] {
        // The delete runs on the watcher's own thread. Blocking until it finishes makes sure the
        // object is gone before the thread quits.
        QMetaObject::invokeMethod(watcher, [watcher] { delete watcher; }, Qt::BlockingQueuedConnection);
        watcherThread.quit();
        watcherThread.wait();
        QDBusConnection::disconnectFromBus(QStringLiteral("watcher"));
    });

    Harness h;
    host::CommandBridge bridge;
    host::installOwnCommands(bridge);
    host::MainWindow window(&bridge.events());
    host::Tray tray(window, bridge.events());
    // Hands the tray's state to the bridge; sync_tray_menu_state fails with the missing-state
    // error without it.
    bridge.manage(&tray.state());
    QVERIFY2(tray.showIcon(), "the icon did not find the watcher");
    QTRY_COMPARE_WITH_TIMEOUT(watcher->items().size(), 1, 20000);
    const QString item = watcher->items().first();
    // Splits the stored "service/path" form: ":1.42/StatusNotifierItem" gives service ":1.42". A
    // bare name falls back to the default path "/StatusNotifierItem".
    const QString service = item.section(QLatin1Char('/'), 0, 0);
    const QString itemPath = item.contains(QLatin1Char('/')) ? QLatin1Char('/') + item.section(QLatin1Char('/'), 1) : QStringLiteral("/StatusNotifierItem");

    // Only this user's client gets the bridge, so its sign-in and presence reach the tray. The
    // friend is just an observer.
    SignedIn user(h, QStringLiteral("trayuser"), nullptr, {}, &bridge);
    SignedIn other(h, QStringLiteral("trayfriend"));
    QVERIFY(user.realtimeStarted && other.realtimeStarted);
    const QString serverId = h.request("POST", QStringLiteral("/api/servers"), QJsonObject{{"name", "Tray"}}, user.token()).json().value("id").toString();
    test::inviteAndJoin(h, serverId, user.token(), other.token());
    QVERIFY(test::openServer(h, other, serverId));
    // Yields an empty string until the user shows up in the friend's member list.
    auto statusAtOther = [&] {
        for (const messaging::ServerMember& member : other.store().members(serverId))
            if (member.userId == user.userId())
                return member.status;
        return QString();
    };
    QTRY_COMPARE_WITH_TIMEOUT(statusAtOther(), QStringLiteral("online"), 20000);

    // The menu as the desktop reads it: the item's Menu property, then the dbusmenu layout.
    QDBusMessage getMenu = QDBusMessage::createMethodCall(service, itemPath, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    getMenu << QStringLiteral("org.kde.StatusNotifierItem") << QStringLiteral("Menu");
    const QDBusMessage menuReply = callServed(bus, getMenu);
    QVERIFY2(menuReply.type() == QDBusMessage::ReplyMessage, qPrintable(item + QLatin1String(": ") + menuReply.errorMessage()));
    // Get answers with a variant that wraps the object path of the menu.
    const QString menuPath = qvariant_cast<QDBusObjectPath>(menuReply.arguments().at(0).value<QDBusVariant>().variant()).path();
    auto layout = [&] {
        QDBusMessage get = QDBusMessage::createMethodCall(service, menuPath, QStringLiteral("com.canonical.dbusmenu"), QStringLiteral("GetLayout"));
        // Parent id 0 is the root, depth -1 asks for the whole tree, and an empty property list
        // asks for all properties.
        get << 0 << -1 << QStringList();
        const QDBusMessage reply = callServed(bus, get);
        // The layout is the reply's second argument, after the revision. If the call fails, an
        // empty entry comes back, so the QTRY below simply retries.
        return reply.type() == QDBusMessage::ReplyMessage ? readEntry(reply.arguments().at(1).value<QDBusArgument>()) : MenuEntry{};
    };
    // Signed in: the client synced the tray, so the status submenu is enabled.
    QTRY_VERIFY_WITH_TIMEOUT(layout().children.size() == 5 && layout().children.at(1).enabled, 20000);
    const MenuEntry root = layout();
    QCOMPARE(labels(root), (QStringList{"Velmora'i Göster", "Durum değiştir", "--", "Çıkış yap", "Uygulamayı kapat"}));
    QCOMPARE(labels(root.children.at(1)), (QStringList{"Çevrim içi", "Dışarıda", "Meşgul", "Çevrim dışı"}));

    // "Meşgul" clicked in the desktop's menu.
    const int busyId = root.children.at(1).children.at(2).id;
    QDBusMessage click = QDBusMessage::createMethodCall(service, menuPath, QStringLiteral("com.canonical.dbusmenu"), QStringLiteral("Event"));
    // A dbusmenu Event call takes the item id, the event name, a data variant and a timestamp.
    click << busyId << QStringLiteral("clicked") << QVariant::fromValue(QDBusVariant(0)) << 0u;
    callServed(bus, click);
    // The change is checked in three places: the local client's preference, the friend's view
    // through the server, and the tray's checked action.
    QTRY_COMPARE_WITH_TIMEOUT(user.client->presence()->preference(), QStringLiteral("dnd"), 20000);
    QTRY_COMPARE_WITH_TIMEOUT(statusAtOther(), QStringLiteral("dnd"), 20000);
    QVERIFY(tray.state().presenceDnd->isChecked());
    // Choosing a status must not bring up the main window.
    QVERIFY(!window.isVisible());
}

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    TestTrayFlow test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_trayflow.moc"
