#pragma once

#include "MessageRecords.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <optional>

namespace velmora::messaging {

// The records of people and conversations as the service sends them. Decoders tolerate missing
// and extra fields; nullable texts decode to a null QString; toJson() writes the same names back.

// Who someone is, as every social record carries it: friends, requests, blocks, search results
// and conversation members all share this shape.
struct UserSummary {
    QString userId;
    QString username;
    QString displayName;
    QString avatarUrl; // nullable
    QString status;    // presence as sent; null when the record has none

    // The display name, else the username.
    QString label() const { return displayName.trimmed().isEmpty() ? username : displayName; }
    static UserSummary fromJson(const QJsonObject& json);
    // Writes the fields into `json` (records that embed the summary flat).
    void writeTo(QJsonObject& json) const;
    QJsonObject toJson() const;
    bool operator==(const UserSummary&) const = default;
};

struct FriendEntry {
    UserSummary user;
    QString directConversationId; // nullable
    QString friendsSince;

    static FriendEntry fromJson(const QJsonObject& json);
    QJsonObject toJson() const;
    bool operator==(const FriendEntry&) const = default;
};

struct FriendRequest {
    QString friendshipId;
    QString createdAt;
    UserSummary user;

    static FriendRequest fromJson(const QJsonObject& json);
    QJsonObject toJson() const;
    bool operator==(const FriendRequest&) const = default;
};

struct BlockedUser {
    UserSummary user;
    QString blockedAt;

    static BlockedUser fromJson(const QJsonObject& json);
    QJsonObject toJson() const;
    bool operator==(const BlockedUser&) const = default;
};

struct FriendsOverview {
    QList<FriendEntry> friends;
    QList<FriendRequest> incomingRequests;
    QList<FriendRequest> outgoingRequests;
    QList<BlockedUser> blockedUsers;   // whom the user blocked
    QList<BlockedUser> blockedByUsers; // who blocked the user

    static FriendsOverview fromJson(const QJsonObject& json);
    bool operator==(const FriendsOverview&) const = default;
};

struct UserSearchResult {
    UserSummary user;
    // "friends", "blocked", "none", "rejected", "incoming" or "outgoing".
    QString relationshipState;
    QString friendshipId; // incoming and outgoing only

    static UserSearchResult fromJson(const QJsonObject& json);
    QJsonObject toJson() const;
    bool operator==(const UserSearchResult&) const = default;
};

struct ConversationMember {
    UserSummary user;
    bool isOwner = false;

    static ConversationMember fromJson(const QJsonObject& json);
    QJsonObject toJson() const;
    bool operator==(const ConversationMember&) const = default;
};

struct ConversationSummary {
    QString id;
    QString type; // "direct" or "group"
    QString name; // nullable; direct conversations have none
    QList<ConversationMember> members;
    std::optional<ChannelMessage> lastMessage;
    QString lastMessageAt; // nullable
    QString updatedAt;

    bool isGroup() const { return type == QLatin1String("group"); }
    const ConversationMember* member(const QString& userId) const;
    // The member who is not `currentUserId`, else the first; null without members.
    const ConversationMember* otherMember(const QString& currentUserId) const;
    // Last activity in ms since the epoch: the last message's time, else the update time.
    qint64 activityMs() const;
    static ConversationSummary fromJson(const QJsonObject& json);
    QJsonObject toJson() const;
    bool operator==(const ConversationSummary&) const = default;
};

// A person as the friends workspace shows them: a friend, or someone the user met elsewhere.
struct SharedServer {
    QString id;
    QString name;
    QString iconUrl;
    int memberCount = 0;
    bool operator==(const SharedServer&) const = default;
};

struct Contact {
    UserSummary user; // status normalised to online, idle, dnd or offline
    QString directConversationId; // nullable
    QString friendsSince;         // null for non-friends
    bool isFriend = false;
    QList<SharedServer> sharedServers;
    QString sharedServerLabel;

    QVariantMap toMap() const;
    static Contact fromMap(const QVariantMap& map);
};

// "online", "idle", "dnd" or "offline"; anything else is offline.
QString normalizedStatus(const QString& status);
// 0 online, 1 idle, 2 dnd, 3 offline.
int presenceRank(const QString& status);
// The label of the servers shared with someone (these texts exist only in Turkish).
QString sharedServerLabel(const QList<SharedServer>& servers);

// A conversation's title: the trimmed name; for a direct conversation the other member's display
// name, else `directFallback`; for a group the first three members' display names, else
// `groupFallback`.
QString conversationTitle(const ConversationSummary& summary, const QString& currentUserId,
                          const QString& directFallback, const QString& groupFallback);
// The inbox's last-message line: "author: content" with whitespace runs collapsed, cut to 55
// characters and "…" when longer than 56.
QString lastMessageLine(const ChannelMessage& message);

// A server invite carried by a message: the code after "velmora-invite:", trimmed; empty for none.
QString inviteCodeOf(const QString& content);

} // namespace velmora::messaging
