// Dates, times, numbers, relative times and collation in en-US and tr-TR, checked against the CLDR
// data ICU ships (ICU 72 / CLDR 42: en-US puts a narrow no-break space before AM/PM).
#include "i18n/Localization.h"

#include <QTest>

#include <algorithm>

using velmora::core::Localization;

namespace {
// Appended to every English time expectation below so that a row compares against the exact
// character the formatter puts before AM or PM. An ordinary space in its place would make every
// English time row fail.
const QString nnbsp = QString(QChar(0x202F));
// A fixed reference instant passed to formatRelativeTime, so the relative rows never depend on the
// wall clock. The ago and in helpers count from it. For example, seven days before 2024-03-05 is
// 2024-02-27, which the "7 days ago" row expects as "Feb 27".
const QDateTime kNow = QDateTime(QDate(2024, 3, 5), QTime(12, 0), Qt::UTC);
} // namespace

// One Localization is shared by every function and row. Only dates() changes its state, by setting
// a zone per row, and init puts that zone back. Each formatting call passes its language
// explicitly, so the shared object's own language never enters the results.
class TestLocaleFormats : public QObject {
    Q_OBJECT

    Localization m_i18n;

private Q_SLOTS:
    // QtTest runs init before each test function and before each data row. A row that sets
    // Europe/Istanbul or America/New_York therefore cannot leak its zone into the next row or into
    // the number and relative-time functions.
    void init() { m_i18n.formats().setTimeZone("UTC"); }

