#pragma once

#include "VoiceRecords.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QVariantList>

#include <optional>

namespace velmora::voice {

// Fields of a participant to merge; unset fields stay as they are.
struct ParticipantPatch {
    std::optional<QString> displayName;
    std::optional<QString> avatarUrl;
    std::optional<bool> isMuted;
    std::optional<bool> isSpeaking;
    std::optional<bool> isScreenSharing;
    std::optional<QString> screenShareLabel;
    void applyTo(VoiceParticipant& participant) const;
};

// What the interface reads about voice: the session the user is in (scope, room, live participants,
// own microphone and connection state, screen shares) and, for every voice channel and conversation
// the client knows, the last snapshot of who is in voice there. Snapshots outlive sessions; only a
// full reset (sign-out) clears them. Actions are synchronous, never call the service, replace what
// they change as a whole and emit nothing when nothing changed.
class VoiceStore : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString activeScope READ activeScope NOTIFY activeScopeChanged)
    Q_PROPERTY(QString activeChannelId READ activeChannelId NOTIFY activeScopeChanged)
    Q_PROPERTY(QString activeConversationId READ activeConversationId NOTIFY activeScopeChanged)
    Q_PROPERTY(QVariantList participants READ participantsForQml NOTIFY participantsChanged)
    Q_PROPERTY(int participantCount READ participantCount NOTIFY participantsChanged)
    Q_PROPERTY(bool isMuted READ isMuted NOTIFY flagsChanged)
    Q_PROPERTY(bool canPublishMicrophone READ canPublishMicrophone NOTIFY flagsChanged)
    Q_PROPERTY(bool canShareScreen READ canShareScreen NOTIFY flagsChanged)
    Q_PROPERTY(bool manualMutePreference READ manualMutePreference NOTIFY flagsChanged)
    Q_PROPERTY(bool pushToTalkPressed READ pushToTalkPressed NOTIFY flagsChanged)
    Q_PROPERTY(bool isDeafened READ isDeafened NOTIFY flagsChanged)
    Q_PROPERTY(bool connecting READ connecting NOTIFY flagsChanged)
    Q_PROPERTY(QString connectionQuality READ connectionQuality NOTIFY flagsChanged)
    Q_PROPERTY(QString activeScreenShareUserId READ activeScreenShareUserId NOTIFY screenSharesChanged)
    Q_PROPERTY(bool screenShareStarting READ screenShareStarting NOTIFY screenSharesChanged)

