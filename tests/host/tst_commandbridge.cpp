// The command bridge: argument decoding before any body runs, the permission set, threading, the
// bridge's own errors, and host events (name check, delivery, removal, loss without listeners).

#include "CommandBridge.h"
#include "HostCommands.h"

#include <QJsonArray>
#include <QSignalSpy>
#include <QTest>
#include <QThread>
#include <QtConcurrent/QtConcurrentRun>

using namespace velmora::host;
using velmora::core::HostError;

namespace {

// Waits for the future and returns the host's error text, or an empty string on success.
QString errorOf(QFuture<QJsonValue> future)
{
    // result() rethrows the error the future holds, so a failing call lands in the catch and its
    // message is returned.
    try {
        future.waitForFinished();
        future.result();
        return {};
    } catch (const HostError& error) {
        return error.message();
    }
}

// Builds the array from doubles so rows can supply negative, fractional and out-of-range bytes.
QJsonArray bytesArray(std::initializer_list<double> values)
{
    QJsonArray array;
    for (double v : values)
        array.append(v);
    return array;
}

} // namespace

class TestCommandBridge : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void argumentErrorsComeBeforeTheBody_data();
    void argumentErrorsComeBeforeTheBody();
    void validArgumentsReachTheBodyDecoded();
    void trayStateMissingFailsTheSync();
    void commandsOutsideThePermissionSetAreRefused_data();
    void commandsOutsideThePermissionSetAreRefused();
    void threading();
    void eventNames_data();
    void eventNames();
    void eventsReachEveryListenerAndAreLostWithoutOne();
    void removedListenerReceivesNothing();
    void listenerMayRemoveItselfWhileDelivering();
    void eventFromAWorkerThreadIsDeliveredOnTheHubThread();
};

void TestCommandBridge::argumentErrorsComeBeforeTheBody_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QJsonObject>("args");
    QTest::addColumn<QString>("argument");

    // A fully valid upload. Each upload row below replaces exactly one key, so that key alone is
    // the one to blame.
    const QJsonObject goodUpload{{"url", "http://127.0.0.1/upload"},
                                 {"fields", QJsonObject{{"key", "a"}}},
                                 {"fileName", "a.png"},
                                 {"fileBytes", bytesArray({0, 255})}};
    auto upload = [&](const char* key, QJsonValue value) {
        QJsonObject args = goodUpload;
        args.insert(QLatin1String(key), value);
        return args;
    };

    QTest::newRow("missing url") << "open_external_url" << QJsonObject{} << "url";
    QTest::newRow("null url") << "open_external_url" << QJsonObject{{"url", QJsonValue::Null}} << "url";
    QTest::newRow("url is a number") << "open_external_url" << QJsonObject{{"url", 5}} << "url";
    // The url is valid, so the error has to name fileName, the first argument that is missing.
    QTest::newRow("second argument missing")
        << "download_attachment_to_path" << QJsonObject{{"url", "https://x.test/a"}} << "fileName";
    QTest::newRow("fields not an object") << "upload_presigned_post" << upload("fields", "k=v") << "fields";
    // The fields map must hold only strings; a number as a value is rejected.
    QTest::newRow("fields with a number") << "upload_presigned_post"
                                          << upload("fields", QJsonObject{{"size", 3}}) << "fields";
    // Bytes must be whole numbers from 0 to 255; each of the next three rows breaks one side of
    // that range.
    QTest::newRow("byte above 255") << "upload_presigned_post" << upload("fileBytes", bytesArray({1, 256}))
                                    << "fileBytes";
    QTest::newRow("negative byte") << "upload_presigned_post" << upload("fileBytes", bytesArray({-1}))
                                   << "fileBytes";
    QTest::newRow("fractional byte") << "upload_presigned_post" << upload("fileBytes", bytesArray({1.5}))
                                     << "fileBytes";
    // Bytes passed as text (for example base64) are refused; only a number array is accepted.
    QTest::newRow("bytes as text") << "upload_presigned_post" << upload("fileBytes", "AAE=") << "fileBytes";
    QTest::newRow("flag as text") << "sync_tray_menu_state"
                                  << QJsonObject{{"isAuthenticated", "yes"}, {"presencePreference", "online"}}
                                  << "isAuthenticated";
    QTest::newRow("updater key missing") << "check_for_app_update" << QJsonObject{{"manifestUrl", "https://x.test"}}
                                         << "publicKey";
}

