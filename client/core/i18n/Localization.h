#pragma once

#include "i18n/LocaleFormats.h"

#include <QHash>
#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QVariantMap>

#include <memory>

namespace velmora::core {

// One language's texts: key ("chat.editFailed") -> text with optional {name} placeholders.
using Dictionary = QHash<QString, QString>;

// The interface language of one client: the two dictionaries, the user's preference, the language
// it resolves to, and the date/number/collation formats that follow that language.
//
// Every client owns its own instance (ClientContext::i18n), so two clients in one process can show
// different languages. Views re-evaluate their texts when `revision` changes.
class Localization : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString language READ language NOTIFY languageChanged)
    Q_PROPERTY(QString preference READ preference WRITE setPreference NOTIFY preferenceChanged)
    Q_PROPERTY(int revision READ revision NOTIFY languageChanged)

public:
    static constexpr const char* kEnglish = "en";
    static constexpr const char* kTurkish = "tr";

    // The dictionaries compiled into the executable.
    explicit Localization(QObject* parent = nullptr);
    // Given dictionaries (tests, or a client that ships its own).
    Localization(Dictionary english, Dictionary turkish, QObject* parent = nullptr);
    ~Localization() override;

    // Reads a flat JSON object of key -> text. An unreadable file gives an empty dictionary and
    // the reason in `error`.
    static Dictionary loadDictionary(const QString& path, QString* error = nullptr);
    static QString englishDictionaryPath();
    static QString turkishDictionaryPath();

    // `en` or `tr` for a preference (`system`, `en`, `tr`) and a system language tag. Only a tag
    // starting with "en" picks English when following the system; anything else, and no tag at
    // all, is Turkish.
    static QString resolveLanguage(const QString& preference, const QString& systemLanguageTag);
    // The system's preferred interface language tag, e.g. "en-GB"; may be empty.
    static QString systemLanguageTag();
    // `system`, `en` or `tr`; anything else reads as `system`.
    static QString normalizePreference(const QString& preference);

    QString language() const { return m_language; }
    QString preference() const { return m_preference; }
    int revision() const { return m_revision; }

    // Called by the settings store with the persisted `localePreference`, and by the settings view.
    Q_INVOKABLE void setPreference(const QString& preference);
    // Replaces the system language tag (the platform reports a change; tests pin one). Until it is
    // called, the tag comes from the platform.
    void setSystemLanguageTag(const QString& tag);

    // The text of `key` in the current language, then in Turkish, then the key itself, with the
    // named parameters inserted (see Localization.cpp for the parameter rules).
    Q_INVOKABLE QString translate(const QString& key, const QVariantMap& params = {}) const;
    QString translate(const QString& key, const QJsonObject& params) const;
    // Same, in a given language (`en` or `tr`); an empty language means the current one.
    QString translateIn(const QString& language, const QString& key,
                        const QVariantMap& params = {}) const;
    bool contains(const QString& language, const QString& key) const;

    // Inserts parameters into a fixed text that is not a dictionary entry: each {name} becomes the
    // parameter's value as text, an absent parameter nothing.
    static QString fillPlaceholders(const QString& text, const QVariantMap& params);

    // Formatting in `language` (`en`, `tr`, empty = current). Date inputs are QDateTime values
    // or ISO-8601 strings; an input that is not a valid date comes back as text, unchanged.
    Q_INVOKABLE QString formatDate(const QVariant& value, const QString& language = {}) const;
    Q_INVOKABLE QString formatTime(const QVariant& value, const QString& language = {}) const;
    Q_INVOKABLE QString formatDateTime(const QVariant& value, const QString& language = {}) const;
    Q_INVOKABLE QString formatNumber(double value, const QVariantMap& options = {},
                                     const QString& language = {}) const;
    QString formatNumber(double value, const NumberOptions& options,
                         const QString& language = {}) const;
    // "Just now", "3 minutes ago", "yesterday", or day and short month beyond a week.
    Q_INVOKABLE QString formatRelativeTime(const QVariant& value, const QString& language = {}) const;
    QString formatRelativeTime(const QVariant& value, const QDateTime& now,
                               const QString& language = {}) const;
    // Negative, zero or positive: case and accents are ignored, embedded numbers compare by value.
    Q_INVOKABLE int compare(const QString& a, const QString& b, const QString& language = {}) const;
    Q_INVOKABLE QString toLower(const QString& text, const QString& language = {}) const;
    // Turkish upper-cases i to İ; the views use it for their small capital headings.
    Q_INVOKABLE QString toUpper(const QString& text, const QString& language = {}) const;

    LocaleFormats& formats() { return *m_formats; }

Q_SIGNALS:
    void languageChanged();
    void preferenceChanged();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void resolve();
    const Dictionary& dictionary(const QString& language) const;
    QString languageOrCurrent(const QString& language) const;

    Dictionary m_english;
    Dictionary m_turkish;
    QString m_preference = QStringLiteral("system");
    QString m_systemTag;
    bool m_systemTagPinned = false;
    QString m_language;
    int m_revision = 0;
    std::unique_ptr<LocaleFormats> m_formats;
};

} // namespace velmora::core
