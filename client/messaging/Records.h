#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace velmora::messaging {

// The records of servers and their structure as the service sends them. Every decoder tolerates
// missing and extra fields; nullable texts decode to a null QString. toJson() writes the same
// field names back, so a record survives a round trip through the views.

// "AB" for "Alpha Beta Gamma": first character of the first two words split on single spaces,
// upper-cased.
QString serverInitials(const QString& name);

struct Server {
    QString id;
    QString name;
    QString ownerId;
    QString iconUrl;       // null: show the initials
    QString backgroundUrl; // banner behind the sidebar header
    QStringList currentUserPermissions;
    int memberCount = 0;
    QString createdAt;

    static Server fromJson(const QJsonObject& json);
    QJsonObject toJson() const;
    bool operator==(const Server&) const = default;
};

struct ChannelCategory {
    QString id;
    QString serverId;
    QString name;
    qint64 position = 0;

    static ChannelCategory fromJson(const QJsonObject& json);
    QJsonObject toJson() const;
    bool operator==(const ChannelCategory&) const = default;
};

struct Channel {
    QString id;
    QString serverId;
    QString name;
    QString topic;      // null when blank
    QString type;       // "text" or "voice"
    QString categoryId; // null for a top-level channel
    qint64 position = 0;
    std::optional<QStringList> currentUserPermissions;
    std::optional<QStringList> effectivePermissions;

    bool isText() const { return type == QLatin1String("text"); }
    bool isVoice() const { return type == QLatin1String("voice"); }
    static Channel fromJson(const QJsonObject& json);
    QJsonObject toJson() const;
    bool operator==(const Channel&) const = default;
};

struct ServerMember {
    QString userId;
    QString username;
    QString displayName;
    QString nickname; // null: the label is the display name
    QString avatarUrl;
    QString status = QStringLiteral("offline");
    QStringList roleIds;
    bool isBot = false;
    bool isMuted = false;
    bool isTextMuted = false;
    QString timedOutUntil;
    bool mentionsEnabled = true;
    QString joinedAt;

    QString label() const { return nickname.isEmpty() ? displayName : nickname; }
    static ServerMember fromJson(const QJsonObject& json);
    QJsonObject toJson() const;
    bool operator==(const ServerMember&) const = default;
};

struct MemberDirectoryPage {
    QList<ServerMember> members;
    QString nextCursor; // null: no further page

    static MemberDirectoryPage fromJson(const QJsonObject& json);
};

struct Role {
    QString id;
    QString name;
    QString colorHex;
    QStringList permissions;
    int position = 0;
    bool isSystemDefault = false;
    bool displaySeparately = false;
    bool mentionable = false;

    static Role fromJson(const QJsonObject& json);
    QJsonObject toJson() const;
    bool operator==(const Role&) const = default;
};

struct BotCommand {
    QString id;
    QString name;
    QString description;
    QString botDisplayName;
    QString botAvatarUrl;
    QJsonArray options; // [{name, required}]

    static BotCommand fromJson(const QJsonObject& json);
    bool operator==(const BotCommand&) const = default;
};

// One participant of a voice channel as the last snapshot showed it.
struct VoiceParticipant {
    QString userId;
    QString displayName;
    QString avatarUrl;
    bool isMuted = false;
    bool isSpeaking = false;
    bool isSharing = false;

    static VoiceParticipant fromJson(const QJsonObject& json);
    QJsonObject toJson() const;
    bool operator==(const VoiceParticipant&) const = default;
};

template<typename T>
QList<T> listFromJson(const QJsonArray& array)
{
    QList<T> list;
    list.reserve(array.size());
    for (const QJsonValue& value : array)
        list.append(T::fromJson(value.toObject()));
    return list;
}

} // namespace velmora::messaging
