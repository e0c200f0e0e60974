/*
 * Formats dates, times, numbers and relative times, compares text and changes letter case for the
 * client's languages through ICU, with icuLocale mapping each language to one ICU locale. The
 * Cache behind the class holds one time zone and a set of maps from a string key (locale id plus
 * skeleton, style or option key) to each built formatter or collator. A lookup builds the object
 * on first use and stores it even when building failed, so a failure is kept as a null pointer and
 * later calls take their fallback without trying again. Date formats take a copy of the cached
 * zone when built, which is why setTimeZone empties dateFormats.
 */
#include "i18n/LocaleFormats.h"

#include <QRegularExpression>
#include <QTimeZone>

#include <unicode/coll.h>
#include <unicode/datefmt.h>
#include <unicode/decimfmt.h>
#include <unicode/dtptngen.h>
#include <unicode/locid.h>
#include <unicode/numfmt.h>
#include <unicode/reldatefmt.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <string>

namespace velmora::core {

namespace {

// Copies the QString's UTF-16 code units into an ICU string; both libraries store UTF-16, so no
// transcoding is needed, and the explicit length means no terminator is required.
icu::UnicodeString toIcu(const QString& text)
{
    return icu::UnicodeString(reinterpret_cast<const UChar*>(text.utf16()),
                              static_cast<int32_t>(text.size()));
}

QString fromIcu(const icu::UnicodeString& text)
{
    // Reads the ICU string's buffer together with its length; the QString constructor copies the
    // code units, so the result does not depend on `text` staying alive.
    return QString(reinterpret_cast<const QChar*>(text.getBuffer()), text.length());
}

// The relative-time rule rounds halves towards the future (-1.5 -> -1, 1.5 -> 2), the usual
// round() of scripting languages: 90 minutes ago reads "1 hour ago", 90 minutes ahead "in 2 hours".
double roundHalfUp(double value) { return std::floor(value + 0.5); }

} // namespace

// Each map below stores a null pointer for an object whose construction failed, so a failing
// locale or option set is built only once.
struct LocaleFormats::Cache {
    // The zone handed to every date format built here; it starts as the system default and is
    // replaced by setTimeZone.
    std::unique_ptr<icu::TimeZone> timeZone{icu::TimeZone::createDefault()};
    // Keyed by locale id and skeleton, e.g. "en_US|jjmm", or by locale id and "|medium-short".
    std::map<std::string, std::unique_ptr<icu::DateFormat>> dateFormats;
    // Keyed by locale id and NumberOptions::cacheKey, e.g. "tr_TR|percent/-1/1/1".
    std::map<std::string, std::unique_ptr<icu::NumberFormat>> numberFormats;
    // Relative formatters and collators do not depend on any option, so their maps are keyed by
    // the locale id alone.
    std::map<std::string, std::unique_ptr<icu::RelativeDateTimeFormatter>> relativeFormatters;
    std::map<std::string, std::unique_ptr<icu::Collator>> collators;

    icu::DateFormat* skeletonFormat(const QString& language, const char* skeleton);
    icu::DateFormat* mediumShortFormat(const QString& language);
    icu::RelativeDateTimeFormatter* relativeFormatter(const QString& language);
    icu::Collator* collator(const QString& language);
};

// Only the exact text "percent" selects percent style; anything else, including a missing style,
// stays decimal.
NumberOptions NumberOptions::fromVariantMap(const QVariantMap& options)
{
    NumberOptions result;
    if (options.value(QStringLiteral("style")).toString() == QLatin1String("percent"))
        result.style = Style::Percent;
    // Reads one digit count: a missing value or one that does not convert to an integer leaves the
    // option unset so the locale default applies, and a given value is clamped to 0..20, e.g. 25
    // gives 20 and -3 gives 0.
    const auto digits = [&](const char* name) -> std::optional<int> {
        const QVariant value = options.value(QLatin1String(name));
        bool ok = false;
        const int n = value.toInt(&ok);
        if (!value.isValid() || !ok)
            return std::nullopt;
        return std::clamp(n, 0, 20);
    };
    result.minimumFractionDigits = digits("minimumFractionDigits");
    result.maximumFractionDigits = digits("maximumFractionDigits");
    // Grouping changes only when the key is present, so an absent key keeps the default of
    // grouping on.
    if (options.contains(QStringLiteral("useGrouping")))
        result.useGrouping = options.value(QStringLiteral("useGrouping")).toBool();
    return result;
}

// Gives every option combination its own text, with an unset digit count written as -1, which
// fromVariantMap never produces because it clamps to 0..20; percent with maximum 1 and grouping
// off gives "percent/-1/1/0".
QString NumberOptions::cacheKey() const
{
    return QStringLiteral("%1/%2/%3/%4")
        .arg(style == Style::Percent ? QLatin1String("percent") : QLatin1String("decimal"))
        .arg(minimumFractionDigits.value_or(-1))
        .arg(maximumFractionDigits.value_or(-1))
        .arg(useGrouping ? 1 : 0);
}

LocaleFormats::LocaleFormats()
    : m_cache(std::make_unique<Cache>())
{
}

LocaleFormats::~LocaleFormats() = default;

// Date formats already built hold a copy of the old zone, so they are dropped and rebuilt on next
// use; the number, relative and collation caches do not depend on the zone and are kept.
void LocaleFormats::setTimeZone(const QByteArray& ianaId)
{
    m_cache->timeZone.reset(icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(ianaId.constData())));
    m_cache->dateFormats.clear();
}

