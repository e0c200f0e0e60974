#pragma once

#include "ComposerAttachments.h"
#include "MentionSuggestions.h"
#include "MessageRecords.h"
#include "SlashCommands.h"

#include <QFuture>
#include <QHash>
#include <QDateTime>
#include <QObject>
#include <QTimer>
#include <QVariantList>
#include <QVariantMap>

#include <exception>
#include <functional>
#include <memory>

namespace velmora::core {
class ClientContext;
class TypingThrottle;
} // namespace velmora::core

namespace velmora::messaging {

class MessagesStore;
class ServersStore;
struct ChannelMessage;

// The message input of the open text channel: text with mention spans, mention and slash-command
// suggestions, the reply target, the files to attach and their uploads, typing notices and the
// send. The view only mirrors `text`/`caret` and forwards edits, keys and clicks.
//
// The input of each channel is kept as a draft while another channel is open and when a send
// fails; attachments and the reply target belong to the channel that is open and go when it changes.
//
// One class serves channels and conversations. In a conversation the text is plain (no mention or
// command suggestions), nothing is attached, the owner says which conversation is open (or that a
// draft contact without a conversation is, whose first send creates it) and how the box reads.
class Composer : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString channelId READ channelId NOTIFY channelChanged)
    Q_PROPERTY(QString placeholder READ placeholder NOTIFY channelChanged)
    Q_PROPERTY(QString text READ text NOTIFY textChanged)
    Q_PROPERTY(int caret READ caret NOTIFY textChanged)
    // "", "mention" or "command".
    Q_PROPERTY(QString suggestionKind READ suggestionKind NOTIFY suggestionsChanged)
    // Rows of the open list. Mentions: {kind, id, label, secondary, color, avatarUrl, status,
    // initial, section ("" or the heading that starts here)}; commands: {id, label "/name",
    // botDisplayName, syntax, description, avatarUrl, initial}.
    Q_PROPERTY(QVariantList suggestions READ suggestions NOTIFY suggestionsChanged)
    Q_PROPERTY(int highlightedIndex READ highlightedIndex NOTIFY suggestionsChanged)
    // {botDisplayName, syntax, description} of the chosen command, {} for none.
    Q_PROPERTY(QVariantMap chosenCommand READ chosenCommand NOTIFY chosenCommandChanged)
    Q_PROPERTY(velmora::messaging::ComposerAttachments* attachments READ attachments CONSTANT)
    // {authorDisplayName, preview} of the reply target, {} for none.
    Q_PROPERTY(QVariantMap replyTarget READ replyTarget NOTIFY replyTargetChanged)
    Q_PROPERTY(bool sending READ sending NOTIFY sendingChanged)
    Q_PROPERTY(bool canSend READ canSend NOTIFY canSendChanged)
    // Why the user may not write here now ("" when he may): a running time-out in the server.
    Q_PROPERTY(QString lockedText READ lockedText NOTIFY lockChanged)
    Q_PROPERTY(bool canAttach READ canAttach NOTIFY canSendChanged)
    Q_PROPERTY(bool isConversation READ isConversation CONSTANT)

