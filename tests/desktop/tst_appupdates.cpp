// The client's side of the updater: transfer sizes; the start-up gate's phases against the real
// host commands and the local service's download folder (no update, a failed check, an update
// installed with its progress, a refused package stopping at the error screen with retry); the
// progress rules without a known size; and the settings block's check and install with their
// toasts.

#include "../devserver/DevServerHarness.h"
#include "AppUpdates.h"
#include "Await.h"
#include "CommandBridge.h"
#include "MinisignTool.h"
#include "TarGz.h"
#include "TestClient.h"
#include "updater/AppUpdateCommands.h"

#include <QJsonDocument>
#include <QSignalSpy>
#include <QTest>

#include <cmath>
#include <limits>

using namespace velmora;
using desktop::AppUpdateProgressPayload;
using Record = core::StartupPhase::Record;

// Builds one fixture shared by every test: a signing key, a local service whose download folder
// holds a signed package and a copy with one bit changed, an installed program tree at version
// 0.1.0, and the updater's host commands registered on one bridge. Each test writes the manifest
// with serve() before or after making a client with client(). It then drives a StartupUpdateGate
// or an UpdateSettings and polls the startup phase, the toasts or the recorded restarts. Restarts
// are only recorded in m_restarts and never started, and a test that installs clears that list so
// later tests can expect it empty.
class TstAppUpdates : public QObject {
    Q_OBJECT

private:
    // Holds the downloads folder and the install tree; QTemporaryDir deletes it when the fixture
    // is destroyed.
    QTemporaryDir m_work;
    // Key pair made in initTestCase; every client gets its public key, and the manifest gets its
    // signature.
    test::MinisignTool m_signer;
    // Serves m_downloads; manifestUrl() and the package URLs in serve() are built from its origin.
    std::unique_ptr<devserver::testing::Harness> m_service;
    QString m_downloads;
    // Signature of good.tar.gz only; serve() puts it in the manifest whatever package is named, so
    // flipped.tar.gz is served with a signature that does not match it.
    QByteArray m_signature;
    // Install root given to the updater; initTestCase fills it with bin/velmora and the
    // install-layout marker.
    QString m_root;
    // Program paths the updater's restart hook was asked to start, in order.
    QStringList m_restarts;
    // One bridge for all clients, with the updater commands installed on it once in initTestCase.
    host::CommandBridge m_bridge;

    // The file on disk behind manifestUrl(); serve() rewrites it, so every client created earlier
    // reads the new content on its next check.
    QString manifestPath() const { return m_downloads + QStringLiteral("/latest.json"); }
    QString manifestUrl() const { return m_service->origin() + QStringLiteral("/downloads/desktop/latest.json"); }