    void dates_data()
    {
        // Each row names a zone, an input given either as a string or as a QDateTime, a language
        // and three expected texts. Every row passes its expectations to all three of formatDate,
        // formatTime and formatDateTime.
        QTest::addColumn<QString>("zone");
        QTest::addColumn<QVariant>("input");
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("longDate");
        QTest::addColumn<QString>("time");
        QTest::addColumn<QString>("dateTime");

        // One instant is shared by the first two rows so that the only difference between them is
        // the language. English gives 12-hour "03:05 PM" and Turkish gives 24-hour "15:05".
        const QVariant march5 = QStringLiteral("2024-03-05T15:05:00Z");
        QTest::newRow("en afternoon") << "UTC" << march5 << "en" << "March 05, 2024" << "03:05" + nnbsp + "PM"
                                      << "Mar 5, 2024, 3:05" + nnbsp + "PM";
        QTest::newRow("tr afternoon") << "UTC" << march5 << "tr" << "05 Mart 2024" << "15:05" << "5 Mar 2024 15:05";
        // Hour 00 becomes "12:00 AM" in English, not "0:00". The leap day 2024-02-29 must parse as
        // a real date.
        QTest::newRow("en midnight") << "UTC" << QVariant("2024-02-29T00:00:00Z") << "en" << "February 29, 2024"
                                     << "12:00" + nnbsp + "AM" << "Feb 29, 2024, 12:00" + nnbsp + "AM";
        QTest::newRow("tr Şubat, Ağustos") << "UTC" << QVariant("2024-08-01T09:07:00Z") << "tr" << "01 Ağustos 2024"
                                           << "09:07" << "1 Ağu 2024 09:07";
        QTest::newRow("tr Aralık") << "UTC" << QVariant("2023-12-31T23:59:59Z") << "tr" << "31 Aralık 2023"
                                   << "23:59" << "31 Ara 2023 23:59";
        // Seven fraction digits, more than milliseconds, still parse. At 15:05:59.9999999 the
        // minute is shown as 15:05, so the time is not rounded to the nearest minute.
        QTest::newRow("seven fraction digits") << "UTC" << QVariant("2024-03-05T15:05:59.9999999Z") << "tr"
                                               << "05 Mart 2024" << "15:05" << "5 Mar 2024 15:05";
        // The input offset is applied before the display zone. 01:30 at +03:00 is 22:30 UTC on
        // March 4, which is why the date goes back a day.
        QTest::newRow("offset is honoured") << "UTC" << QVariant("2024-03-05T01:30:00+03:00") << "en"
                                            << "March 04, 2024" << "10:30" + nnbsp + "PM"
                                            << "Mar 4, 2024, 10:30" + nnbsp + "PM";
        // The display zone, not the input's UTC, decides the date. 22:30Z shown as 01:30 in
        // Istanbul moves the date forward to March 6. The New York row below moves back to 22:00
        // on March 4.
        QTest::newRow("shown in the zone: Istanbul") << "Europe/Istanbul" << QVariant("2024-03-05T22:30:00Z") << "tr"
                                                     << "06 Mart 2024" << "01:30" << "6 Mar 2024 01:30";
        QTest::newRow("shown in the zone: New York") << "America/New_York" << QVariant("2024-03-05T03:00:00Z") << "en"
                                                     << "March 04, 2024" << "10:00" + nnbsp + "PM"
                                                     << "Mar 4, 2024, 10:00" + nnbsp + "PM";
        // A date without a time is read as midnight UTC. That is why the time column is 00:00 and
        // not an error.
        QTest::newRow("date-only is midnight UTC") << "UTC" << QVariant("2024-03-05") << "tr" << "05 Mart 2024"
                                                   << "00:00" << "5 Mar 2024 00:00";
        // A QDateTime is taken as it is, without going through string parsing, and is formatted
        // like the parsed strings.
        QTest::newRow("QDateTime value") << "UTC" << QVariant(QDateTime(QDate(2025, 1, 2), QTime(8, 0), Qt::UTC))
                                         << "en" << "January 02, 2025" << "08:00" + nnbsp + "AM"
                                         << "Jan 2, 2025, 8:00" + nnbsp + "AM";
        // Not a date: the same text back.
        QTest::newRow("garbage") << "UTC" << QVariant("not a date") << "tr" << "not a date" << "not a date" << "not a date";
        // An out-of-range month is not rolled over into the next year. The input text comes back
        // unchanged, just like "not a date".
        QTest::newRow("month 13") << "UTC" << QVariant("2024-13-05T10:00:00Z") << "en" << "2024-13-05T10:00:00Z"
                                  << "2024-13-05T10:00:00Z" << "2024-13-05T10:00:00Z";
        // Empty input gives empty output in all three formats.
        QTest::newRow("empty") << "UTC" << QVariant("") << "en" << "" << "" << "";
    }
    void dates()
    {
        QFETCH(QString, zone);
        QFETCH(QVariant, input);
        QFETCH(QString, language);
        QFETCH(QString, longDate);
        QFETCH(QString, time);
        QFETCH(QString, dateTime);
        // The zone is set per row before formatting. setTimeZone takes bytes, hence the toUtf8
        // conversion.
        m_i18n.formats().setTimeZone(zone.toUtf8());
        QCOMPARE(m_i18n.formatDate(input, language), longDate);
        QCOMPARE(m_i18n.formatTime(input, language), time);
        QCOMPARE(m_i18n.formatDateTime(input, language), dateTime);
    }

    // Without a language the current one is used, and a change shows at once.
    void currentLanguageFollowsPreference()
    {
        // A separate instance, so that setPreference here cannot change the shared object that the
        // other functions use.
        Localization i18n;
        i18n.formats().setTimeZone("UTC");
        // The system tag is set explicitly so that the starting language is English whatever the
        // host machine's locale is.
        i18n.setSystemLanguageTag(QStringLiteral("en-US"));
        const QVariant when = QStringLiteral("2024-08-01T09:07:00Z");
        QCOMPARE(i18n.formatDate(when), QStringLiteral("August 01, 2024"));
        // formatDate without a language argument reads the current language at call time. Changing
        // the preference therefore changes the very next result, with no reload step.
        i18n.setPreference(QStringLiteral("tr"));
        QCOMPARE(i18n.formatDate(when), QStringLiteral("01 Ağustos 2024"));
        // The language-less formatNumber also follows the preference. Turkish groups with a dot
        // and uses a comma for decimals.
        QCOMPARE(i18n.formatNumber(1234.5), QStringLiteral("1.234,5"));
    }

