#pragma once

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QVariantMap>

#include <optional>

namespace velmora::core {
class SessionStorage;
}

namespace velmora::voice {

// One person in a voice room: live in the joined room, or from a snapshot of the service (where the
// flags always start false and there is no share label).
struct VoiceParticipant {
    QString userId;      // equals the LiveKit participant identity
    QString displayName;
    QString avatarUrl;   // empty: none
    bool isMuted = false;
    bool isSpeaking = false;
    bool isScreenSharing = false;
    QString screenShareLabel; // empty: none

    // userId, displayName (else the user id) and avatarUrl of a service record; flags false.
    static VoiceParticipant fromSnapshot(const QJsonObject& json);
    QJsonObject toJson() const;
    QVariantMap toVariantMap() const;
    bool operator==(const VoiceParticipant&) const = default;
};
using ParticipantList = QList<VoiceParticipant>;

// The join grant: where the media service is, the token for one room, who the service thinks is in
// it and what the user may publish there.
struct VoiceJoinGrant {
    QString token;
    QString url;
    ParticipantList participants;
    bool canPublishMicrophone = true;
    bool canShareScreen = true;

    // An absent canPublishMicrophone means true; an absent canShareScreen means true for a channel
    // and false for a conversation call.
    static VoiceJoinGrant fromJson(const QJsonObject& json, bool forConversation);
};

// One live screen share in the joined room; its tracks live in the engine.
struct ScreenShareEntry {
    QString userId;
    QString displayName;
    QString label;
    QString surfaceLabel;
    bool isLocal = false;
    // The share carries the sharer's system audio: published (own share) or being received.
    bool hasAudio = false;
    bool operator==(const ScreenShareEntry&) const = default;
};

struct ScreenSharePreferences {
    QString resolution = QStringLiteral("1080p");
    int frameRate = 30;
    bool includeAudio = false;
    QString contentHint = QStringLiteral("text");
    bool operator==(const ScreenSharePreferences&) const = default;
};

// The room to rejoin after a reload of the client, kept in session storage under
// "velmora.voice.resume" as {scope, roomId, serverId}.
struct VoiceResumeRecord {
    QString scope;    // "channel" or "conversation"
    QString roomId;
    QString serverId; // empty: null

    static inline const QString kKey = QStringLiteral("velmora.voice.resume");
    // No record when the text is not JSON, the scope is unknown or the room id is blank; a server id
    // that is not a non-blank string reads as none.
    static std::optional<VoiceResumeRecord> parse(const QString& text);
    QString serialize() const;

    static std::optional<VoiceResumeRecord> read(const core::SessionStorage& storage);
    void write(core::SessionStorage& storage) const;
    static void remove(core::SessionStorage& storage);
    bool operator==(const VoiceResumeRecord&) const = default;
};

// The voice badge of the user dock: four bars like the ping badge, with fixed Turkish tooltips.
// `style` is "neutral", "online" or "offline" (a lost connection lights all four bars in the
// offline colour).
struct VoiceBadge {
    int activeBars = 0;
    QString style;
    QString tooltip;
    bool operator==(const VoiceBadge&) const = default;
};
// scope: "channel", "conversation" or empty (not in voice); quality as the store holds it.
VoiceBadge voiceBadgeFor(const QString& scope, bool connecting, const QString& quality);

// The colour behind a participant's initial: one of six, picked by a hash of the user id that
// mirrors a 32-bit string hash (h = c + (h << 5) - h over UTF-16 code units; the shift wraps at
// 32 bits, the sum does not).
QString avatarColorFor(const QString& userId);

} // namespace velmora::voice
