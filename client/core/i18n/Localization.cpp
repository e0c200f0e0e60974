/*
 * Holds the client's interface language and turns dictionary keys into texts in it. A stored
 * preference and a system language tag resolve to en or tr, and a change of either one that alters
 * the result emits languageChanged and raises the revision that views watch. Lookups try the
 * resolved language's dictionary, then the Turkish one, then the key itself, and placeholders are
 * filled by one substitute routine whose per-name resolver applies the entry rules described
 * below. Dates, numbers, relative times, comparison and case changes go to one owned
 * LocaleFormats, always with "en" or "tr", so its caches only ever see those languages.
 */
#include "i18n/Localization.h"

#include <QCoreApplication>
#include <QEvent>
#include <QFile>
#include <QJsonDocument>
#include <QLocale>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QSet>

#include <cmath>

Q_LOGGING_CATEGORY(lcI18n, "velmora.i18n")

namespace velmora::core {

// How entries treat their parameters
// ----------------------------------
// A text inserts each {name} with the value of that parameter. A parameter that is absent (or
// null) shows as nothing, except:
//  - counts show 0: the parameters in kCountParameters are counts in every entry that uses them
//    ("{count} members" -> "0 members"), and a few entries use {value} for a number (a percentage);
//  - the notification headlines show the "Someone" entry for an absent or blank {actor};
//  - `app.updater.installingTitle` ends after the product name without a version: the
//    " · v{version}" part is dropped;
//  - `serverSettings.invites.uses` writes the two counts in the language's number form and the
//    word for "unlimited" when there is no maximum.
// Texts that are not entries (a key shown for want of a translation, fixed texts) have no such
// rules: every absent parameter is nothing.
namespace {

const QString kSomeoneKey = QStringLiteral("notifications.actor.someone");
const QString kInstallingTitleKey = QStringLiteral("app.updater.installingTitle");
const QString kInviteUsesKey = QStringLiteral("serverSettings.invites.uses");

// Built once on first call and shared. A name added here turns an absent value into 0 in every
// entry that uses it, so it must be a count wherever it appears.
const QSet<QString>& countParameters()
{
    static const QSet<QString> names = {
        QStringLiteral("count"), QStringLiteral("activeCount"), QStringLiteral("onlineCount"),
        QStringLiteral("used"),  QStringLiteral("max"),         QStringLiteral("days"),
        QStringLiteral("hours"), QStringLiteral("minutes"),
    };
    return names;
}

// Entries whose {value} is a percentage.
const QSet<QString>& numericValueEntries()
{
    static const QSet<QString> keys = {
        QStringLiteral("app.updater.metaProgress"),
        QStringLiteral("settings.audio.inputGain"),
        QStringLiteral("settings.audio.outputGain"),
    };
    return keys;
}

// Only these keys get the Someone fallback; any other entry with {actor} shows nothing for an
// absent actor.
const QSet<QString>& actorHeadlineEntries()
{
    static const QSet<QString> keys = {
        QStringLiteral("notifications.headline.tag"),
        QStringLiteral("notifications.headline.reply"),
        QStringLiteral("notifications.headline.reaction"),
        QStringLiteral("notifications.headline.friendRequest"),
        QStringLiteral("notifications.headline.friendAccepted"),
    };
    return keys;
}

// A placeholder is braces around one or more ASCII letters, digits or underscores; other braced
// text, such as "{ name }" or "{a-b}", stays in the output as written.
const QRegularExpression& placeholderPattern()
{
    static const QRegularExpression pattern(QStringLiteral("\\{([A-Za-z0-9_]+)\\}"));
    return pattern;
}

bool isAbsent(const QVariant& value) { return !value.isValid() || value.isNull(); }

// The actor, version and invite rules test blankness rather than absence, so an actor of "  "
// still gets the Someone text.
bool isBlank(const QVariant& value) { return isAbsent(value) || value.toString().trimmed().isEmpty(); }

QString valueText(const QVariant& value)
{
    if (isAbsent(value))
        return {};
    const int type = value.metaType().id();
    if (type == QMetaType::Double || type == QMetaType::Float) {
        // Whole numbers from QML arrive as doubles; show them without a fraction, as typed.
        const double number = value.toDouble();
        // The 1e15 limit stays inside qint64 and below 2^53, where doubles still hold every whole
        // number exactly; fractions, infinities and NaN go through QVariant's own text form.
        if (std::isfinite(number) && number == std::trunc(number) && std::abs(number) < 1e15)
            return QString::number(static_cast<qint64>(number));
    }
    return value.toString();
}

// Copies the text between matches unchanged and replaces each match with resolve(name). Resolved
// values are not scanned again, so a value that contains "{x}" stays literal; a text without '{'
// is returned as it is, without running the pattern.
template <typename Resolve>
QString substitute(const QString& text, Resolve&& resolve)
{
    if (!text.contains(QLatin1Char('{')))
        return text;
    QString result;
    result.reserve(text.size());
    qsizetype last = 0;
    auto it = placeholderPattern().globalMatch(text);
    while (it.hasNext()) {
        const auto match = it.next();
        result += QStringView(text).mid(last, match.capturedStart() - last);
        result += resolve(match.captured(1));
        last = match.capturedEnd();
    }
    result += QStringView(text).mid(last);
    return result;
}

} // namespace

// Loads both dictionaries from the application's Qt resources; a failed load leaves that
// dictionary empty and only logs a warning.
Localization::Localization(QObject* parent)
    : Localization(loadDictionary(englishDictionaryPath()), loadDictionary(turkishDictionaryPath()), parent)
{
}

Localization::Localization(Dictionary english, Dictionary turkish, QObject* parent)
    : QObject(parent)
    , m_english(std::move(english))
    , m_turkish(std::move(turkish))
    , m_systemTag(systemLanguageTag())
    , m_formats(std::make_unique<LocaleFormats>())
{
    // m_preference starts as "system", so the first language follows the system tag.
    m_language = resolveLanguage(m_preference, m_systemTag);
    // The platform announces a change of the system language to the application object.
    if (auto* app = QCoreApplication::instance())
        app->installEventFilter(this);
}

Localization::~Localization() = default;

QString Localization::englishDictionaryPath() { return QStringLiteral(":/velmora/i18n/en.json"); }
QString Localization::turkishDictionaryPath() { return QStringLiteral(":/velmora/i18n/tr.json"); }

// Any failure (a file that cannot be opened, invalid JSON, a top level that is not an object, or
// one value that is not a string) rejects the whole file, so a partly loaded dictionary is never
// returned.
Dictionary Localization::loadDictionary(const QString& path, QString* error)
{
    const auto fail = [&](const QString& reason) {
        qCWarning(lcI18n) << "dictionary" << path << "unusable:" << reason;
        if (error)
            *error = reason;
        return Dictionary();
    };
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return fail(file.errorString());
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &parseError);
    if (parseError.error != QJsonParseError::NoError)
        return fail(parseError.errorString());
    if (!document.isObject())
        return fail(QStringLiteral("not a JSON object"));
    const QJsonObject object = document.object();
    Dictionary dictionary;
    dictionary.reserve(object.size());
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (!it.value().isString())
            return fail(QStringLiteral("the value of %1 is not a text").arg(it.key()));
        dictionary.insert(it.key(), it.value().toString());
    }
    return dictionary;
}

