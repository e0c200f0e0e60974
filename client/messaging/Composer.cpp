/*
 * Implements the message input for a channel or a conversation: edits pass through setInput, which
 * recomputes the suggestion list, the chosen slash command and the send state from the text and
 * caret. submit snapshots the input into a SendRun shared by every callback and takes one of three
 * paths: create the draft contact's conversation and then send, execute a bot command, or upload
 * each pending attachment in turn through uploadNext and then call sendMessage. Each path's
 * continuations end in finishRun, which clears or restores the input, lowers the in-flight count
 * and resolves the future submit returned. Drafts are kept in m_drafts, keyed by channel or
 * conversation id, with the empty key for a draft contact.
 */
#include "Composer.h"

#include "MessagesStore.h"
#include "ServersStore.h"

#include "ClientContext.h"
#include "api/UploadToStorage.h"

#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QMimeDatabase>
#include <QPointer>
#include <QPromise>
#include <QRegularExpression>
#include <QUuid>

#include <algorithm>
#include <cmath>
#include <stdexcept>

// Debug messages are off by default; info and above, such as the note about a listed file changing
// size, are shown.
Q_LOGGING_CATEGORY(lcComposer, "velmora.composer", QtInfoMsg)

namespace velmora::messaging {

namespace {
// Fixed texts of the file chooser: the service's users read them in Turkish only.
const QString kOneFileRefused = QStringLiteral("Bir dosya eklenemedi. Dosya başına sınır 25 MB.");
// %1 is filled with the number of files refused in one addFiles call.
const QString kFilesRefused = QStringLiteral("%1 dosya eklenemedi. Dosya başına sınır 25 MB.");
// Reply previews are cut to this many characters after whitespace runs are collapsed.
constexpr int kReplyPreviewLength = 80;

// Flattens a suggestion into the row map the view reads; `section` is non-empty only on the first
// row of each group, so one heading is drawn per group.
QVariantMap mentionRow(const MentionSuggestion& item, const QString& section)
{
    return {{QStringLiteral("kind"), item.kind},          {QStringLiteral("id"), item.id},
            {QStringLiteral("label"), item.label},        {QStringLiteral("secondary"), item.secondary},
            {QStringLiteral("color"), item.color},        {QStringLiteral("avatarUrl"), item.avatarUrl},
            {QStringLiteral("status"), item.status},      {QStringLiteral("initial"), item.initial},
            {QStringLiteral("section"), section}};
}

QString localPath(const QString& file)
{
    const QUrl url(file, QUrl::TolerantMode);
    return url.isLocalFile() ? url.toLocalFile() : file;
}
} // namespace

// One send of a message: what it started from and where its uploads stand.
struct Composer::SendRun {
    // The scope the send started in, replaced by the new conversation's id once it is created;
    // comparing it with m_channelId tells whether the user is still there.
    QString channelId;
    // A draft contact's first message: the conversation is created first, and the draft kept
    // under the empty scope goes once the message is out.
    bool createsConversation = false;
    // Snapshot of the input at submit, put back into the box or into the drafts when the send
    // fails.
    MentionText input;
    // Text with mention tokens, trimmed, exactly as it is sent.
    QString encoded;
    // Taken at submit, so picking another reply target while uploads run does not change this
    // send.
    QString replyToId;
    // Started in submit and finished in finishRun; its future is what submit returns.
    QPromise<void> done;
};

// A channel composer follows the active text channel in ServersStore and watches the time-out
// lock; a conversation composer starts with no scope until its owner calls followScope.
Composer::Composer(core::ClientContext& client, ServersStore& servers, MessagesStore& messages, QObject* parent,
                   MessageScope scope)
    : QObject(parent)
    , m_client(client)
    , m_scope(scope)
    , m_servers(servers)
    , m_messages(messages)
    , m_typing(std::make_unique<core::TypingThrottle>(client.realtime(), client.scheduler()))
    , m_attachments(new ComposerAttachments(this))
{
    // The two kinds of composer get different object names so they can be told apart.
    setObjectName(isConversation() ? QStringLiteral("conversationComposer") : QStringLiteral("composer"));
    if (!isConversation()) {
        connect(&m_servers, &ServersStore::activeChannelChanged, this, &Composer::followActiveChannel);
        // The placeholder contains the channel's name, so a structure change re-emits
        // channelChanged.
        connect(&m_servers, &ServersStore::structureChanged, this, &Composer::channelChanged); // the channel's name
    }
    // The server's bot commands changed: both the open list and the chosen command may now be
    // different.
    connect(&m_servers, &ServersStore::commandsChanged, this, [this] {
        refreshSuggestions();
        refreshChosenCommand();
    });
    // The store signals reply-target changes for any channel; only the open one concerns this
    // composer.
    connect(&m_messages, &MessagesStore::replyTargetChanged, this, [this](const QString& channelId) {
        if (channelId == m_channelId)
            Q_EMIT replyTargetChanged();
    });
    // canSend depends on the attachment count, since files alone make a sendable message.
    connect(m_attachments, &ComposerAttachments::countChanged, this, &Composer::canSendChanged);
    // Single-shot timer that watchLock re-arms for the end of the current time-out.
    m_lockTimer = new QTimer(this);
    m_lockTimer->setSingleShot(true);
    connect(m_lockTimer, &QTimer::timeout, this, &Composer::watchLock);
    if (!isConversation()) {
        // Members carry timedOutUntil, and a channel change may switch servers, so both re-check
        // the lock.
        connect(&m_servers, &ServersStore::membersChanged, this, &Composer::watchLock);
        connect(this, &Composer::channelChanged, this, &Composer::watchLock);
    }
    // The placeholder, the reply preview and the section headings are all translated texts.
    connect(m_client.i18n(), &core::Localization::languageChanged, this, [this] {
        Q_EMIT channelChanged();
        Q_EMIT replyTargetChanged();
        refreshSuggestions();
    });
    // Initial sync with the active channel; for a conversation composer this does nothing.
    followActiveChannel();
}

Composer::~Composer() = default;

QString Composer::serverId() const
{
    // A channel not found in the store, including an empty id, falls back to the active server.
    const Channel* channel = m_servers.channel(m_channelId);
    return channel ? channel->serverId : m_servers.activeServerId();
}

QList<BotCommand> Composer::commands() const
{
    // Conversations have no bot commands, so no command suggestions or command sends happen there.
    return isConversation() ? QList<BotCommand>() : m_servers.commands(serverId());
}

TextRules Composer::textRules() const
{
    core::Localization* i18n = m_client.i18n();
    // Matching and sorting of suggestions use the current language's lowercasing and comparison.
    return {[i18n](const QString& text) { return i18n->toLower(text); },
            [i18n](const QString& a, const QString& b) { return i18n->compare(a, b); }};
}

MentionDirectory Composer::mentionDirectory() const
{
    MentionDirectory directory;
    // The lambdas hold the member and role lists as they are now; an unknown id yields an empty
    // label, and the directory also carries translated fallback texts.
    directory.userLabel = [members = m_servers.members(serverId())](const QString& id) {
        for (const ServerMember& member : members)
            if (member.userId == id)
                return member.label();
        return QString();
    };
    directory.roleName = [roles = m_servers.roles(serverId())](const QString& id) {
        for (const Role& role : roles)
            if (role.id == id)
                return role.name;
        return QString();
    };
    directory.userFallback = m_client.i18n()->translate(QStringLiteral("mentions.labelFallback"));
    directory.roleFallback = m_client.i18n()->translate(QStringLiteral("mentions.roleFallback"));
    return directory;
}

QString Composer::placeholder() const
{
    // A conversation's placeholder comes from the owner's hook; without one it is empty.
    if (isConversation())
        return m_hooks.placeholder ? m_hooks.placeholder() : QString();
    const Channel* channel = m_servers.channel(m_channelId);
    return m_client.i18n()->translate(QStringLiteral("chat.placeholder"),
                                      QVariantMap{{QStringLiteral("channel"), channel ? channel->name : QString()}});
}

bool Composer::hasTarget() const
{
    // A channel or conversation is open, or a draft contact is, whose first send creates the
    // conversation.
    return !m_channelId.isEmpty() || (isConversation() && m_hooks.hasDraftContact && m_hooks.hasDraftContact());
}

QDateTime Composer::lockEnd() const
{
    // No lock in conversations, without a channel or when signed out; the server's owner is never
    // locked.
    if (isConversation() || m_channelId.isEmpty() || !m_client.auth()->user())
        return {};
    const QString userId = m_client.auth()->user()->id;
    const Server* server = m_servers.server(serverId());
    if (!server || server->ownerId == userId)
        return {};
    for (const ServerMember& member : m_servers.members(serverId())) {
        if (member.userId != userId)
            continue;
        const QDateTime until = QDateTime::fromString(member.timedOutUntil, Qt::ISODateWithMs);
        // A time-out ending in the past or an unparsable value counts as no lock, as does a user
        // not found among the members.
        return until.isValid() && until > QDateTime::currentDateTimeUtc() ? until : QDateTime();
    }
    return {};
}

QString Composer::lockedText() const
{
    return lockEnd().isValid() ? m_client.i18n()->translate(QStringLiteral("errors.api.messages.send_blocked")) : QString();
}

void Composer::watchLock()
{
    // Unlocks by itself when the time-out ends.
    const QDateTime end = lockEnd();
    // Fires 50 ms after the end so the recheck sees the lock gone; capped at 24 hours to stay in
    // the timer's int range: a lock ending in three days fires after a day, and watchLock re-arms
    // it.
    if (end.isValid())
        m_lockTimer->start(int(std::min<qint64>(QDateTime::currentDateTimeUtc().msecsTo(end) + 50, 24LL * 3600 * 1000)));
    else
        m_lockTimer->stop();
    Q_EMIT lockChanged();
    Q_EMIT canSendChanged();
}

bool Composer::canSend() const
{
    // Needs a target, no running lock, no send in flight, and either non-blank text or at least
    // one attachment.
    return hasTarget() && lockedText().isEmpty() && !sending() && (!m_input.text.trimmed().isEmpty() || m_attachments->count() > 0);
}

void Composer::followActiveChannel()
{
    // Only channel composers track the active channel; conversations are moved by their owner.
    if (!isConversation())
        followScope(m_servers.activeTextChannelId());
}

void Composer::followScope(const QString& next)
{
    // Same scope: nothing to save, but a conversation composer re-emits because a draft contact
    // may have come or gone under the same empty id.
    if (next == m_channelId) {
        if (isConversation()) { // a draft contact may have come or gone
            Q_EMIT channelChanged();
            Q_EMIT canSendChanged();
        }
        return;
    }
    // Saves the input being left as its scope's draft, removing the draft when the text is empty;
    // a draft contact's input goes under the empty key, while a channel composer with no channel
    // saves nothing.
    if (!m_channelId.isEmpty() || isConversation()) {
        if (m_input.text.isEmpty())
            m_drafts.remove(m_channelId);
        else
            m_drafts.insert(m_channelId, m_input);
        m_messages.clearReplyTarget(m_channelId);
    }
    // Attachments and the remembered command belong to the scope being left and are dropped, not
    // kept with the draft.
    m_attachments->clear();
    m_rememberedCommandId.clear();
    m_channelId = next;
    Q_EMIT channelChanged();
    Q_EMIT replyTargetChanged();
    // Restores the next scope's draft, or an empty input when it has none.
    setInput(m_drafts.value(next));
}

void Composer::setInput(const MentionText& input)
{
    // Suggestions are refreshed even when the input is equal, since hidden suggestions show again
    // after any setInput.
    const bool changed = input != m_input;
    m_input = input;
    m_suggestionsHidden = false;
    if (changed)
        Q_EMIT textChanged();
    refreshSuggestions();
    refreshChosenCommand();
    Q_EMIT canSendChanged();
}

void Composer::edit(const QString& text, int caret)
{
    if (text == m_input.text) {
        moveCaret(caret);
        return;
    }
    // Mention spans are carried from the old text to the new one; the caret is clamped to
    // 0..length.
    setInput({text, reconcileSpans(m_input.text, text, m_input.spans), std::clamp(caret, 0, int(text.size()))});
    // Typing notices go out only for non-empty text in a known channel or conversation; a draft
    // contact has no id to notify.
    if (!text.isEmpty() && !m_channelId.isEmpty()) {
        if (isConversation())
            m_typing->conversationKeystroke(m_channelId);
        else
            m_typing->channelKeystroke(m_channelId);
    }
}

void Composer::moveCaret(int caret)
{
    // The caret may move into or out of a mention or command trigger, so suggestions follow it.
    caret = std::clamp(caret, 0, int(m_input.text.size()));
    if (caret == m_input.caret)
        return;
    m_input.caret = caret;
    refreshSuggestions();
}

// Rebuilds the suggestion list: a command context at the caret wins, mentions are looked up only
// when it yields no rows, and hidden suggestions, no channel or a conversation give an empty list.
void Composer::refreshSuggestions()
{
    QString kind;
    QVariantList rows;
    m_commandContext.reset();
    m_trigger.reset();
    m_commandRows.clear();
    m_mentionRows = {};
    const TextRules rules = textRules();
    if (!m_suggestionsHidden && !m_channelId.isEmpty() && !isConversation()) {
        if (auto context = findCommandContext(m_input.text, m_input.caret)) {
            m_commandRows = suggestCommands(context->query, commands(), rules);
            if (!m_commandRows.isEmpty()) {
                m_commandContext = context;
                kind = QStringLiteral("command");
                for (const BotCommand& command : m_commandRows)
                    rows.append(QVariantMap{{QStringLiteral("id"), command.id},
                                            {QStringLiteral("label"), QLatin1Char('/') + command.name},
                                            {QStringLiteral("botDisplayName"), command.botDisplayName},
                                            {QStringLiteral("syntax"), commandSyntax(command)},
                                            {QStringLiteral("description"), command.description},
                                            {QStringLiteral("avatarUrl"), command.botAvatarUrl},
                                            {QStringLiteral("initial"), command.name.left(1).toUpper()}});
            }
        }
        if (kind.isEmpty()) {
            if (auto trigger = findMentionTrigger(m_input.text, m_input.caret)) {
                const QString server = serverId();
                const auto& user = m_client.auth()->user();
                m_mentionRows = suggestMentions(trigger->query, m_servers.members(server), m_servers.roles(server),
                                                user ? user->id : QString(),
                                                m_client.i18n()->translate(QStringLiteral("mentions.roleTypeLabel")), rules);
                if (m_mentionRows.count() > 0) {
                    m_trigger = trigger;
                    kind = QStringLiteral("mention");
                    const QString users = m_client.i18n()->translate(QStringLiteral("mentions.section.users"));
                    const QString roles = m_client.i18n()->translate(QStringLiteral("mentions.section.roles"));
                    for (int i = 0; i < m_mentionRows.users.size(); ++i)
                        rows.append(mentionRow(m_mentionRows.users.at(i), i == 0 ? users : QString()));
                    for (int i = 0; i < m_mentionRows.roles.size(); ++i)
                        rows.append(mentionRow(m_mentionRows.roles.at(i), i == 0 ? roles : QString()));
                }
            }
        }
    }
    // An unchanged list keeps the highlight, so typing within the same results does not jump back
    // to the first row.
    if (kind == m_suggestionKind && rows == m_suggestions)
        return;
    m_suggestionKind = kind;
    m_suggestions = rows;
    m_highlighted = 0;
    Q_EMIT suggestionsChanged();
}

void Composer::moveHighlight(int delta)
{
    const int count = int(m_suggestions.size());
    if (count == 0)
        return;
    // Wraps both ways: with 3 rows, row 0 and delta -1 give ((-1 % 3) + 3) % 3 = 2, the last row.
    m_highlighted = ((m_highlighted + delta) % count + count) % count;
    Q_EMIT suggestionsChanged();
}

void Composer::applySuggestion(int index)
{
    // Indexes outside the current list are ignored.
    if (index < 0 || index >= m_suggestions.size())
        return;
    // Rows were built from m_commandRows in the same order, so the index picks the same command.
    if (m_suggestionKind == QLatin1String("command") && m_commandContext) {
        const BotCommand command = m_commandRows.at(index);
        MentionText next = applyCommand(m_input.text, *m_commandContext, command);
        next.spans = reconcileSpans(m_input.text, next.text, m_input.spans);
        // Set before setInput, because setInput runs refreshChosenCommand, which reads it.
        m_rememberedCommandId = command.id;
        setInput(next);
    } else if (m_suggestionKind == QLatin1String("mention") && m_trigger) {
        setInput(applyMention(m_input, *m_trigger, m_mentionRows.at(index)));
    }
    // A click in the list takes the focus; it goes back to the input.
    Q_EMIT focusRequested();
}

void Composer::hideSuggestions()
{
    // Stays hidden until the next setInput resets the flag.
    m_suggestionsHidden = true;
    refreshSuggestions();
}

void Composer::refreshChosenCommand()
{
    const QList<BotCommand> all = commands();
    if (!m_rememberedCommandId.isEmpty()) {
        // The remembered pick is dropped when the text no longer parses as a command, the command
        // is gone, or the typed name differs: picking "/ping" and then typing "/pong" clears it.
        const std::optional<ParsedCommand> parsed = parseCommand(m_input.text);
        auto remembered = std::find_if(all.begin(), all.end(), [this](const BotCommand& c) { return c.id == m_rememberedCommandId; });
        if (!parsed || remembered == all.end() || remembered->name.toLower() != parsed->name)
            m_rememberedCommandId.clear();
    }
    const std::optional<BotCommand> chosen = chooseCommand(m_input.text, all, m_rememberedCommandId).command;
    // Signals only when the chosen command actually changes.
    if (chosen == m_chosen)
        return;
    m_chosen = chosen;
    Q_EMIT chosenCommandChanged();
}

QVariantMap Composer::chosenCommand() const
{
    if (!m_chosen)
        return {};
    return {{QStringLiteral("botDisplayName"), m_chosen->botDisplayName},
            {QStringLiteral("syntax"), commandSyntax(*m_chosen)},
            {QStringLiteral("description"), m_chosen->description}};
}

int Composer::addFiles(const QStringList& files)
{
    // No files while a send runs, since the upload loop walks this list, and none without an open
    // channel.
    if (sending() || m_channelId.isEmpty())
        return 0;
    static const QMimeDatabase mimeTypes;
    int refused = 0;
    for (const QString& file : files) {
        const QFileInfo info(localPath(file));
        const QString name = info.fileName();
        // Directories and missing files get size 0 and are refused with empty or too large files
        // and those past kMaxAttachments; each refusal is counted and the remaining files are
        // still tried.
        const qint64 size = info.isFile() ? info.size() : 0;
        if (name.trimmed().isEmpty() || size <= 0 || size > kMaxAttachmentBytes || m_attachments->count() >= kMaxAttachments) {
            ++refused;
            continue;
        }
        PendingAttachment item;
        item.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
        item.path = info.absoluteFilePath();
        item.fileName = name;
        item.size = size;
        // A file on disk has the type its name gives it, as a browser reports it.
        const QMimeType type = mimeTypes.mimeTypeForFile(info, QMimeDatabase::MatchExtension);
        // The default type leaves contentType empty rather than naming a generic type.
        if (!type.isDefault())
            item.contentType = type.name();
        // Image files preview from their local copy before any upload.
        if (item.contentType.startsWith(QLatin1String("image/")))
            item.previewUrl = QUrl::fromLocalFile(item.path);
        m_attachments->append(item);
    }
    // One toast per call, however many files were refused: the singular text for one, the counted
    // text for more.
    if (refused == 1)
        m_client.toasts()->error(kOneFileRefused);
    else if (refused > 1)
        m_client.toasts()->error(kFilesRefused.arg(refused));
    return refused;
}

void Composer::removeAttachment(int index)
{
    if (!sending())
        m_attachments->remove(index);
}

void Composer::setReplyTarget(const QVariantMap& message)
{
    // The record map from the view is turned back into a ChannelMessage through JSON.
    if (!m_channelId.isEmpty())
        m_messages.setReplyTarget(m_channelId, ChannelMessage::fromJson(QJsonObject::fromVariantMap(message)));
}

void Composer::clearReplyTarget()
{
    if (!m_channelId.isEmpty())
        m_messages.clearReplyTarget(m_channelId);
}

QVariantMap Composer::replyTarget() const
{
    // Builds the bar above the input: author plus a one-line preview of the target.
    const std::optional<ChannelMessage> target = m_messages.replyTarget(m_channelId);
    if (!target)
        return {};
    core::Localization* i18n = m_client.i18n();
    QString preview;
    if (target->isDeleted) {
        preview = i18n->translate(QStringLiteral("chat.deletedMessage"));
    } else {
        // Content is decoded so mention tokens read as names in the preview.
        preview = decodeForEditing(target->content, mentionDirectory()).text.trimmed();
        // With no text, one attachment shows its file name and several show a translated count.
        if (preview.isEmpty() && target->attachments.size() == 1)
            preview = target->attachments.first().fileName;
        else if (preview.isEmpty() && target->attachments.size() > 1)
            preview = i18n->translate(QStringLiteral("chat.replyAttachments"),
                                      QVariantMap{{QStringLiteral("count"), int(target->attachments.size())}});
        static const QRegularExpression whitespace(QStringLiteral("\\s+"));
        // "hi\n\n  there" becomes "hi there", then cut to kReplyPreviewLength characters.
        preview = preview.replace(whitespace, QStringLiteral(" ")).trimmed().left(kReplyPreviewLength);
    }
    return {{QStringLiteral("id"), target->id},
            {QStringLiteral("authorDisplayName"), target->authorDisplayName},
            {QStringLiteral("preview"), preview}};
}

void Composer::setInFlight(int count)
{
    // Counts running sends; sending() is true while it is above zero.
    m_inFlight = count;
    Q_EMIT sendingChanged();
    Q_EMIT canSendChanged();
}

QFuture<void> Composer::submit()
{
    const QString plain = m_input.text.trimmed();
    const QString encoded = encodedText().trimmed();
    // Nothing to send, a send already running, or no target: a finished future, and no
    // sendFinished signal.
    if ((plain.isEmpty() && m_attachments->count() == 0) || sending() || !hasTarget())
        return QtFuture::makeReadyFuture();

    const QList<BotCommand> all = commands();
    const CommandChoice choice = chooseCommand(m_input.text, all, m_rememberedCommandId);
    const bool hasReply = m_messages.replyTarget(m_channelId).has_value();
    // Several commands match and none was picked, so there is nothing to execute.
    if (choice.ambiguous && !choice.command) {
        m_client.toasts()->error(m_client.i18n()->translate(QStringLiteral("chat.command.ambiguous")));
        return QtFuture::makeReadyFuture();
    }
    // A command send carries only text: attachments or a reply target refuse it.
    if (choice.command && (m_attachments->count() > 0 || hasReply)) {
        m_client.toasts()->error(m_client.i18n()->translate(QStringLiteral("chat.command.attachmentsUnsupported")));
        return QtFuture::makeReadyFuture();
    }

    // Shared so every continuation and the upload loop work on one run, which lives as long as the
    // last callback holding it.
    auto run = std::make_shared<SendRun>();
    run->channelId = m_channelId;
    run->input = m_input;
    run->encoded = encoded;
    if (hasReply)
        run->replyToId = m_messages.replyTarget(m_channelId)->id;
    run->done.start();
    QFuture<void> done = run->done.future();
    // Raised before any asynchronous step, so a second submit and new files are refused right
    // away.
    setInFlight(m_inFlight + 1);

    // Draft contact: without the hook the future fails at once, reaching finishRun through
    // onFailed with the send-failed toast.
    if (isConversation() && m_channelId.isEmpty()) {
        run->createsConversation = true;
        QFuture<QString> created = m_hooks.createConversation
                                       ? m_hooks.createConversation()
                                       : QtFuture::makeExceptionalFuture<QString>(std::make_exception_ptr(std::runtime_error("no conversation")));
        created
            .then(this, [this, run](const QString& conversationId) {
                // From here the run belongs to the new conversation, and finishRun can select it.
                run->channelId = conversationId;
                sendMessage(run);
            })
            .onCanceled(this, [this, run] { finishRun(run, false, {}, {}); })
            .onFailed(this, [this, run] { finishRun(run, false, std::current_exception(), QStringLiteral("chat.sendFailed")); });
    } else if (choice.command) {
        // Commands are executed with the plain text, not the mention-encoded one, and skip
        // uploads.
        m_client.api()
            .messages.executeCommand(m_channelId, choice.command->id, plain)
            .then(this, [this, run] { finishRun(run, true, {}, {}); })
            .onCanceled(this, [this, run] { finishRun(run, false, {}, {}); })
            .onFailed(this, [this, run] { finishRun(run, false, std::current_exception(), QStringLiteral("chat.sendFailed")); });
    } else {
        // A regular message uploads first; with no pending files uploadNext goes straight to
        // sendMessage.
        uploadNext(run);
    }
    return done;
}

void Composer::uploadNext(std::shared_ptr<SendRun> run)
{
    // Leaving the channel cleared its attachments, so the run ends without a toast and finishRun
    // stores its input as that channel's draft.
    if (run->channelId != m_channelId) { // the channel was left; its attachments are gone
        finishRun(run, false, {}, {});
        return;
    }
    // The first file without an objectKey; files uploaded by an earlier failed try are skipped,
    // not sent again.
    const PendingAttachment* next = nullptr;
    for (const PendingAttachment& item : m_attachments->items())
        if (item.objectKey.isEmpty()) {
            next = &item;
            break;
        }
    if (!next) {
        sendMessage(run);
        return;
    }
    PendingAttachment uploading = *next;
    uploading.status = QStringLiteral("uploading");
    uploading.error.clear();
    uploading.progress = 0;
    const QString id = uploading.id;
    // Reads std::current_exception, so it must run inside a catch block or an onFailed handler;
    // marks the chip as failed with a translated text and ends the run.
    auto fail = [this, run, id] {
        const std::exception_ptr failure = std::current_exception();
        if (const PendingAttachment* item = m_attachments->find(id)) {
            PendingAttachment failed = *item;
            failed.status = QStringLiteral("error");
            failed.error = m_client.errorText(failure, QStringLiteral("chat.uploadFailed"));
            failed.progress = 0;
            m_attachments->update(failed);
        }
        finishRun(run, false, failure, QStringLiteral("chat.uploadFailed"));
    };
    // The file may have changed since it was listed: its size now is what the session asks for,
    // and a file that grew past the limit is refused before anything is sent.
    const QFileInfo now(uploading.path);
    // The session is asked for the size the file has now, not the size it had when listed.
    if (now.exists() && now.size() != uploading.size) {
        qCInfo(lcComposer).noquote() << "[composer] a listed file changed size:" << uploading.size << "->" << now.size();
        uploading.size = now.size();
    }
    m_attachments->update(uploading);
    if (uploading.size > kMaxAttachmentBytes) {
        // Thrown and caught here so that fail finds this error as the current exception.
        try {
            throw core::StorageUploadError(QStringLiteral("Dosya boyutu izin verilen sınırı aşıyor."), 413);
        } catch (...) {
            fail();
        }
        return;
    }
    m_client.api()
        .messages
        .createAttachmentUploadSession(run->channelId, {uploading.fileName,
                                                        attachmentContentType(uploading.fileName, uploading.contentType),
                                                        uploading.size})
        .then(this, [this, run, id, fail](const QJsonValue& answer) {
            const PendingAttachment* item = m_attachments->find(id);
            // The chip was removed while the session was requested: the run ends without a toast.
            if (!item) { // removed meanwhile
                finishRun(run, false, {}, {});
                return;
            }
            const core::UploadSession session = core::UploadSession::fromJson(answer.toObject());
            QFile file(item->path);
            // Throwing here hands the error to the onFailed(fail) handler below.
            if (!file.open(QIODevice::ReadOnly)) {
                qCWarning(lcComposer).noquote() << "[composer] cannot read" << item->fileName << file.errorString();
                throw core::StorageUploadError(file.errorString());
            }
            // Opened only to check the file is readable.
            file.close(); // the upload reads it from disk as it goes
            // The chip's bar follows the request; updated at most once per thousandth.
            auto progress = [composer = QPointer<Composer>(this), id](qint64 sent, qint64 total) {
                const PendingAttachment* current = composer ? composer->m_attachments->find(id) : nullptr;
                if (!current || current->status != QLatin1String("uploading"))
                    return;
                // Rounded down to thousandths: 1234 of 10000 bytes gives 0.123; only increases are
                // written, capped at 1, and the QPointer guards against a composer already gone.
                const double share = std::floor(double(sent) * 1000 / double(total)) / 1000;
                if (share <= current->progress)
                    return;
                PendingAttachment advanced = *current;
                advanced.progress = std::min(share, 1.0);
                composer->m_attachments->update(advanced);
            };
            core::uploadToStorage(m_client.bridge(), m_client.apiClient().network(), session, item->fileName, item->path,
                                  progress)
                .then(this, [this, run, id, session] {
                    // Stores the objectKey that sendMessage sends and moves on to the next pending
                    // file.
                    if (const PendingAttachment* done = m_attachments->find(id)) {
                        PendingAttachment uploaded = *done;
                        uploaded.status = QStringLiteral("uploaded");
                        uploaded.objectKey = session.objectKey;
                        uploaded.publicUrl = session.publicUrl;
                        uploaded.progress = 1;
                        m_attachments->update(uploaded);
                    }
                    uploadNext(run);
                })
                .onCanceled(this, [this, run] { finishRun(run, false, {}, {}); })
                .onFailed(this, fail);
        })
        .onCanceled(this, [this, run] { finishRun(run, false, {}, {}); })
        .onFailed(this, fail);
}

void Composer::sendMessage(std::shared_ptr<SendRun> run)
{
    // Conversation sends carry only text and an optional reply id, without attachments.
    if (isConversation()) {
        // Plain text; the answer is listed at once and the hub's copy is dropped as a duplicate.
        QJsonObject body{{QStringLiteral("content"), run->encoded}};
        if (!run->replyToId.isEmpty())
            body.insert(QStringLiteral("replyToMessageId"), run->replyToId);
        m_client.apiClient()
            .post(QStringLiteral("/conversations/") + run->channelId + QStringLiteral("/messages"), body)
            .then(this, [this, run](const QJsonValue& answer) {
                ChannelMessage message = ChannelMessage::fromJson(answer.toObject());
                // The returned record is filed under the conversation, using the run's id when the
                // answer omits it.
                message.channelId.clear();
                if (message.conversationId.isEmpty())
                    message.conversationId = run->channelId;
                // An answer without an id is not listed.
                if (!message.id.isEmpty())
                    m_messages.upsertMessage(message);
                finishRun(run, true, {}, {});
            })
            .onCanceled(this, [this, run] { finishRun(run, false, {}, {}); })
            .onFailed(this, [this, run] { finishRun(run, false, std::current_exception(), QStringLiteral("chat.sendFailed")); });
        return;
    }
    // Every item here has an objectKey, because uploadNext calls sendMessage only when none lacks
    // one.
    QJsonArray attachments;
    for (const PendingAttachment& item : m_attachments->items())
        attachments.append(QJsonObject{{QStringLiteral("objectKey"), item.objectKey}, {QStringLiteral("fileName"), item.fileName}});
    m_client.api()
        .messages.send(run->channelId, run->encoded, run->replyToId, attachments)
        .then(this, [this, run](const QJsonValue& answer) {
            // The hub's NewMessage may come first or later; the store keeps one copy either way.
            const ChannelMessage message = ChannelMessage::fromJson(answer.toObject());
            // Added only when that channel's message list is loaded in the store.
            if (!message.id.isEmpty() && m_messages.hasList(run->channelId))
                m_messages.upsertMessage(message);
            finishRun(run, true, {}, {});
        })
        .onCanceled(this, [this, run] { finishRun(run, false, {}, {}); })
        .onFailed(this, [this, run] { finishRun(run, false, std::current_exception(), QStringLiteral("chat.sendFailed")); });
}

void Composer::finishRun(std::shared_ptr<SendRun> run, bool sent, const std::exception_ptr& failure,
                         const QString& fallbackKey)
{
    // The draft contact's new conversation is selected first, so the outcome lands in it.
    if (run->createsConversation && !run->channelId.isEmpty() && m_channelId.isEmpty() && m_hooks.conversationCreated) {
        m_hooks.conversationCreated(run->channelId);
        // If the hook switched scope through followScope, the draft contact's input was just saved
        // under the empty key; removing it afterwards keeps it from reappearing.
        m_drafts.remove(QString()); // what the draft contact held is this send's text
    }
    // Still in the run's scope, or a conversation creation that failed before any id came back.
    const bool here = run->channelId == m_channelId || (run->createsConversation && run->channelId.isEmpty());
    if (sent) {
        // A sent message leaves no draft behind in its scope.
        m_drafts.remove(run->channelId);
        if (run->createsConversation)
            m_drafts.remove(QString());
        // The visible input is cleared only when the user is still in the run's scope.
        if (here) {
            m_rememberedCommandId.clear();
            m_attachments->clear();
            m_messages.clearReplyTarget(run->channelId);
            setInput({});
        }
    } else {
        // The input comes back as it was sent; uploaded files keep their keys for the next try.
        if (here)
            setInput(run->input);
        else
            m_drafts.insert(run->channelId, run->input);
        // A cancel carries no exception: no toast and no sendFailed call.
        if (failure)
            m_client.toastError(failure, fallbackKey);
        if (failure && m_hooks.sendFailed)
            m_hooks.sendFailed(failure);
    }
    // The promise is finished last, so code awaiting submit sees the final input and send state.
    setInFlight(m_inFlight - 1);
    Q_EMIT focusRequested();
    Q_EMIT sendFinished(sent);
    run->done.finish();
}

void Composer::reset()
{
    // Drafts of every scope go, not only the open one's; setInput clears the suggestions.
    m_drafts.clear();
    m_attachments->clear();
    m_rememberedCommandId.clear();
    setInput({});
}

} // namespace velmora::messaging
