/*
 * Drives one message timeline, for a server channel or for a conversation depending on
 * MessageScope, over a shared MessagesStore. Opening a channel leaves the previous realtime group,
 * joins the new one and loads either the newest page or the context around a queued jump target;
 * older pages are loaded on demand. Realtime hub events for the scope are routed into the store
 * for as long as the controller lives. A generation counter advances on each open and load, and
 * every asynchronous answer checks it together with the channel id, so answers that arrive late
 * are dropped. Message actions (edit, delete, report, pin, reply, attachments and links) call the
 * scope's API and update the store or show toasts.
 */
#include "TimelineController.h"

#include "MessageReactions.h"
#include "PermissionChecks.h"
#include "ServersStore.h"

#include "ClientContext.h"
#include "ExternalLinks.h"

#include <QDateTime>
#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcTimeline, "velmora.timeline")

namespace velmora::messaging {

namespace {
const QString kManageMessages = QStringLiteral("ManageMessages");

// Linear scan; returns a pointer into `members`, which is valid only while that list lives.
const ServerMember* findMember(const QList<ServerMember>& members, const QString& userId)
{
    for (const ServerMember& member : members)
        if (member.userId == userId)
            return &member;
    return nullptr;
}
} // namespace

QString typingLine(const QStringList& names, const std::function<QString(const QString&, const QVariantMap&)>& translate)
{
    // Picks the translation key by count: no names gives an empty line; one or two names are
    // passed by name; three or more pass only the count, so ["A","B","C"] becomes typing.many with
    // count 3.
    switch (names.size()) {
    case 0:
        return {};
    case 1:
        return translate(QStringLiteral("typing.one"), {{QStringLiteral("name"), names.at(0)}});
    case 2:
        return translate(QStringLiteral("typing.two"), {{QStringLiteral("first"), names.at(0)}, {QStringLiteral("second"), names.at(1)}});
    default:
        return translate(QStringLiteral("typing.many"), {{QStringLiteral("count"), names.size()}});
    }
}

QString encodeEditedText(const QString& edited, const QList<MentionSpan>& originalSpans)
{
    QList<MentionSpan> spans;
    int from = 0;
    // Finds each original mention's "@label" in order, searching from the end of the previous
    // match. For example, "hi @Ann and @Bo" places Ann at 3–7 and Bo at 12–15. A mention whose
    // text was deleted or changed is skipped and stays plain text.
    for (const MentionSpan& original : originalSpans) {
        const QString written = QLatin1Char('@') + original.label;
        const int at = int(edited.indexOf(written, from));
        if (at < 0)
            continue;
        MentionSpan span = original;
        span.start = at;
        span.end = at + int(written.size());
        spans.append(span);
        from = span.end;
    }
    return encodeMentions(edited, spans);
}

TimelineController::TimelineController(core::ClientContext& client, MessagesStore& store, ServersStore& servers,
                                       QObject* parent, MessageScope scope)
    : QObject(parent)
    , m_client(client)
    , m_scope(scope)
    , m_store(store)
    , m_servers(servers)
{
    TimelineModel::Context context;
    // Both lambdas capture this, so the model must not outlive the controller; it is parented to
    // it.
    context.currentUserId = [this] { return currentUserId(); };
    context.mentions = [this] { return mentionDirectory(); };
    m_model = new TimelineModel(&store, context, this);
    m_reactions = new MessageReactions(client, store, servers, *this);

    // A jump queued for the open channel loads its context.
    connect(&store, &MessagesStore::jumpChanged, this, [this] {
        // The context is loaded only when the jump targets the open channel and the store still
        // reports a jump in progress.
        const auto target = m_store.pendingJumpTarget();
        if (target && !m_channelId.isEmpty() && target->channelId == m_channelId && m_store.jumpLoading())
            load(m_channelId);
    });
    connect(&servers, &ServersStore::serversChanged, this, &TimelineController::permissionsChanged);
    connect(&servers, &ServersStore::structureChanged, this, &TimelineController::permissionsChanged);
    // Member labels and role names show in mentions.
    auto refresh = [this](const QString& serverId) {
        // Mentions are refreshed only for the active server, since the mention directory reads
        // that server's members and roles.
        if (serverId == m_servers.activeServerId())
            m_model->refreshMentions();
    };
    connect(&servers, &ServersStore::membersChanged, this, refresh);
    connect(&servers, &ServersStore::rolesChanged, this, refresh);
    connect(client.connection(), &core::ConnectionStore::typingChanged, this, [this](const QString& scopeId) {
        if (scopeId == m_channelId)
            Q_EMIT typingChanged();
    });

    core::RealtimeHandlers& handlers = client.realtimeHandlers();
    // Each handler captures this. The removers are kept so the destructor can unregister them
    // before the controller is destroyed.
    for (const QString& event : hubEvents(scope)) {
        // The four full-message events are decoded straight from the payload; the rest arrive as
        // plain JSON objects.
        if (isMessageEvent(event))
            m_removers.push_back(handlers.onPayload(event, [this, event](const core::EventPayload& payload) {
                applyMessageEvent(event, ChannelMessage::fromPayload(payload));
            }));
        else
            m_removers.push_back(
                handlers.on(event, [this, event](const QJsonObject& payload) { applyHubEvent(event, payload); }));
    }
}

TimelineController::~TimelineController()
{
    for (const auto& remove : m_removers)
        if (remove)
            remove();
}

const QStringList& TimelineController::hubEvents(MessageScope scope)
{
    static const QStringList channel{QStringLiteral("NewMessage"), QStringLiteral("MessageUpdated"),
                                     QStringLiteral("MessageReactionUpdated"), QStringLiteral("MessageDeleted"),
                                     QStringLiteral("UserProfileUpdated")};
    // Profile changes of conversation authors are applied by the conversations store.
    static const QStringList conversation{QStringLiteral("ConversationMessageCreated"),
                                          QStringLiteral("ConversationMessageUpdated"),
                                          QStringLiteral("ConversationMessageReactionUpdated"),
                                          QStringLiteral("ConversationMessageDeleted")};
    // Conversation scope has no UserProfileUpdated handler here.
    return scope == MessageScope::Channel ? channel : conversation;
}

core::MessageCalls& TimelineController::calls() const
{
    // Both scopes share the MessageCalls interface, so loading, editing, deleting and reporting
    // code needs no scope branch.
    if (m_scope == MessageScope::Conversation)
        return m_client.api().conversations;
    return m_client.api().messages;
}

bool TimelineController::isMessageEvent(const QString& event)
{
    return event == QLatin1String("NewMessage") || event == QLatin1String("MessageUpdated")
           || event == QLatin1String("ConversationMessageCreated") || event == QLatin1String("ConversationMessageUpdated");
}

void TimelineController::applyMessageEvent(const QString& event, ChannelMessage message)
{
    const bool conversation = m_scope == MessageScope::Conversation;
    // Cleared before the scopeId() check, so in conversation scope a message is kept only when
    // scopeId() is non-empty without a channel id.
    if (conversation)
        message.channelId.clear(); // a conversation message belongs to its conversation only
    if (message.id.isEmpty() || message.scopeId().isEmpty()) {
        qCWarning(lcTimeline) << "[signalr] dropped" << event << "without a message id or"
                              << (conversation ? QLatin1String("conversationId") : QLatin1String("channelId"));
        return;
    }
    // Created events append; updated events replace the stored message.
    if (event == QLatin1String("NewMessage") || event == QLatin1String("ConversationMessageCreated"))
        m_store.appendMessage(std::move(message));
    else
        m_store.updateMessage(message);
}

void TimelineController::applyHubEvent(const QString& event, const QJsonObject& payload)
{
    const bool conversation = m_scope == MessageScope::Conversation;
    // In conversation scope, the channelId variable below holds the conversation id.
    const QLatin1String scopeField = conversation ? QLatin1String("conversationId") : QLatin1String("channelId");
    if (isMessageEvent(event)) {
        applyMessageEvent(event, ChannelMessage::fromJson(payload));
        return;
    }
    const QString channelId = payload.value(scopeField).toString();
    const QString messageId = payload.value(QLatin1String("messageId")).toString();
    if (event == QLatin1String("MessageReactionUpdated") || event == QLatin1String("ConversationMessageReactionUpdated")) {
        // Without an array, the store would receive an empty list and clear every reaction, so the
        // event is dropped instead.
        if (!payload.value(QLatin1String("reactions")).isArray()) {
            qCWarning(lcTimeline) << "[signalr] dropped MessageReactionUpdated without a reaction list";
            return;
        }
        m_store.setMessageReactions(channelId, messageId, payload.value(QLatin1String("reactions")).toArray());
    } else if (event == QLatin1String("MessageDeleted") || event == QLatin1String("ConversationMessageDeleted")) {
        m_store.deleteMessage(channelId, messageId);
    } else if (event == QLatin1String("UserProfileUpdated")) {
        const QString userId = payload.value(QLatin1String("userId")).toString();
        if (userId.isEmpty())
            return;
        // Renames the profile fields to the author-prefixed keys that the store's patch expects.
        QJsonObject patch;
        // displayName and avatarUrl are forwarded whenever present, even as null, so they can
        // clear a value; a username is forwarded only as a string.
        if (payload.contains(QLatin1String("displayName")))
            patch.insert(QLatin1String("authorDisplayName"), payload.value(QLatin1String("displayName")));
        if (payload.contains(QLatin1String("avatarUrl")))
            patch.insert(QLatin1String("authorAvatarUrl"), payload.value(QLatin1String("avatarUrl")));
        if (payload.value(QLatin1String("username")).isString())
            patch.insert(QLatin1String("authorUsername"), payload.value(QLatin1String("username")));
        m_store.updateAuthorProfile(userId, patch);
    }
}

QString TimelineController::currentUserId() const
{
    const auto& user = m_client.auth()->user();
    return user ? user->id : QString();
}

QString TimelineController::translate(const QString& key, const QVariantMap& params) const
{
    return m_client.i18n()->translate(key, params);
}

MentionDirectory TimelineController::mentionDirectory() const
{
    MentionDirectory directory;
    // The server id is captured when the directory is built, while members and roles are looked up
    // again on each call.
    const QString serverId = m_servers.activeServerId();
    const ServersStore* servers = &m_servers;
    directory.userLabel = [servers, serverId](const QString& userId) {
        const QList<ServerMember> members = servers->members(serverId);
        const ServerMember* member = findMember(members, userId);
        return member ? member->label() : QString();
    };
    // Shared by roleName and roleColor; an unknown role yields nullopt, and both then return a
    // null QString.
    auto findRole = [servers, serverId](const QString& roleId) -> std::optional<Role> {
        for (const Role& role : servers->roles(serverId))
            if (role.id == roleId)
                return role;
        return std::nullopt;
    };
    directory.roleName = [findRole](const QString& roleId) {
        const auto role = findRole(roleId);
        return role ? role->name : QString();
    };
    directory.roleColor = [findRole](const QString& roleId) {
        const auto role = findRole(roleId);
        return role ? role->colorHex : QString();
    };
    directory.userFallback = translate(QStringLiteral("mentions.labelFallback"));
    directory.roleFallback = translate(QStringLiteral("mentions.roleFallback"));
    return directory;
}

bool TimelineController::canManageMessages() const
{
    // Conversations never allow moderating messages, and an unknown channel allows nothing.
    if (m_scope == MessageScope::Conversation)
        return false;
    const Channel* channel = m_servers.channel(m_channelId);
    if (!channel)
        return false;
    return mayManageMessages(m_servers.server(channel->serverId), channel);
}

void TimelineController::openChannel(const QString& channelId)
{
    if (channelId == m_channelId)
        return;
    // Advancing the generation makes every answer still pending for the old channel fail its
    // current() check.
    ++m_generation;
    if (!m_channelId.isEmpty()) {
        if (m_scope == MessageScope::Conversation)
            m_client.realtime().leaveConversation(m_channelId);
        else
            m_client.realtime().leaveChannel(m_channelId);
        // Whatever was still on its way for the channel left is dropped when it arrives: its
        // loading mark goes now, and so do a jump into it and the highlight of one of its messages.
        m_store.setLoading(m_channelId, false);
        const auto target = m_store.pendingJumpTarget();
        if (target && target->channelId == m_channelId) {
            m_store.clearPendingJumpTarget();
            m_store.setJumpLoading(false);
        }
        m_store.setHighlightedMessageId({});
        // An empty channel id tells viewport listeners that no channel is shown.
        Q_EMIT viewportReported(QString(), false);
    }
    m_channelId = channelId;
    m_model->setChannelId(channelId);
    Q_EMIT channelChanged();
    Q_EMIT permissionsChanged();
    Q_EMIT typingChanged();
    // An empty id closes the timeline: nothing is joined or loaded.
    if (channelId.isEmpty())
        return;
    if (m_scope == MessageScope::Conversation)
        m_client.realtime().joinConversation(channelId);
    else
        m_client.realtime().joinChannel(channelId);
    load(channelId);
}

void TimelineController::closeChannel() { openChannel(QString()); }

// Each request remembers the channel and generation it was made for; an answer that finds either
// changed is dropped whole (the request that replaced it owns the loading mark), so a late page
// cannot leave a gap in another list and a late jump cannot highlight a message of another channel.
void TimelineController::load(const QString& channelId)
{
    // A fresh generation per load, so a later load or open supersedes this one.
    const quint64 generation = ++m_generation;
    const auto target = m_store.pendingJumpTarget();
    // A jump queued for another channel is ignored here and left queued.
    const bool jumpPending = target && target->channelId == channelId;
    m_store.setJumpLoading(jumpPending);
    m_store.setLoading(channelId, true);
    if (!jumpPending) {
        loadNewest(channelId, generation);
        return;
    }
    calls().getMessageContext(channelId, target->messageId)
        .then(this, [this, channelId, generation](const QJsonValue& answer) {
            if (!current(channelId, generation))
                return;
            const MessagePage page = MessagePage::fromContext(answer.toObject());
            m_store.setMessages(channelId, page.messages, page.hasMore, page.oldestId);
            // On success the jump is consumed and its message is highlighted for the view to
            // scroll to.
            m_store.clearPendingJumpTarget();
            m_store.setHighlightedMessageId(page.messageId);
            m_store.setLoading(channelId, false);
        })
        .onFailed(this, [this, channelId, generation] {
            if (!current(channelId, generation))
                return;
            qCInfo(lcTimeline) << "the context of a jump target could not be loaded; showing the newest page";
            m_store.clearPendingJumpTarget();
            m_store.setHighlightedMessageId({});
            // The fallback reuses this generation, so its answer still passes the current() check.
            loadNewest(channelId, generation);
        });
}

// Without a highlight to scroll to, nothing is left of a jump (also after a failed one).
void TimelineController::finishNewest(const QString& channelId)
{
    m_store.setLoading(channelId, false);
    // While a highlight is set, jumpLoading stays as it is for the view to finish the scroll.
    if (m_store.highlightedMessageId().isEmpty())
        m_store.setJumpLoading(false);
}

void TimelineController::loadNewest(const QString& channelId, quint64 generation)
{
    calls().getMessages(channelId, {}, kPageSize)
        .then(this, [this, channelId, generation](const QJsonValue& answer) {
            if (!current(channelId, generation))
                return;
            const MessagePage page = MessagePage::fromHistory(answer.toObject());
            m_store.setMessages(channelId, page.messages, page.hasMore, page.oldestId);
            finishNewest(channelId);
        })
        .onFailed(this, [this, channelId, generation] {
            if (!current(channelId, generation))
                return;
            // A conversation's list keeps what it had and says so.
            if (m_scope == MessageScope::Conversation)
                m_client.toastError(std::current_exception(), QStringLiteral("social.conversationCenter.historyLoadFailed"));
            finishNewest(channelId);
        });
}

bool TimelineController::loadOlder()
{
    const QString channelId = m_channelId;
    const QString before = m_store.oldestId(channelId);
    // Returns false without a request when no channel is open, a load is running, the server
    // reported no more pages, or no oldest id is known.
    if (channelId.isEmpty() || m_store.isLoading(channelId) || !m_store.hasMore(channelId) || before.isEmpty())
        return false;
    // The generation is not advanced, so this page is dropped if the channel is reopened or
    // reloaded before it arrives.
    const quint64 generation = m_generation;
    m_store.setLoading(channelId, true);
    calls().getMessages(channelId, before, kPageSize)
        .then(this, [this, channelId, before, generation](const QJsonValue& answer) {
            if (!current(channelId, generation))
                return;
            // The page continues the list only while that list still begins where it was asked.
            if (m_store.oldestId(channelId) == before) {
                const MessagePage page = MessagePage::fromHistory(answer.toObject());
                m_store.prependMessages(channelId, page.messages, page.hasMore, page.oldestId);
            }
            // The loading mark is cleared even when the page is discarded, so later pages can
            // still be requested.
            m_store.setLoading(channelId, false);
        })
        .onFailed(this, [this, channelId, generation] {
            if (!current(channelId, generation))
                return;
            if (m_scope == MessageScope::Conversation)
                m_client.toastError(std::current_exception(),
                                    QStringLiteral("social.conversationCenter.olderMessagesLoadFailed"));
            m_store.setLoading(channelId, false);
        });
    return true;
}

void TimelineController::returnToPresent()
{
    if (m_channelId.isEmpty())
        return;
    // Clearing the highlight first makes finishNewest also end any jump state; a jump still queued
    // for this channel is loaded instead of the newest page.
    m_store.setHighlightedMessageId({});
    load(m_channelId);
}

void TimelineController::jumpToMessage(const QString& messageId)
{
    if (m_channelId.isEmpty() || messageId.isEmpty())
        return;
    const Channel* channel = m_servers.channel(m_channelId);
    // A conversation has no server channel, so its server id is empty. The jumpChanged handler
    // then loads the context.
    m_store.queueJumpTarget({channel ? channel->serverId : QString(), m_channelId, messageId, QStringLiteral("reply")});
}

const ChannelMessage* TimelineController::openMessage(const QString& messageId) const
{
    return m_store.message(m_channelId, messageId);
}

QString TimelineController::editableText(const QString& messageId) const
{
    const ChannelMessage* message = openMessage(messageId);
    // Mentions are decoded to their display form with the current directory, so editing shows
    // readable names.
    return message ? decodeForEditing(message->content, mentionDirectory()).text : QString();
}

bool TimelineController::saveEdit(const QString& messageId, const QString& editedText)
{
    const ChannelMessage* message = openMessage(messageId);
    if (!message)
        return false;
    const EditableText original = decodeForEditing(message->content, mentionDirectory());
    const QString content = encodeEditedText(editedText, original.spans).trimmed();
    // Comparing the re-encoded, trimmed text avoids a request when nothing changed; the edit still
    // counts as finished and successful, and the method returns false because nothing was sent.
    if (content == message->content) {
        Q_EMIT editFinished(messageId, true);
        return false;
    }
    const QString channelId = m_channelId;
    calls().edit(channelId, messageId, content)
        .then(this, [this, messageId](const QJsonValue& answer) {
            m_store.updateMessage(ChannelMessage::fromJson(answer.toObject()));
            Q_EMIT editFinished(messageId, true);
        })
        .onFailed(this, [this, messageId] {
            m_client.toastError(std::current_exception(), QStringLiteral("chat.editFailed"));
            Q_EMIT editFinished(messageId, false);
        });
    return true;
}

void TimelineController::deleteMessage(const QString& messageId)
{
    // The channel is captured now, so the deletion lands in the original list even after the user
    // switches channels.
    const QString channelId = m_channelId;
    if (!openMessage(messageId))
        return;
    // A failed delete leaves the message listed and says nothing.
    calls().remove(channelId, messageId)
        .then(this, [this, channelId, messageId] { m_store.deleteMessage(channelId, messageId); })
        .onFailed(this, [messageId] { qCInfo(lcTimeline) << "deleting a message failed" << messageId; });
}

void TimelineController::reportMessage(const QString& messageId, const QString& reason)
{
    const QString trimmed = reason.trimmed();
    calls().report(m_channelId, messageId, trimmed)
        .then(this, [this] { m_client.toasts()->success(translate(QStringLiteral("chat.reportSent"))); })
        .onFailed(this, [this] {
            const std::exception_ptr failure = std::current_exception();
            // Rethrowing is how the failure's type is inspected: a 409 means the message was
            // already reported. Any other status or error type falls through to the generic
            // failure toast.
            try {
                std::rethrow_exception(failure);
            } catch (const core::ApiError& error) {
                if (error.status() == 409) {
                    m_client.toasts()->info(translate(QStringLiteral("chat.reportAlreadySent")));
                    return;
                }
            } catch (...) {
            }
            m_client.toastError(failure, QStringLiteral("chat.reportFailed"));
        });
}

void TimelineController::togglePin(const QString& messageId)
{
    const ChannelMessage* message = openMessage(messageId);
    // Pinning is channel-only, and a message with a request still running is ignored so it cannot
    // be toggled twice.
    if (!message || m_pinBusy.contains(messageId) || m_scope == MessageScope::Conversation)
        return;
    const QString channelId = m_channelId;
    // An empty pinnedAt means not pinned, so the call pins; otherwise it unpins.
    const bool pin = message->pinnedAt.isEmpty();
    setBusy(m_pinBusy, messageId, true);
    (pin ? m_client.api().messages.pin(channelId, messageId) : m_client.api().messages.unpin(channelId, messageId))
        .then(this, [this, channelId, messageId, pin](const QJsonValue& answer) {
            setBusy(m_pinBusy, messageId, false);
            // A non-empty object from the service is taken as the updated message. Otherwise the
            // local copy gets pinnedAt set to the current UTC time or cleared; a message no longer
            // loaded is left as it is.
            if (answer.isObject() && !answer.toObject().isEmpty()) {
                m_store.updateMessage(ChannelMessage::fromJson(answer.toObject()));
            } else if (const ChannelMessage* current = m_store.message(channelId, messageId)) {
                ChannelMessage next = *current;
                next.pinnedAt = pin ? QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs) : QString();
                m_store.updateMessage(next);
            }
            Q_EMIT pinsChanged(channelId);
            m_client.toasts()->success(translate(pin ? QStringLiteral("chat.pinned") : QStringLiteral("chat.unpinned")));
        })
        .onFailed(this, [this, messageId] {
            setBusy(m_pinBusy, messageId, false);
            m_client.toastError(std::current_exception(), QStringLiteral("chat.pinUpdateFailed"));
        });
}

