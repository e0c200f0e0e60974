#pragma once

#include "hub/RawJson.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>

namespace velmora::messaging {

// Where messages live: a server channel or a direct or group conversation. The timeline and the
// composer serve either; the scope picks the service calls, hub events and rules that differ.
enum class MessageScope { Channel, Conversation };

// The records of channel messages as the service sends them. Decoders tolerate missing and extra
// fields; nullable texts decode to a null QString; toJson() writes the same names back.

struct ReplyReference {
    QString id;
    QString authorId;
    QString authorDisplayName;
    QString authorAvatarUrl;
    QString content; // stored text with mention tokens
    bool isDeleted = false;

    static ReplyReference fromJson(const QJsonObject& json);
    QJsonObject toJson() const;
    bool operator==(const ReplyReference&) const = default;
};

struct MessageAttachment {
    QString id;
    QString fileName;
    QString contentType;
    qint64 sizeBytes = 0;
    bool isImage = false;
    QString url; // stored address; a fresh access address is asked for before showing or saving

    static MessageAttachment fromJson(const QJsonObject& json);
    QJsonObject toJson() const;
    bool operator==(const MessageAttachment&) const = default;
};

struct LinkPreview {
    QString url;
    QString siteName;    // nullable
    QString title;       // nullable
    QString description; // nullable
    QString imageUrl;    // nullable

    static LinkPreview fromJson(const QJsonObject& json);
    QJsonObject toJson() const;
    bool operator==(const LinkPreview&) const = default;
};

// A message of a server channel or of a conversation: the same record, with the id of the one
// place it belongs to (channelId or conversationId; the other is null).
struct ChannelMessage {
    QString id;
    QString channelId;
    QString conversationId;
    QString authorId;
    QString authorDisplayName;
    QString authorAvatarUrl; // nullable
    QString authorUsername;  // null when the service did not send it
    QString content;
    QString createdAt;
    QString editedAt; // nullable
    bool isDeleted = false;
    QString pinnedAt; // nullable
    std::optional<ReplyReference> replyTo;
    QList<MessageAttachment> attachments;
    QJsonArray reactions; // reaction entries as sent
    std::optional<LinkPreview> linkPreview;
    // createdAt in ms since the epoch (0 when it does not parse); kept so that grouping does not
    // parse dates per row.
    qint64 createdAtMs = 0;

    // The channel or conversation the message belongs to.
    const QString& scopeId() const { return channelId.isEmpty() ? conversationId : channelId; }
    static ChannelMessage fromJson(const QJsonObject& json);
    // The same decoding from a hub event's payload in either form (the fast path's parsed record
    // or a QJsonObject): one decoder serves both, so both give the same record.
    static ChannelMessage fromPayload(const core::EventPayload& payload);
    QJsonObject toJson() const;
    bool operator==(const ChannelMessage&) const = default;
};

// ISO 8601 text to ms since the epoch, 0 when it does not parse.
qint64 timestampMs(const QString& iso);

struct JumpTarget {
    QString serverId; // optional
    QString channelId;
    QString messageId;
    QString source; // "notification" or "reply"

    static JumpTarget fromJson(const QJsonObject& json);
    QJsonObject toJson() const;
    bool operator==(const JumpTarget&) const = default;
};

// A history page ("messages", "hasMore", "oldestId") or a context answer ("messages",
// "hasOlder", "messageId").
struct MessagePage {
    QList<ChannelMessage> messages;
    bool hasMore = false;
    QString oldestId;
    QString messageId; // context answers: the target

    static MessagePage fromHistory(const QJsonObject& json);
    static MessagePage fromContext(const QJsonObject& json);
};

} // namespace velmora::messaging

// Every member is relocatable (Qt's implicitly shared values, optionals of them), so a growing
// message list moves its elements with memmove instead of one by one.
Q_DECLARE_TYPEINFO(velmora::messaging::ReplyReference, Q_RELOCATABLE_TYPE);
Q_DECLARE_TYPEINFO(velmora::messaging::MessageAttachment, Q_RELOCATABLE_TYPE);
Q_DECLARE_TYPEINFO(velmora::messaging::LinkPreview, Q_RELOCATABLE_TYPE);
Q_DECLARE_TYPEINFO(velmora::messaging::ChannelMessage, Q_RELOCATABLE_TYPE);
