#pragma once

#include "MessageText.h"
#include "MessagesStore.h"
#include "TimelineModel.h"

#include <QObject>
#include <QSet>

#include <functional>
#include <vector>

namespace velmora::core {
class ClientContext;
class MessageCalls;
} // namespace velmora::core

namespace velmora::messaging {

class MessageReactions;
class ServersStore;

// "{name} is typing...", "{first} and {second} are typing..." or "{count} people are typing...";
// empty for nobody. translate(key, params) gives the texts.
QString typingLine(const QStringList& names, const std::function<QString(const QString&, const QVariantMap&)>& translate);

// Re-encodes an edited text: each mention of the original, still written as "@label" in order,
// becomes its token again; mentions the user removed stay removed.
QString encodeEditedText(const QString& edited, const QList<MentionSpan>& originalSpans);

// The open text channel's (or conversation's) timeline and everything done to its messages: opening
// (the newest page, or the context around a queued jump target), older pages, the live hub events,
// editing, deleting, reporting, pinning, fresh attachment addresses and saves. Failures become
// toasts; the store only changes on success. One class serves both scopes: a conversation
// timeline uses the conversation calls and hub events, joins the conversation's hub group, has no
// pins and no manager rights, and says when its history cannot be loaded.
class TimelineController : public QObject {
    Q_OBJECT
    // The open channel or conversation.
    Q_PROPERTY(QString channelId READ channelId NOTIFY channelChanged)
    Q_PROPERTY(bool isConversation READ isConversation CONSTANT)
    Q_PROPERTY(velmora::messaging::TimelineModel* model READ model CONSTANT)
    Q_PROPERTY(velmora::messaging::MessageReactions* reactions READ reactions CONSTANT)
    Q_PROPERTY(bool canManageMessages READ canManageMessages NOTIFY permissionsChanged)
    Q_PROPERTY(QStringList busyMessageIds READ busyMessageIds NOTIFY busyChanged)
    Q_PROPERTY(QStringList savingAttachmentIds READ savingAttachmentIds NOTIFY busyChanged)

public:
    static constexpr int kPageSize = 50;

    TimelineController(core::ClientContext& client, MessagesStore& store, ServersStore& servers,
                       QObject* parent = nullptr, MessageScope scope = MessageScope::Channel);
    ~TimelineController() override;

    QString channelId() const { return m_channelId; }
    MessageScope scope() const { return m_scope; }
    bool isConversation() const { return m_scope == MessageScope::Conversation; }
    TimelineModel* model() const { return m_model; }
    MessageReactions* reactions() const { return m_reactions; }
    // Administrator or ManageMessages in the channel's or the server's currentUserPermissions.
    bool canManageMessages() const;
    QStringList busyMessageIds() const { return m_pinBusy.values(); }
    QStringList savingAttachmentIds() const { return m_saving.values(); }

    // The channel view opened (joins the channel's hub group and loads) or closed.
    Q_INVOKABLE void openChannel(const QString& channelId);
    Q_INVOKABLE void closeChannel();
    // The page before the oldest loaded message; nothing while loading, without more or a cursor.
    Q_INVOKABLE bool loadOlder();
    // The view after a jump: back to the newest page.
    Q_INVOKABLE void returnToPresent();
    Q_INVOKABLE void jumpToMessage(const QString& messageId);

    // The edit box's text: the stored text with mentions as "@label".
    Q_INVOKABLE QString editableText(const QString& messageId) const;
    // Saves an edit; false when nothing was sent (unchanged). editFinished tells the outcome.
    Q_INVOKABLE bool saveEdit(const QString& messageId, const QString& editedText);
    Q_INVOKABLE void deleteMessage(const QString& messageId);
    // reason: trimmed, null when blank.
    Q_INVOKABLE void reportMessage(const QString& messageId, const QString& reason);
    Q_INVOKABLE void togglePin(const QString& messageId);
    Q_INVOKABLE void reply(const QString& messageId);
    // Asks for a fresh access address; imageUrlResolved follows (the stored url on failure).
    Q_INVOKABLE void resolveImageUrl(const QString& messageId, const QString& attachmentId);
    Q_INVOKABLE void saveAttachment(const QString& messageId, const QString& attachmentId);
    Q_INVOKABLE void openLink(const QString& url, const QString& title = {});

    Q_INVOKABLE QString typingText() const;
    // The channel subtitle: the channel's topic, else the first text channel's topic in the
    // server, else the default line.
    Q_INVOKABLE QString subtitle() const;
    // The list reports whether it shows the newest messages (read position and unread counting).
    Q_INVOKABLE void reportViewport(bool atBottom);

    // The hub events applied to the store.
    static const QStringList& hubEvents(MessageScope scope = MessageScope::Channel);
    void applyHubEvent(const QString& event, const QJsonObject& payload);
    // NewMessage, MessageUpdated and their conversation forms: the message record of the event.
    static bool isMessageEvent(const QString& event);
    void applyMessageEvent(const QString& event, ChannelMessage message);

Q_SIGNALS:
    void channelChanged();
    void permissionsChanged();
    void busyChanged();
    void typingChanged();
    void editFinished(const QString& messageId, bool saved);
    void imageUrlResolved(const QString& messageId, const QString& attachmentId, const QString& url);
    // Where the user looks: the open channel and whether its newest messages are in view.
    void viewportReported(const QString& channelId, bool atBottom);
    // A pin changed: an open pins panel reloads.
    void pinsChanged(const QString& channelId);

private:
    core::MessageCalls& calls() const;
    void load(const QString& channelId);
    void loadNewest(const QString& channelId, quint64 generation);
    void finishNewest(const QString& channelId);
    // Whether an answer asked for `channelId` at `generation` still belongs to what is shown.
    bool current(const QString& channelId, quint64 generation) const
    {
        return channelId == m_channelId && generation == m_generation;
    }
    const ChannelMessage* openMessage(const QString& messageId) const;
    MentionDirectory mentionDirectory() const;
    QString currentUserId() const;
    QString translate(const QString& key, const QVariantMap& params = {}) const;
    void setBusy(QSet<QString>& set, const QString& id, bool busy);

    core::ClientContext& m_client;
    MessageScope m_scope;
    MessagesStore& m_store;
    ServersStore& m_servers;
    TimelineModel* m_model;
    MessageReactions* m_reactions;
    QString m_channelId;
    // Grows whenever the open list is replaced or asked for again, or another channel opens: a
    // page or context answer asked for under an older value is dropped when it arrives.
    quint64 m_generation = 0;
    QSet<QString> m_pinBusy;
    QSet<QString> m_saving;
    std::vector<std::function<void()>> m_removers;
};

} // namespace velmora::messaging