void TestCommandBridge::argumentErrorsComeBeforeTheBody()
{
    QFETCH(QString, command);
    QFETCH(QJsonObject, args);
    QFETCH(QString, argument);

    // The installed bodies answer "not available"; getting the argument error instead shows that
    // decoding failed the call before the body ran.
    CommandBridge bridge;
    installOwnCommands(bridge);
    const QString error = errorOf(bridge.invoke(command, args));
    // The expected prefix, for example "invalid args `url` for command `open_external_url`", names
    // both the argument and the command.
    QVERIFY2(error.startsWith(QStringLiteral("invalid args `") + argument + QStringLiteral("` for command `")
                              + command + QLatin1Char('`')),
             qPrintable(error));
}

void TestCommandBridge::validArgumentsReachTheBodyDecoded()
{
    CommandBridge bridge;
    QByteArray seenBytes;
    QHash<QString, QString> seenFields;
    // Argument specs are given as name/type pairs, and the body reads the decoded values through
    // typed getters.
    bridge.registerCommand(
        "upload_presigned_post",
        {{"url", ArgType::String}, {"fields", ArgType::StringMap}, {"fileName", ArgType::String}, {"fileBytes", ArgType::Bytes}},
        Threading::MainThread, [&](const CommandArgs& args) {
            seenBytes = args.bytes("fileBytes");
            seenFields = args.stringMap("fields");
            return QJsonValue();
        });
    // The unlisted "extra" key does not cause an error; it is simply not part of the decoded
    // arguments.
    const QString error = errorOf(bridge.invoke("upload_presigned_post",
                                                {{"url", "http://127.0.0.1:1/u"},
                                                 {"fields", QJsonObject{{"key", "uploads/a"}, {"Content-Type", "image/png"}}},
                                                 {"fileName", "a.png"},
                                                 {"fileBytes", bytesArray({0, 127, 128, 255})},
                                                 {"extra", "ignored"}}));
    QVERIFY2(error.isEmpty(), qPrintable(error));
    // The explicit length 4 is needed because the literal starts with a NUL byte. 0, 127, 128 and
    // 255 decode to 00, 7f, 80 and ff.
    QCOMPARE(seenBytes, QByteArray("\x00\x7f\x80\xff", 4));
    QCOMPARE(seenFields.value("Content-Type"), QStringLiteral("image/png"));
    // Exactly the two keys that were sent arrive, with no additions.
    QCOMPARE(seenFields.size(), 2);
}

void TestCommandBridge::trayStateMissingFailsTheSync()
{
    CommandBridge bridge;
    installOwnCommands(bridge);
    const QString error = errorOf(
        bridge.invoke("sync_tray_menu_state", {{"isAuthenticated", true}, {"presencePreference", "online"}}));
    // No state has been handed over with manage(), so the sync command fails with the bridge's
    // missing-state error.
    QCOMPARE(error, CommandBridge::missingStateError("sync_tray_menu_state", "TrayMenuState"));
}

