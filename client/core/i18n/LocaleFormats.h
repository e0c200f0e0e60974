#pragma once

#include <QDateTime>
#include <QString>
#include <QVariant>

#include <memory>
#include <optional>

namespace velmora::core {

// The number options callers pass, as in a number-format option object:
// `style` ("decimal" or "percent"), `minimumFractionDigits`, `maximumFractionDigits`,
// `useGrouping`. Unset fields keep the locale's defaults.
struct NumberOptions {
    enum class Style { Decimal, Percent };
    Style style = Style::Decimal;
    std::optional<int> minimumFractionDigits;
    std::optional<int> maximumFractionDigits;
    bool useGrouping = true;

    static NumberOptions fromVariantMap(const QVariantMap& options);
    QString cacheKey() const;
};

// CLDR formats of one client's languages on ICU: `en` formats as en-US, `tr` as tr-TR.
// ICU formatters and collators are expensive to build, so each is created once per language
// and option set and kept for the life of the object. Not thread-safe: use it on the client's
// event loop.
class LocaleFormats {
public:
    LocaleFormats();
    ~LocaleFormats();
    LocaleFormats(const LocaleFormats&) = delete;
    LocaleFormats& operator=(const LocaleFormats&) = delete;

    // Dates are shown in this IANA time zone; by default the system's. Clears the date caches.
    void setTimeZone(const QByteArray& ianaId);

    // The ICU locale id of a language: "tr_TR" for `tr`, "en_US" for everything else.
    static const char* icuLocale(const QString& language);
    // A QDateTime, or an ISO-8601 text (with or without an offset; without one it is local time).
    static std::optional<QDateTime> toDateTime(const QVariant& value);

    // Two-digit day, long month name, numeric year: "March 05, 2024" / "05 Mart 2024".
    QString longDate(const QDateTime& when, const QString& language);
    // Two-digit hour and minute in the locale's hour cycle: "03:05 PM" / "15:05".
    QString time(const QDateTime& when, const QString& language);
    // Medium date and short time: "Mar 5, 2024, 3:05 PM" / "5 Mar 2024 15:05".
    QString dateTime(const QDateTime& when, const QString& language);
    // Two-digit day and short month name: "Mar 05" / "05 Mar".
    QString dayAndShortMonth(const QDateTime& when, const QString& language);
    QString number(double value, const NumberOptions& options, const QString& language);

    // The relative wording of `when` seen from `now`: minutes under an hour, hours under a day,
    // days under a week (automatic numeric style: "yesterday", not "1 day ago"), else day and
    // short month. Empty when the difference rounds to less than a minute: the caller shows its
    // "just now" text.
    QString relativeTime(const QDateTime& when, const QDateTime& now, const QString& language);

    // Primary strength with numeric ordering: case and accents are ignored, "2" < "10".
    int compare(const QString& a, const QString& b, const QString& language);
    QString toLower(const QString& text, const QString& language);
    QString toUpper(const QString& text, const QString& language);

private:
    // The ICU objects, kept out of this header so users need no ICU includes.
    struct Cache;
    std::unique_ptr<Cache> m_cache;
};

} // namespace velmora::core