// Any language other than exactly "tr" maps to en_US, so every cache key starts with one of two
// locale ids.
const char* LocaleFormats::icuLocale(const QString& language)
{
    return language == QLatin1String("tr") ? "tr_TR" : "en_US";
}

// Accepts a QDateTime, a QDate or an ISO-8601 string and rejects every other type; an invalid
// value of any accepted kind gives nullopt rather than an invalid QDateTime.
std::optional<QDateTime> LocaleFormats::toDateTime(const QVariant& value)
{
    if (value.metaType().id() == QMetaType::QDateTime) {
        const QDateTime when = value.toDateTime();
        return when.isValid() ? std::optional(when) : std::nullopt;
    }
    // A QDate becomes midnight UTC of that day, the same instant a date-only string gives below.
    if (value.metaType().id() == QMetaType::QDate) {
        const QDate day = value.toDate();
        return day.isValid() ? std::optional(QDateTime(day, QTime(0, 0), Qt::UTC)) : std::nullopt;
    }
    if (value.metaType().id() != QMetaType::QString)
        return std::nullopt;
    const QString text = value.toString().trimmed();
    // A bare date is midnight UTC, as the service's date-only fields are meant.
    static const QRegularExpression dateOnly(QStringLiteral("^\\d{4}-\\d{2}-\\d{2}$"));
    if (dateOnly.match(text).hasMatch()) {
        const QDate day = QDate::fromString(text, Qt::ISODate);
        return day.isValid() ? std::optional(QDateTime(day, QTime(0, 0), Qt::UTC)) : std::nullopt;
    }
    // The service sends up to seven fraction digits; time stamps keep milliseconds and drop the
    // rest, never rounding 59.9999999 s up into the next minute.
    static const QRegularExpression extraFraction(QStringLiteral("(\\.\\d{3})\\d+"));
    // Example: "2024-03-05T15:05:59.9999999Z" is parsed as "2024-03-05T15:05:59.999Z"; a text with
    // three or fewer fraction digits is left unchanged, because the pattern needs at least a
    // fourth digit.
    const QDateTime when = QDateTime::fromString(QString(text).replace(extraFraction, QStringLiteral("\\1")),
                                                 Qt::ISODateWithMs);
    return when.isValid() ? std::optional(when) : std::nullopt;
}

// A null format means the cache could not build one, and the caller gets an empty string. ICU
// takes the instant as milliseconds since the epoch, so the zone stored in the QDateTime plays no
// part; only the format's zone decides the wall time shown.
static QString formatDate(icu::DateFormat* format, const QDateTime& when)
{
    if (!format)
        return {};
    icu::UnicodeString out;
    format->format(static_cast<UDate>(when.toMSecsSinceEpoch()), out);
    return fromIcu(out);
}

icu::DateFormat* LocaleFormats::Cache::skeletonFormat(const QString& language, const char* skeleton)
{
    // Example key: "en_US|ddMMMMy". The same skeleton in the other language is a separate entry.
    const std::string key = std::string(icuLocale(language)) + '|' + skeleton;
    auto it = dateFormats.find(key);
    if (it == dateFormats.end()) {
        // Field lengths are kept as asked: "jj" is a two-digit hour in the locale's own cycle
        // ("03:05 PM", "15:05"), which the plain skeleton lookup would shorten to "3:05 PM".
        UErrorCode status = U_ZERO_ERROR;
        const icu::Locale locale(icuLocale(language));
        // The generator is only needed to choose the pattern and is freed when this block ends;
        // the SimpleDateFormat keeps its own copy of the pattern.
        std::unique_ptr<icu::DateTimePatternGenerator> generator(
            icu::DateTimePatternGenerator::createInstance(locale, status));
        std::unique_ptr<icu::DateFormat> format;
        if (U_SUCCESS(status)) {
            const icu::UnicodeString pattern = generator->getBestPattern(
                icu::UnicodeString(skeleton, -1, US_INV), UDATPG_MATCH_ALL_FIELDS_LENGTH, status);
            if (U_SUCCESS(status))
                format = std::make_unique<icu::SimpleDateFormat>(pattern, locale, status);
            // A failure reported by the SimpleDateFormat constructor also discards the object, so
            // only a format whose construction succeeded is cached.
            if (U_FAILURE(status))
                format.reset();
        }
        if (format)
            format->setTimeZone(*timeZone);
        // Stored even when null, so the failure is remembered and not retried on each call.
        it = dateFormats.emplace(key, std::move(format)).first;
    }
    return it->second.get();
}