void TestCommandBridge::commandsOutsideThePermissionSetAreRefused_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<bool>("granted");
    QTest::newRow("file system") << "fs:read_file" << false;
    QTest::newRow("process") << "process:exit" << false;
    QTest::newRow("http") << "http:fetch" << false;
    QTest::newRow("updater facility") << "updater:check" << false;
    QTest::newRow("window hide") << "window:hide" << false;
    QTest::newRow("window resize") << "window:set_size" << false;
    QTest::newRow("window move") << "window:set_position" << false;
    QTest::newRow("case differs") << "Open_External_Url" << false;
    QTest::newRow("unknown") << "make_coffee" << false;
    QTest::newRow("deep links") << "deep-link:get_current" << true;
    QTest::newRow("shortcut register") << "global-shortcut:register" << true;
    QTest::newRow("window minimise") << "window:minimize" << true;
    QTest::newRow("tray facility") << "tray:new" << true;
}

void TestCommandBridge::commandsOutsideThePermissionSetAreRefused()
{
    QFETCH(QString, command);
    QFETCH(bool, granted);
    CommandBridge bridge;
    installOwnCommands(bridge);
    installShellCommands(bridge);
    // Register a body under every name so that only the permission set can refuse.
    bool ran = false;
    // A body is registered under every name, even unknown ones, so a refusal can only come from
    // the permission set.
    bridge.registerCommand(command, {}, Threading::MainThread, [&](const CommandArgs&) {
        ran = true;
        return QJsonValue(true);
    });
    const QString error = errorOf(bridge.invoke(command, {}));
    // The permission check happens before the body: a refused command gets notAllowedError and its
    // body never runs.
    QCOMPARE(CommandBridge::isGranted(command), granted);
    QCOMPARE(error.isEmpty(), granted);
    QCOMPARE(ran, granted);
    if (!granted)
        QCOMPARE(error, CommandBridge::notAllowedError(command));
}

void TestCommandBridge::threading()
{
    CommandBridge bridge;
    QThread* mainThreadSeen = nullptr;
    QThread* workerThreadSeen = nullptr;
    // A MainThread body runs inside invoke() itself, so the returned future is already finished.
    bridge.registerCommand("sync_tray_menu_state", {}, Threading::MainThread, [&](const CommandArgs&) {
        mainThreadSeen = QThread::currentThread();
        return QJsonValue();
    });
    bridge.registerCommand("open_external_url", {}, Threading::Worker, [&](const CommandArgs&) {
        workerThreadSeen = QThread::currentThread();
        return QJsonValue(42);
    });

    QFuture<QJsonValue> inline_ = bridge.invoke("sync_tray_menu_state", {});
    QVERIFY(inline_.isFinished()); // answered synchronously
    QCOMPARE(mainThreadSeen, QThread::currentThread());

    // A Worker body runs on another thread, so the caller has to wait for the future.
    QFuture<QJsonValue> worker = bridge.invoke("open_external_url", {});
    worker.waitForFinished();
    QCOMPARE(worker.result().toInt(), 42);
    QVERIFY(workerThreadSeen && workerThreadSeen != QThread::currentThread());

    // A worker body's HostError reaches the caller as that error, not as a crash or a success.
    bridge.registerCommand("open_external_url", {}, Threading::Worker,
                           [](const CommandArgs&) -> QJsonValue { throw HostError("Bağlantı açılamadı."); });
    QCOMPARE(errorOf(bridge.invoke("open_external_url", {})), QStringLiteral("Bağlantı açılamadı."));
}

void TestCommandBridge::eventNames_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("valid");
    QTest::newRow("tray action") << "velmora://tray-action" << true;
    // Together these characters cover every allowed class: ASCII letters, digits, '-', '/', ':'
    // and '_'.
    QTest::newRow("all allowed kinds") << "Az09-/:_" << true;
    QTest::newRow("space") << "velmora://tray action" << false;
    QTest::newRow("empty") << "" << false;
    QTest::newRow("dot") << "velmora.tray" << false;
    QTest::newRow("tab") << "a\tb" << false;
    QTest::newRow("non-ascii letter") << "velmora://ağ" << false;
}