    // Writes the manifest and, for any status other than 200, a ".status" file beside it holding
    // that number; an empty manifest argument selects the default one below.
    void serve(const QString& package, int status = 200, QJsonObject manifest = {})
    {
        // Default manifest: version 0.2.0, notes with padding that the gate and the settings must
        // trim, and one linux-x86_64 entry pointing at the given package with m_signature.
        if (manifest.isEmpty())
            manifest = {{"version", "0.2.0"},
                        {"notes", "  Faster start  "},
                        {"pub_date", "2026-12-01T10:00:00Z"},
                        {"platforms", QJsonObject{{"linux-x86_64", QJsonObject{{"url", m_service->origin() + "/downloads/desktop/" + package},
                                                                               {"signature", QString::fromLatin1(m_signature.toBase64())}}}}}};
        QFile file(manifestPath());
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QJsonDocument(manifest).toJson());
        file.close();
        // Removes the status file from an earlier call first, so a 204 or 500 never carries over
        // into a later serve() that asks for 200.
        QFile::remove(manifestPath() + QStringLiteral(".status"));
        if (status != 200) {
            QFile statusFile(manifestPath() + QStringLiteral(".status"));
            QVERIFY(statusFile.open(QIODevice::WriteOnly));
            statusFile.write(QByteArray::number(status));
        }
    }

    // A client inside the host with the updater's settings pointing at the local service.
    std::unique_ptr<test::TestClient> client(bool configured = true)
    {
        auto c = std::make_unique<test::TestClient>(core::ServiceConfig{}, &m_bridge);
        // An empty URL leaves the client without an updater; the tests expect the phase to stay
        // "idle" and the settings to show only the updaterUnavailable notice.
        c->environment.updateManifestUrl = configured ? manifestUrl() : QString();
        c->environment.updaterPublicKey = m_signer.publicKeyForm();
        // The environment is filled in before restart(); right after it the phase is "checking"
        // when a URL is set and "idle" when none is.
        c->restart();
        return c;
    }

    // Collapses runs of the same phase: downloading, downloading, error, downloading gives three
    // entries, while any number of downloading records gives one.
    static QStringList phasesOf(const QList<Record>& records)
    {
        QStringList phases;
        for (const Record& r : records)
            if (phases.isEmpty() || phases.last() != r.phase)
                phases << r.phase;
        return phases;
    }

    // Returns the messages of the store's rows whose type matches, in row order; the tests use
    // last() for the newest one and compare whole lists where only one is expected.
    static QStringList toastMessages(core::ToastStore& toasts, const QString& type)
    {
        QStringList messages;
        for (int i = 0; i < toasts.rowCount(); ++i)
            if (toasts.data(toasts.index(i), core::ToastStore::TypeRole).toString() == type)
                messages << toasts.data(toasts.index(i), core::ToastStore::MessageRole).toString();
        return messages;
    }

