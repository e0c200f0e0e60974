// The client's wrappers of the host: records in their wire key order, and the wrappers' behaviour
// inside a real host bridge and outside any host.

#include "CommandBridge.h"
#include "DesktopHost.h"
#include "HostCommands.h"

#include <QJsonDocument>
#include <QTest>

using namespace velmora::desktop;
using velmora::core::HostError;
using velmora::host::CommandBridge;

// Checks the host records' JSON: toJson writes keys in a fixed order and writes absent optionals
// as null, while fromJson ignores unknown keys and leaves missing ones empty. The wrapper
// functions are tried with a null bridge, where nothing is sent and no handler runs, and with a
// real CommandBridge. There, events reach a subscribed handler until it is removed, and a host
// command's failure comes back as a HostError from the future.
class TestDesktopHost : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void recordsKeepTheirKeyOrder();
    void recordsTolerateMissingAndExtraFields();
    void outsideTheHostNothingHappens();
    void trayActionsReachTheHandlerUntilRemoved();
    void trayStateSyncReportsTheHostsFailure();
};

void TestDesktopHost::recordsKeepTheirKeyOrder()
{
    // Compared byte for byte, so both the key order and "notes":null are fixed.
    QCOMPARE(AppUpdateInfo({"0.2.0", "0.1.0", std::nullopt, QStringLiteral("2026-12-01")}).toJson(),
             QByteArray(R"({"version":"0.2.0","currentVersion":"0.1.0","notes":null,"pubDate":"2026-12-01"})"));
    QCOMPARE(TrayActionPayload({"setPresence", QStringLiteral("dnd")}).toJson(),
             QByteArray(R"({"kind":"setPresence","presence":"dnd"})"));
    QCOMPARE(TrayActionPayload({"logout", std::nullopt}).toJson(), QByteArray(R"({"kind":"logout","presence":null})"));
    // Progress keys in order: kind, version, contentLength, chunkLength, downloadedBytes.
    QCOMPARE(AppUpdateProgressPayload({"progress", std::nullopt, 5000000, 65536, 131072}).toJson(),
             QByteArray(R"({"kind":"progress","version":null,"contentLength":5000000,"chunkLength":65536,"downloadedBytes":131072})"));
    // Texts with quotes and non-ASCII characters stay valid JSON.
    const QByteArray notes = AppUpdateInfo({"1", "0", QStringLiteral("\"Yeni\" sürüm\n"), std::nullopt}).toJson();
    // Parsed back, so quotes, the newline and the non-ASCII letter survive escaping.
    QCOMPARE(QJsonDocument::fromJson(notes).object().value("notes").toString(), QStringLiteral("\"Yeni\" sürüm\n"));
}

void TestDesktopHost::recordsTolerateMissingAndExtraFields()
{
    // The unknown key is ignored, and version, chunkLength and downloadedBytes are missing, so
    // they read as nullopt.
    const auto progress = AppUpdateProgressPayload::fromJson(
        QJsonDocument::fromJson(R"({"kind":"started","contentLength":10,"unknown":true})").object());
    QCOMPARE(progress, (AppUpdateProgressPayload{"started", std::nullopt, 10, std::nullopt, std::nullopt}));
    const auto info = AppUpdateInfo::fromJson(QJsonDocument::fromJson(R"({"version":"0.2.0","notes":null})").object());
    // A missing currentVersion reads as an empty string, and null notes read as nullopt.
    QCOMPARE(info, (AppUpdateInfo{"0.2.0", "", std::nullopt, std::nullopt}));
    // Round trip.
    const TrayActionPayload tray{"setPresence", QStringLiteral("idle")};
    QCOMPARE(TrayActionPayload::fromJson(QJsonDocument::fromJson(tray.toJson()).object()), tray);
}

void TestDesktopHost::outsideTheHostNothingHappens()
{
    // A null bridge is never a host.
    QVERIFY(!isDesktopHost(nullptr));
    QFuture<void> sync = syncTrayMenuState(nullptr, true, "online");
    // The sync finishes at once without a host.
    QVERIFY(sync.isFinished());
    int calls = 0;
    // Subscribing without a host still returns a remover that can be called; the handlers never
    // run.
    auto removeTray = onTrayAction(nullptr, [&](const TrayActionPayload&) { ++calls; });
    auto removeProgress = onUpdaterProgress(nullptr, [&](const AppUpdateProgressPayload&) { ++calls; });
    removeTray();
    removeProgress();
    QCOMPARE(calls, 0);
}

void TestDesktopHost::trayActionsReachTheHandlerUntilRemoved()
{
    CommandBridge bridge;
    QVERIFY(isDesktopHost(&bridge));
    QList<TrayActionPayload> received;
    auto remove = onTrayAction(&bridge, [&](const TrayActionPayload& p) { received.append(p); });
    // Delivered synchronously, since the count is checked right after the emit.
    bridge.events().emitEvent(kTrayActionEvent, QJsonDocument::fromJson(R"({"kind":"setPresence","presence":"idle"})").object());
    QCOMPARE(received.size(), 1);
    QCOMPARE(received.first(), (TrayActionPayload{"setPresence", QStringLiteral("idle")}));
    // After removal, later events no longer reach the handler.
    remove();
    bridge.events().emitEvent(kTrayActionEvent, QJsonObject{{"kind", "logout"}});
    QCOMPARE(received.size(), 1);
}

void TestDesktopHost::trayStateSyncReportsTheHostsFailure()
{
    CommandBridge bridge;
    // Installs the host's own commands; the expected error is the missing-state message for
    // sync_tray_menu_state and TrayMenuState.
    velmora::host::installOwnCommands(bridge);
    QFuture<void> sync = syncTrayMenuState(&bridge, true, "dnd");
    QString error;
    // waitForFinished rethrows the HostError stored in the future; if nothing is thrown, error
    // stays empty and the comparison fails.
    try {
        sync.waitForFinished();
    } catch (const HostError& e) {
        error = e.message();
    }
    QCOMPARE(error, CommandBridge::missingStateError("sync_tray_menu_state", "TrayMenuState"));
}

QTEST_GUILESS_MAIN(TestDesktopHost)
#include "tst_desktophost.moc"