public:
    Composer(core::ClientContext& client, ServersStore& servers, MessagesStore& messages, QObject* parent = nullptr,
             MessageScope scope = MessageScope::Channel);
    ~Composer() override;

    QString channelId() const { return m_channelId; }
    QString placeholder() const;
    QString text() const { return m_input.text; }
    int caret() const { return m_input.caret; }
    const QList<MentionSpan>& spans() const { return m_input.spans; }
    QString suggestionKind() const { return m_suggestionKind; }
    QVariantList suggestions() const { return m_suggestions; }
    int highlightedIndex() const { return m_highlighted; }
    QVariantMap chosenCommand() const;
    ComposerAttachments* attachments() const { return m_attachments; }
    QVariantMap replyTarget() const;
    bool sending() const { return m_inFlight > 0; }
    bool canSend() const;
    bool canAttach() const
    {
        return !isConversation() && !sending() && m_attachments->count() < kMaxAttachments && lockedText().isEmpty();
    }
    bool isConversation() const { return m_scope == MessageScope::Conversation; }

    // What a conversation composer asks its owner.
    struct ConversationHooks {
        // The input's placeholder.
        std::function<QString()> placeholder;
        // Whether a draft contact is open (no conversation yet): the send creates it first.
        std::function<bool()> hasDraftContact;
        // Creates (or finds) the draft contact's direct conversation; answers its id.
        std::function<QFuture<QString>()> createConversation;
        // The conversation made for the draft contact is ready to be selected (after its first
        // send, whether the message went out or not).
        std::function<void(const QString& conversationId)> conversationCreated;
        // A send failed (after the toast): e.g. a refusal reloads what the user may do.
        std::function<void(const std::exception_ptr&)> sendFailed;
    };
    ConversationHooks& conversationHooks() { return m_hooks; }
    // The open conversation changed (empty: none, or a draft contact); the owner calls this.
    void followScope(const QString& scopeId);
    // The placeholder's inputs changed.
    void refreshPlaceholder() { Q_EMIT channelChanged(); }

    // What would be sent now: the input with every mention as its token.
    QString encodedText() const { return encodeMentions(m_input.text, m_input.spans); }

    // A free edit from the view; spans follow it and a typing notice may go out.
    Q_INVOKABLE void edit(const QString& text, int caret);
    Q_INVOKABLE void moveCaret(int caret);
    // Arrow keys; wraps around.
    Q_INVOKABLE void moveHighlight(int delta);
    Q_INVOKABLE void applyHighlighted() { applySuggestion(m_highlighted); }
    Q_INVOKABLE void applySuggestion(int index);
    Q_INVOKABLE void hideSuggestions();

    // Local files (paths or file URLs), tested in order; answers how many were refused.
    Q_INVOKABLE int addFiles(const QStringList& files);
    Q_INVOKABLE void removeAttachment(int index);

    // The message being answered (a ChannelMessage record map).
    Q_INVOKABLE void setReplyTarget(const QVariantMap& message);
    Q_INVOKABLE void clearReplyTarget();

    // Enter or the send button. Finishes when the send is over; `sendFinished` tells how it went.
    Q_INVOKABLE void send() { submit(); }
    QFuture<void> submit();

    // Forgets drafts, attachments and suggestions (sign-out).
    void reset();

Q_SIGNALS:
    void channelChanged();
    void textChanged();
    void suggestionsChanged();
    void chosenCommandChanged();
    void replyTargetChanged();
    void sendingChanged();
    void canSendChanged();
    void lockChanged();
    void sendFinished(bool sent);
    // The view puts the focus back into the input.
    void focusRequested();

public:
    QString lockedText() const;

private:
    struct SendRun;
    // The end of the user's time-out in the channel's server (invalid when none runs).
    QDateTime lockEnd() const;
    void watchLock();
    QTimer* m_lockTimer = nullptr;

    void followActiveChannel();
    bool hasTarget() const;
    void setInput(const MentionText& input);
    void refreshSuggestions();
    void refreshChosenCommand();
    void setInFlight(int count);
    QString serverId() const;
    QList<BotCommand> commands() const;
    TextRules textRules() const;
    MentionDirectory mentionDirectory() const;
    void uploadNext(std::shared_ptr<SendRun> run);
    void sendMessage(std::shared_ptr<SendRun> run);
    void finishRun(std::shared_ptr<SendRun> run, bool sent, const std::exception_ptr& failure, const QString& fallbackKey);

    core::ClientContext& m_client;
    MessageScope m_scope;
    ConversationHooks m_hooks;
    ServersStore& m_servers;
    MessagesStore& m_messages;
    std::unique_ptr<core::TypingThrottle> m_typing;
    ComposerAttachments* m_attachments;
    QString m_channelId;
    MentionText m_input;
    QHash<QString, MentionText> m_drafts;
    QString m_suggestionKind;
    QVariantList m_suggestions;
    int m_highlighted = 0;
    bool m_suggestionsHidden = false;
    std::optional<MentionTrigger> m_trigger;
    std::optional<CommandContext> m_commandContext;
    QList<BotCommand> m_commandRows;
    MentionSuggestions m_mentionRows;
    QString m_rememberedCommandId;
    std::optional<BotCommand> m_chosen;
    int m_inFlight = 0;
};

} // namespace velmora::messaging