private Q_SLOTS:
    // Order matters: the key must exist before signing, and the service and install tree must
    // exist before the updater commands are installed with the environment that points at them.
    void initTestCase()
    {
        if (!test::MinisignTool::available())
            QFAIL("Debian's minisign is needed (tools/debian-packages.txt)");
        QVERIFY2(m_signer.generate(), qPrintable(m_signer.error()));
        m_downloads = m_work.filePath(QStringLiteral("downloads"));
        QDir().mkpath(m_downloads);
        devserver::DevServerConfig config;
        config.downloadsDir = m_downloads;
        m_service = std::make_unique<devserver::testing::Harness>(config);
        QVERIFY(m_service->started());
        // The package content is the tree for version 0.2.0; its signature is taken from this file
        // on disk.
        const QString package = m_downloads + QStringLiteral("/good.tar.gz");
        QVERIFY(test::writeTarGz(package, test::treeEntries(QStringLiteral("0.2.0"))));
        m_signature = m_signer.sign(package, QStringLiteral("velmora 0.2.0"));
        QVERIFY(!m_signature.isEmpty());
        QFile good(package);
        QVERIFY(good.open(QIODevice::ReadOnly));
        // Copies the signed package and flips the lowest bit of byte 100; the copy keeps
        // good.tar.gz's signature, so the updater must refuse it.
        QByteArray flipped = good.readAll();
        flipped[100] = char(flipped[100] ^ 0x01);
        QFile bad(m_downloads + QStringLiteral("/flipped.tar.gz"));
        QVERIFY(bad.open(QIODevice::WriteOnly));
        bad.write(flipped);
        bad.close();

        m_root = m_work.filePath(QStringLiteral("install/velmora"));
        QDir().mkpath(m_root + QStringLiteral("/bin"));
        QDir().mkpath(m_root + QStringLiteral("/share/velmora"));
        QFile program(m_root + QStringLiteral("/bin/velmora"));
        QVERIFY(program.open(QIODevice::WriteOnly));
        // The current program is a script for version 0.1.0 and must be executable by its owner.
        program.write(test::programScript(QStringLiteral("0.1.0")));
        program.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        program.close();
        QFile marker(m_root + QStringLiteral("/share/velmora/install-layout"));
        QVERIFY(marker.open(QIODevice::WriteOnly));
        marker.write("tree\n");
        marker.close();

        updater::UpdaterEnvironment env;
        env.currentVersion = QStringLiteral("0.1.0");
        env.installRoot = m_root;
        // Records the program path instead of starting a process; the arguments are ignored.
        env.restart = [this](const QString& program, const QStringList&) { m_restarts << program; };
        // Every client created later through client() reaches these commands through m_bridge.
        host::installUpdaterCommands(m_bridge, env);
    }

    // Worked rows: 1536 / 1024 = 1.5 gives "1.5 KB"; 1073741823 bytes is one below 1024³, so it
    // stays in MB and 1023.99... rounds to "1024.0 MB"; 5 × 1024⁴ bytes stays in GB as "5120.0
    // GB". Zero, negative, NaN and infinite sizes all give "0 B", and sizes under 1024 are printed
    // as whole bytes.
    void transferSizes_data()
    {
        QTest::addColumn<double>("bytes");
        QTest::addColumn<QString>("text");
        QTest::newRow("zero") << 0.0 << "0 B";
        QTest::newRow("negative") << -5.0 << "0 B";
        QTest::newRow("not a number") << std::nan("") << "0 B";
        QTest::newRow("infinite") << std::numeric_limits<double>::infinity() << "0 B";
        QTest::newRow("one byte") << 1.0 << "1 B";
        QTest::newRow("1023") << 1023.0 << "1023 B";
        QTest::newRow("1024") << 1024.0 << "1.0 KB";
        QTest::newRow("1536") << 1536.0 << "1.5 KB";
        QTest::newRow("1048576") << 1048576.0 << "1.0 MB";
        QTest::newRow("just under a GB") << 1073741823.0 << "1024.0 MB";
        QTest::newRow("5 GB") << 5.0 * 1073741824.0 << "5.0 GB";
        QTest::newRow("beyond GB stays GB") << 5.0 * 1099511627776.0 << "5120.0 GB";
    }
    void transferSizes()
    {
        QFETCH(double, bytes);
        QFETCH(QString, text);
        QCOMPARE(desktop::formatTransferSize(bytes), text);
    }

    void gateWithoutUpdaterStaysIdle()
    {
        // A client without a manifest URL: the phase starts "idle" and run() leaves it that way.
        auto c = client(false);
        QCOMPARE((*c)->startupPhase()->phase(), QStringLiteral("idle"));
        desktop::StartupUpdateGate gate(**c);
        gate.run();
        QCOMPARE((*c)->startupPhase()->phase(), QStringLiteral("idle"));
        // A direct check without an updater still returns a future; it finishes, and
        // waitForFinished rethrows its HostError.
        auto check = desktop::checkForAppUpdate(**c);
        QVERIFY(test::await(check));
        QVERIFY_THROWS_EXCEPTION(core::HostError, check.waitForFinished());
    }

    // No update, or a check that fails: the user gets in (idle) and nothing is installed.
    void gateLetsTheUserIn_data()
    {
        // Rows: 204 and 500 decide through the status file, and "same version" offers 0.1.0, the
        // current version.
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("version");
        QTest::newRow("204") << 204 << "0.2.0";
        QTest::newRow("same version") << 200 << "0.1.0";
        QTest::newRow("500") << 500 << "0.2.0";
    }
    void gateLetsTheUserIn()
    {
        QFETCH(int, status);
        QFETCH(QString, version);
        // Passes a flat manifest with no platforms object; no row reaches a download, because the
        // status or the version stops it first.
        serve(QStringLiteral("good.tar.gz"), status,
              QJsonObject{{"version", version}, {"url", m_service->origin() + "/downloads/desktop/good.tar.gz"},
                          {"signature", QString::fromLatin1(m_signature.toBase64())}});
        auto c = client();
        // The phase is already "checking" before run(), as restart() set it.
        QCOMPARE((*c)->startupPhase()->phase(), QStringLiteral("checking")); // before the first frame
        desktop::StartupUpdateGate gate(**c);
        gate.run();
        // Polls for up to 30 s while the check runs asynchronously.
        QTRY_COMPARE_WITH_TIMEOUT((*c)->startupPhase()->phase(), QStringLiteral("idle"), 30000);
        // No restart was requested, so nothing was installed.
        QCOMPARE(m_restarts, QStringList());
    }

    // An update is found, downloaded with progress, installed, and the new program started; a
    // refused package stops at the error screen, and retry starts again with a check.
    void gateInstallsTheUpdate()
    {
        // Default manifest, which points at good.tar.gz.
        serve(QStringLiteral("good.tar.gz"));
        auto c = client();
        QList<Record> records;
        // Connected after client(), so the "checking" set during restart() is never recorded and
        // the first record is the update found.
        connect((*c)->startupPhase(), &core::StartupPhase::changed, this,
                [&] { records << (*c)->startupPhase()->record(); });
        desktop::StartupUpdateGate gate(**c);
        gate.run();
        // Polls for up to 60 s, covering the download, the install and the restart request.
        QTRY_COMPARE_WITH_TIMEOUT(int(m_restarts.size()), 1, 60000);
        QCOMPARE(m_restarts.first(), m_root + QStringLiteral("/bin/velmora"));
        // All recorded changes were downloading, with no idle or error in between.
        QCOMPARE(phasesOf(records), (QStringList{"downloading"}));
        // Notes trimmed as the first detail, then the download's sizes, then the finishing text.
        const Record found = records.first();
        QCOMPARE(found.version, QStringLiteral("0.2.0"));
        QCOMPARE(found.detail, QStringLiteral("Faster start"));
        // The first record is at progress 0, before any bytes arrive.
        QCOMPARE(found.progress, std::optional<double>(0.0));
        const Record last = records.last();
        QCOMPARE(last.progress, std::optional<double>(1.0));
        QCOMPARE(last.detail, (*c)->i18n()->translate(QStringLiteral("app.updater.finishing")));
        const Record beforeLast = records.at(records.size() - 2);
        // The last download record has every byte counted, and its detail shows both sizes
        // formatted by formatTransferSize.
        QCOMPARE(beforeLast.downloadedBytes, *beforeLast.totalBytes);
        QCOMPARE(beforeLast.detail, (*c)->i18n()->translate(QStringLiteral("app.updater.downloadProgressWithTotal"),
                                                            QVariantMap{{"downloaded", desktop::formatTransferSize(double(beforeLast.downloadedBytes))},
                                                             {"total", desktop::formatTransferSize(double(*beforeLast.totalBytes))}}));
        // Every record carries a progress, and it never goes down.
        double previous = 0;
        for (const Record& r : records) {
            QVERIFY(r.progress && *r.progress >= previous);
            previous = *r.progress;
        }
        // Clears the recorded restart so later tests that expect an empty list hold, and calls
        // removeReplacedTrees on the install root after this install.
        m_restarts.clear();
        updater::removeReplacedTrees(m_root);
    }

    void gateStopsAtTheErrorScreen()
    {
        // Serves the flipped package with the good package's signature.
        serve(QStringLiteral("flipped.tar.gz"));
        auto c = client();
        desktop::StartupUpdateGate gate(**c);
        // Registered before run() because the warning is logged while the gate works; QTest also
        // fails the test if the expected message never arrives.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^updater download/install failed: ")));
        gate.run();
        QTRY_COMPARE_WITH_TIMEOUT((*c)->startupPhase()->phase(), QStringLiteral("error"), 60000);
        QCOMPARE((*c)->startupPhase()->detail(), (*c)->i18n()->translate(QStringLiteral("app.updater.downloadFailed")));
        // The error screen keeps the version that was being installed.
        QCOMPARE((*c)->startupPhase()->version(), QStringLiteral("0.2.0"));
        QCOMPARE(m_restarts, QStringList());

        // Retry: a new attempt that begins with a check; with nothing newer now, the user gets in.
        serve(QStringLiteral("good.tar.gz"), 204);
        QSignalSpy changed((*c)->startupPhase(), &core::StartupPhase::changed);
        gate.retry();
        // retry() sets "checking" before it returns, before any reply from the service.
        QCOMPARE((*c)->startupPhase()->phase(), QStringLiteral("checking"));
        QTRY_COMPARE_WITH_TIMEOUT((*c)->startupPhase()->phase(), QStringLiteral("idle"), 30000);
    }

    // Without a Content-Length: sizes alone and an unknown progress; with one, the fraction capped
    // at 1; a payload without a field keeps the value before.
    void progressRules()
    {
        // No manifest URL, so nothing is downloaded; applyProgress is called directly with
        // payloads whose fields are kind, version, contentLength, chunkLength, downloadedBytes.
        auto c = client(false);
        desktop::StartupUpdateGate gate(**c);
        core::StartupPhase& phase = *(*c)->startupPhase();
        // Translates a key with parameters, as the gate does for its detail texts.
        auto t = [&](const char* key, const QVariantMap& params = {}) { return (*c)->i18n()->translate(QLatin1String(key), params); };

        // "started" without a content length: progress 0, 0 bytes downloaded, no total.
        gate.applyProgress({"started", QStringLiteral("0.3.0"), std::nullopt, std::nullopt, 0});
        QCOMPARE(phase.record(), (Record{"downloading", "0.3.0", t("app.updater.downloading"), 0.0, 0, std::nullopt}));
        // Without a total the progress becomes unknown and the detail shows only the downloaded
        // size, 1536 bytes as "1.5 KB".
        gate.applyProgress({"progress", std::nullopt, std::nullopt, 1536, 1536});
        QCOMPARE(phase.record(), (Record{"downloading", "0.3.0", t("app.updater.downloadProgress", {{"downloaded", "1.5 KB"}}),
                                         std::nullopt, 1536, std::nullopt}));
        // With a content length of 100000: 3000 / 100000 = 0.03, and the detail shows 3000 / 1024
        // ≈ 2.93 as "2.9 KB" and 100000 / 1024 ≈ 97.66 as "97.7 KB".
        gate.applyProgress({"started", QStringLiteral("0.3.0"), 100000, std::nullopt, 0});
        gate.applyProgress({"progress", QStringLiteral("0.3.0"), 100000, 3000, 3000});
        QCOMPARE(phase.record().progress, std::optional<double>(0.03));
        QCOMPARE(phase.detail(), t("app.updater.downloadProgressWithTotal", {{"downloaded", "2.9 KB"}, {"total", "97.7 KB"}}));
        // A payload without downloadedBytes or contentLength keeps 3000 and 100000; its
        // chunkLength of 10 is not added.
        gate.applyProgress({"progress", std::nullopt, std::nullopt, 10, std::nullopt});
        QCOMPARE(phase.record().downloadedBytes, qint64(3000));
        QCOMPARE(phase.record().totalBytes, std::optional<qint64>(100000));
        // 250000 of 100000 would be 2.5, so the progress is capped at 1.0.
        gate.applyProgress({"progress", QStringLiteral("0.3.0"), 100000, 10, 250000});
        QCOMPARE(phase.record().progress, std::optional<double>(1.0));
        const Record before = phase.record();
        // An "error" payload leaves the whole record as it was.
        gate.applyProgress({"error", QStringLiteral("0.3.0"), std::nullopt, std::nullopt, std::nullopt});
        QCOMPARE(phase.record(), before);
        // "finished" sets the progress to 1 and the detail to the finishing text.
        gate.applyProgress({"finished", QStringLiteral("0.3.0"), std::nullopt, std::nullopt, std::nullopt});
        QCOMPARE(phase.record().progress, std::optional<double>(1.0));
        QCOMPARE(phase.detail(), t("app.updater.finishing"));
    }

    // The scenarios run in sequence on one UpdateSettings and one toast store, so later steps use
    // last() or filter the toasts by type.
    void settingsBlock()
    {
        auto c = client();
        desktop::UpdateSettings updates(**c);
        core::ToastStore& toasts = *(*c)->toasts();
        auto t = [&](const char* key, const QVariantMap& params = {}) { return (*c)->i18n()->translate(QLatin1String(key), params); };

        // Served after the client exists; the settings read the manifest only when check() is
        // called.
        serve(QStringLiteral("good.tar.gz"));
        updates.check();
        // checking() is true as soon as check() returns, before any reply.
        QVERIFY(updates.checking());
        QTRY_VERIFY_WITH_TIMEOUT(!updates.checking(), 30000);
        // Exactly one info toast so far: the update is ready.
        QCOMPARE(toastMessages(toasts, "info"), QStringList{t("settings.toast.updateReady", {{"version", "0.2.0"}})});
        // The summary's date is pub_date formatted through the client's i18n.
        const QString date = (*c)->i18n()->formatDate(QDateTime::fromString(QStringLiteral("2026-12-01T10:00:00Z"), Qt::ISODate));
        // The summary is the publishedAt text, a space, then the trimmed notes.
        QCOMPARE(updates.availableUpdate(),
                 (QVariantMap{{"version", "0.2.0"}, {"summary", t("settings.updates.publishedAt", {{"value", date}}) + " Faster start"}}));

        // A package that is refused: the error toast with our own text, the button usable again.
        serve(QStringLiteral("flipped.tar.gz"));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^updater download/install failed: ")));
        // Installs the 0.2.0 found by the check above, now served as the flipped package.
        updates.install();
        QVERIFY(updates.installing());
        QTRY_VERIFY_WITH_TIMEOUT(!updates.installing(), 60000);
        // The install announces itself with an info toast before it fails.
        QCOMPARE(toastMessages(toasts, "info").last(), t("settings.toast.updateInstallStarting", {{"version", "0.2.0"}}));
        // Only one error toast, with the app's own failure text and not the underlying message.
        QCOMPARE(toastMessages(toasts, "error"), QStringList{t("settings.toast.updateInstallFailed")});

        // Nothing newer now: the stored update goes, with the success toast.
        serve(QStringLiteral("good.tar.gz"), 204);
        updates.check();
        QTRY_VERIFY_WITH_TIMEOUT(!updates.checking(), 30000);
        // A 204 check clears the stored update.
        QCOMPARE(updates.availableUpdate(), QVariantMap());
        QCOMPARE(toastMessages(toasts, "success"), QStringList{t("settings.toast.updateAlreadyCurrent")});

        // A failing check.
        serve(QStringLiteral("good.tar.gz"), 500);
        // A 500 answer logs this warning; it is registered before check() for the same reason as
        // above.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^updater check failed: ")));
        updates.check();
        QTRY_VERIFY_WITH_TIMEOUT(!updates.checking(), 30000);
        // The failed check adds an error toast after the install's one.
        QCOMPARE(toastMessages(toasts, "error").last(), t("settings.toast.updateCheckFailed"));

        // A build without the updater: only the notice.
        auto bare = client(false);
        desktop::UpdateSettings bareUpdates(**bare);
        bareUpdates.check();
        // check() returns without starting a check, so checking() is already false.
        QVERIFY(!bareUpdates.checking());
        QCOMPARE(toastMessages(*(*bare)->toasts(), "info"), QStringList{(*bare)->i18n()->translate(QStringLiteral("settings.toast.updaterUnavailable"))});
    }
};

QTEST_MAIN(TstAppUpdates)
#include "tst_appupdates.moc"
