// The lookup of texts: language resolution, the preference, the fallback order and the parameter
// rules of the entries, on the real dictionaries where the rule belongs to a real entry.
#include "i18n/Localization.h"

#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>

using velmora::core::Dictionary;
using velmora::core::Localization;

// Each function builds its own Localization, so preference state never carries between rows. The
// two-argument constructor takes hand-made English and Turkish dictionaries. The default
// constructor uses the real ones, which hold the real keys checked in parameters().
class TestLocalization : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void resolveLanguage_data()
    {
        // The system tag is trimmed and case-folded, and only its first subtag counts. English
        // resolves to en and anything else to tr. Only the exact preferences "en" and "tr"
        // override the system. Every other preference, empty included, follows the system.
        QTest::addColumn<QString>("preference");
        QTest::addColumn<QString>("systemTag");
        QTest::addColumn<QString>("expected");
        QTest::newRow("system en-US") << "system" << "en-US" << "en";
        QTest::newRow("system en-GB") << "system" << "en-GB" << "en";
        QTest::newRow("system bare en") << "system" << "en" << "en";
        // "  EN-us " is trimmed and lowered to "en-us", so its first subtag is en.
        QTest::newRow("system upper, padded") << "system" << "  EN-us " << "en";
        QTest::newRow("system tr-TR") << "system" << "tr-TR" << "tr";
        QTest::newRow("system de-DE") << "system" << "de-DE" << "tr";
        QTest::newRow("system empty") << "system" << "" << "tr";
        QTest::newRow("system C locale") << "system" << "C" << "tr";
        // "ten" ends in "en" yet resolves to tr, so the match is on the leading subtag and not on
        // a suffix.
        QTest::newRow("system ends with en") << "system" << "ten" << "tr";
        QTest::newRow("en beats system tr") << "en" << "tr-TR" << "en";
        QTest::newRow("tr beats system en") << "tr" << "en-US" << "tr";
        QTest::newRow("unknown preference follows system") << "fr" << "en-US" << "en";
        QTest::newRow("empty preference follows system") << "" << "de" << "tr";
        // "EN" is not a known preference, so the system tag "tr" decides.
        QTest::newRow("preference is case-sensitive") << "EN" << "tr" << "tr";
    }
    void resolveLanguage()
    {
        QFETCH(QString, preference);
        QFETCH(QString, systemTag);
        QFETCH(QString, expected);
        // A static call, so resolution is checked without any instance or signal state.
        QCOMPARE(Localization::resolveLanguage(preference, systemTag), expected);
    }

    // A change of language bumps the revision once; a change that keeps the language does not.
    void preferenceChangesLanguage()
    {
        // The first dictionary serves en and the second tr, as the English result after
        // setPreference("en") shows.
        Localization i18n(Dictionary{{"k", "English"}}, Dictionary{{"k", "Türkçe"}});
        // de-DE resolves to tr, so the start is Turkish whatever the host locale is.
        i18n.setSystemLanguageTag(QStringLiteral("de-DE"));
        QCOMPARE(i18n.language(), QStringLiteral("tr"));
        QSignalSpy languageSpy(&i18n, &Localization::languageChanged);
        QSignalSpy preferenceSpy(&i18n, &Localization::preferenceChanged);
        // The revision is read relative to this point, so whatever construction and the system tag
        // did to it does not matter.
        const int start = i18n.revision();

        // Going from tr to en emits languageChanged once and raises the revision by exactly one.
        i18n.setPreference(QStringLiteral("en"));
        QCOMPARE(i18n.language(), QStringLiteral("en"));
        QCOMPARE(i18n.translate(QStringLiteral("k")), QStringLiteral("English"));
        QCOMPARE(languageSpy.size(), 1);
        QCOMPARE(i18n.revision(), start + 1);

        // Setting the same preference again emits neither signal. preferenceChanged is still at 1
        // from the previous call.
        i18n.setPreference(QStringLiteral("en"));
        QCOMPARE(preferenceSpy.size(), 1);
        QCOMPARE(languageSpy.size(), 1);

        i18n.setPreference(QStringLiteral("tr"));   // same language as the system: still a change
        QCOMPARE(languageSpy.size(), 2);
        // "system" resolves de-DE to tr, the same language as before. The preference signal fires
        // while the language signal and the revision do not, so the revision counts only language
        // changes.
        i18n.setPreference(QStringLiteral("system")); // de-DE -> tr: the language stays
        QCOMPARE(preferenceSpy.size(), 3);
        QCOMPARE(languageSpy.size(), 2);
        QCOMPARE(i18n.revision(), start + 2);

        i18n.setSystemLanguageTag(QStringLiteral("en-GB")); // followed while on `system`
        QCOMPARE(i18n.language(), QStringLiteral("en"));
        QCOMPARE(languageSpy.size(), 3);

        // An unknown preference is stored as "system". Since the preference already was "system",
        // nothing is emitted.
        i18n.setPreference(QStringLiteral("klingon"));
        QCOMPARE(i18n.preference(), QStringLiteral("system"));
        QCOMPARE(preferenceSpy.size(), 3);
    }

    // Current language, then Turkish, then the key itself.
    void fallback_data()
    {
        // Rows run against the two inline dictionaries. Each one checks translateIn with an
        // explicit language and then translate after switching the preference.
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QVariantMap>("params");
        QTest::addColumn<QString>("expected");
        const QVariantMap none;
        QTest::newRow("en has it") << "en" << "a.both" << none << "English";
        QTest::newRow("tr has it") << "tr" << "a.both" << none << "Türkçe";
        QTest::newRow("missing in en: Turkish") << "en" << "a.trOnly" << none << "Yalnız Türkçe";
        // Turkish falls back to nothing but the key, even though English holds the entry.
        QTest::newRow("missing in tr: no English fallback") << "tr" << "a.enOnly" << none << "a.enOnly";
        QTest::newRow("missing in both: the key") << "en" << "no.such.key" << none << "no.such.key";
        // The key is absent from the English dictionary, so the Turkish text "{count} üye" is
        // used, and the missing count still becomes 0.
        QTest::newRow("Turkish fallback keeps its count rule")
            << "en" << "common.membersCount" << none << "0 üye";
        QTest::newRow("Turkish fallback with parameters")
            << "en" << "a.trParam" << QVariantMap{{"name", "Ada"}} << "Merhaba Ada";
        // An unknown key is returned with its placeholders filled. {count} becomes empty here, so
        // the zero default belongs to known count entries and not to the placeholder name.
        QTest::newRow("key shown with its placeholders filled")
            << "en" << "x.{name}.{count}" << QVariantMap{{"name", "Ada"}} << "x.Ada.";
    }
    void fallback()
    {
        QFETCH(QString, language);
        QFETCH(QString, key);
        QFETCH(QVariantMap, params);
        QFETCH(QString, expected);
        // common.membersCount is given a custom Turkish text here. The count rule still applies to
        // it, so the rule follows the key and not the real text.
        Localization i18n(Dictionary{{"a.both", "English"}, {"a.enOnly", "Only English"}},
                          Dictionary{{"a.both", "Türkçe"},
                                     {"a.trOnly", "Yalnız Türkçe"},
                                     {"a.trParam", "Merhaba {name}"},
                                     {"common.membersCount", "{count} üye"}});
        QCOMPARE(i18n.translateIn(language, key, params), expected);
        // The preference is set to the row's language so that translate without a language reaches
        // the same entry.
        i18n.setPreference(language);
        QCOMPARE(i18n.translate(key, params), expected);
    }

    // The parameter rules on the real entries.
    void parameters_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QVariantMap>("params");
        QTest::addColumn<QString>("expected");
        // A null QVariant is treated like an absent parameter in the count, actor, version and max
        // rows.
        const QVariant null = QVariant::fromValue(nullptr);

        // Counts.
        QTest::newRow("count given") << "en" << "common.membersCount" << QVariantMap{{"count", 5}} << "5 members";
        // For count entries, a missing, null or zero count shows as 0.
        QTest::newRow("count missing en") << "en" << "common.membersCount" << QVariantMap{} << "0 members";
        QTest::newRow("count missing tr") << "tr" << "common.membersCount" << QVariantMap{} << "0 üye";
        QTest::newRow("count null") << "en" << "common.peopleCount" << QVariantMap{{"count", null}} << "0 people";
        QTest::newRow("count zero") << "en" << "common.peopleCount" << QVariantMap{{"count", 0}} << "0 people";
        // QML numbers arrive as doubles. A whole double prints without ".0", while a fraction is
        // kept.
        QTest::newRow("whole double from QML") << "en" << "common.membersCount" << QVariantMap{{"count", 3.0}} << "3 members";
        QTest::newRow("fraction kept") << "en" << "common.membersCount" << QVariantMap{{"count", 2.5}} << "2.5 members";
        QTest::newRow("count as text") << "tr" << "common.membersCount" << QVariantMap{{"count", "12"}} << "12 üye";
        // No singular form is chosen: 1 still reads "members".
        QTest::newRow("no plural rule at 1") << "en" << "common.membersCount" << QVariantMap{{"count", 1}} << "1 members";
        // Each count in a two-count entry defaults on its own, so the missing "online" count
        // becomes 0.
        QTest::newRow("two counts, one missing") << "en" << "social.friendsSidebar.subtitle"
            << QVariantMap{{"count", 4}} << "4 friends • 0 online";
        QTest::newRow("invite lifetime") << "tr" << "serverSettings.invites.lifetimeHoursMinutes"
            << QVariantMap{{"hours", 3}} << "3 sa 0 dk kaldı";
        // A missing percentage becomes 0 in the language's own sign placement, after the number in
        // English and before it in Turkish.
        QTest::newRow("percentage value missing en") << "en" << "app.updater.metaProgress" << QVariantMap{} << "0% completed";
        QTest::newRow("percentage value missing tr") << "tr" << "app.updater.metaProgress" << QVariantMap{} << "%0 tamamlandı";
        QTest::newRow("gain value missing") << "en" << "settings.audio.inputGain" << QVariantMap{} << "Input gain · %0";

        // Texts.
        QTest::newRow("text value missing") << "en" << "common.updatedAt" << QVariantMap{} << "Last updated ";
        QTest::newRow("text value given") << "tr" << "common.updatedAt" << QVariantMap{{"value", "dün"}} << "Son güncelleme: dün";
        QTest::newRow("channel missing") << "en" << "chat.placeholder" << QVariantMap{} << "Send a message to #";
        QTest::newRow("one of two names missing") << "en" << "typing.two"
            << QVariantMap{{"first", "Ada"}} << "Ada and  are typing...";
        QTest::newRow("extra parameters ignored") << "en" << "typing.one"
            << QVariantMap{{"name", "Ada"}, {"count", 9}} << "Ada is typing...";
        // Substituted values are not scanned again, so "{count}" inside a name stays literal text.
        QTest::newRow("value with braces is not expanded") << "en" << "typing.one"
            << QVariantMap{{"name", "{count}"}} << "{count} is typing...";

        // Headlines default to "Someone"; other {actor} texts do not.
        QTest::newRow("actor given") << "en" << "notifications.headline.tag" << QVariantMap{{"actor", "Ada"}} << "Ada mentioned you";
        QTest::newRow("actor missing en") << "en" << "notifications.headline.tag" << QVariantMap{} << "Someone mentioned you";
        QTest::newRow("actor missing tr") << "tr" << "notifications.headline.reply" << QVariantMap{} << "Birisi mesajınızı yanıtladı";
        // For headline keys, an actor that is blank after trimming, null or absent becomes Someone
        // or Birisi.
        QTest::newRow("actor blank") << "en" << "notifications.headline.reaction" << QVariantMap{{"actor", "  "}} << "Someone reacted to your message";
        QTest::newRow("actor null") << "en" << "notifications.headline.friendRequest" << QVariantMap{{"actor", null}} << "Someone sent you a friend request";
        QTest::newRow("actor missing, accepted") << "tr" << "notifications.headline.friendAccepted" << QVariantMap{} << "Birisi isteğinizi kabul etti";
        // This entry has no actor default, so the missing actor leaves a leading space.
        QTest::newRow("ping has no actor default") << "en" << "signalr.voicePingInvite"
            << QVariantMap{{"label", "Lobby"}} << " is inviting you to voice chat for Lobby";

        // The updater title drops " · v{version}" without a version.
        QTest::newRow("version en") << "en" << "app.updater.installingTitle" << QVariantMap{{"version", "1.2.0"}} << "Updating Velmora · v1.2.0";
        QTest::newRow("no version en") << "en" << "app.updater.installingTitle" << QVariantMap{} << "Updating Velmora";
        // An empty, null or missing version drops the whole " · v…" suffix in either language.
        QTest::newRow("empty version") << "en" << "app.updater.installingTitle" << QVariantMap{{"version", ""}} << "Updating Velmora";
        QTest::newRow("null version tr") << "tr" << "app.updater.installingTitle" << QVariantMap{{"version", null}} << "Velmora güncelleniyor";
        QTest::newRow("version tr") << "tr" << "app.updater.installingTitle" << QVariantMap{{"version", "0.2.0"}} << "Velmora güncelleniyor · v0.2.0";
        // Other entries that take a version keep their literal "v" with nothing after it.
        QTest::newRow("other version texts keep v") << "en" << "settings.profile.installUpdate" << QVariantMap{} << "Install v";

        // Invite uses: numbers in the language's form, "unlimited" without a maximum.
        QTest::newRow("uses with max") << "en" << "serverSettings.invites.uses" << QVariantMap{{"used", 3}, {"max", 10}} << "Uses: 3 / 10";
        // A missing or null max shows the word for unlimited, while max 0 is printed as a real
        // limit.
        QTest::newRow("uses without max en") << "en" << "serverSettings.invites.uses" << QVariantMap{{"used", 3}} << "Uses: 3 / unlimited";
        QTest::newRow("uses without max tr") << "tr" << "serverSettings.invites.uses" << QVariantMap{{"used", 3}} << "Kullanım: 3 / sınırsız";
        QTest::newRow("uses null max") << "en" << "serverSettings.invites.uses" << QVariantMap{{"used", 0}, {"max", null}} << "Uses: 0 / unlimited";
        // A missing used count becomes 0.
        QTest::newRow("uses, used missing") << "en" << "serverSettings.invites.uses" << QVariantMap{{"max", 5}} << "Uses: 0 / 5";
        QTest::newRow("uses max zero is a limit") << "en" << "serverSettings.invites.uses" << QVariantMap{{"used", 0}, {"max", 0}} << "Uses: 0 / 0";
        // Both numbers are grouped in the language's style, a comma in English and a dot in
        // Turkish.
        QTest::newRow("uses grouped en") << "en" << "serverSettings.invites.uses" << QVariantMap{{"used", 1500}, {"max", 2000}} << "Uses: 1,500 / 2,000";
        QTest::newRow("uses grouped tr") << "tr" << "serverSettings.invites.uses" << QVariantMap{{"used", 1500}, {"max", 20000}} << "Kullanım: 1.500 / 20.000";
    }
    void parameters()
    {
        QFETCH(QString, language);
        QFETCH(QString, key);
        QFETCH(QVariantMap, params);
        QFETCH(QString, expected);
        Localization i18n;
        // Checks first that the real dictionary holds the key for that language, so a row cannot
        // pass through the key-echo fallback or a borrowed Turkish text.
        QVERIFY2(i18n.contains(language, key), qPrintable(key));
        QCOMPARE(i18n.translateIn(language, key, params), expected);
    }

    // Callers outside the views pass JSON objects (hub payloads).
    void jsonParameters()
    {
        Localization i18n;
        i18n.setPreference(QStringLiteral("en"));
        // JSON payloads go through the same rules: named values fill text placeholders.
        QCOMPARE(i18n.translate(QStringLiteral("typing.two"), QJsonObject{{"first", "Ada"}, {"second", "Can"}}),
                 QStringLiteral("Ada and Can are typing..."));
        // A JSON null count becomes 0 like a missing one, and a JSON number 42 prints without a
        // fraction.
        QCOMPARE(i18n.translate(QStringLiteral("common.membersCount"), QJsonObject{{"count", QJsonValue::Null}}),
                 QStringLiteral("0 members"));
        QCOMPARE(i18n.translate(QStringLiteral("common.membersCount"), QJsonObject{{"count", 42}}),
                 QStringLiteral("42 members"));
    }

    void fixedTextPlaceholders_data()
    {
        // Placeholders are filled in arbitrary text with no dictionary lookup and no
        // entry-specific defaults.
        QTest::addColumn<QString>("text");
        QTest::addColumn<QVariantMap>("params");
        QTest::addColumn<QString>("expected");
        QTest::newRow("filled") << "{n} dosya yüklenemedi" << QVariantMap{{"n", 2}} << "2 dosya yüklenemedi";
        // Without an entry rule, an absent {n} becomes empty rather than 0.
        QTest::newRow("absent number is nothing") << "{n} dosya" << QVariantMap{} << " dosya";
        QTest::newRow("repeated") << "{a}-{a}" << QVariantMap{{"a", "x"}} << "x-x";
        // Only a brace-enclosed name without spaces is a placeholder. "{ a }", "{}" and an
        // unclosed "{a" pass through untouched.
        QTest::newRow("not a placeholder") << "{ a } {} {a" << QVariantMap{{"a", "x"}} << "{ a } {} {a";
        QTest::newRow("no placeholders") << "Kapat" << QVariantMap{{"a", "x"}} << "Kapat";
    }
    void fixedTextPlaceholders()
    {
        QFETCH(QString, text);
        QFETCH(QVariantMap, params);
        QFETCH(QString, expected);
        // A static call, so no instance or current language takes part.
        QCOMPARE(Localization::fillPlaceholders(text, params), expected);
    }
};

// Only text lookup and signals are exercised, so no GUI application object is created.
QTEST_GUILESS_MAIN(TestLocalization)
#include "tst_localization.moc"
