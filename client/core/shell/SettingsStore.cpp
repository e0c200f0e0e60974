/*
 * Implements the persisted preference store. The constructor rehydrates every field from one JSON
 * record in LocalStorage. Each setter validates or clamps its input and passes it to assign, which
 * skips unchanged values, rewrites the whole record through persist and then emits that field's
 * signal. The per-server mute lists and member volume maps are rebuilt as whole copies and go
 * through the same path, and entries equal to their default are left out. Push-to-talk
 * registration state bypasses assign and is never written. rehydrate and persist must agree on
 * keys and value shapes, since each reads what the other writes.
 */
#include "shell/SettingsStore.h"

#include "storage/LocalStorage.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>

#include <cmath>

Q_LOGGING_CATEGORY(lcSettings, "velmora.settings")

namespace velmora::core {

namespace {

// Allowed values shared by the setters and by rehydrate, so a stored value outside these lists is
// dropped the same way a bad setter argument is.
const QStringList kLocalePreferences{QStringLiteral("system"), QStringLiteral("en"), QStringLiteral("tr")};
const QStringList kVoiceActivationModes{QStringLiteral("open-mic"), QStringLiteral("push-to-talk")};
const QStringList kRegistrationStatuses{QStringLiteral("idle"), QStringLiteral("registered"),
                                        QStringLiteral("unsupported"), QStringLiteral("error")};

// An empty id is written as JSON null; rehydrate's text helper turns null back into an empty
// string, so the pair round-trips.
QJsonValue nullableString(const QString& value) { return value.isEmpty() ? QJsonValue() : QJsonValue(value); }

} // namespace

SettingsStore::SettingsStore(LocalStorage* storage, QObject* parent)
    : QObject(parent)
    , m_storage(storage)
{
    // Runs before any setter can fire and writes fields directly rather than through assign, so
    // loading neither re-persists the record nor emits change signals. The storage pointer is
    // dereferenced here and must not be null.
    rehydrate();
}

template<typename T>
bool SettingsStore::assign(T& field, const T& value, void (SettingsStore::*notify)())
{
    // Equality is checked first, so a repeated value costs no write and no signal; the bool result
    // tells a caller whether anything changed.
    if (field == value)
        return false;
    field = value;
    // The record is saved before the signal, so a handler that reads storage already sees the new
    // state.
    persist();
    Q_EMIT(this->*notify)();
    return true;
}

void SettingsStore::setLocalePreference(const QString& value)
{
    // Checked here rather than in assign, so an unknown locale such as fr leaves both the field
    // and the stored record untouched.
    if (kLocalePreferences.contains(value))
        assign(m_localePreference, value, &SettingsStore::localePreferenceChanged);
}

void SettingsStore::setMicDeviceId(const QString& value) { assign(m_micDeviceId, value, &SettingsStore::micDeviceIdChanged); }

void SettingsStore::setOutputDeviceId(const QString& value)
{
    assign(m_outputDeviceId, value, &SettingsStore::outputDeviceIdChanged);
}

void SettingsStore::setNoiseSuppressionEnabled(bool value)
{
    assign(m_noiseSuppressionEnabled, value, &SettingsStore::noiseSuppressionEnabledChanged);
}

void SettingsStore::setInputGain(int percent)
{
    // Example: 250 is stored as 200 and -10 as 0; if the clamped value equals the current one,
    // nothing is written or emitted.
    assign(m_inputGain, std::clamp(percent, 0, 200), &SettingsStore::inputGainChanged);
}

void SettingsStore::setOutputVolume(int percent)
{
    assign(m_outputVolume, std::clamp(percent, 0, 100), &SettingsStore::outputVolumeChanged);
}

void SettingsStore::setVoiceActivationMode(const QString& value)
{
    if (kVoiceActivationModes.contains(value))
        assign(m_voiceActivationMode, value, &SettingsStore::voiceActivationModeChanged);
}

void SettingsStore::setPushToTalkShortcut(const QString& value)
{
    assign(m_pushToTalkShortcut, value, &SettingsStore::pushToTalkShortcutChanged);
}

void SettingsStore::setPushToTalkRegistrationState(const QString& status, const QString& error)
{
    if (!kRegistrationStatuses.contains(status))
        return;
    if (m_pushToTalkRegistrationStatus == status && m_pushToTalkRegistrationError == error)
        return;
    // Not persisted: the registration state belongs to this run only.
    m_pushToTalkRegistrationStatus = status;
    m_pushToTalkRegistrationError = error;
    Q_EMIT pushToTalkRegistrationChanged();
}

void SettingsStore::setMemberLocallyMuted(const QString& serverId, const QString& userId, bool muted)
{
    // Works on a copy so that assign can compare the old and new maps and do the single write and
    // signal.
    QHash<QString, QStringList> next = m_localMutedUsersByServer;
    QStringList users = next.value(serverId);
    // Returns when the request already matches the state, e.g. muting a user who is in the list,
    // which also keeps each list free of duplicates.
    if (muted == users.contains(userId))
        return;
    if (muted)
        users.append(userId);
    else
        users.removeAll(userId);
    // Dropping an emptied server keeps the map free of empty lists, matching how rehydrate skips
    // them.
    if (users.isEmpty())
        next.remove(serverId);
    else
        next.insert(serverId, users);
    assign(m_localMutedUsersByServer, next, &SettingsStore::localMutedUsersChanged);
}

bool SettingsStore::isMemberLocallyMuted(const QString& serverId, const QString& userId) const
{
    return m_localMutedUsersByServer.value(serverId).contains(userId);
}

void SettingsStore::setMemberVolume(const QString& serverId, const QString& userId, const QVariant& volume)
{
    bool isNumber = false;
    const double raw = volume.toDouble(&isNumber);
    // Example: 150.5 rounds to 151, -5 clamps to 0, and a value such as the text abc or NaN falls
    // back to 100.
    const int percent = isNumber && std::isfinite(raw) ? static_cast<int>(std::clamp(std::round(raw), 0.0, 200.0)) : 100;

    QHash<QString, QHash<QString, int>> next = m_memberVolumesByServer;
    QHash<QString, int> users = next.value(serverId);
    // Setting 100 removes the user's entry, since memberVolume already reports 100 for absent
    // users.
    if (percent == 100)
        users.remove(userId);
    else
        users.insert(userId, percent);
    if (users.isEmpty())
        next.remove(serverId);
    else
        next.insert(serverId, users);
    assign(m_memberVolumesByServer, next, &SettingsStore::memberVolumesChanged);
}

int SettingsStore::memberVolume(const QString& serverId, const QString& userId) const
{
    return m_memberVolumesByServer.value(serverId).value(userId, 100);
}

void SettingsStore::rehydrate()
{
    // With no stored record the defaults stay as initialised.
    const std::optional<QString> stored = m_storage->getItem(kStorageKey);
    if (!stored)
        return;
    // Malformed JSON yields an empty object, which then fails the version check below and is
    // logged.
    const QJsonObject record = QJsonDocument::fromJson(stored->toUtf8()).object();
    // The version must be a JSON number equal to kSchemaVersion; a missing field or the string "0"
    // also counts as another version.
    if (!record.value(QLatin1String("version")).isDouble()
        || record.value(QLatin1String("version")).toInt(-1) != kSchemaVersion) {
        qCInfo(lcSettings) << "[app] stored settings of another version ignored";
        return;
    }
    // Shallow merge over the defaults; a field of the wrong type keeps its default.
    const QJsonObject state = record.value(QLatin1String("state")).toObject();
    // A string is taken only when no allowed list is given or the list contains it. An explicit
    // null clears the field, and any other type or a disallowed string keeps the default.
    auto text = [&](const char* key, QString& field, const QStringList& allowed = {}) {
        const QJsonValue value = state.value(QLatin1String(key));
        if (value.isString() && (allowed.isEmpty() || allowed.contains(value.toString())))
            field = value.toString();
        else if (value.isNull())
            field.clear();
    };
    auto integer = [&](const char* key, int& field, int max) {
        const QJsonValue value = state.value(QLatin1String(key));
        // Example: 250.4 rounds to 250 and clamps to a max of 200; a string or missing key leaves
        // the field as it was.
        if (value.isDouble() && std::isfinite(value.toDouble()))
            field = std::clamp(static_cast<int>(std::round(value.toDouble())), 0, max);
    };
    text("localePreference", m_localePreference, kLocalePreferences);
    text("micDeviceId", m_micDeviceId);
    text("outputDeviceId", m_outputDeviceId);
    if (state.value(QLatin1String("noiseSuppressionEnabled")).isBool())
        m_noiseSuppressionEnabled = state.value(QLatin1String("noiseSuppressionEnabled")).toBool();
    integer("inputGain", m_inputGain, 200);
    integer("outputVolume", m_outputVolume, 100);
    text("voiceActivationMode", m_voiceActivationMode, kVoiceActivationModes);
    text("pushToTalkShortcut", m_pushToTalkShortcut);
    // A stored empty or null shortcut falls back to the default, so the shortcut is never empty
    // after loading.
    if (m_pushToTalkShortcut.isEmpty())
        m_pushToTalkShortcut = QStringLiteral("Alt+Shift+V");

    const QJsonObject muted = state.value(QLatin1String("localMutedUsersByServer")).toObject();
    for (auto it = muted.begin(); it != muted.end(); ++it) {
        QStringList users;
        // Non-string entries and repeated ids are skipped, keeping each list duplicate-free as
        // setMemberLocallyMuted expects.
        for (const QJsonValue& user : it.value().toArray())
            if (user.isString() && !users.contains(user.toString()))
                users.append(user.toString());
        if (!users.isEmpty())
            m_localMutedUsersByServer.insert(it.key(), users);
    }
    const QJsonObject volumes = state.value(QLatin1String("memberVolumesByServer")).toObject();
    for (auto server = volumes.begin(); server != volumes.end(); ++server) {
        QHash<QString, int> users;
        const QJsonObject entries = server.value().toObject();
        for (auto user = entries.begin(); user != entries.end(); ++user)
            if (user.value().isDouble() && std::isfinite(user.value().toDouble()))
                users.insert(user.key(), std::clamp(static_cast<int>(std::round(user.value().toDouble())), 0, 200));
        // Entries that round to 100, e.g. 99.6, are dropped, matching setMemberVolume's rule that
        // the default is not stored.
        users.removeIf([](const auto& entry) { return entry.value() == 100; });
        if (!users.isEmpty())
            m_memberVolumesByServer.insert(server.key(), users);
    }
}

void SettingsStore::persist()
{
    // Builds the full record on every call; there is no partial update, so every persisted field
    // and both maps appear in each write.
    QJsonObject muted;
    for (auto it = m_localMutedUsersByServer.constBegin(); it != m_localMutedUsersByServer.constEnd(); ++it)
        muted.insert(it.key(), QJsonArray::fromStringList(*it));
    QJsonObject volumes;
    for (auto server = m_memberVolumesByServer.constBegin(); server != m_memberVolumesByServer.constEnd(); ++server) {
        QJsonObject users;
        for (auto user = server->constBegin(); user != server->constEnd(); ++user)
            users.insert(user.key(), *user);
        volumes.insert(server.key(), users);
    }
    const QJsonObject state{
        {QStringLiteral("localePreference"), m_localePreference},
        {QStringLiteral("micDeviceId"), nullableString(m_micDeviceId)},
        {QStringLiteral("outputDeviceId"), nullableString(m_outputDeviceId)},
        {QStringLiteral("noiseSuppressionEnabled"), m_noiseSuppressionEnabled},
        {QStringLiteral("inputGain"), m_inputGain},
        {QStringLiteral("outputVolume"), m_outputVolume},
        {QStringLiteral("localMutedUsersByServer"), muted},
        {QStringLiteral("memberVolumesByServer"), volumes},
        {QStringLiteral("voiceActivationMode"), m_voiceActivationMode},
        {QStringLiteral("pushToTalkShortcut"), m_pushToTalkShortcut},
    };
    // The version is written next to the state so rehydrate can reject records of another schema.
    const QJsonObject record{{QStringLiteral("state"), state}, {QStringLiteral("version"), kSchemaVersion}};
    // Compact text; LocalStorage skips the file write when this text equals what it already holds.
    m_storage->setItem(kStorageKey, QString::fromUtf8(QJsonDocument(record).toJson(QJsonDocument::Compact)));
}

} // namespace velmora::core
