// The updater: version order, manifest templating and platform choice as tables; installing a
// tree archive with its refusals (paths and links leaving the tree); and the two commands end to
// end against the local service's download folder with packages signed by Debian's minisign:
// found, downloaded with progress events, verified, swapped in and restarted, or refused with the
// command's text and nothing replaced.

#include "../devserver/DevServerHarness.h"
#include "Await.h"
#include "CommandBridge.h"
#include "MinisignTool.h"
#include "TarGz.h"
#include "updater/AppUpdateCommands.h"
#include "updater/Updater.h"

#include <QDirIterator>
#include <QJsonDocument>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTest>

using namespace velmora::host;
using namespace velmora::updater;
using velmora::devserver::testing::Harness;
using velmora::test::MinisignTool;

using Entry = velmora::test::TarEntry;
using velmora::test::programScript;
using velmora::test::treeEntries;
using velmora::test::writeTarGz;

namespace {

// JSON written with single quotes, for readable tables.
QByteArray quoted(const char* text) { return QByteArray(text).replace('\'', '"'); }

// Returns an empty array when the file cannot be opened, so a missing file compares equal to an
// empty one.
QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Creates the parent folders first. Returns true only when the file opened and every byte was
// written.
bool writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// Every file under a folder with its content: what "nothing was replaced" compares.
QMap<QString, QByteArray> snapshot(const QString& root)
{
    // Hidden files and all subfolders are included. Keys are relative to the root, so two
    // snapshots of the same tree compare entry by entry.
    QMap<QString, QByteArray> files;
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        files.insert(QDir(root).relativeFilePath(path), readFile(path));
    }
    return files;
}

// Lists the dot-named entries in the folder that holds the tree. This is where an old tree set
// aside as ".velmora.old-…" appears, and where a leftover hidden staging folder would show.
QStringList hiddenSiblings(const QString& root)
{
    return QDir(QFileInfo(root).absolutePath()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot)
        .filter(QRegularExpression(QStringLiteral("^\\.")));
}

// An empty string means success, with the result copied to `answer` when one is given.
// `QFuture::result()` rethrows an exception stored in the future, so a `HostError` becomes its
// message.
QString errorOf(QFuture<QJsonValue> call, QJsonValue* answer = nullptr)
{
    if (!velmora::test::await(call, 60000))
        return QStringLiteral("(no answer within a minute)");
    try {
        const QJsonValue value = call.result();
        if (answer)
            *answer = value;
        return {};
    } catch (const velmora::core::HostError& error) {
        return error.message();
    }
}

} // namespace

