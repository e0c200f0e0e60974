#pragma once

#include "hub/RawJson.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QSharedData>
#include <QString>

#include <optional>
#include <utility>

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

// An optional part of a record that most records leave out, held behind one pointer: empty it
// costs 8 bytes instead of the whole value, and copies share the value until one of them changes it
// (copy on write). Reads like std::optional; writing through -> or * detaches.
template<typename T>
class SharedOptional {
public:
    SharedOptional() = default;
    SharedOptional(std::nullopt_t) {}
    SharedOptional(T value) : d(new Box(std::move(value))) {}
    SharedOptional& operator=(T value)
    {
        d = new Box(std::move(value));
        return *this;
    }
    SharedOptional& operator=(std::nullopt_t)
    {
        d.reset();
        return *this;
    }

    bool has_value() const { return bool(d); }
    explicit operator bool() const { return bool(d); }
    const T& operator*() const { return d->value; }
    const T* operator->() const { return &d->value; }
    T& operator*() { return d->value; }
    T* operator->() { return &d->value; }
    void reset() { d.reset(); }

    friend bool operator==(const SharedOptional& a, const SharedOptional& b)
    {
        if (a.d == b.d)
            return true;
        return a.d && b.d && a.d->value == b.d->value;
    }

private:
    struct Box : QSharedData {
        explicit Box(T value) : value(std::move(value)) {}
        T value;
    };
    QSharedDataPointer<Box> d;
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
    // Replies and link previews are the exception: the common record stays small without them.
    SharedOptional<ReplyReference> replyTo;
    QList<MessageAttachment> attachments;
    QJsonArray reactions; // reaction entries as sent
    SharedOptional<LinkPreview> linkPreview;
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

// Every member is relocatable (Qt's implicitly shared values, shared pointers to them), so a growing
// message list moves its elements with memmove instead of one by one.
Q_DECLARE_TYPEINFO(velmora::messaging::ReplyReference, Q_RELOCATABLE_TYPE);
Q_DECLARE_TYPEINFO(velmora::messaging::MessageAttachment, Q_RELOCATABLE_TYPE);
Q_DECLARE_TYPEINFO(velmora::messaging::LinkPreview, Q_RELOCATABLE_TYPE);
Q_DECLARE_TYPEINFO(velmora::messaging::ChannelMessage, Q_RELOCATABLE_TYPE);
