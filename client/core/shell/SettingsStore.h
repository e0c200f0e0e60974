#pragma once

#include <QHash>
#include <QObject>
#include <QStringList>
#include <QVariant>

namespace velmora::core {

class LocalStorage;

// The user's persisted preferences. Rehydrated synchronously from local storage (key
// `velmora-settings`, shape {"state": {...}, "version": 0}) before the first frame: the stored state
// is shallow-merged over the defaults; a record of another version is ignored. Every change of a
// persisted field rewrites the whole record. A setter given the value already held does nothing.
class SettingsStore : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString localePreference READ localePreference WRITE setLocalePreference NOTIFY localePreferenceChanged)
    Q_PROPERTY(QString micDeviceId READ micDeviceId WRITE setMicDeviceId NOTIFY micDeviceIdChanged)
    Q_PROPERTY(QString outputDeviceId READ outputDeviceId WRITE setOutputDeviceId NOTIFY outputDeviceIdChanged)
    Q_PROPERTY(bool noiseSuppressionEnabled READ noiseSuppressionEnabled WRITE setNoiseSuppressionEnabled NOTIFY
                   noiseSuppressionEnabledChanged)
    Q_PROPERTY(int inputGain READ inputGain WRITE setInputGain NOTIFY inputGainChanged)
    Q_PROPERTY(int outputVolume READ outputVolume WRITE setOutputVolume NOTIFY outputVolumeChanged)
    Q_PROPERTY(QString voiceActivationMode READ voiceActivationMode WRITE setVoiceActivationMode NOTIFY
                   voiceActivationModeChanged)
    Q_PROPERTY(QString pushToTalkShortcut READ pushToTalkShortcut WRITE setPushToTalkShortcut NOTIFY
                   pushToTalkShortcutChanged)
    Q_PROPERTY(QString pushToTalkRegistrationStatus READ pushToTalkRegistrationStatus NOTIFY
                   pushToTalkRegistrationChanged)
    Q_PROPERTY(QString pushToTalkRegistrationError READ pushToTalkRegistrationError NOTIFY
                   pushToTalkRegistrationChanged)

public:
    static inline const QString kStorageKey = QStringLiteral("velmora-settings");
    static constexpr int kSchemaVersion = 0;

    explicit SettingsStore(LocalStorage* storage, QObject* parent = nullptr);

    // Empty device ids mean "the system default" (stored as null).
    QString localePreference() const { return m_localePreference; }
    QString micDeviceId() const { return m_micDeviceId; }
    QString outputDeviceId() const { return m_outputDeviceId; }
    bool noiseSuppressionEnabled() const { return m_noiseSuppressionEnabled; }
    int inputGain() const { return m_inputGain; }       // percent, 0-200
    int outputVolume() const { return m_outputVolume; } // percent, 0-100
    QString voiceActivationMode() const { return m_voiceActivationMode; }
    QString pushToTalkShortcut() const { return m_pushToTalkShortcut; }
    QString pushToTalkRegistrationStatus() const { return m_pushToTalkRegistrationStatus; }
    QString pushToTalkRegistrationError() const { return m_pushToTalkRegistrationError; }
    const QHash<QString, QStringList>& localMutedUsersByServer() const { return m_localMutedUsersByServer; }
    const QHash<QString, QHash<QString, int>>& memberVolumesByServer() const { return m_memberVolumesByServer; }

    // Values outside the allowed set are ignored (system / en / tr; open-mic / push-to-talk).
    void setLocalePreference(const QString& value);
    void setMicDeviceId(const QString& value);
    void setOutputDeviceId(const QString& value);
    void setNoiseSuppressionEnabled(bool value);
    void setInputGain(int percent);    // clamped to 0-200
    void setOutputVolume(int percent); // clamped to 0-100
    void setVoiceActivationMode(const QString& value);
    void setPushToTalkShortcut(const QString& value);
    Q_INVOKABLE void setPushToTalkRegistrationState(const QString& status, const QString& error = QString());

    // Adds the user to the server's list of locally muted users (no duplicates) or removes them; an
    // emptied list removes the server's entry.
    Q_INVOKABLE void setMemberLocallyMuted(const QString& serverId, const QString& userId, bool muted);
    Q_INVOKABLE bool isMemberLocallyMuted(const QString& serverId, const QString& userId) const;
    // Rounds and clamps to 0-200; anything that is not a finite number counts as 100. 100 is the
    // default and is not stored; an emptied server map removes the server's entry.
    Q_INVOKABLE void setMemberVolume(const QString& serverId, const QString& userId, const QVariant& volume);
    Q_INVOKABLE int memberVolume(const QString& serverId, const QString& userId) const;

Q_SIGNALS:
    void localePreferenceChanged();
    void micDeviceIdChanged();
    void outputDeviceIdChanged();
    void noiseSuppressionEnabledChanged();
    void inputGainChanged();
    void outputVolumeChanged();
    void voiceActivationModeChanged();
    void pushToTalkShortcutChanged();
    void pushToTalkRegistrationChanged();
    void localMutedUsersChanged();
    void memberVolumesChanged();

private:
    void rehydrate();
    void persist();
    template<typename T>
    bool assign(T& field, const T& value, void (SettingsStore::*notify)());

    LocalStorage* m_storage;
    QString m_localePreference = QStringLiteral("system");
    QString m_micDeviceId;
    QString m_outputDeviceId;
    bool m_noiseSuppressionEnabled = true;
    int m_inputGain = 100;
    int m_outputVolume = 100;
    QHash<QString, QStringList> m_localMutedUsersByServer;
    QHash<QString, QHash<QString, int>> m_memberVolumesByServer;
    QString m_voiceActivationMode = QStringLiteral("open-mic");
    QString m_pushToTalkShortcut = QStringLiteral("Alt+Shift+V");
    QString m_pushToTalkRegistrationStatus = QStringLiteral("idle");
    QString m_pushToTalkRegistrationError;
};

} // namespace velmora::core