// One temporary work folder, two key pairs, one local service serving `m_downloads`, and the
// signed package are set up once in `initTestCase`. Each test then writes its own manifest over
// the shared file.
class TstUpdater : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_work;
    MinisignTool m_signer;
    MinisignTool m_other;
    std::unique_ptr<Harness> m_service;
    QString m_downloads;
    QString m_package; // the signed 0.2.0 package in the download folder
    QByteArray m_signature;

    QString manifestUrl() const
    {
        // Placeholders in both forms: the service only has the file for linux/x86_64/tar.
        return m_service->origin() + QStringLiteral("/downloads/desktop/{{target}}-%7B%7Barch%7D%7D-{{bundle_type}}.json");
    }
    // The file that `manifestUrl()` resolves to after templating with the default platform.
    QString manifestPath() const { return m_downloads + QStringLiteral("/linux-x86_64-tar.json"); }

    void writeManifest(const QJsonObject& manifest)
    {
        // A ".status" file beside the manifest sets the status the service answers with (the 204
        // and 500 rows write one). It is removed so a status left by an earlier row does not apply
        // to this manifest.
        QFile::remove(manifestPath() + QStringLiteral(".status"));
        QVERIFY(writeFile(manifestPath(), QJsonDocument(manifest).toJson()));
    }
    // The key defaults to the tar platform key that the service's file name uses. The minisign
    // signature bytes go into the manifest base64-encoded.
    QJsonObject manifestFor(const QString& package, const QByteArray& signature, const QString& key = QStringLiteral("linux-x86_64-tar"))
    {
        return {{"version", "0.2.0"},
                {"notes", "Faster start"},
                {"pub_date", "2026-12-01T10:00:00Z"},
                {"platforms", QJsonObject{{key, QJsonObject{{"url", m_service->origin() + "/downloads/desktop/" + package},
                                                            {"signature", QString::fromLatin1(signature.toBase64())}}}}}};
    }

    // The installed 0.1.0 tree in a fresh folder.
    QString installedTree()
    {
        // The counter makes every call a fresh folder, and it also names the bad archives. An
        // empty result means a write failed.
        const QString root = m_work.filePath(QStringLiteral("install-%1/velmora").arg(++m_installs));
        if (!writeFile(root + QStringLiteral("/bin/velmora"), programScript(QStringLiteral("0.1.0")))
            || !writeFile(root + QStringLiteral("/share/velmora/install-layout"), "tree\n"))
            return {};
        // Owner-only read, write and execute, so the installed program can be run.
        QFile::setPermissions(root + QStringLiteral("/bin/velmora"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        return root;
    }
    int m_installs = 0;

    struct Run {
        QString error;
        QJsonValue answer;
        QList<QJsonObject> events;
        QStringList restarts; // program paths the updater asked to start
    };
    // `restart` only records the program path, so a successful install starts nothing. The
    // progress listener is removed before `run` is returned, since its lambda refers to the local
    // `run`.
    Run install(const QString& root)
    {
        CommandBridge bridge;
        Run run;
        UpdaterEnvironment env;
        env.currentVersion = QStringLiteral("0.1.0");
        env.installRoot = root;
        env.restart = [&run](const QString& program, const QStringList&) { run.restarts << program; };
        installUpdaterCommands(bridge, env);
        auto stop = bridge.listen(QStringLiteral("velmora://updater-progress"),
                                  [&run](const QJsonValue& payload) { run.events << payload.toObject(); });
        run.error = errorOf(bridge.invoke(QStringLiteral("install_app_update"),
                                          {{"manifestUrl", manifestUrl()}, {"publicKey", m_signer.publicKeyForm()}}),
                            &run.answer);
        stop();
        return run;
    }
    // An empty `url` means the service's templated manifest URL. The 12 s default lookup limit is
    // what every test except `lookupTimesOut` uses.
    QString check(QJsonValue* answer, std::chrono::milliseconds limit = std::chrono::milliseconds(12000), QString url = {})
    {
        CommandBridge bridge;
        UpdaterEnvironment env;
        env.currentVersion = QStringLiteral("0.1.0");
        env.lookupLimit = limit;
        installUpdaterCommands(bridge, env);
        return errorOf(bridge.invoke(QStringLiteral("check_for_app_update"),
                                     {{"manifestUrl", url.isEmpty() ? manifestUrl() : url}, {"publicKey", m_signer.publicKeyForm()}}),
                       answer);
    }

private Q_SLOTS:
    // A missing minisign fails the run instead of skipping it. Both key pairs and the single
    // signed package are made here, and every later test uses them.
    void initTestCase()
    {
        if (!MinisignTool::available())
            QFAIL("Debian's minisign is needed (tools/debian-packages.txt)");
        QVERIFY2(m_signer.generate(), qPrintable(m_signer.error()));
        QVERIFY2(m_other.generate(), qPrintable(m_other.error()));
        m_downloads = m_work.filePath(QStringLiteral("downloads"));
        QDir().mkpath(m_downloads);
        velmora::devserver::DevServerConfig config;
        config.downloadsDir = m_downloads;
        m_service = std::make_unique<Harness>(config);
        QVERIFY(m_service->started());
        m_package = m_downloads + QStringLiteral("/velmora-0.2.0-linux-x86_64.tar.gz");
        QVERIFY(writeTarGz(m_package, treeEntries(QStringLiteral("0.2.0"))));
        // The trusted comment ends in "hashed". The "comment" refusal row appends to it without
        // signing again.
        m_signature = m_signer.sign(m_package, QStringLiteral("timestamp:1\tfile:velmora-0.2.0-linux-x86_64.tar.gz\thashed"));
        QVERIFY2(!m_signature.isEmpty(), qPrintable(m_signer.error()));
    }

    void versionOrder_data()
    {
        QTest::addColumn<QString>("a");
        QTest::addColumn<QString>("b");
        QTest::addColumn<int>("order");
        QTest::newRow("patch") << "0.1.1" << "0.1.0" << 1;
        QTest::newRow("equal") << "0.1.0" << "0.1.0" << 0;
        QTest::newRow("numbers, not text") << "0.10.0" << "0.9.9" << 1;
        QTest::newRow("major wins") << "1.0.0" << "0.99.99" << 1;
        QTest::newRow("leading v") << "v0.2.0" << "0.1.0" << 1;
        QTest::newRow("release above its pre-release") << "0.2.0" << "0.2.0-beta.1" << 1;
        QTest::newRow("pre-release numbers by value") << "0.2.0-beta.11" << "0.2.0-beta.2" << 1;
        QTest::newRow("numeric below alphanumeric") << "0.2.0-1" << "0.2.0-alpha" << -1;
        QTest::newRow("longer pre-release above") << "0.2.0-alpha.1" << "0.2.0-alpha" << 1;
        QTest::newRow("build metadata ignored") << "0.2.0+build.7" << "0.2.0" << 0;
    }
    // Each row is checked in both directions, so the order must be antisymmetric. For "0.10.0"
    // against "0.9.9", 10 > 9 gives 1, where a text comparison would give the opposite.
    void versionOrder()
    {
        QFETCH(QString, a);
        QFETCH(QString, b);
        QFETCH(int, order);
        QCOMPARE(SemanticVersion::compare(*SemanticVersion::parse(a), *SemanticVersion::parse(b)), order);
        QCOMPARE(SemanticVersion::compare(*SemanticVersion::parse(b), *SemanticVersion::parse(a)), -order);
    }
    // In order these rows are: two parts, a leading zero, an empty pre-release, a leading zero in
    // a numeric pre-release identifier, a word, empty input, and four parts.
    void versionsRefused()
    {
        for (const char* text : {"0.1", "01.0.0", "0.1.0-", "0.1.0-01", "latest", "", "0.1.0.1"})
            QVERIFY2(!SemanticVersion::parse(QLatin1String(text)), text);
    }

    void templating_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("expected");
        QTest::newRow("plain") << "https://h.test/{{target}}/{{arch}}/{{bundle_type}}/{{current_version}}.json"
                               << "https://h.test/linux/x86_64/tar/0.1.0.json";
        QTest::newRow("percent-encoded") << "https://h.test/%7B%7Btarget%7D%7D-%7B%7Barch%7D%7D?v=%7B%7Bcurrent_version%7D%7D"
                                         << "https://h.test/linux-x86_64?v=0.1.0";
        QTest::newRow("in the query") << "https://h.test/latest.json?target={{target}}&kind={{bundle_type}}"
                                      << "https://h.test/latest.json?target=linux&kind=tar";
        QTest::newRow("no placeholders") << "https://h.test/downloads/desktop/latest.json"
                                         << "https://h.test/downloads/desktop/latest.json";
    }
    void templating()
    {
        QFETCH(QString, url);
        QFETCH(QString, expected);
        // With `Platform{}` these rows expect linux, x86_64 and tar. The result is compared fully
        // encoded, so percent-encoded braces must have been substituted, not left as escapes.
        QCOMPARE(templateManifestUrl(QUrl(url), QStringLiteral("0.1.0"), Platform{}).toString(QUrl::FullyEncoded), expected);
    }

    // The rows show the choice order. A "-tar" key is taken even when the plain key is listed
    // before it, the plain key is used when no tar key exists, and a top-level url with a
    // signature overrides `platforms`.
    void platformEntry_data()
    {
        QTest::addColumn<QByteArray>("manifest");
        QTest::addColumn<QString>("url"); // empty: refused
        QTest::newRow("tar key first")
            << quoted("{'version':'0.2.0','platforms':{'linux-x86_64':{'url':'https://h.test/b','signature':'s'},'linux-x86_64-tar':{'url':'https://h.test/a','signature':'s'}}}")
            << "https://h.test/a";
        QTest::newRow("plain key second")
            << quoted("{'version':'0.2.0','platforms':{'darwin-aarch64-app':{'url':'https://h.test/m','signature':'s'},'linux-x86_64':{'url':'https://h.test/b','signature':'s'}}}")
            << "https://h.test/b";
        QTest::newRow("top level for every platform")
            << quoted("{'version':'0.2.0','url':'https://h.test/t','signature':'s','platforms':{'linux-x86_64-tar':{'url':'https://h.test/a','signature':'s'}}}")
            << "https://h.test/t";
        QTest::newRow("no entry for this platform")
            << quoted("{'version':'0.2.0','platforms':{'darwin-aarch64-app':{'url':'https://h.test/m','signature':'s'}}}") << QString();
        QTest::newRow("entry without signature")
            << quoted("{'version':'0.2.0','platforms':{'linux-x86_64-tar':{'url':'https://h.test/a'}}}") << QString();
        QTest::newRow("entry without url")
            << quoted("{'version':'0.2.0','platforms':{'linux-x86_64-tar':{'signature':'s'}},'url':null}") << QString();
    }
    void platformEntry()
    {
        QFETCH(QByteArray, manifest);
        QFETCH(QString, url);
        QString error;
        auto parsed = UpdateManifest::parse(manifest, &error);
        const auto entry = parsed ? parsed->entryFor(Platform{}, &error) : std::nullopt;
        QCOMPARE(entry ? entry->url.toString() : QString(), url);
        // The error text must be set exactly when no entry is found.
        QCOMPARE(error.isEmpty(), !url.isEmpty());
    }

    void buildSettings_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("error");
        QTest::newRow("no endpoint") << "  " << "k" << "Updater endpoint henüz yapılandırılmadı.";
        QTest::newRow("no key") << "https://h.test/latest.json" << " " << "Updater public key henüz yapılandırılmadı.";
        QTest::newRow("not a URL") << "not a url" << "k" << "Updater endpoint geçersiz.";
        QTest::newRow("not https") << "ftp://h.test/latest.json" << "k" << "Updater endpoint tanımlanamadı.";
        QTest::newRow("plain http off loopback") << "http://h.test/latest.json" << "k" << "Updater endpoint tanımlanamadı.";
    }
    void buildSettings()
    {
        QFETCH(QString, url);
        QFETCH(QString, key);
        QFETCH(QString, error);
        for (const char* command : {"check_for_app_update", "install_app_update"}) {
            CommandBridge bridge;
            installUpdaterCommands(bridge, {});
            QCOMPARE(errorOf(bridge.invoke(QLatin1String(command), {{"manifestUrl", url}, {"publicKey", key}})), error);
        }
    }

    void installRefusesArchivesLeavingTheTree_data()
    {
        QTest::addColumn<QList<Entry>>("entries");
        const QList<Entry> tree = treeEntries(QStringLiteral("0.2.0"), QStringLiteral("t"));
        QTest::newRow("absolute path") << (QList<Entry>(tree) << Entry{QStringLiteral("/tmp/velmora-evil"), 'f', "x"});
        QTest::newRow("dot-dot") << (QList<Entry>(tree) << Entry{QStringLiteral("t/../../evil"), 'f', "x"});
        QTest::newRow("link out of the tree") << (QList<Entry>(tree) << Entry{QStringLiteral("t/share/up"), 'l', "../../../.."});
        QTest::newRow("link to the tree's parent") << (QList<Entry>(tree) << Entry{QStringLiteral("t/share/up"), 'l', "../.."});
        QTest::newRow("absolute link") << (QList<Entry>(tree) << Entry{QStringLiteral("t/share/etc"), 'l', "/etc"});
        QTest::newRow("written through a link")
            << (QList<Entry>(tree) << Entry{QStringLiteral("t/lib"), 'l', "share"} << Entry{QStringLiteral("t/lib/x"), 'f', "x"});
        QTest::newRow("hard link out of the tree") << (QList<Entry>(tree) << Entry{QStringLiteral("t/h"), 'h', "../outside"});
        // Keeps the first and third tree entries only, dropping the one this row's name calls the
        // marker.
        QTest::newRow("no marker") << QList<Entry>{tree[0], tree[2]};
        QTest::newRow("two top folders") << (QList<Entry>(tree) << Entry{QStringLiteral("u/bin/velmora"), 'f', "x", 0755});
    }
    // Calls the installer directly. A refusal is an `UpdateFailure` carrying a reason, and the
    // installed tree must be byte-for-byte unchanged afterwards.
    void installRefusesArchivesLeavingTheTree()
    {
        QFETCH(QList<Entry>, entries);
        const QString root = installedTree();
        const auto before = snapshot(root);
        const QString archive = m_work.filePath(QStringLiteral("bad-%1.tar.gz").arg(m_installs));
        QVERIFY(writeTarGz(archive, entries));
        QString reason;
        try {
            installTreeArchive(archive, root);
        } catch (const UpdateFailure& failure) {
            reason = failure.reason;
        }
        QVERIFY(!reason.isEmpty());
        QCOMPARE(snapshot(root), before);
        QCOMPARE(hiddenSiblings(root), QStringList()); // the staging folder is gone too
        QVERIFY(!QFileInfo::exists(QStringLiteral("/tmp/velmora-evil")));
    }

    // The manifest's "pub_date" comes back as "pubDate", next to the running version.
    void checkFindsTheUpdate()
    {
        writeManifest(manifestFor(QFileInfo(m_package).fileName(), m_signature));
        QJsonValue answer;
        QCOMPARE(check(&answer), QString());
        QCOMPARE(answer.toObject(), (QJsonObject{{"version", "0.2.0"}, {"currentVersion", "0.1.0"}, {"notes", "Faster start"},
                                                 {"pubDate", "2026-12-01T10:00:00Z"}}));
    }

    void checkWithoutUpdate_data()
    {
        QTest::addColumn<QString>("version");
        QTest::addColumn<int>("status");
        QTest::newRow("same version") << "0.1.0" << 200;
        QTest::newRow("older version") << "0.0.9" << 200;
        QTest::newRow("204") << "0.2.0" << 204;
    }
    void checkWithoutUpdate()
    {
        QFETCH(QString, version);
        QFETCH(int, status);
        QJsonObject manifest = manifestFor(QFileInfo(m_package).fileName(), m_signature);
        manifest["version"] = version;
        writeManifest(manifest);
        if (status != 200)
            QVERIFY(writeFile(manifestPath() + QStringLiteral(".status"), QByteArray::number(status)));
        // Preset to a string, so a null afterwards proves the command itself answered null.
        QJsonValue answer = QStringLiteral("unset");
        QCOMPARE(check(&answer), QString());
        QVERIFY(answer.isNull());
        const QString root = installedTree();
        // The install command refuses the same manifests with its own text, rather than
        // reinstalling or downgrading.
        QCOMPARE(install(root).error, QStringLiteral("Şu anda yeni bir güncelleme bulunamadı."));
    }

    void installsTheSignedPackage()
    {
        writeManifest(manifestFor(QFileInfo(m_package).fileName(), m_signature));
        const QString root = installedTree();
        const Run run = install(root);
        QCOMPARE(run.error, QString());
        QCOMPARE(run.restarts, QStringList{root + QStringLiteral("/bin/velmora")});

        // started (size known, nothing yet), one progress per chunk adding up, finished. How many
        // chunks the package arrives in is up to the network stack (one, on a fast loopback).
        const qint64 size = QFileInfo(m_package).size();
        // The minimum is a started event, at least one progress event and a finished event.
        QVERIFY(run.events.size() >= 3);
        QCOMPARE(run.events.first(), (QJsonObject{{"kind", "started"}, {"version", "0.2.0"}, {"contentLength", double(size)},
                                                  {"chunkLength", QJsonValue::Null}, {"downloadedBytes", 0}}));
        QCOMPARE(run.events.last(), (QJsonObject{{"kind", "finished"}, {"version", "0.2.0"}, {"contentLength", QJsonValue::Null},
                                                 {"chunkLength", QJsonValue::Null}, {"downloadedBytes", QJsonValue::Null}}));
        qint64 total = 0;
        // Each middle event's downloadedBytes is the running total of the chunk lengths. For
        // example, chunks of 600 and 400 bytes of a 1000-byte package give 600, then 1000.
        for (const QJsonObject& event : run.events.mid(1, run.events.size() - 2)) {
            QCOMPARE(event.value("kind").toString(), QStringLiteral("progress"));
            QCOMPARE(event.value("contentLength").toDouble(), double(size));
            total += qint64(event.value("chunkLength").toDouble());
            QCOMPARE(qint64(event.value("downloadedBytes").toDouble()), total);
        }
        QCOMPARE(total, size);

        // The new tree is in place and its program is the new version; the old one waits beside
        // it until the new program removes it.
        QCOMPARE(readFile(root + QStringLiteral("/bin/velmora")), programScript(QStringLiteral("0.2.0")));
        QVERIFY(QFileInfo(root + QStringLiteral("/bin/velmora")).isExecutable());
        // The link in the new tree resolves inside the installed root, not inside the staging
        // folder it was unpacked into.
        QCOMPARE(QFileInfo(root + QStringLiteral("/share/icons/current")).symLinkTarget(), QFileInfo(root + QStringLiteral("/share/velmora")).absoluteFilePath());
        QProcess program;
        program.start(root + QStringLiteral("/bin/velmora"));
        QVERIFY(program.waitForFinished(30000));
        QCOMPARE(program.readAllStandardOutput(), QByteArray("velmora 0.2.0\n"));
        const QStringList aside = hiddenSiblings(root);
        QCOMPARE(int(aside.size()), 1);
        QVERIFY(aside.first().startsWith(QStringLiteral(".velmora.old-")));
        QCOMPARE(readFile(QFileInfo(root).absolutePath() + QLatin1Char('/') + aside.first() + QStringLiteral("/bin/velmora")),
                 programScript(QStringLiteral("0.1.0")));
        // Returns how many set-aside trees it removed; here one.
        QCOMPARE(removeReplacedTrees(root), 1);
        QCOMPARE(hiddenSiblings(root), QStringList());
        QVERIFY(QFileInfo::exists(root + QStringLiteral("/bin/velmora")));
    }

    // An empty checkError means the check succeeds, because signature and download problems
    // surface only at install. errorEvent tells whether the last progress event is "error"; lookup
    // failures end before any download event.
    void installRefusals_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("checkError");   // check_for_app_update
        QTest::addColumn<QString>("installError"); // install_app_update
        QTest::addColumn<bool>("errorEvent");
        QTest::addColumn<QString>("log");
        const QString downloadFailed = QStringLiteral("Güncelleme indirilemedi veya kurulamadı.");
        QTest::newRow("one flipped byte") << "flipped" << QString() << downloadFailed << true
                                          << "updater download/install failed: the package's signature was refused: signature verification failed";
        QTest::newRow("another key") << "otherKey" << QString() << downloadFailed << true
                                     << "updater download/install failed: the package's signature was refused: signed with key";
        QTest::newRow("changed trusted comment")
            << "comment" << QString() << downloadFailed << true
            << "updater download/install failed: the package's signature was refused: comment signature verification failed";
        QTest::newRow("package missing") << "missing" << QString() << downloadFailed << true
                                         << "updater download/install failed: the package answered status 404";
        QTest::newRow("no entry for this platform") << "platform" << QStringLiteral("Güncelleme kontrolü yapılamadı.")
                                                    << QStringLiteral("Güncelleme bilgisi alınamadı.") << false
                                                    << "updater install lookup failed: the manifest has no package for linux-x86_64-tar or linux-x86_64";
        QTest::newRow("500 answer") << "500" << QStringLiteral("Güncelleme kontrolü yapılamadı.")
                                    << QStringLiteral("Güncelleme bilgisi alınamadı.") << false
                                    << "updater install lookup failed: the manifest answered status 500";
        QTest::newRow("not JSON") << "garbage" << QStringLiteral("Güncelleme kontrolü yapılamadı.")
                                  << QStringLiteral("Güncelleme bilgisi alınamadı.") << false
                                  << "updater install lookup failed: the manifest is not a JSON object";
    }
    void installRefusals()
    {
        QFETCH(QString, kind);
        QFETCH(QString, checkError);
        QFETCH(QString, installError);
        QFETCH(bool, errorEvent);
        QFETCH(QString, log);
        const QString name = QFileInfo(m_package).fileName();
        if (kind == QLatin1String("flipped")) {
            QByteArray bytes = readFile(m_package);
            // XOR with 0x10 changes one bit of the middle byte while the manifest keeps the
            // original signature.
            bytes[bytes.size() / 2] = char(bytes[bytes.size() / 2] ^ 0x10);
            QVERIFY(writeFile(m_downloads + QStringLiteral("/flipped.tar.gz"), bytes));
            writeManifest(manifestFor(QStringLiteral("flipped.tar.gz"), m_signature));
        } else if (kind == QLatin1String("otherKey")) {
            // The copy is only signed with the other key; it is never served. The manifest still
            // points at the real package, with the other key's signature. An existing copy is
            // accepted too.
            QVERIFY(QFile::copy(m_package, m_work.filePath(QStringLiteral("other.tar.gz"))) || QFileInfo::exists(m_work.filePath(QStringLiteral("other.tar.gz"))));
            writeManifest(manifestFor(name, m_other.sign(m_work.filePath(QStringLiteral("other.tar.gz")), QStringLiteral("x"))));
        } else if (kind == QLatin1String("comment")) {
            // Appends a field to the trusted comment without signing again.
            writeManifest(manifestFor(name, QByteArray(m_signature).replace("\thashed", "\thashed\tversion:9.9.9")));
        } else if (kind == QLatin1String("missing")) {
            // The service has no such file, which gives the 404 row.
            writeManifest(manifestFor(QStringLiteral("nothing-here.tar.gz"), m_signature));
        } else if (kind == QLatin1String("platform")) {
            writeManifest(manifestFor(name, m_signature, QStringLiteral("darwin-aarch64-app")));
        } else if (kind == QLatin1String("500")) {
            writeManifest(manifestFor(name, m_signature));
            QVERIFY(writeFile(manifestPath() + QStringLiteral(".status"), "500"));
        } else {
            QFile::remove(manifestPath() + QStringLiteral(".status"));
            QVERIFY(writeFile(manifestPath(), "<html>not json</html>"));
        }

        QJsonValue answer;
        // A failed check logs a warning, which is expected only in the rows where the check fails.
        if (!checkError.isEmpty())
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^updater check failed: ")));
        QCOMPARE(check(&answer), checkError);

        const QString root = installedTree();
        const auto before = snapshot(root);
        // The log text is escaped so its apostrophes and colons match literally, as a prefix of
        // the warning.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^") + QRegularExpression::escape(log)));
        const Run run = install(root);
        QCOMPARE(run.error, installError);
        QCOMPARE(run.restarts, QStringList());
        // Nothing is replaced or restarted, and no staging or set-aside folder is left beside the
        // tree.
        QCOMPARE(snapshot(root), before);
        QCOMPARE(hiddenSiblings(root), QStringList());
        QCOMPARE(!run.events.isEmpty() && run.events.last().value("kind") == QLatin1String("error"), errorEvent);
    }

    // A manifest host that never answers: both lookups give up at their limit with their texts.
    void lookupTimesOut()
    {
        // The server accepts connections but never reads or answers, so only the lookup limit ends
        // each request.
        QTcpServer silent;
        QVERIFY(silent.listen(QHostAddress::LocalHost));
        const QString url = QStringLiteral("http://127.0.0.1:%1/latest.json").arg(silent.serverPort());
        QJsonValue answer;
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^updater check timed out: \\d+ ms$")));
        QCOMPARE(check(&answer, std::chrono::milliseconds(400), url), QStringLiteral("Güncelleme kontrolü zaman aşımına uğradı."));

        CommandBridge bridge;
        UpdaterEnvironment env;
        // A 400 ms limit keeps the test short. The install lookup has its own timeout text,
        // different from the check's.
        env.lookupLimit = std::chrono::milliseconds(400);
        env.installRoot = installedTree();
        installUpdaterCommands(bridge, env);
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^updater install lookup timed out: \\d+ ms$")));
        QCOMPARE(errorOf(bridge.invoke(QStringLiteral("install_app_update"), {{"manifestUrl", url}, {"publicKey", m_signer.publicKeyForm()}})),
                 QStringLiteral("Güncelleme bilgisi alınırken zaman aşımı oluştu."));
    }
};

QTEST_MAIN(TstUpdater)
#include "tst_updater.moc"
