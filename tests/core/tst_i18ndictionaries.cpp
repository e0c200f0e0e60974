// The compiled-in dictionaries against the key catalogue, without any tool: same keys in both
// languages, the same parameters, no empty text, and nothing left untranslated by accident.
#include "i18n/Localization.h"

#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <QTest>

using velmora::core::Dictionary;
using velmora::core::Localization;

namespace {

// Reads a text file as trimmed UTF-8 lines, skipping blank lines and lines that start with #; a
// file that cannot be opened yields an empty list, which then fails the catalogue count in
// initTestCase.
QStringList readList(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return {};
    QStringList lines;
    for (const QByteArray& line : file.readAll().split('\n')) {
        const QString entry = QString::fromUtf8(line).trimmed();
        if (!entry.isEmpty() && !entry.startsWith(QLatin1Char('#')))
            lines << entry;
    }
    return lines;
}

// Collects the names inside {name} placeholders, made of letters, digits and underscores; a name
// used twice counts once, so only the set of parameters is compared and not their order or
// repeats.
QSet<QString> placeholders(const QString& text)
{
    static const QRegularExpression pattern(QStringLiteral("\\{([A-Za-z0-9_]+)\\}"));
    QSet<QString> names;
    for (auto it = pattern.globalMatch(text); it.hasNext();)
        names.insert(it.next().captured(1));
    return names;
}

// Sorting makes the lists in failure messages and comparisons independent of the set's iteration
// order.
QStringList sorted(QSet<QString> set)
{
    QStringList list(set.begin(), set.end());
    list.sort();
    return list;
}

} // namespace

class TestI18nDictionaries : public QObject {
    Q_OBJECT

    Dictionary m_en;
    Dictionary m_tr;
    QStringList m_catalogue;

private Q_SLOTS:
    // Loads both dictionaries and the key catalogue once for every test; a load error fails here
    // with the loader's message.
    void initTestCase()
    {
        QString error;
        m_en = Localization::loadDictionary(Localization::englishDictionaryPath(), &error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        m_tr = Localization::loadDictionary(Localization::turkishDictionaryPath(), &error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        m_catalogue = readList(QStringLiteral(VELMORA_I18N_DATA "/i18n-keys.txt"));
        // The catalogue size is pinned at 1342, so adding or removing a key means changing this
        // number; the next check rejects duplicate catalogue lines.
        QCOMPARE(m_catalogue.size(), 1342);
        QCOMPARE(QSet<QString>(m_catalogue.begin(), m_catalogue.end()).size(), m_catalogue.size());
    }

    void keySetEqualsCatalogue_data()
    {
        QTest::addColumn<QString>("language");
        QTest::newRow("en") << QStringLiteral("en");
        QTest::newRow("tr") << QStringLiteral("tr");
    }
    void keySetEqualsCatalogue()
    {
        QFETCH(QString, language);
        // Any language other than en reads the Turkish dictionary, and only two rows exist.
        const Dictionary& dictionary = language == QLatin1String("en") ? m_en : m_tr;
        const QSet<QString> catalogue(m_catalogue.begin(), m_catalogue.end());
        QSet<QString> keys;
        for (auto it = dictionary.begin(); it != dictionary.end(); ++it)
            keys.insert(it.key());
        QCOMPARE(sorted(keys - catalogue), QStringList());   // keys that are not in the catalogue
        QCOMPARE(sorted(catalogue - keys), QStringList());   // catalogue keys that are missing
    }

    void sameParametersBothWays()
    {
        QStringList mismatches;
        for (const QString& key : std::as_const(m_catalogue)) {
            // A key missing from one dictionary shows up here as an empty placeholder set, and
            // keySetEqualsCatalogue reports it as well.
            const QSet<QString> en = placeholders(m_en.value(key));
            const QSet<QString> tr = placeholders(m_tr.value(key));
            if (en != tr)
                mismatches << QStringLiteral("%1: en {%2} tr {%3}")
                                  .arg(key, sorted(en).join(u','), sorted(tr).join(u','));
        }
        QCOMPARE(mismatches, QStringList());
    }

    void noEmptyText()
    {
        QStringList empty;
        for (const QString& key : std::as_const(m_catalogue)) {
            if (m_en.value(key).trimmed().isEmpty())
                empty << QStringLiteral("en:") + key;
            if (m_tr.value(key).trimmed().isEmpty())
                empty << QStringLiteral("tr:") + key;
        }
        QCOMPARE(empty, QStringList());
    }

    // Product names, codes and badges may read the same; anything else identical to English was
    // forgotten by the translator.
    void turkishDiffersFromEnglish()
    {
        const QStringList allowedList = readList(QStringLiteral(VELMORA_I18N_DATA "/i18n-same-ok.txt"));
        const QSet<QString> allowed(allowedList.begin(), allowedList.end());
        QStringList untranslated;
        for (const QString& key : std::as_const(m_catalogue)) {
            // Identical texts count as untranslated unless the key appears in the allowance file.
            if (m_en.value(key) == m_tr.value(key) && !allowed.contains(key))
                untranslated << key;
        }
        QCOMPARE(untranslated, QStringList());
        // The allowance list names only catalogue keys, so it cannot hide a typo.
        for (const QString& key : allowed)
            QVERIFY2(m_catalogue.contains(key), qPrintable(key));
    }

    // Three texts quote names with backquotes; they are shown exactly as written.
    void backquotesKept_data()
    {
        QTest::addColumn<QString>("key");
        QTest::newRow("roles.body") << QStringLiteral("moderation.roles.body");
        QTest::newRow("roles.noExtra") << QStringLiteral("moderation.roles.noExtraPermissions");
        QTest::newRow("invites.permissionHint") << QStringLiteral("serverSettings.invites.permissionHint");
    }
    void backquotesKept()
    {
        QFETCH(QString, key);
        // Each listed text has exactly two backquotes in both languages, and across all English
        // texts only three contain any, so a new backquoted text must be added to this list.
        QCOMPARE(m_en.value(key).count(u'`'), 2);
        QCOMPARE(m_tr.value(key).count(u'`'), 2);
        int withBackquotes = 0;
        for (const QString& text : std::as_const(m_en))
            withBackquotes += text.contains(u'`') ? 1 : 0;
        QCOMPARE(withBackquotes, 3);
    }
};

QTEST_GUILESS_MAIN(TestI18nDictionaries)
#include "tst_i18ndictionaries.moc"