void TimelineController::reply(const QString& messageId)
{
    m_store.setReplyTargetById(m_channelId, messageId);
}

void TimelineController::resolveImageUrl(const QString& messageId, const QString& attachmentId)
{
    const ChannelMessage* message = openMessage(messageId);
    if (!message)
        return;
    QString stored;
    // Without a break, the last attachment with this id wins; an unknown id leaves the fallback
    // empty.
    for (const MessageAttachment& attachment : message->attachments)
        if (attachment.id == attachmentId)
            stored = attachment.url;
    // A relative stored address is a path of the API (it needs the session), not something an
    // image can load; only an absolute one is a usable fallback.
    if (QUrl(stored, QUrl::TolerantMode).isRelative())
        stored.clear();
    m_client.api().messages.getAttachmentAccessUrl(m_channelId, messageId, attachmentId)
        .then(this, [this, messageId, attachmentId, stored](const QJsonValue& answer) {
            const QString url = answer.toObject().value(QLatin1String("url")).toString();
            // The access URL is preferred; an empty answer or a failure falls back to the stored
            // absolute address, which may be empty.
            Q_EMIT imageUrlResolved(messageId, attachmentId, url.isEmpty() ? stored : url);
        })
        .onFailed(this, [this, messageId, attachmentId, stored] { Q_EMIT imageUrlResolved(messageId, attachmentId, stored); });
}