void TestCommandBridge::eventNames()
{
    QFETCH(QString, name);
    QFETCH(bool, valid);
    EventHub hub;
    int received = 0;
    auto remove = hub.listen(name, [&](const QJsonValue&) { ++received; });
    QCOMPARE(EventHub::isValidEventName(name), valid);
    // emitEvent returns whether the name is valid, not whether anyone received the event.
    QCOMPARE(hub.emitEvent(name, QJsonValue(1)), valid);
    QCOMPARE(received, valid ? 1 : 0); // an invalid name is dropped even if someone listens to it
    remove();
}

void TestCommandBridge::eventsReachEveryListenerAndAreLostWithoutOne()
{
    EventHub hub;
    const QString name = QStringLiteral("velmora://tray-action");
    // Returns true even though nobody listens, because validity is all it reports.
    QVERIFY(hub.emitEvent(name, QJsonObject{{"kind", "logout"}})); // nobody listens: lost

    QList<QJsonValue> first, second, other;
    auto r1 = hub.listen(name, [&](const QJsonValue& v) { first.append(v); });
    auto r2 = hub.listen(name, [&](const QJsonValue& v) { second.append(v); });
    auto r3 = hub.listen(QStringLiteral("velmora://updater-progress"), [&](const QJsonValue& v) { other.append(v); });

    QVERIFY(first.isEmpty()); // the earlier event was not queued for later listeners
    hub.emitEvent(name, QJsonObject{{"kind", "setPresence"}, {"presence", "dnd"}});
    QCOMPARE(first.size(), 1);
    QCOMPARE(second.size(), 1);
    QCOMPARE(first.first().toObject().value("presence").toString(), QStringLiteral("dnd"));
    QVERIFY(other.isEmpty());
    r1();
    r2();
    r3();
}

void TestCommandBridge::removedListenerReceivesNothing()
{
    EventHub hub;
    int kept = 0, removed = 0;
    auto keep = hub.listen("e", [&](const QJsonValue&) { ++kept; });
    auto remove = hub.listen("e", [&](const QJsonValue&) { ++removed; });
    remove();
    // Calling a remover a second time is a no-op.
    remove(); // twice is harmless
    hub.emitEvent("e", {});
    QCOMPARE(removed, 0);
    QCOMPARE(kept, 1);
    // listenerCount counts only the listeners still registered under that name.
    QCOMPARE(hub.listenerCount("e"), 1);
    keep();
    QCOMPARE(hub.listenerCount("e"), 0);
}

void TestCommandBridge::listenerMayRemoveItselfWhileDelivering()
{
    EventHub hub;
    int a = 0, b = 0;
    // Declared before listen() so the lambda can capture the remover by reference and call it.
    velmora::core::ListenerRemover removeA;
    removeA = hub.listen("e", [&](const QJsonValue&) {
        ++a;
        // The listener removes itself during delivery. It runs once, while B still receives both
        // events.
        removeA();
    });
    auto removeB = hub.listen("e", [&](const QJsonValue&) { ++b; });
    hub.emitEvent("e", {});
    hub.emitEvent("e", {});
    QCOMPARE(a, 1);
    QCOMPARE(b, 2);
    removeB();
}

void TestCommandBridge::eventFromAWorkerThreadIsDeliveredOnTheHubThread()
{
    EventHub hub;
    QThread* deliveredOn = nullptr;
    int count = 0;
    auto remove = hub.listen("velmora://updater-progress", [&](const QJsonValue&) {
        deliveredOn = QThread::currentThread();
        ++count;
    });
    // The event is emitted from a pool thread. QTRY_COMPARE pumps the event loop, which lets the
    // delivery run on the hub's (test) thread.
    QtConcurrent::run([&hub] { hub.emitEvent("velmora://updater-progress", QJsonObject{{"kind", "started"}}); })
        .waitForFinished();
    QTRY_COMPARE(count, 1);
    QCOMPARE(deliveredOn, QThread::currentThread());
    remove();
}

// Runs the tests under a QCoreApplication without a GUI.
QTEST_GUILESS_MAIN(TestCommandBridge)
#include "tst_commandbridge.moc"
