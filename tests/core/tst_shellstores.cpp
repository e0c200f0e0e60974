// Local storage, the persisted settings store and the toast store.

#include "shell/SettingsStore.h"
#include "shell/ToastStore.h"
#include "storage/LocalStorage.h"

#include <QAbstractItemModelTester>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <limits>

using namespace velmora::core;
using namespace std::chrono_literals;

// Each test slot gets its own storage file inside one temporary directory, so no test can
// rehydrate what another test wrote.
class TestShellStores : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // init runs before every test function and before every data row, and the counter is bumped
    // first, so the paths go storage-1.json, storage-2.json and so on, and each data row starts
    // from an empty file.
    void init() { QVERIFY(m_dir.isValid()); m_path = m_dir.filePath(QStringLiteral("storage-%1.json").arg(++m_counter)); }

    void storageSurvivesARestart();
    void corruptStorageIsMovedAsideNotOverwritten();
    void settingsRoundTripEveryField();
    void settingsRehydration_data();
    void settingsRehydration();
    void sameValueChangesNothing();
    void memberVolumeRules_data();
    void memberVolumeRules();
    void locallyMutedUsers();
    void registrationStateIsNotPersisted();
    void toastsExpireIndependently();
    void clickedToastIsRemovedAtOnce();

private:
    // Reads the persisted record through a second LocalStorage on the same file, not through the
    // store. A missing key becomes an empty string, which parses to an empty object, so lookups on
    // it simply find nothing.
    QJsonObject storedState()
    {
        LocalStorage storage(m_path);
        return QJsonDocument::fromJson(storage.getItem(SettingsStore::kStorageKey).value_or(QString()).toUtf8())
            .object();
    }
    // Returns one field of the record's "state" object, such as the per-server volume map. A
    // missing field yields an empty object, so contains() checks on it are false.
    QJsonObject storedField(const char* field)
    {
        return storedState().value("state").toObject().value(QLatin1String(field)).toObject();
    }

    QTemporaryDir m_dir;
    QString m_path;
    int m_counter = 0;
};

void TestShellStores::storageSurvivesARestart()
{
    {
        // The inner scope destroys this instance before reopening, so the second instance sees
        // only what reached the file.
        LocalStorage storage(m_path);
        storage.setItem("user", R"({"id":"u1"})");
        storage.setItem("presencePreference", "dnd");
        // Removing a key that was just set checks that removals are persisted, and not only
        // writes.
        storage.removeItem("presencePreference");
        QVERIFY(storage.lastWriteSucceeded());
    }
    LocalStorage reopened(m_path);
    QCOMPARE(reopened.getItem("user").value_or(QString()), QStringLiteral(R"({"id":"u1"})"));
    QVERIFY(!reopened.getItem("presencePreference").has_value());
}