void TimelineController::saveAttachment(const QString& messageId, const QString& attachmentId)
{
    const ChannelMessage* message = openMessage(messageId);
    // Busy state is keyed by attachment id, so a second save of the same file is ignored while one
    // runs.
    if (!message || m_saving.contains(attachmentId))
        return;
    QString fileName;
    for (const MessageAttachment& attachment : message->attachments)
        if (attachment.id == attachmentId)
            fileName = attachment.fileName;
    auto* desktop = m_client.findChild<desktop::DesktopModule*>(QString(), Qt::FindDirectChildrenOnly);
    setBusy(m_saving, attachmentId, true);
    m_client.api().messages.getAttachmentAccessUrl(m_channelId, messageId, attachmentId)
        .then(this, [desktop, fileName](const QJsonValue& answer) {
            const QString url = answer.toObject().value(QLatin1String("url")).toString();
            // Without the desktop module the continuation throws, so control reaches the failure
            // handler and its toast.
            if (!desktop)
                throw core::HostError(QString());
            return desktop->links()->saveAttachment(url, fileName);
        })
        .unwrap()
        .then(this, [this, attachmentId](const desktop::SaveResult& result) {
            setBusy(m_saving, attachmentId, false);
            // A save dialog the user cancelled only clears the busy mark; no toast is shown.
            if (result.cancelled)
                return;
            m_client.toasts()->success(translate(QStringLiteral("chat.fileSaved")));
        })
        .onCanceled(this, [this, attachmentId] { setBusy(m_saving, attachmentId, false); })
        .onFailed(this, [this, attachmentId] {
            setBusy(m_saving, attachmentId, false);
            m_client.toastError(std::current_exception(), QStringLiteral("chat.fileSaveFailed"));
        });
}