    void numbers_data()
    {
        // The options map is optional per row. An empty map means default grouping and at most
        // three fraction digits. Each row checks English and Turkish on the same value.
        QTest::addColumn<double>("value");
        QTest::addColumn<QVariantMap>("options");
        QTest::addColumn<QString>("en");
        QTest::addColumn<QString>("tr");
        const QVariantMap none;
        QTest::newRow("grouping and decimals") << 1234.5 << none << "1,234.5" << "1.234,5";
        // The default maximum is three digits, so 1234.56789 rounds to 1234.568.
        QTest::newRow("three decimals by default") << 1234.56789 << none << "1,234.568" << "1.234,568";
        QTest::newRow("millions") << 1234567.0 << none << "1,234,567" << "1.234.567";
        // With useGrouping false, neither language inserts separators, so both outputs are
        // identical.
        QTest::newRow("no grouping") << 1234567.0 << QVariantMap{{"useGrouping", false}} << "1234567" << "1234567";
        QTest::newRow("negative") << -1.5 << none << "-1.5" << "-1,5";
        QTest::newRow("zero") << 0.0 << none << "0" << "0";
        // A tie is rounded away from zero: 2.5 becomes 3, where round-half-to-even would give 2.
        QTest::newRow("half rounds away from zero") << 2.5 << QVariantMap{{"maximumFractionDigits", 0}} << "3" << "3";
        // 0.125 is exact in binary, so this is a true tie at the third digit, and it rounds up to
        // 0.13.
        QTest::newRow("half at two digits") << 0.125 << QVariantMap{{"maximumFractionDigits", 2}} << "0.13" << "0,13";
        QTest::newRow("fixed two digits") << 3.0 << QVariantMap{{"minimumFractionDigits", 2}, {"maximumFractionDigits", 2}}
                                          << "3.00" << "3,00";
        // A minimum of 4 above the default maximum of 3 wins: 1.0 is padded to "1.0000" instead of
        // being rejected or clipped.
        QTest::newRow("minimum above default maximum") << 1.0 << QVariantMap{{"minimumFractionDigits", 4}} << "1.0000" << "1,0000";
        // Percent multiplies by 100 and shows no fraction by default, so 0.256 becomes 25.6 and
        // then 26. Turkish puts the sign before the number.
        QTest::newRow("percent") << 0.256 << QVariantMap{{"style", "percent"}} << "26%" << "%26";
        // 0.2567 becomes 25.67, which rounds to 25.7 with one fraction digit.
        QTest::newRow("percent with a decimal") << 0.2567 << QVariantMap{{"style", "percent"}, {"maximumFractionDigits", 1}}
                                                << "25.7%" << "%25,7";
    }
    void numbers()
    {
        // The same value and options are formatted twice, once per language, so a row pins both
        // locales at once.
        QFETCH(double, value);
        QFETCH(QVariantMap, options);
        QFETCH(QString, en);
        QFETCH(QString, tr);
        QCOMPARE(m_i18n.formatNumber(value, options, QStringLiteral("en")), en);
        QCOMPARE(m_i18n.formatNumber(value, options, QStringLiteral("tr")), tr);
    }