// Matching is exact and case-sensitive: "EN" or "english" reads as "system".
QString Localization::normalizePreference(const QString& preference)
{
    if (preference == QLatin1String(kEnglish) || preference == QLatin1String(kTurkish))
        return preference;
    return QStringLiteral("system");
}

// Example: "en-GB" and " EN_us " give en after trimming and lower-casing; "de-DE" and an empty tag
// give tr.
QString Localization::resolveLanguage(const QString& preference, const QString& systemLanguageTag)
{
    const QString normalized = normalizePreference(preference);
    if (normalized != QLatin1String("system"))
        return normalized;
    return systemLanguageTag.trimmed().toLower().startsWith(QLatin1String("en"))
        ? QString::fromLatin1(kEnglish)
        : QString::fromLatin1(kTurkish);
}

QString Localization::systemLanguageTag()
{
    // value(0) gives an empty string when the platform lists no language, which resolves to
    // Turkish.
    return QLocale::system().uiLanguages().value(0);
}

// preferenceChanged fires before resolve, so its listeners see the new preference while language
// still holds the old value; languageChanged follows only if the resolved language differs.
void Localization::setPreference(const QString& preference)
{
    const QString normalized = normalizePreference(preference);
    if (normalized == m_preference)
        return;
    m_preference = normalized;
    Q_EMIT preferenceChanged();
    resolve();
}