void TimelineController::openLink(const QString& url, const QString& title)
{
    auto* desktop = m_client.findChild<desktop::DesktopModule*>(QString(), Qt::FindDirectChildrenOnly);
    // Without the desktop module the link is not opened. An empty title is replaced by the URL
    // itself.
    if (desktop)
        desktop->links()->requestExternalLink(url, title.isEmpty() ? url : title);
}

QString TimelineController::typingText() const
{
    QStringList names;
    for (const core::TypingEntry& entry : m_client.connection()->typingIn(m_channelId))
        names.append(entry.displayName.isEmpty() ? entry.username : entry.displayName);
    return typingLine(names, [this](const QString& key, const QVariantMap& params) { return translate(key, params); });
}

QString TimelineController::subtitle() const
{
    const Channel* channel = m_servers.channel(m_channelId);
    // The open channel's topic comes first, then the first text channel of the same server that
    // has one, then a default text; conversations find no channel and get the default.
    if (channel && !channel->topic.trimmed().isEmpty())
        return channel->topic;
    if (channel)
        for (const Channel& other : m_servers.channels(channel->serverId))
            if (other.isText() && !other.topic.trimmed().isEmpty())
                return other.topic;
    return translate(QStringLiteral("app.page.serverFocusDefault"));
}

void TimelineController::reportViewport(bool atBottom)
{
    Q_EMIT viewportReported(m_channelId, atBottom);
}

void TimelineController::setBusy(QSet<QString>& set, const QString& id, bool busy)
{
    // Emits only when membership actually changes, so repeated clears stay silent.
    if (busy == set.contains(id))
        return;
    if (busy)
        set.insert(id);
    else
        set.remove(id);
    Q_EMIT busyChanged();
}

} // namespace velmora::messaging
