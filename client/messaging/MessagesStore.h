#pragma once

#include "MessageRecords.h"

#include <QHash>
#include <QObject>
#include <QSet>
#include <QVariantMap>

#include <optional>

namespace velmora::messaging {

// The messages of server channels (or, in a store of its own, of conversations, keyed by
// conversation id): per channel the loaded list (oldest first), the paging cursor,
// the loading mark and the composer's reply target; plus the one pending jump and the highlight.
// Actions never call the service. A channel's list changes only through these actions, and every
// change is announced with the narrowest signal (append, prepend, one row, whole list) so that a
// timeline model can follow it row by row.
class MessagesStore : public QObject {
    Q_OBJECT
    Q_PROPERTY(QVariantMap pendingJumpTarget READ pendingJumpTargetMap NOTIFY jumpChanged)
    Q_PROPERTY(QString highlightedMessageId READ highlightedMessageId NOTIFY highlightedMessageIdChanged)
    Q_PROPERTY(bool jumpLoading READ jumpLoading NOTIFY jumpLoadingChanged)

public:
    using QObject::QObject;

    // An empty list for a channel without one.
    const QList<ChannelMessage>& messagesFor(const QString& channelId) const;
    bool hasList(const QString& channelId) const { return m_lists.contains(channelId); }
    // The message, or null.
    const ChannelMessage* message(const QString& channelId, const QString& messageId) const;
    int indexOf(const QString& channelId, const QString& messageId) const;
    Q_INVOKABLE bool hasMore(const QString& channelId) const;
    Q_INVOKABLE QString oldestId(const QString& channelId) const;
    Q_INVOKABLE bool isLoading(const QString& channelId) const;
    std::optional<ChannelMessage> replyTarget(const QString& channelId) const;
    std::optional<JumpTarget> pendingJumpTarget() const { return m_pendingJump; }
    QString highlightedMessageId() const { return m_highlightedMessageId; }
    bool jumpLoading() const { return m_jumpLoading; }

    // Replaces the channel's list and paging fields.
    void setMessages(const QString& channelId, const QList<ChannelMessage>& messages, bool hasMore,
                     const QString& oldestId);
    // Puts the messages whose ids are not listed yet before the list; sets the paging fields.
    void prependMessages(const QString& channelId, const QList<ChannelMessage>& messages, bool hasMore,
                         const QString& oldestId);
    // Appends to the list of message.channelId (creating it) unless that id is listed; answers
    // whether it appended.
    bool appendMessage(const ChannelMessage& message);
    bool appendMessage(ChannelMessage&& message);
    // Replaces the listed message with the same id, or appends it when it is not listed (the
    // sender's own answer, whichever of answer and hub event comes first).
    void upsertMessage(const ChannelMessage& message);
    // Replaces the message with the same id in its channel's list; nothing when not listed.
    void updateMessage(const ChannelMessage& message);
    void setMessageReactions(const QString& channelId, const QString& messageId, const QJsonArray& reactions);
    // patch: authorDisplayName, authorAvatarUrl and optional authorUsername, each only when given.
    void updateAuthorProfile(const QString& userId, const QJsonObject& patch);
    // Removes the message from the list.
    void deleteMessage(const QString& channelId, const QString& messageId);
    void setLoading(const QString& channelId, bool loading);
    void setReplyTarget(const QString& channelId, const ChannelMessage& message);
    Q_INVOKABLE void clearReplyTarget(const QString& channelId);
    // Sets the target and jumpLoading, except when the same target is already pending while
    // jumpLoading holds.
    void queueJumpTarget(const JumpTarget& target);
    void clearPendingJumpTarget();
    Q_INVOKABLE void setHighlightedMessageId(const QString& messageId);
    Q_INVOKABLE void setJumpLoading(bool loading);
    void reset();

    // For QML: the reply target as a record map ({} for none); by id from the channel's list.
    Q_INVOKABLE QVariantMap replyTargetMap(const QString& channelId) const;
    Q_INVOKABLE bool setReplyTargetById(const QString& channelId, const QString& messageId);

Q_SIGNALS:
    // The whole list of a channel was replaced (or dropped by reset).
    void listReset(const QString& channelId);
    void messagesPrepended(const QString& channelId, int count);
    void messageAppended(const QString& channelId);
    void messageChanged(const QString& channelId, int row);
    void messageRemoved(const QString& channelId, int row);
    // hasMore, oldestId or loading.
    void pagingChanged(const QString& channelId);
    void replyTargetChanged(const QString& channelId);
    void jumpChanged();
    void highlightedMessageIdChanged();
    void jumpLoadingChanged();

private:
    struct ChannelList {
        QList<ChannelMessage> messages;
        QSet<QString> ids;
        bool hasMore = false;
        QString oldestId;
    };
    QVariantMap pendingJumpTargetMap() const;
    void replaceAt(const QString& channelId, int row, const ChannelMessage& message);

    QHash<QString, ChannelList> m_lists;
    QSet<QString> m_loading;
    QHash<QString, ChannelMessage> m_replyTargets;
    std::optional<JumpTarget> m_pendingJump;
    QString m_highlightedMessageId;
    bool m_jumpLoading = false;
};

} // namespace velmora::messaging