void Localization::setSystemLanguageTag(const QString& tag)
{
    // Pins the tag even when it is unchanged, so from then on platform locale changes no longer
    // replace it.
    m_systemTagPinned = true;
    if (tag == m_systemTag)
        return;
    m_systemTag = tag;
    resolve();
}

bool Localization::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::LocaleChange && watched == QCoreApplication::instance()
        && !m_systemTagPinned) {
        m_systemTag = systemLanguageTag();
        resolve();
    }
    // The event is always passed on to the base class, so the filter only observes and never
    // swallows a locale change.
    return QObject::eventFilter(watched, event);
}

// After construction this is the only place m_language and m_revision change; revision rises once
// per actual change of language and shares languageChanged as its notifier.
void Localization::resolve()
{
    const QString language = resolveLanguage(m_preference, m_systemTag);
    if (language == m_language)
        return;
    m_language = language;
    ++m_revision;
    Q_EMIT languageChanged();
}

const Dictionary& Localization::dictionary(const QString& language) const
{
    // Any language other than exactly "en" selects Turkish; callers pass results of
    // languageOrCurrent.
    return language == QLatin1String(kEnglish) ? m_english : m_turkish;
}

QString Localization::languageOrCurrent(const QString& language) const
{
    // An unknown or empty language, e.g. "de" or "", falls back to the current one.
    if (language == QLatin1String(kEnglish) || language == QLatin1String(kTurkish))
        return language;
    return m_language;
}

bool Localization::contains(const QString& language, const QString& key) const
{
    return dictionary(languageOrCurrent(language)).contains(key);
}

QString Localization::translate(const QString& key, const QVariantMap& params) const
{
    return translateIn(m_language, key, params);
}

QString Localization::translate(const QString& key, const QJsonObject& params) const
{
    return translateIn(m_language, key, params.toVariantMap());
}