// Uses ICU's predefined medium date and short time styles instead of a skeleton;
// createDateTimeInstance signals failure by returning null, which is cached like the other
// failures.
icu::DateFormat* LocaleFormats::Cache::mediumShortFormat(const QString& language)
{
    const std::string key = std::string(icuLocale(language)) + "|medium-short";
    auto it = dateFormats.find(key);
    if (it == dateFormats.end()) {
        std::unique_ptr<icu::DateFormat> format(icu::DateFormat::createDateTimeInstance(
            icu::DateFormat::kMedium, icu::DateFormat::kShort, icu::Locale(icuLocale(language))));
        if (format)
            format->setTimeZone(*timeZone);
        it = dateFormats.emplace(key, std::move(format)).first;
    }
    return it->second.get();
}

QString LocaleFormats::longDate(const QDateTime& when, const QString& language)
{
    return formatDate(m_cache->skeletonFormat(language, "ddMMMMy"), when);
}

QString LocaleFormats::time(const QDateTime& when, const QString& language)
{
    // "jj": two-digit hour in the locale's own cycle (12 hours with a day period in en-US).
    return formatDate(m_cache->skeletonFormat(language, "jjmm"), when);
}

QString LocaleFormats::dateTime(const QDateTime& when, const QString& language)
{
    return formatDate(m_cache->mediumShortFormat(language), when);
}

QString LocaleFormats::dayAndShortMonth(const QDateTime& when, const QString& language)
{
    return formatDate(m_cache->skeletonFormat(language, "ddMMM"), when);
}

// Builds one ICU NumberFormat per locale and option set on first use, then formats with it; when
// building failed, the value falls back to QString::number, which ignores the locale.
QString LocaleFormats::number(double value, const NumberOptions& options, const QString& language)
{
    const std::string key = std::string(icuLocale(language)) + '|' + options.cacheKey().toStdString();
    auto it = m_cache->numberFormats.find(key);
    if (it == m_cache->numberFormats.end()) {
        UErrorCode status = U_ZERO_ERROR;
        const icu::Locale locale(icuLocale(language));
        std::unique_ptr<icu::NumberFormat> format(
            options.style == NumberOptions::Style::Percent
                ? icu::NumberFormat::createPercentInstance(locale, status)
                : icu::NumberFormat::createInstance(locale, status));
        if (U_FAILURE(status)) {
            format.reset();
        } else {
            // Halves round away from zero (2.5 -> 3), not to even as ICU does by default.
            format->setRoundingMode(icu::NumberFormat::kRoundHalfUp);
            format->setGroupingUsed(options.useGrouping);
            // Starts from the style's locale defaults, overrides with the options that are set,
            // then keeps minimum <= maximum. With defaults of 0 and 3: minimum 5 alone raises
            // maximum to 5; maximum 1 alone gives 0..1; minimum 4 with maximum 2 lowers minimum to
            // 2.
            int minimum = format->getMinimumFractionDigits();
            int maximum = format->getMaximumFractionDigits();
            if (options.minimumFractionDigits)
                minimum = *options.minimumFractionDigits;
            if (options.maximumFractionDigits)
                maximum = *options.maximumFractionDigits;
            else
                maximum = std::max(maximum, minimum);
            minimum = std::min(minimum, maximum);
            format->setMinimumFractionDigits(minimum);
            format->setMaximumFractionDigits(maximum);
        }
        it = m_cache->numberFormats.emplace(key, std::move(format)).first;
    }
    // The cached null pointer of a failed build.
    if (!it->second)
        return QString::number(value);
    icu::UnicodeString out;
    it->second->format(value, out);
    return fromIcu(out);
}