    void relativeTime_data()
    {
        QTest::addColumn<QVariant>("input");
        QTest::addColumn<QString>("en");
        QTest::addColumn<QString>("tr");
        // Both helpers return ISO strings rather than QDateTime, so the string parsing path is
        // exercised as well. A negative offset means the past.
        const auto ago = [](qint64 seconds) { return QVariant(kNow.addSecs(-seconds).toString(Qt::ISODate)); };
        const auto in = [](qint64 seconds) { return QVariant(kNow.addSecs(seconds).toString(Qt::ISODate)); };
        // Offsets are turned into the nearest unit with halves rounded toward the future. So −30 s
        // gives −0.5 minute, which rounds to 0, "Just now", while +30 s rounds to +1 minute.
        QTest::newRow("now") << ago(0) << "Just now" << "Az önce";
        QTest::newRow("29 s ago") << ago(29) << "Just now" << "Az önce";
        QTest::newRow("30 s ago rounds to 0") << ago(30) << "Just now" << "Az önce";
        // 31 s ago is −0.52 minute, which rounds to −1. It is the first past value that leaves
        // "Just now".
        QTest::newRow("31 s ago") << ago(31) << "1 minute ago" << "1 dakika önce";
        QTest::newRow("30 s ahead rounds to 1") << in(30) << "in 1 minute" << "1 dakika sonra";
        QTest::newRow("3 min ago") << ago(180) << "3 minutes ago" << "3 dakika önce";
        QTest::newRow("5 min ahead") << in(300) << "in 5 minutes" << "5 dakika sonra";
        QTest::newRow("59 min ago") << ago(59 * 60) << "59 minutes ago" << "59 dakika önce";
        // −59.5 minutes rounds toward the future to −59, so it stays in minutes. The same offset
        // ahead rounds to 60 and moves up to the hour unit.
        QTest::newRow("59.5 min ago stays minutes") << ago(59 * 60 + 30) << "59 minutes ago" << "59 dakika önce";
        QTest::newRow("59.5 min ahead is an hour") << in(59 * 60 + 30) << "in 1 hour" << "1 saat sonra";
        QTest::newRow("60 min ago") << ago(3600) << "1 hour ago" << "1 saat önce";
        // −1.5 hours rounds to −1, while −91 minutes (−1.52 h) rounds to −2. Ahead, 1.5 hours
        // rounds to +2.
        QTest::newRow("90 min ago: half rounds to the future") << ago(90 * 60) << "1 hour ago" << "1 saat önce";
        QTest::newRow("91 min ago") << ago(91 * 60) << "2 hours ago" << "2 saat önce";
        QTest::newRow("90 min ahead") << in(90 * 60) << "in 2 hours" << "2 saat sonra";
        QTest::newRow("23 h ago") << ago(23 * 3600) << "23 hours ago" << "23 saat önce";
        QTest::newRow("23.5 h ago stays hours") << ago(23 * 3600 + 1800) << "23 hours ago" << "23 saat önce";
        // +23.5 hours rounds to 24, one day, which is named "tomorrow" rather than counted.
        QTest::newRow("23.5 h ahead is a day") << in(23 * 3600 + 1800) << "tomorrow" << "yarın";
        QTest::newRow("24 h ago") << ago(24 * 3600) << "yesterday" << "dün";
        // 36 hours is −1.5 days, which rounds toward the future to −1 and so is still "yesterday".
        QTest::newRow("36 h ago is still yesterday") << ago(36 * 3600) << "yesterday" << "dün";
        QTest::newRow("24 h ahead") << in(24 * 3600) << "tomorrow" << "yarın";
        // CLDR names two days back and ahead in Turkish.
        QTest::newRow("2 days ago") << ago(48 * 3600) << "2 days ago" << "evvelsi gün";
        // Turkish has its own words for ±2 days. English counts them, and from 3 days on both
        // languages count.
        QTest::newRow("2 days ahead") << in(48 * 3600) << "in 2 days" << "öbür gün";
        QTest::newRow("3 days ago") << ago(72 * 3600) << "3 days ago" << "3 gün önce";
        QTest::newRow("6 days ago") << ago(6 * 86400) << "6 days ago" << "6 gün önce";
        // From seven days on, the output is a short month-and-day date with no year. That is why a
        // year ago shows only "Mar 05".
        QTest::newRow("7 days ago: the date") << ago(7 * 86400) << "Feb 27" << "27 Şub";
        QTest::newRow("a year ago: the date") << ago(366 * 86400) << "Mar 05" << "05 Mar";
        // Unparseable input is treated as now, not echoed back the way the date formatters echo
        // it.
        QTest::newRow("invalid") << QVariant("yesterday-ish") << "Just now" << "Az önce";
    }
    void relativeTime()
    {
        QFETCH(QVariant, input);
        QFETCH(QString, en);
        QFETCH(QString, tr);
        // kNow is passed explicitly, so the current time is never read.
        QCOMPARE(m_i18n.formatRelativeTime(input, kNow, QStringLiteral("en")), en);
        QCOMPARE(m_i18n.formatRelativeTime(input, kNow, QStringLiteral("tr")), tr);
    }