QString Localization::translateIn(const QString& language, const QString& key, const QVariantMap& params) const
{
    const QString lang = languageOrCurrent(language);
    const Dictionary& own = dictionary(lang);
    auto found = own.constFind(key);
    // A key missing from both dictionaries is shown as itself with plain substitution only, none
    // of the entry rules below.
    if (found == own.constEnd()) {
        found = m_turkish.constFind(key);
        if (found == m_turkish.constEnd())
            return fillPlaceholders(key, params);
    }
    QString text = found.value();

    if (key == kInstallingTitleKey && isBlank(params.value(QStringLiteral("version")))) {
        // "Updating Velmora · v{version}" -> "Updating Velmora": cut from the separator before
        // the version to the end of its placeholder.
        const qsizetype placeholder = text.indexOf(QLatin1String("{version}"));
        // The separator is searched backwards from the placeholder, so only the nearest " · "
        // before {version} is cut. In "Updating Velmora · v{version}" the separator is at 16 and
        // the placeholder at 20, so 20 + 9 - 16 = 13 characters go; without a separator the text
        // is kept and {version} prints nothing.
        const qsizetype separator = placeholder < 0 ? -1 : text.lastIndexOf(QStringLiteral(" · "), placeholder);
        if (separator >= 0)
            text.remove(separator, placeholder + qsizetype(sizeof("{version}") - 1) - separator);
    }

    const bool numericValue = numericValueEntries().contains(key);
    const bool actorDefault = actorHeadlineEntries().contains(key);
    const bool inviteUses = key == kInviteUsesKey;

    // The rules are tried in order: actor fallback, invite counts, defaults for absent parameters,
    // then the value's own text.
    return substitute(text, [&](const QString& name) -> QString {
        const QVariant value = params.value(name);
        if (actorDefault && name == QLatin1String("actor") && isBlank(value))
            return translateIn(lang, kSomeoneKey);
        if (inviteUses && (name == QLatin1String("used") || name == QLatin1String("max"))) {
            // Only a blank max gives the unlimited word, and that word is fixed in code rather
            // than taken from the dictionary; a blank used prints 0.
            if (name == QLatin1String("max") && isBlank(value))
                return lang == QLatin1String(kEnglish) ? QStringLiteral("unlimited") : QStringLiteral("sınırsız");
            const double number = isBlank(value) ? 0.0 : value.toDouble();
            // Default options: decimal, grouping on, locale fraction digits, so 1500 reads "1,500"
            // in en.
            return m_formats->number(number, NumberOptions(), lang);
        }
        if (isAbsent(value)) {
            const bool numeric = countParameters().contains(name) || (numericValue && name == QLatin1String("value"));
            return numeric ? QStringLiteral("0") : QString();
        }
        return valueText(value);
    });
}

QString Localization::fillPlaceholders(const QString& text, const QVariantMap& params)
{
    return substitute(text, [&](const QString& name) { return valueText(params.value(name)); });
}

// A value that is not a date comes back through QVariant::toString, so a text is shown as given
// and a type with no text form gives an empty string.
QString Localization::formatDate(const QVariant& value, const QString& language) const
{
    const auto when = LocaleFormats::toDateTime(value);
    return when ? m_formats->longDate(*when, languageOrCurrent(language)) : value.toString();
}

QString Localization::formatTime(const QVariant& value, const QString& language) const
{
    const auto when = LocaleFormats::toDateTime(value);
    return when ? m_formats->time(*when, languageOrCurrent(language)) : value.toString();
}

QString Localization::formatDateTime(const QVariant& value, const QString& language) const
{
    const auto when = LocaleFormats::toDateTime(value);
    return when ? m_formats->dateTime(*when, languageOrCurrent(language)) : value.toString();
}

QString Localization::formatNumber(double value, const QVariantMap& options, const QString& language) const
{
    return formatNumber(value, NumberOptions::fromVariantMap(options), language);
}

QString Localization::formatNumber(double value, const NumberOptions& options, const QString& language) const
{
    return m_formats->number(value, options, languageOrCurrent(language));
}

QString Localization::formatRelativeTime(const QVariant& value, const QString& language) const
{
    // now is taken in UTC; the gap is measured between instants, so the zone carried by the parsed
    // value does not shift the result.
    return formatRelativeTime(value, QDateTime::currentDateTimeUtc(), language);
}

QString Localization::formatRelativeTime(const QVariant& value, const QDateTime& now, const QString& language) const
{
    const QString lang = languageOrCurrent(language);
    const auto when = LocaleFormats::toDateTime(value);
    const QString relative = when ? m_formats->relativeTime(*when, now, lang) : QString();
    // Both a value that does not parse and a gap under a minute show the justNow entry.
    return relative.isEmpty() ? translateIn(lang, QStringLiteral("notifications.time.justNow")) : relative;
}

int Localization::compare(const QString& a, const QString& b, const QString& language) const
{
    return m_formats->compare(a, b, languageOrCurrent(language));
}

QString Localization::toUpper(const QString& text, const QString& language) const
{
    return m_formats->toUpper(text, languageOrCurrent(language));
}

QString Localization::toLower(const QString& text, const QString& language) const
{
    return m_formats->toLower(text, languageOrCurrent(language));
}

} // namespace velmora::core