void TestShellStores::corruptStorageIsMovedAsideNotOverwritten()
{
    QFile file(m_path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // Truncated JSON that cannot be parsed.
    file.write("{\"user\": \"half a rec");
    file.close();

    LocalStorage storage(m_path);
    // Unparseable content reads as empty storage rather than failing.
    QVERIFY(!storage.getItem("user").has_value());
    // The write must not destroy the unreadable bytes. They are expected, unchanged, in the
    // ".corrupt" file beside the storage file.
    storage.setItem("presencePreference", "idle");
    QFile aside(m_path + ".corrupt");
    QVERIFY(aside.open(QIODevice::ReadOnly));
    QCOMPARE(aside.readAll(), QByteArray("{\"user\": \"half a rec"));
}

void TestShellStores::settingsRoundTripEveryField()
{
    {
        LocalStorage storage(m_path);
        SettingsStore settings(&storage);
        settings.setLocalePreference("tr");
        settings.setMicDeviceId("mic-2");
        settings.setOutputDeviceId("out-7");
        settings.setNoiseSuppressionEnabled(false);
        settings.setInputGain(150);
        settings.setOutputVolume(40);
        settings.setVoiceActivationMode("push-to-talk");
        settings.setPushToTalkShortcut("Ctrl+Space");
        // Per-member settings are keyed by server id and then by user id.
        settings.setMemberLocallyMuted("s1", "u1", true);
        settings.setMemberVolume("s1", "u2", 35);
    }
    LocalStorage storage(m_path);
    SettingsStore settings(&storage);
    QCOMPARE(settings.localePreference(), QStringLiteral("tr"));
    QCOMPARE(settings.micDeviceId(), QStringLiteral("mic-2"));
    QCOMPARE(settings.outputDeviceId(), QStringLiteral("out-7"));
    QCOMPARE(settings.noiseSuppressionEnabled(), false);
    QCOMPARE(settings.inputGain(), 150);
    QCOMPARE(settings.outputVolume(), 40);
    QCOMPARE(settings.voiceActivationMode(), QStringLiteral("push-to-talk"));
    QCOMPARE(settings.pushToTalkShortcut(), QStringLiteral("Ctrl+Space"));
    QVERIFY(settings.isMemberLocallyMuted("s1", "u1"));
    QCOMPARE(settings.memberVolume("s1", "u2"), 35);
    // The record carries schema version 0. The rehydration rows show that any other version, or
    // none at all, is ignored as a whole.
    QCOMPARE(storedState().value("version").toInt(-1), 0);
}

void TestShellStores::settingsRehydration_data()
{
    QTest::addColumn<QByteArray>("stored");
    QTest::addColumn<QString>("locale");
    QTest::addColumn<int>("inputGain");
    QTest::addColumn<bool>("noiseSuppression");

    // With no record, every field comes back with its default.
    QTest::newRow("nothing stored") << QByteArray() << "system" << 100 << true;
    QTest::newRow("partial state merges over defaults")
        << QByteArray(R"({"state":{"localePreference":"en"},"version":0})") << "en" << 100 << true;
    // Version 1 drops the whole record, so even the valid locale "en" is not applied.
    QTest::newRow("another schema version is ignored")
        << QByteArray(R"({"state":{"localePreference":"en","inputGain":10},"version":1})") << "system" << 100 << true;
    QTest::newRow("missing version is ignored")
        << QByteArray(R"({"state":{"localePreference":"en"}})") << "system" << 100 << true;
    // Each field with the wrong type, or with a value that is not accepted, keeps its default
    // independently of the others.
    QTest::newRow("wrong types keep defaults")
        << QByteArray(R"({"state":{"localePreference":"de","inputGain":"loud","noiseSuppressionEnabled":1},"version":0})")
        << "system" << 100 << true;
    // A gain of 900 is clamped to 200. A correctly typed boolean in the same record is still
    // applied.
    QTest::newRow("out-of-range gain is clamped")
        << QByteArray(R"({"state":{"inputGain":900,"noiseSuppressionEnabled":false},"version":0})") << "system" << 200
        << false;
    // Unparseable JSON behaves like an empty store.
    QTest::newRow("not json") << QByteArray("{{{") << "system" << 100 << true;
}

void TestShellStores::settingsRehydration()
{
    QFETCH(QByteArray, stored);
    QFETCH(QString, locale);
    QFETCH(int, inputGain);
    QFETCH(bool, noiseSuppression);
    LocalStorage storage(m_path);
    // An empty row means no record is written at all, which is different from storing an empty
    // string.
    if (!stored.isEmpty())
        storage.setItem(SettingsStore::kStorageKey, QString::fromUtf8(stored));
    SettingsStore settings(&storage);
    QCOMPARE(settings.localePreference(), locale);
    QCOMPARE(settings.inputGain(), inputGain);
    QCOMPARE(settings.noiseSuppressionEnabled(), noiseSuppression);
    // Rows never set these two fields, so they must always stay at their defaults, whatever else
    // the record held.
    QCOMPARE(settings.outputVolume(), 100);
    QCOMPARE(settings.pushToTalkShortcut(), QStringLiteral("Alt+Shift+V"));
}

void TestShellStores::sameValueChangesNothing()
{
    LocalStorage storage(m_path);
    SettingsStore settings(&storage);
    // The storage signal counts real writes, which tells a no-op setter apart from one that
    // rewrites the record.
    QSignalSpy written(&storage, &LocalStorage::itemChanged);
    QSignalSpy locale(&settings, &SettingsStore::localePreferenceChanged);
    // Every call up to the counts either repeats a default or is refused, so none of them may emit
    // a signal or write.
    settings.setLocalePreference("system"); // the default
    settings.setLocalePreference("klingon"); // not allowed
    settings.setMemberVolume("s1", "u1", 100);
    settings.setMemberLocallyMuted("s1", "u1", false);
    QCOMPARE(locale.count(), 0);
    QCOMPARE(written.count(), 0);
    settings.setLocalePreference("en");
    QCOMPARE(locale.count(), 1);
    QCOMPARE(written.count(), 1); // the whole record, once
}

void TestShellStores::memberVolumeRules_data()
{
    // A QVariant column lets non-integer, non-numeric and non-finite values reach the same setter.
    QTest::addColumn<QVariant>("volume");
    QTest::addColumn<int>("expected");
    QTest::addColumn<bool>("stored");
    QTest::newRow("default 100 is not stored") << QVariant(100) << 100 << false;
    QTest::newRow("250 is clamped to 200") << QVariant(250) << 200 << true;
    QTest::newRow("200 stays") << QVariant(200) << 200 << true;
    QTest::newRow("negative becomes 0") << QVariant(-5) << 0 << true;
    // 49.5 rounds to 50. 99.6 rounds to 100, which equals the default, so that entry is removed
    // instead of stored.
    QTest::newRow("rounded") << QVariant(49.5) << 50 << true;
    QTest::newRow("rounds to 100, not stored") << QVariant(99.6) << 100 << false;
    // Invalid input does not keep the previous 30. It reads back as the default 100, and the
    // stored entry disappears.
    QTest::newRow("not a number") << QVariant(QStringLiteral("loud")) << 100 << false;
    QTest::newRow("NaN") << QVariant(std::numeric_limits<double>::quiet_NaN()) << 100 << false;
    QTest::newRow("infinity") << QVariant(std::numeric_limits<double>::infinity()) << 100 << false;
}

void TestShellStores::memberVolumeRules()
{
    QFETCH(QVariant, volume);
    QFETCH(int, expected);
    QFETCH(bool, stored);
    LocalStorage storage(m_path);
    SettingsStore settings(&storage);
    // Keeping a second entry makes sure "s1" still exists in the stored map, so the contains check
    // below tests the single user entry.
    settings.setMemberVolume("s1", "other", 70); // keeps the server's map alive
    // Starting from a non-default 30 means a reset to 100 shows up as the entry being removed.
    settings.setMemberVolume("s1", "u1", 30);
    settings.setMemberVolume("s1", "u1", volume);
    QCOMPARE(settings.memberVolume("s1", "u1"), expected);
    const QJsonObject volumes = storedField("memberVolumesByServer").value("s1").toObject();
    QCOMPARE(volumes.contains("u1"), stored);

    // The last entry going back to the default removes the server's key.
    settings.setMemberVolume("s1", "other", 100);
    settings.setMemberVolume("s1", "u1", 100);
    // The map is emptied both in memory and in the persisted record.
    QVERIFY(settings.memberVolumesByServer().isEmpty());
    QVERIFY(!storedField("memberVolumesByServer").contains("s1"));
}

void TestShellStores::locallyMutedUsers()
{
    LocalStorage storage(m_path);
    SettingsStore settings(&storage);
    settings.setMemberLocallyMuted("s1", "u1", true);
    settings.setMemberLocallyMuted("s1", "u1", true); // no duplicate
    settings.setMemberLocallyMuted("s1", "u2", true);
    // Users are listed in the order they were muted.
    QCOMPARE(settings.localMutedUsersByServer().value("s1"), (QStringList{"u1", "u2"}));
    settings.setMemberLocallyMuted("s1", "u1", false);
    settings.setMemberLocallyMuted("s1", "u2", false);
    // Unmuting the last user drops the server key entirely, not just its list.
    QVERIFY(!settings.localMutedUsersByServer().contains("s1"));
    QVERIFY(!storedField("localMutedUsersByServer").contains("s1"));
}

void TestShellStores::registrationStateIsNotPersisted()
{
    {
        LocalStorage storage(m_path);
        SettingsStore settings(&storage);
        // Registration status and error are runtime-only state. The persisted write below comes
        // from the volume change.
        settings.setPushToTalkRegistrationState("error", "Kısayol kaydedilemedi");
        QCOMPARE(settings.pushToTalkRegistrationError(), QStringLiteral("Kısayol kaydedilemedi"));
        settings.setPushToTalkRegistrationState("registered");
        QVERIFY(settings.pushToTalkRegistrationError().isEmpty()); // the error defaults to none
        settings.setOutputVolume(55);
    }
    LocalStorage storage(m_path);
    SettingsStore settings(&storage);
    // After reopening, the status is back to "idle", since it was never saved.
    QCOMPARE(settings.pushToTalkRegistrationStatus(), QStringLiteral("idle"));
    // The key is absent even though setOutputVolume caused the record to be written.
    QVERIFY(!storedState().value("state").toObject().contains("pushToTalkRegistrationStatus"));
}

void TestShellStores::toastsExpireIndependently()
{
    // 4000 ms is the default lifetime. This test passes 300 ms to keep it short.
    QCOMPARE(ToastStore::kLifetime, 4000ms);
    ToastStore toasts(nullptr, 300ms);
    // The tester checks that every insertion and removal follows the model contract while the test
    // runs.
    QAbstractItemModelTester tester(&toasts);
    const QString first = toasts.error("Kaydedilemedi");
    // With 300 ms lifetimes started 150 ms apart, the first toast should expire at about 300 ms
    // and the second at about 450 ms.
    QTest::qWait(150);
    const QString second = toasts.success("Kaydedildi");
    QVERIFY(first != second);
    QCOMPARE(toasts.rowCount(), 2);
    // The first leaves after its own lifetime even though another was added later.
    QTRY_COMPARE_WITH_TIMEOUT(toasts.rowCount(), 1, 1000);
    QCOMPARE(toasts.data(toasts.index(0), ToastStore::IdRole).toString(), second);
    QCOMPARE(toasts.data(toasts.index(0), ToastStore::TypeRole).toString(), QStringLiteral("success"));
    QTRY_COMPARE_WITH_TIMEOUT(toasts.rowCount(), 0, 1000);
}

void TestShellStores::clickedToastIsRemovedAtOnce()
{
    ToastStore toasts;
    QAbstractItemModelTester tester(&toasts);
    const QString a = toasts.info("a");
    // An unknown type falls back to "info", as the next line checks.
    toasts.add("b", "weird-type");
    QCOMPARE(toasts.data(toasts.index(1), ToastStore::TypeRole).toString(), QStringLiteral("info"));
    toasts.remove(a);
    QCOMPARE(toasts.rowCount(), 1);
    // Removing an unknown id is a no-op, and reset then clears whatever remains.
    toasts.remove(a); // already gone: nothing happens
    toasts.reset();
    QCOMPARE(toasts.rowCount(), 0);
}

QTEST_GUILESS_MAIN(TestShellStores)
#include "tst_shellstores.moc"