icu::RelativeDateTimeFormatter* LocaleFormats::Cache::relativeFormatter(const QString& language)
{
    const std::string key = icuLocale(language);
    auto it = relativeFormatters.find(key);
    if (it == relativeFormatters.end()) {
        UErrorCode status = U_ZERO_ERROR;
        // The constructor reports failure only through status, so the object is discarded here and
        // a null pointer is cached instead.
        auto formatter = std::make_unique<icu::RelativeDateTimeFormatter>(icu::Locale(key.c_str()), status);
        if (U_FAILURE(status))
            formatter.reset();
        it = relativeFormatters.emplace(key, std::move(formatter)).first;
    }
    return it->second.get();
}

// Rounds the gap to whole minutes, then each larger unit is rounded from the already rounded
// smaller one. A value 90 minutes in the past gives -90 minutes, then hours roundHalfUp(-1.5) =
// -1; one 36 hours ahead gives 36 hours, then days roundHalfUp(1.5) = 2, "in 2 days".
QString LocaleFormats::relativeTime(const QDateTime& when, const QDateTime& now, const QString& language)
{
    const double minutes = roundHalfUp(static_cast<double>(now.msecsTo(when)) / 60000.0);
    // 30 seconds ahead rounds to 1 and reads "in 1 minute", while 30 seconds ago rounds to 0 and
    // gives an empty result.
    if (std::abs(minutes) < 1)
        return {};

    double offset = minutes;
    URelativeDateTimeUnit unit = UDAT_REL_UNIT_MINUTE;
    if (std::abs(minutes) >= 60) {
        const double hours = roundHalfUp(minutes / 60);
        offset = hours;
        unit = UDAT_REL_UNIT_HOUR;
        if (std::abs(hours) >= 24) {
            const double days = roundHalfUp(hours / 24);
            // The week limit is checked on rounded days: 6.5 days ahead rounds to 7 and shows a
            // date, while 6.5 days ago rounds to -6 and reads "6 days ago".
            if (std::abs(days) >= 7)
                return dayAndShortMonth(when, language);
            offset = days;
            unit = UDAT_REL_UNIT_DAY;
        }
    }

    auto* formatter = m_cache->relativeFormatter(language);
    // With no relative formatter, the absolute short date is shown instead of an empty text, so
    // the caller does not show "just now" for an old time.
    if (!formatter)
        return dayAndShortMonth(when, language);
    UErrorCode status = U_ZERO_ERROR;
    icu::UnicodeString out;
    // format() is the automatic style: "yesterday" / "dün" instead of "1 day ago".
    formatter->format(offset, unit, out, status);
    if (U_FAILURE(status))
        return dayAndShortMonth(when, language);
    return fromIcu(out);
}

// Primary strength and numeric ordering are applied only to a collator that was created; a failure
// while setting the numeric attribute also discards it, so a cached collator always has both
// settings.
icu::Collator* LocaleFormats::Cache::collator(const QString& language)
{
    const std::string key = icuLocale(language);
    auto it = collators.find(key);
    if (it == collators.end()) {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::Collator> collator(icu::Collator::createInstance(icu::Locale(key.c_str()), status));
        if (U_SUCCESS(status) && collator) {
            collator->setStrength(icu::Collator::PRIMARY);
            collator->setAttribute(UCOL_NUMERIC_COLLATION, UCOL_ON, status);
        }
        if (U_FAILURE(status))
            collator.reset();
        it = collators.emplace(key, std::move(collator)).first;
    }
    return it->second.get();
}

// Falls back to Qt's case-insensitive comparison when no collator exists or the comparison fails;
// that fallback still ignores case but not accents and orders digits as text ("10" before "2").
// The two paths return different magnitudes, so callers can rely only on the sign.
int LocaleFormats::compare(const QString& a, const QString& b, const QString& language)
{
    auto* coll = m_cache->collator(language);
    if (!coll)
        return QString::compare(a, b, Qt::CaseInsensitive);
    UErrorCode status = U_ZERO_ERROR;
    const UCollationResult result = coll->compare(toIcu(a), toIcu(b), status);
    return U_SUCCESS(status) ? static_cast<int>(result) : QString::compare(a, b, Qt::CaseInsensitive);
}

// Case mapping follows the locale: with tr_TR "I" lowers to dotless "ı", with en_US to "i".
QString LocaleFormats::toLower(const QString& text, const QString& language)
{
    icu::UnicodeString value = toIcu(text);
    value.toLower(icu::Locale(icuLocale(language)));
    return fromIcu(value);
}

QString LocaleFormats::toUpper(const QString& text, const QString& language)
{
    icu::UnicodeString value = toIcu(text);
    value.toUpper(icu::Locale(icuLocale(language)));
    return fromIcu(value);
}

} // namespace velmora::core