    void compare_data()
    {
        // Only the sign of compare is checked, since its magnitude is not specified. Each pair is
        // compared in both languages.
        QTest::addColumn<QString>("a");
        QTest::addColumn<QString>("b");
        QTest::addColumn<int>("en");
        QTest::addColumn<int>("tr");
        // English ignores accents, so ç sorts as c and "uma" > "ok" gives 1. Turkish places ç
        // after c, so "cuma" comes first.
        QTest::newRow("ç is its own letter in Turkish") << "cuma" << "çok" << 1 << -1;
        QTest::newRow("ö is its own letter in Turkish") << "öykü" << "ozan" << -1 << 1;
        // In English, ı and i sort differently from Turkish. Turkish puts ı before i, which gives
        // the opposite sign.
        QTest::newRow("dotless ı before i in Turkish") << "ılık" << "iğne" << 1 << -1;
        QTest::newRow("I is the capital of ı in Turkish") << "Irmak" << "ırmak" << -1 << 0;
        QTest::newRow("İ is the capital of i in Turkish") << "İzmir" << "izmir" << 0 << 0;
        QTest::newRow("case is ignored") << "AĞAÇ" << "ağaç" << 0 << 0;
        QTest::newRow("accents are ignored in English") << "resume" << "résumé" << 0 << 0;
        // Digit runs compare by value, so "2" comes before "10". A character-by-character order
        // would put "1" before "2".
        QTest::newRow("numbers by value") << "Kanal 2" << "Kanal 10" << -1 << -1;
        QTest::newRow("equal") << "sunucu" << "sunucu" << 0 << 0;
    }
    void compare()
    {
        QFETCH(QString, a);
        QFETCH(QString, b);
        QFETCH(int, en);
        QFETCH(int, tr);
        // Folds any positive or negative result to 1 or −1, so that rows can state plain signs.
        const auto sign = [](int v) { return (v > 0) - (v < 0); };
        QCOMPARE(sign(m_i18n.compare(a, b, QStringLiteral("en"))), en);
        QCOMPARE(sign(m_i18n.compare(a, b, QStringLiteral("tr"))), tr);
        // Swapping the arguments must flip the sign. std::sort in sorting() relies on that
        // symmetry.
        QCOMPARE(sign(m_i18n.compare(b, a, QStringLiteral("tr"))), -tr);
    }

    void sorting_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QStringList>("expected");
        // The Turkish order puts ı-words before i-words and treats İzmir as an i-word. English
        // places ı after i, and both orders ignore case, so "Öykü" follows "ocak".
        QTest::newRow("tr") << "tr" << QStringList{"cam", "çay", "ılık", "ırmak", "istanbul", "İzmir", "ocak", "Öykü", "zeytin"};
        QTest::newRow("en") << "en" << QStringList{"cam", "çay", "istanbul", "İzmir", "ılık", "ırmak", "ocak", "Öykü", "zeytin"};
    }
    void sorting()
    {
        QFETCH(QString, language);
        QFETCH(QStringList, expected);
        // The input is shuffled so that the result cannot depend on the starting order. No two
        // names compare equal, so there are no ties.
        QStringList names{"zeytin", "Öykü", "ocak", "İzmir", "ılık", "çay", "cam", "ırmak", "istanbul"};
        std::sort(names.begin(), names.end(), [&](const QString& a, const QString& b) {
            // The comparator passes the row's language on each call, so the shared object's
            // current language does not matter.
            return m_i18n.compare(a, b, language) < 0;
        });
        QCOMPARE(names, expected);
    }

    void toLower_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("expected");
        QTest::newRow("tr I") << "tr" << "IRMAK" << "ırmak";
        QTest::newRow("tr İ") << "tr" << "İSTANBUL" << "istanbul";
        QTest::newRow("tr letters") << "tr" << "ÇĞÖŞÜ" << "çğöşü";
        QTest::newRow("en I") << "en" << "IRMAK" << "irmak";
        // Outside Turkish, İ lowers by the Unicode default mapping, to i followed by a combining
        // dot above (U+0307). The string gets one character longer.
        QTest::newRow("en İ keeps its dot") << "en" << "İSTANBUL" << QStringLiteral("i\u0307stanbul");
        QTest::newRow("empty") << "tr" << "" << "";
    }
    void toLower()
    {
        QFETCH(QString, language);
        QFETCH(QString, input);
        QFETCH(QString, expected);
        QCOMPARE(m_i18n.toLower(input, language), expected);
    }
};

// Only formatting and collation are exercised, so no GUI application object is created.
QTEST_GUILESS_MAIN(TestLocaleFormats)
#include "tst_localeformats.moc"