public:
    using QObject::QObject;

    static inline const QString kChannel = QStringLiteral("channel");
    static inline const QString kConversation = QStringLiteral("conversation");

    QString activeScope() const { return m_activeScope; }
    QString activeChannelId() const { return m_activeChannelId; }
    QString activeConversationId() const { return m_activeConversationId; }
    QObject* room() const { return m_room; }
    const ParticipantList& participants() const { return m_participants; }
    int participantCount() const { return int(m_participants.size()); }
    QVariantList participantsForQml() const;
    const QHash<QString, ParticipantList>& channelParticipants() const { return m_channelParticipants; }
    const QHash<QString, ParticipantList>& conversationParticipants() const { return m_conversationParticipants; }
    Q_INVOKABLE QVariantList channelParticipantsOf(const QString& channelId) const;
    Q_INVOKABLE QVariantList conversationParticipantsOf(const QString& conversationId) const;
    bool isMuted() const { return m_isMuted; }
    bool canPublishMicrophone() const { return m_canPublishMicrophone; }
    bool canShareScreen() const { return m_canShareScreen; }
    bool manualMutePreference() const { return m_manualMutePreference; }
    bool pushToTalkPressed() const { return m_pushToTalkPressed; }
    bool isDeafened() const { return m_isDeafened; }
    bool connecting() const { return m_connecting; }
    QString connectionQuality() const { return m_connectionQuality; }
    const QList<ScreenShareEntry>& screenShares() const { return m_screenShares; }
    QString activeScreenShareUserId() const { return m_activeScreenShareUserId; }
    bool screenShareStarting() const { return m_screenShareStarting; }
    const ScreenSharePreferences& screenSharePreferences() const { return m_screenSharePreferences; }

    void setRoom(QObject* room);
    // Empty id: not in voice.
    void setActiveChannel(const QString& channelId);
    void setActiveConversation(const QString& conversationId);
    // Replaces the live list and mirrors it under the active channel or conversation.
    void setParticipants(const ParticipantList& participants);
    // For every id: the map's list, or an empty list when the map has none. Other ids stay.
    void setChannelParticipantsSnapshot(const QStringList& channelIds, const QHash<QString, ParticipantList>& snapshot);
    void setConversationParticipantsSnapshot(const QStringList& conversationIds,
                                             const QHash<QString, ParticipantList>& snapshot);
    // A changed name or picture: in the live list, every snapshot and (the name) the user's shares.
    void updateUserProfile(const QString& userId, const ParticipantPatch& profile);
    // Merges into the live list and the active scope's list; a missing scope list becomes the
    // merged live list.
    void updateParticipant(const QString& userId, const ParticipantPatch& patch);
    // Replaces any entry of the same user (live list and active scope's list) by appending.
    void addParticipant(const VoiceParticipant& participant);
    // From the live list, the active scope's list and the shares (and the watched share).
    void removeParticipant(const QString& userId);
    void upsertChannelParticipant(const QString& channelId, const VoiceParticipant& participant);
    void removeChannelParticipant(const QString& channelId, const QString& userId);
    void upsertConversationParticipant(const QString& conversationId, const VoiceParticipant& participant);
    void removeConversationParticipant(const QString& conversationId, const QString& userId);
    void setMuted(bool muted);
    void setManualMutePreference(bool muted);
    void setPushToTalkPressed(bool pressed);
    void setDeafened(bool deafened);
    void setConnecting(bool connecting);
    void setConnectionQuality(const QString& quality);
    void setSessionPublishCapabilities(bool canPublishMicrophone, bool canShareScreen);
    void setScreenShareStarting(bool starting);
    void setScreenSharePreferences(const ScreenSharePreferences& preferences);
    void setActiveScreenShare(const QString& userId);
    // Keeps the watched share only while its user is still sharing.
    void setScreenShares(const QList<ScreenShareEntry>& shares);
    // Everything back to the start except the snapshots.
    void resetConnection();
    // Everything back to the start (sign-out).
    void resetAll();

Q_SIGNALS:
    void activeScopeChanged();
    void roomChanged();
    void participantsChanged();
    void channelParticipantsChanged(const QString& channelId);
    void conversationParticipantsChanged(const QString& conversationId);
    void flagsChanged();
    void screenSharesChanged();

private:
    void setScope(const QString& scope, const QString& channelId, const QString& conversationId);
    void replaceParticipants(const ParticipantList& participants);
    // The active scope's snapshot map and key, or null without a scope.
    QHash<QString, ParticipantList>* activeScopeMap(QString* key);
    void replaceScopeEntry(QHash<QString, ParticipantList>& map, const QString& key, const ParticipantList& list);
    void emitScopeEntry(const QHash<QString, ParticipantList>& map, const QString& key);
    void setFlag(bool& field, bool value);

    QString m_activeScope;
    QString m_activeChannelId;
    QString m_activeConversationId;
    QPointer<QObject> m_room;
    ParticipantList m_participants;
    QHash<QString, ParticipantList> m_channelParticipants;
    QHash<QString, ParticipantList> m_conversationParticipants;
    bool m_isMuted = false;
    bool m_canPublishMicrophone = false;
    bool m_canShareScreen = false;
    bool m_manualMutePreference = false;
    bool m_pushToTalkPressed = false;
    bool m_isDeafened = false;
    bool m_connecting = false;
    QString m_connectionQuality = QStringLiteral("unknown");
    QList<ScreenShareEntry> m_screenShares;
    QString m_activeScreenShareUserId;
    bool m_screenShareStarting = false;
    ScreenSharePreferences m_screenSharePreferences;
};

} // namespace velmora::voice
