/*
 * Runs the friends and direct-conversation workspace: the friend list, the inbox, the open
 * conversation, friend requests, groups and invite cards. It owns a FriendsStore and a
 * ConversationsStore, plus a TimelineController and a Composer, both scoped to conversations.
 * Changes from the stores, the servers store, the workspace store, the language and realtime hub
 * events are turned into contactsChanged, inboxChanged and openChanged, which QML reads back
 * through the list and map getters. Each workspace change first calls reconcileSelection to
 * correct the selected conversation, then followSelection to open it. API calls finish through
 * QFuture continuations bound to this object, and busy keys or the dialog flag drop repeat
 * requests while one is running.
 */
#include "FriendsWorkspace.h"

#include "Records.h"
#include "ServerSelection.h"
#include "ServersStore.h"

#include "ClientContext.h"

#include <QDateTime>
#include <QLoggingCategory>

#include <algorithm>

// Reload failures are only logged under this category at info level; they raise no toast.
Q_LOGGING_CATEGORY(lcSocial, "velmora.social")

namespace velmora::messaging {

namespace {
// The payload and map key shared by hub events, member maps and candidate rows.
const QString kUserId = QStringLiteral("userId");

// Rethrows the captured failure only to inspect its type. An ApiError gives its HTTP status, and
// any other exception gives 0, so a check against 403 is false for network or parse failures.
int apiStatus(const std::exception_ptr& failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const core::ApiError& error) {
        return error.status();
    } catch (...) {
        return 0;
    }
}
} // namespace

// The timeline and composer are created in the body, after m_conversations exists, because both
// work on its message store.
FriendsWorkspace::FriendsWorkspace(core::ClientContext& client, ServersStore& servers, ServerSelection& selection,
                                   QObject* parent)
    : QObject(parent)
    , m_client(client)
    , m_servers(servers)
    , m_selection(selection)
    , m_friends(new FriendsStore(this))
    , m_conversations(new ConversationsStore(this))
{
    setObjectName(QStringLiteral("friendsWorkspace"));
    m_timeline = new TimelineController(client, *m_conversations->messages(), servers, this, MessageScope::Conversation);
    m_composer = new Composer(client, servers, *m_conversations->messages(), this, MessageScope::Conversation);

    // The Composer is generic; these hooks give it the conversation-specific behaviour for
    // placeholder text, drafting a first message and failed sends.
    Composer::ConversationHooks& hooks = m_composer->conversationHooks();
    // Order of choice: the open conversation (group title or the other person's username), then a
    // draft contact, then the default text.
    hooks.placeholder = [this] {
        const QVariantMap open = openConversation();
        if (!open.isEmpty()) {
            if (open.value(QStringLiteral("isGroup")).toBool())
                return translate(QStringLiteral("social.conversationCenter.composer.group"),
                                 {{QStringLiteral("title"), open.value(QStringLiteral("title"))}});
            return translate(QStringLiteral("social.conversationCenter.composer.direct"),
                             {{QStringLiteral("username"), open.value(QStringLiteral("otherUsername"))}});
        }
        const QVariantMap pending = pendingContact();
        if (!pending.isEmpty())
            return translate(QStringLiteral("social.conversationCenter.composer.new"),
                             {{QStringLiteral("username"), pending.value(QStringLiteral("username"))}});
        return translate(QStringLiteral("social.conversationCenter.composer.default"));
    };
    // A draft contact counts only while no conversation is open, so the composer creates a
    // conversation only in that state.
    hooks.hasDraftContact = [this] { return m_openId.isEmpty() && !pendingContact().isEmpty(); };
    // Creates the direct conversation with the draft contact's user and upserts the returned
    // summary before handing the id to the composer, so the store already knows the conversation
    // when the selection moves to it.
    hooks.createConversation = [this]() -> QFuture<QString> {
        const QString userId = pendingContact().value(kUserId).toString();
        return m_client.api().conversations.createDirectConversation(userId).then(this, [this](const QJsonValue& answer) {
            const ConversationSummary summary = ConversationSummary::fromJson(answer.toObject());
            m_conversations->upsertConversationSummary(summary);
            return summary.id;
        });
    };
    // Records the new id against the user in the workspace store and selects it only if it is not
    // already selected, avoiding a second selection change. The overview is then reloaded.
    hooks.conversationCreated = [this](const QString& conversationId) {
        const QString userId = pendingContact().value(kUserId).toString();
        m_client.workspace()->updateSelectedDirectConversationId(userId, conversationId);
        if (m_client.workspace()->selectedConversationId() != conversationId)
            m_client.workspace()->setSelectedConversationId(conversationId);
        reloadOverview();
    };
    hooks.sendFailed = [this](const std::exception_ptr& failure) {
        // A refusal (a block, a privacy setting) may mean the relationship changed.
        if (apiStatus(failure) == 403)
            reloadOverview();
    };

    // Single-shot debounce: setSearchQuery restarts it on every change, and only the query that is
    // current when it fires is sent.
    m_searchTimer.setSingleShot(true);
    m_searchTimer.setInterval(kSearchDelayMs);
    connect(&m_searchTimer, &QTimer::timeout, this, [this] { runSearch(m_friends->searchQuery()); });

    // The overview feeds the contacts, the open-conversation map (canAddPeople depends on which
    // friends are outside the conversation) and the composer placeholder.
    connect(m_friends, &FriendsStore::overviewChanged, this, [this] {
        Q_EMIT contactsChanged();
        Q_EMIT openChanged();
        m_composer->refreshPlaceholder();
    });
    // Contacts carry their shared servers, so server or member changes must re-emit
    // contactsChanged.
    connect(&servers, &ServersStore::membersChanged, this, &FriendsWorkspace::contactsChanged);
    connect(&servers, &ServersStore::serversChanged, this, &FriendsWorkspace::contactsChanged);
    // The selection is reconciled before openChanged, so a conversation that vanished from the
    // list is replaced before the open map is read again.
    connect(m_conversations, &ConversationsStore::summariesChanged, this, [this] {
        Q_EMIT inboxChanged();
        reconcileSelection();
        Q_EMIT openChanged();
        m_composer->refreshPlaceholder();
    });
    // Reconcile first, so followSelection opens the corrected id rather than a missing one.
    connect(client.workspace(), &core::WorkspaceStore::changed, this, [this] {
        reconcileSelection();
        followSelection();
    });
    // Titles, fallbacks and labels in all three views are translated, so all three are re-emitted.
    connect(client.i18n(), &core::Localization::languageChanged, this, [this] {
        Q_EMIT contactsChanged();
        Q_EMIT inboxChanged();
        Q_EMIT openChanged();
    });

    core::RealtimeHandlers& handlers = client.realtimeHandlers();
    // Each registration returns a remover, kept so the destructor can detach every handler that
    // captures this.
    for (const QString& event : hubEvents())
        m_removers.push_back(handlers.on(event, [this, event](const QJsonObject& payload) { applyHubEvent(event, payload); }));
}

FriendsWorkspace::~FriendsWorkspace()
{
    // An empty remover is skipped instead of being called.
    for (const auto& remove : m_removers)
        if (remove)
            remove();
}

QString FriendsWorkspace::currentUserId() const
{
    // Signed out gives an empty id. Empty never equals a member id, so ownership and other-member
    // checks then match nobody.
    const auto& user = m_client.auth()->user();
    return user ? user->id : QString();
}

QString FriendsWorkspace::translate(const QString& key, const QVariantMap& params) const
{
    return m_client.i18n()->translate(key, params);
}

// ---- bootstrap and reloads ----

void FriendsWorkspace::applyOverview(const QJsonObject& overview)
{
    // Replaces the friends store's overview with the parsed answer; the store's overviewChanged
    // then drives the refresh wired in the constructor.
    m_friends->applyOverview(FriendsOverview::fromJson(overview));
}

void FriendsWorkspace::applyConversations(const QJsonArray& conversations)
{
    // Replaces all summaries at once, then emits the full id list to listeners of
    // conversationsListed.
    m_conversations->setConversationSummaries(listFromJson<ConversationSummary>(conversations));
    Q_EMIT conversationsListed(listedIds());
}

QStringList FriendsWorkspace::listedIds() const
{
    QStringList ids;
    for (const ConversationSummary& summary : m_conversations->summaries())
        ids.append(summary.id);
    return ids;
}

int FriendsWorkspace::activeVoiceCount() const
{
    int count = 0;
    // Counts listed conversations with at least one voice participant. Counts for ids not in the
    // list are ignored: {a:2, b:0, x:1} with summaries a and b gives 1.
    for (const ConversationSummary& summary : m_conversations->summaries())
        count += m_voiceCounts.value(summary.id) > 0 ? 1 : 0;
    return count;
}

void FriendsWorkspace::setVoiceCounts(const QHash<QString, int>& counts)
{
    // An equal map emits nothing, so repeated identical pushes do not rebuild the inbox.
    if (counts == m_voiceCounts)
        return;
    m_voiceCounts = counts;
    Q_EMIT inboxChanged();
}

QFuture<void> FriendsWorkspace::reloadOverview()
{
    // The returned future settles after success or the logged failure, so callers such as
    // acceptRequest can chain on it either way. An answer that is not an object is ignored.
    return m_client.api()
        .friends.getOverview()
        .then(this, [this](const QJsonValue& answer) {
            if (answer.isObject())
                applyOverview(answer.toObject());
        })
        .onFailed(this, [] { qCInfo(lcSocial) << "the friends overview could not be reloaded"; });
}

QFuture<void> FriendsWorkspace::reloadConversation(const QString& conversationId)
{
    // Hub payloads may lack the id field; an empty id gives an already-finished future and no
    // request.
    if (conversationId.isEmpty())
        return QtFuture::makeReadyFuture();
    return m_client.api()
        .conversations.getConversation(conversationId)
        .then(this, [this](const QJsonValue& answer) {
            const ConversationSummary summary = ConversationSummary::fromJson(answer.toObject());
            m_conversations->upsertConversationSummary(summary);
        })
        .onFailed(this, [conversationId] { qCInfo(lcSocial) << "a conversation could not be reloaded" << conversationId; });
}

// ---- hub ----

const QStringList& FriendsWorkspace::hubEvents()
{
    // Built once as a function-local static. The same names are used for registration and for
    // dispatch in applyHubEvent, so adding an event needs a branch there too.
    static const QStringList events{QStringLiteral("FriendPresenceChanged"), QStringLiteral("UserProfileUpdated"),
                                    QStringLiteral("FriendshipUpdated"),     QStringLiteral("FriendshipRemoved"),
                                    QStringLiteral("UserBlockUpdated"),      QStringLiteral("ConversationUpdated")};
    return events;
}

void FriendsWorkspace::applyHubEvent(const QString& event, const QJsonObject& payload)
{
    // Read once for every event; events without the field get an empty id, which the branches that
    // need it check.
    const QString userId = payload.value(kUserId).toString();
    if (event == QLatin1String("FriendPresenceChanged")) {
        if (!userId.isEmpty())
            m_friends->updateFriendStatus(userId, payload.value(QLatin1String("status")).toString());
    } else if (event == QLatin1String("UserProfileUpdated")) {
        if (userId.isEmpty())
            return;
        // The two patches carry the same values under different keys: the friend record's own
        // names, and the author field names used on messages.
        QJsonObject friendPatch;
        QJsonObject authorPatch;
        // Presence is tested with contains, so an explicit null display name or avatar is passed
        // on and can clear the field. A username is copied only when it is a string.
        if (payload.contains(QLatin1String("displayName"))) {
            friendPatch.insert(QLatin1String("displayName"), payload.value(QLatin1String("displayName")));
            authorPatch.insert(QLatin1String("authorDisplayName"), payload.value(QLatin1String("displayName")));
        }
        if (payload.contains(QLatin1String("avatarUrl"))) {
            friendPatch.insert(QLatin1String("avatarUrl"), payload.value(QLatin1String("avatarUrl")));
            authorPatch.insert(QLatin1String("authorAvatarUrl"), payload.value(QLatin1String("avatarUrl")));
        }
        if (payload.value(QLatin1String("username")).isString()) {
            friendPatch.insert(QLatin1String("username"), payload.value(QLatin1String("username")));
            authorPatch.insert(QLatin1String("authorUsername"), payload.value(QLatin1String("username")));
        }
        m_friends->updateUserProfile(userId, friendPatch);
        m_conversations->updateUserProfile(userId, authorPatch);
    } else if (event == QLatin1String("FriendshipUpdated")) {
        // A friendship change can create or change the direct conversation, so both are refreshed.
        // A payload without directConversationId makes the second call a no-op.
        reloadOverview();
        reloadConversation(payload.value(QLatin1String("directConversationId")).toString());
    } else if (event == QLatin1String("FriendshipRemoved")) {
        // The friend is dropped locally at once, so the list updates before the overview reload
        // answers.
        if (!userId.isEmpty())
            m_friends->removeFriend(userId);
        reloadOverview();
    } else if (event == QLatin1String("UserBlockUpdated")) {
        reloadOverview();
    } else if (event == QLatin1String("ConversationUpdated")) {
        reloadConversation(payload.value(QLatin1String("conversationId")).toString());
    }
}

// ---- contacts ----

Contact FriendsWorkspace::contactFor(const UserSummary& user, const FriendEntry* entry,
                                     const QString& directConversationId) const
{
    Contact contact;
    // A friend entry's user data wins over the passed user. The status is normalized either way.
    contact.user = entry ? entry->user : user;
    contact.user.status = normalizedStatus(contact.user.status);
    contact.isFriend = entry != nullptr;
    contact.friendsSince = entry ? entry->friendsSince : QString();
    // Direct conversation id, in order: the friend entry's own id, then the caller's id, then a
    // search of the loaded summaries.
    contact.directConversationId = entry && !entry->directConversationId.isEmpty() ? entry->directConversationId
                                                                                    : directConversationId;
    if (contact.directConversationId.isEmpty())
        contact.directConversationId = directConversationWith(contact.user.userId);
    QList<SharedServer> shared;
    // A server is shared when its member list contains the user; every call walks all members of
    // all servers.
    for (const Server& server : m_servers.servers()) {
        const QList<ServerMember> members = m_servers.members(server.id);
        if (std::any_of(members.begin(), members.end(),
                        [&contact](const ServerMember& m) { return m.userId == contact.user.userId; }))
            shared.append({server.id, server.name, server.iconUrl, server.memberCount});
    }
    core::Localization* i18n = m_client.i18n();
    // Locale-aware name order; stable_sort keeps the server store's order for equal names.
    std::stable_sort(shared.begin(), shared.end(),
                     [i18n](const SharedServer& a, const SharedServer& b) { return i18n->compare(a.name, b.name) < 0; });
    contact.sharedServers = shared;
    contact.sharedServerLabel = sharedServerLabel(shared);
    return contact;
}

QString FriendsWorkspace::directConversationWith(const QString& userId) const
{
    // Returns the first non-group summary that has the user as a member. The user must also differ
    // from the current user, so the own id never maps to a conversation.
    const QString me = currentUserId();
    for (const ConversationSummary& summary : m_conversations->summaries())
        if (!summary.isGroup() && summary.member(userId) && userId != me)
            return summary.id;
    return {};
}

QList<Contact> FriendsWorkspace::friendContacts() const
{
    QList<Contact> list;
    for (const FriendEntry& entry : m_friends->friends())
        list.append(contactFor(entry.user, &entry, {}));
    core::Localization* i18n = m_client.i18n();
    // Friends are ordered by presence rank first, then by locale-compared label; equal pairs keep
    // the store's order.
    std::stable_sort(list.begin(), list.end(), [i18n](const Contact& a, const Contact& b) {
        const int ra = presenceRank(a.user.status), rb = presenceRank(b.user.status);
        if (ra != rb)
            return ra < rb;
        return i18n->compare(a.user.label(), b.user.label()) < 0;
    });
    return list;
}

QVariantList FriendsWorkspace::contacts() const
{
    QVariantList list;
    for (const Contact& contact : friendContacts())
        list.append(contact.toMap());
    return list;
}

// ---- inbox ----

QString FriendsWorkspace::conversationTitle(const QString& conversationId) const
{
    const ConversationSummary* summary = m_conversations->summary(conversationId);
    if (!summary)
        return {};
    // Both fallback titles are translated on every call, so a language change shows on the next
    // read.
    return messaging::conversationTitle(*summary, currentUserId(), translate(QStringLiteral("social.inbox.directFallback")),
                                        translate(QStringLiteral("social.inbox.groupFallback")));
}

QVariantList FriendsWorkspace::inbox() const
{
    core::Localization* i18n = m_client.i18n();
    // The search is trimmed and lower-cased through the locale, then matched against "title
    // lastMessage" in the same case: "  Ann " becomes "ann", which matches the title "Anna".
    const QString search = i18n->toLower(m_inboxSearch.trimmed());
    QVariantList list;
    for (const ConversationSummary& summary : m_conversations->byActivity()) {
        // Only "direct" and "group" filter anything; "all" lets every conversation through.
        if ((m_inboxFilter == QLatin1String("direct") && summary.isGroup())
            || (m_inboxFilter == QLatin1String("group") && !summary.isGroup()))
            continue;
        const QString title = conversationTitle(summary.id);
        const QString content = summary.lastMessage ? summary.lastMessage->content : QString();
        if (!search.isEmpty() && !i18n->toLower(title + QLatin1Char(' ') + content).contains(search))
            continue;
        // A conversation without messages sorts and shows by its update time instead.
        const QString activityAt = summary.lastMessageAt.isEmpty() ? summary.updatedAt : summary.lastMessageAt;
        // Groups always show "GR" as their initial; direct rows use the upper-cased first letter
        // of their title.
        list.append(QVariantMap{
            {QStringLiteral("id"), summary.id},
            {QStringLiteral("type"), summary.type},
            {QStringLiteral("isGroup"), summary.isGroup()},
            {QStringLiteral("title"), title},
            {QStringLiteral("initial"), summary.isGroup() ? QStringLiteral("GR") : i18n->toUpper(title.left(1))},
            {QStringLiteral("activityAt"), activityAt},
            {QStringLiteral("lastLine"), summary.lastMessage ? lastMessageLine(*summary.lastMessage)
                                                             : translate(QStringLiteral("social.inbox.noMessages"))},
            {QStringLiteral("voiceCount"), m_voiceCounts.value(summary.id)},
        });
    }
    return list;
}

void FriendsWorkspace::setInboxFilter(const QString& filter)
{
    // A repeat of the current value or any value other than all, direct or group is ignored, so
    // the filter stays one of those three.
    if (filter == m_inboxFilter
        || (filter != QLatin1String("all") && filter != QLatin1String("direct") && filter != QLatin1String("group")))
        return;
    m_inboxFilter = filter;
    Q_EMIT inboxChanged();
}

void FriendsWorkspace::setInboxSearch(const QString& search)
{
    if (search == m_inboxSearch)
        return;
    m_inboxSearch = search;
    Q_EMIT inboxChanged();
}

// ---- selection ----

QVariantMap FriendsWorkspace::pendingContact() const
{
    // The draft contact lives in the workspace store, not here, so it survives this object's
    // reset.
    return m_client.workspace()->selectedDirectContact();
}

void FriendsWorkspace::goHome()
{
    core::WorkspaceStore* workspace = m_client.workspace();
    // Moves to the friends workspace. It picks the most recent conversation only when neither a
    // conversation nor a draft contact is selected, so a prior choice is kept.
    workspace->setActiveWorkspace(QStringLiteral("friends"));
    if (workspace->selectedConversationId().isEmpty() && workspace->selectedDirectContact().isEmpty()) {
        const QList<ConversationSummary> ordered = m_conversations->byActivity();
        if (!ordered.isEmpty())
            workspace->setSelectedConversationId(ordered.first().id);
    }
}

void FriendsWorkspace::selectConversation(const QString& conversationId)
{
    m_client.workspace()->setActiveWorkspace(QStringLiteral("friends"));
    m_client.workspace()->setSelectedConversationId(conversationId);
}

void FriendsWorkspace::openDirectMessage(const QVariantMap& user)
{
    // The map is converted through JSON into a UserSummary; a map without a user id does nothing.
    const UserSummary summary = UserSummary::fromJson(QJsonObject::fromVariantMap(user));
    if (summary.userId.isEmpty())
        return;
    m_client.workspace()->setActiveWorkspace(QStringLiteral("friends"));
    const FriendEntry* entry = m_friends->friendEntry(summary.userId);
    const Contact contact = contactFor(summary, entry, user.value(QStringLiteral("directConversationId")).toString());
    // A known conversation is simply selected. Otherwise the contact map becomes the draft
    // contact, which the composer hooks read to create the conversation on the first send.
    if (!contact.directConversationId.isEmpty())
        m_client.workspace()->setSelectedConversationId(contact.directConversationId);
    else
        m_client.workspace()->setSelectedDirectContact(contact.toMap());
}

// Keeps the selection valid while the friends workspace shows: a draft contact with a
// conversation selects it; without a draft contact an empty or vanished selection becomes the
// newest conversation, and no conversations clear it.
void FriendsWorkspace::reconcileSelection()
{
    core::WorkspaceStore* workspace = m_client.workspace();
    // The selection is corrected only while the friends workspace shows, so other workspaces keep
    // whatever was stored.
    if (workspace->activeWorkspace() != QLatin1String("friends"))
        return;
    const QVariantMap pending = workspace->selectedDirectContact();
    if (!pending.isEmpty()) {
        // Older draft maps may carry the id as conversationId. The id is selected only once its
        // summary is loaded, and the function returns either way, so a draft is never replaced by
        // the newest conversation.
        QString id = pending.value(QStringLiteral("directConversationId")).toString();
        if (id.isEmpty())
            id = pending.value(QStringLiteral("conversationId")).toString();
        if (!id.isEmpty() && m_conversations->summary(id))
            workspace->setSelectedConversationId(id);
        return;
    }
    const QList<ConversationSummary> ordered = m_conversations->byActivity();
    const QString selected = workspace->selectedConversationId();
    if (ordered.isEmpty()) {
        if (!selected.isEmpty())
            workspace->setSelectedConversationId({});
        return;
    }
    // An empty selection, or one whose summary is gone, falls back to the most recent
    // conversation.
    if (selected.isEmpty() || !m_conversations->summary(selected))
        workspace->setSelectedConversationId(ordered.first().id);
}

// The open conversation follows the selection while the friends workspace shows: its hub group is
// joined, its notifications are marked read, its summary and newest messages load.
void FriendsWorkspace::followSelection()
{
    core::WorkspaceStore* workspace = m_client.workspace();
    // Stays empty when another workspace is active, which closes the open conversation.
    QString next;
    if (workspace->activeWorkspace() == QLatin1String("friends")) {
        next = workspace->selectedConversationId();
        if (next.isEmpty())
            next = workspace->selectedDirectContact().value(QStringLiteral("directConversationId")).toString();
    }
    // The open id changes only on a real change. The composer scope and openChanged still run
    // every time, so placeholder and permissions follow summary updates.
    if (next != m_openId) {
        m_openId = next;
        m_conversations->setActiveConversation(next);
        m_timeline->openChannel(next);
        if (!next.isEmpty()) {
            // Marking as read is best effort; the empty failure handler swallows the error.
            m_client.api().notifications.markConversationAsRead(next).onFailed(this, [] {});
            // Guarded against races: open A, then select B before A's reload answers, and A's
            // continuation sees m_openId equal to B and emits nothing.
            reloadConversation(next).then(this, [this, next] {
                if (next == m_openId)
                    Q_EMIT conversationOpened(next);
            });
        }
    }
    m_composer->followScope(m_openId);
    Q_EMIT openChanged();
}

QVariantMap FriendsWorkspace::openConversation() const
{
    const ConversationSummary* summary = m_conversations->summary(m_openId);
    if (!summary)
        return {};
    const QString me = currentUserId();
    QVariantList members;
    bool owner = false;
    QSet<QString> memberIds;
    // owner is true only if the current user appears as a member flagged owner.
    for (const ConversationMember& m : summary->members) {
        memberIds.insert(m.user.userId);
        owner = owner || (m.user.userId == me && m.isOwner);
        members.append(QVariantMap{{kUserId, m.user.userId},
                                   {QStringLiteral("displayName"), m.user.label()},
                                   {QStringLiteral("username"), m.user.username},
                                   {QStringLiteral("isOwner"), m.isOwner}});
    }
    // True when at least one friend is not yet a member; with no friends it is false, so adding
    // people is offered only when there is someone to add.
    const bool friendOutside = std::any_of(m_friends->friends().begin(), m_friends->friends().end(),
                                           [&memberIds](const FriendEntry& e) { return !memberIds.contains(e.user.userId); });
    const ConversationMember* other = summary->otherMember(me);
    // A direct conversation lets either side add people; a group needs the current user to be
    // owner. Only groups can be renamed or left.
    return {{QStringLiteral("id"), summary->id},
            {QStringLiteral("type"), summary->type},
            {QStringLiteral("isGroup"), summary->isGroup()},
            {QStringLiteral("title"), conversationTitle(summary->id)},
            {QStringLiteral("name"), summary->name},
            {QStringLiteral("members"), members},
            {QStringLiteral("memberCount"), int(summary->members.size())},
            {QStringLiteral("otherUsername"), other ? other->user.username : QString()},
            {QStringLiteral("otherUserId"), other ? other->user.userId : QString()},
            {QStringLiteral("lastMessageAt"), summary->lastMessageAt},
            {QStringLiteral("canAddPeople"), (!summary->isGroup() || owner) && friendOutside},
            {QStringLiteral("canRename"), summary->isGroup() && owner},
            {QStringLiteral("canLeave"), summary->isGroup()}};
}

QVariantMap FriendsWorkspace::selectedPerson() const
{
    const QVariantMap pending = pendingContact();
    // With nothing open, the draft contact is shown. Otherwise only a direct conversation's other
    // member is shown, and groups give an empty map.
    if (m_openId.isEmpty() && !pending.isEmpty()) {
        const UserSummary user = UserSummary::fromJson(QJsonObject::fromVariantMap(pending));
        return contactFor(user, m_friends->friendEntry(user.userId), {}).toMap();
    }
    const ConversationSummary* summary = m_conversations->summary(m_openId);
    if (!summary || summary->isGroup())
        return {};
    const ConversationMember* other = summary->otherMember(currentUserId());
    if (!other)
        return {};
    return contactFor(other->user, m_friends->friendEntry(other->user.userId), summary->id).toMap();
}

// ---- search ----

void FriendsWorkspace::setSearchQuery(const QString& query)
{
    // The generation bump makes any answer still in flight stale. Queries under two trimmed
    // characters clear results without a request: " a " trims to "a", length 1. "ab" sets loading
    // and restarts the timer.
    m_friends->setSearchQuery(query);
    ++m_searchGeneration;
    m_searchTimer.stop();
    if (query.trimmed().size() < 2) {
        m_friends->setSearchResults({});
        m_friends->setSearchLoading(false);
        return;
    }
    m_friends->setSearchLoading(true);
    m_searchTimer.start();
}

void FriendsWorkspace::runSearch(const QString& query)
{
    // Captures the generation at send time; an answer arriving after a newer setSearchQuery or a
    // reset is dropped, on success and on failure alike.
    const int generation = m_searchGeneration;
    m_client.api()
        .friends.search(query.trimmed())
        .then(this, [this, generation](const QJsonValue& answer) {
            if (generation != m_searchGeneration)
                return;
            m_friends->setSearchResults(listFromJson<UserSearchResult>(answer.toArray()));
            m_friends->setSearchLoading(false);
        })
        .onFailed(this, [this, generation] {
            if (generation != m_searchGeneration)
                return;
            m_friends->setSearchResults({});
            m_friends->setSearchLoading(false);
        });
}

// ---- request actions ----

bool FriendsWorkspace::runAction(const QString& action, const QString& id, QFuture<void> call, const QString& successKey,
                                 bool info, const QString& failureKey, std::function<void()> then)
{
    // Busy keys look like "accept:f1"; each caller checks the same key first, so a second click
    // for the same action and id is ignored until this one settles.
    const QString key = action + QLatin1Char(':') + id;
    m_busy.insert(key);
    Q_EMIT busyChanged();
    // The key is released before any toast or follow-up, so the follow-up can start the same
    // action again.
    call.then(this, [this, key, successKey, info, then] {
            m_busy.remove(key);
            Q_EMIT busyChanged();
            // info picks an info toast over a success toast; an empty successKey shows none.
            if (!successKey.isEmpty() && info) // an empty key: the caller says it
                m_client.toasts()->info(translate(successKey));
            else if (!successKey.isEmpty())
                m_client.toasts()->success(translate(successKey));
            // The follow-up runs only after success.
            if (then)
                then();
        })
        .onFailed(this, [this, key, failureKey] {
            m_busy.remove(key);
            Q_EMIT busyChanged();
            // Inside onFailed, std::current_exception is the failure that ended the call;
            // toastError shows it with the failure key.
            m_client.toastError(std::current_exception(), failureKey);
        });
    return true;
}

void FriendsWorkspace::sendRequest(const QString& userId)
{
    if (userId.isEmpty() || m_busy.contains(QStringLiteral("send:") + userId))
        return;
    runAction(QStringLiteral("send"), userId, core::discardAnswer(m_client.api().friends.sendRequest(userId)),
              QStringLiteral("social.toast.friendRequestSent"), false, QStringLiteral("social.friendRequestSendFailed"),
              [this] {
                  reloadOverview();
                  // Re-applying the same query bumps the generation and, for two or more
                  // characters, restarts the debounce, so results are fetched again with their new
                  // relationship state.
                  setSearchQuery(m_friends->searchQuery());
              });
}

void FriendsWorkspace::acceptRequest(const QString& friendshipId)
{
    if (friendshipId.isEmpty() || m_busy.contains(QStringLiteral("accept:") + friendshipId))
        return;
    // The requester's id is taken from incoming requests, then from search results, with the last
    // match winning. It stays empty when neither list has the id.
    QString userId;
    for (const FriendRequest& request : m_friends->incomingRequests())
        if (request.friendshipId == friendshipId)
            userId = request.user.userId;
    for (const UserSearchResult& result : m_friends->searchResults())
        if (result.friendshipId == friendshipId)
            userId = result.user.userId;
    runAction(QStringLiteral("accept"), friendshipId, core::discardAnswer(m_client.api().friends.acceptRequest(friendshipId)),
              QStringLiteral("social.toast.friendRequestAccepted"), false, QStringLiteral("social.friendRequestAcceptFailed"),
              [this, userId] {
                  // The new friend's conversation opens only after the reload, once the friend
                  // entry exists to read it from.
                  reloadOverview().then(this, [this, userId] {
                      if (const FriendEntry* entry = m_friends->friendEntry(userId))
                          openDirectMessage(entry->toJson().toVariantMap());
                  });
                  setSearchQuery(m_friends->searchQuery());
              });
}

void FriendsWorkspace::rejectRequest(const QString& friendshipId)
{
    if (friendshipId.isEmpty() || m_busy.contains(QStringLiteral("reject:") + friendshipId))
        return;
    // This call already yields a void future, so it is passed straight to runAction without
    // discarding an answer.
    runAction(QStringLiteral("reject"), friendshipId, m_client.api().friends.rejectRequest(friendshipId),
              QStringLiteral("social.toast.friendRequestRejected"), true, QStringLiteral("social.friendRequestRejectFailed"),
              [this] {
                  reloadOverview();
                  setSearchQuery(m_friends->searchQuery());
              });
}

void FriendsWorkspace::cancelRequest(const QString& friendshipId)
{
    if (friendshipId.isEmpty() || m_busy.contains(QStringLiteral("cancel:") + friendshipId))
        return;
    runAction(QStringLiteral("cancel"), friendshipId, m_client.api().friends.cancelRequest(friendshipId),
              QStringLiteral("social.toast.friendRequestCancelled"), true, QStringLiteral("social.friendRequestCancelFailed"),
              [this] {
                  reloadOverview();
                  setSearchQuery(m_friends->searchQuery());
              });
}

void FriendsWorkspace::removeFriend(const QString& userId)
{
    if (userId.isEmpty() || m_busy.contains(QStringLiteral("remove:") + userId))
        return;
    runAction(QStringLiteral("remove"), userId, m_client.api().friends.removeFriend(userId),
              QStringLiteral("social.toast.friendRemoved"), true, QStringLiteral("social.friendRemoveFailed"),
              [this] { reloadOverview(); });
}

void FriendsWorkspace::blockUser(const QString& userId, const QString& name)
{
    if (userId.isEmpty() || m_busy.contains(QStringLiteral("block:") + userId))
        return;
    // Handled here rather than by runAction because the success toast needs the name parameter,
    // which runAction's translate call does not pass.
    const QString key = QStringLiteral("block:") + userId;
    m_busy.insert(key);
    Q_EMIT busyChanged();
    m_client.api()
        .friends.blockUser(userId)
        .then(this, [this, key, name](const QJsonValue&) {
            m_busy.remove(key);
            Q_EMIT busyChanged();
            reloadOverview();
            m_client.toasts()->success(translate(QStringLiteral("app.page.blocked"), {{QStringLiteral("name"), name}}));
        })
        .onFailed(this, [this, key] {
            m_busy.remove(key);
            Q_EMIT busyChanged();
            m_client.toastError(std::current_exception(), QStringLiteral("social.userBlockFailed"));
        });
}

void FriendsWorkspace::unblockUser(const QString& userId, const QString& name)
{
    if (userId.isEmpty() || m_busy.contains(QStringLiteral("unblock:") + userId))
        return;
    // An empty success key keeps runAction silent, and the follow-up shows the named toast
    // instead.
    runAction(QStringLiteral("unblock"), userId, m_client.api().friends.unblockUser(userId), QString(), false,
              QStringLiteral("social.userUnblockFailed"), [this, name] {
                  reloadOverview();
                  m_client.toasts()->success(translate(QStringLiteral("app.page.unblocked"), {{QStringLiteral("name"), name}}));
              });
}

// ---- groups ----

QVariantMap FriendsWorkspace::candidateMap(const Contact& contact) const
{
    // One row shape serves both the create-group and add-people pickers.
    return {{kUserId, contact.user.userId},
            {QStringLiteral("displayName"), contact.user.label()},
            {QStringLiteral("username"), contact.user.username},
            {QStringLiteral("avatarUrl"), contact.user.avatarUrl},
            {QStringLiteral("sharedServerLabel"), contact.sharedServerLabel}};
}

QVariantList FriendsWorkspace::groupCandidates() const
{
    // Re-sorted by label alone, so the picker lists friends alphabetically, not by presence.
    QList<Contact> list = friendContacts();
    core::Localization* i18n = m_client.i18n();
    std::stable_sort(list.begin(), list.end(),
                     [i18n](const Contact& a, const Contact& b) { return i18n->compare(a.user.label(), b.user.label()) < 0; });
    QVariantList rows;
    for (const Contact& contact : list)
        rows.append(candidateMap(contact));
    return rows;
}

QVariantList FriendsWorkspace::addPeopleCandidates() const
{
    // Friends already in the open conversation are left out; with nothing open, every friend is a
    // candidate.
    const ConversationSummary* summary = m_conversations->summary(m_openId);
    QVariantList rows;
    for (const QVariant& row : groupCandidates())
        if (!summary || !summary->member(row.toMap().value(kUserId).toString()))
            rows.append(row);
    return rows;
}

// One flag serves all dialogs, so only one create, add, rename or leave runs at a time. It shares
// busyChanged with the request keys.
void FriendsWorkspace::setDialogBusy(bool busy)
{
    if (m_dialogBusy == busy)
        return;
    m_dialogBusy = busy;
    Q_EMIT busyChanged();
}

void FriendsWorkspace::createGroup(const QStringList& userIds, const QString& name)
{
    // Needs at least one member; a call made while any dialog action runs is dropped.
    if (userIds.isEmpty() || m_dialogBusy)
        return;
    setDialogBusy(true);
    // The name is trimmed and cut to kMaxGroupNameLength characters and may be empty, unlike a
    // rename.
    m_client.api()
        .conversations.createGroupConversation(userIds, name.trimmed().left(kMaxGroupNameLength))
        .then(this, [this](const QJsonValue& answer) {
            // On success the summary is stored and selected before listeners get the new id list
            // and the dialog is told it finished.
            const ConversationSummary summary = ConversationSummary::fromJson(answer.toObject());
            setDialogBusy(false);
            m_conversations->upsertConversationSummary(summary);
            selectConversation(summary.id);
            Q_EMIT conversationsListed(listedIds());
            m_client.toasts()->success(translate(QStringLiteral("app.page.groupCreated")));
            Q_EMIT dialogFinished(QStringLiteral("createGroup"), true);
        })
        .onFailed(this, [this] {
            setDialogBusy(false);
            m_client.toastError(std::current_exception(), QStringLiteral("social.groupCreateFailed"));
            Q_EMIT dialogFinished(QStringLiteral("createGroup"), false);
        });
}

void FriendsWorkspace::addMembers(const QStringList& userIds, const QString& name)
{
    const ConversationSummary* summary = m_conversations->summary(m_openId);
    if (userIds.isEmpty() || m_dialogBusy || !summary)
        return;
    // Read now, since the continuation runs later; it picks the toast: adding people to a direct
    // conversation reads as an upgrade to a group.
    const bool wasDirect = !summary->isGroup();
    setDialogBusy(true);
    m_client.api()
        .conversations.addMembers(summary->id, userIds, name.trimmed().left(kMaxGroupNameLength))
        .then(this, [this, wasDirect](const QJsonValue& answer) {
            const ConversationSummary updated = ConversationSummary::fromJson(answer.toObject());
            setDialogBusy(false);
            m_conversations->upsertConversationSummary(updated);
            selectConversation(updated.id);
            m_client.toasts()->success(translate(wasDirect ? QStringLiteral("social.conversationCenter.directUpgradedToGroup")
                                                           : QStringLiteral("social.conversationCenter.membersAdded")));
            Q_EMIT dialogFinished(QStringLiteral("addPeople"), true);
        })
        .onFailed(this, [this] {
            setDialogBusy(false);
            m_client.toastError(std::current_exception(), QStringLiteral("social.addMembersFailed"));
            Q_EMIT dialogFinished(QStringLiteral("addPeople"), false);
        });
}

void FriendsWorkspace::renameGroup(const QString& name)
{
    // The name is cut to kMaxGroupNameLength after trimming; an all-blank name is refused.
    const QString trimmed = name.trimmed().left(kMaxGroupNameLength);
    if (trimmed.isEmpty() || m_dialogBusy || m_openId.isEmpty())
        return;
    setDialogBusy(true);
    m_client.api()
        .conversations.updateConversation(m_openId, trimmed)
        .then(this, [this](const QJsonValue& answer) {
            setDialogBusy(false);
            m_conversations->upsertConversationSummary(ConversationSummary::fromJson(answer.toObject()));
            m_client.toasts()->success(translate(QStringLiteral("social.conversationCenter.groupRenamed")));
            Q_EMIT dialogFinished(QStringLiteral("rename"), true);
        })
        .onFailed(this, [this] {
            setDialogBusy(false);
            m_client.toastError(std::current_exception(), QStringLiteral("social.groupRenameFailed"));
            Q_EMIT dialogFinished(QStringLiteral("rename"), false);
        });
}

void FriendsWorkspace::leaveGroup()
{
    const ConversationSummary* summary = m_conversations->summary(m_openId);
    // Only a group that is open can be left.
    if (!summary || !summary->isGroup() || m_dialogBusy)
        return;
    // The id is copied because the continuation runs after the summary may be gone.
    const QString id = summary->id;
    setDialogBusy(true);
    // Leaving: the last member out ends the group.
    m_client.apiClient()
        .del(QStringLiteral("/conversations/") + id + QStringLiteral("/membership"))
        .then(this, [this, id](const QJsonValue&) {
            setDialogBusy(false);
            // The summary and its cached messages are both dropped on success.
            m_conversations->removeConversationSummary(id);
            m_conversations->messages()->setMessages(id, {}, false, {});
            Q_EMIT dialogFinished(QStringLiteral("leave"), true);
        })
        .onFailed(this, [this] {
            setDialogBusy(false);
            m_client.toastError(std::current_exception(), QStringLiteral("errors.common.unexpected"));
            Q_EMIT dialogFinished(QStringLiteral("leave"), false);
        });
}

// ---- invite cards ----

QVariantMap FriendsWorkspace::inviteCard(const QString& code)
{
    // Fetches each code lazily and caches the answer; invitesChanged, along with the revision
    // bump, tells readers to ask again.
    if (code.isEmpty())
        return {};
    const auto found = m_invites.constFind(code);
    if (found == m_invites.constEnd()) {
        // At most one look-up per code is in flight.
        if (!m_inviteLoading.contains(code)) {
            m_inviteLoading.insert(code);
            m_client.api()
                .invites.get(code)
                .then(this, [this, code](const QJsonValue& answer) {
                    m_inviteLoading.remove(code);
                    m_inviteFailed.remove(code);
                    m_invites.insert(code, answer.toObject());
                    ++m_inviteRevision;
                    Q_EMIT invitesChanged();
                })
                .onFailed(this, [this, code] {
                    // A failed code is marked and the next call asks again; meanwhile the card
                    // reads "failed" instead of "loading".
                    m_inviteLoading.remove(code);
                    m_inviteFailed.insert(code);
                    ++m_inviteRevision;
                    Q_EMIT invitesChanged();
                });
        }
        // A failed look-up shows as unavailable while it is asked again.
        return {{QStringLiteral("state"), m_inviteFailed.contains(code) ? QStringLiteral("failed") : QStringLiteral("loading")}};
    }
    const QJsonObject invite = *found;
    const QString serverId = invite.value(QLatin1String("serverId")).toString();
    const QString serverName = invite.value(QLatin1String("serverName")).toString();
    const QString expiresAt = invite.value(QLatin1String("expiresAt")).toString();
    const QJsonValue maxUses = invite.value(QLatin1String("maxUses"));
    const int useCount = invite.value(QLatin1String("useCount")).toInt();
    // Precedence: expired, then exhausted, then temporary, else permanent. No expiry with maxUses
    // 10 and useCount 10 gives exhausted. A non-numeric maxUses, such as null, means no use limit.
    QString status = QStringLiteral("permanent");
    if (!expiresAt.isEmpty() && timestampMs(expiresAt) < QDateTime::currentMSecsSinceEpoch())
        status = QStringLiteral("expired");
    else if (maxUses.isDouble() && useCount >= maxUses.toInt())
        status = QStringLiteral("exhausted");
    else if (!expiresAt.isEmpty())
        status = QStringLiteral("temporary");
    // isMember is true when the server is already in the local servers store.
    return {{QStringLiteral("state"), QStringLiteral("ready")},
            {QStringLiteral("serverId"), serverId},
            {QStringLiteral("serverName"), serverName},
            {QStringLiteral("serverIconUrl"), invite.value(QLatin1String("serverIconUrl")).toString()},
            {QStringLiteral("initials"), serverInitials(serverName)},
            {QStringLiteral("memberCount"), invite.value(QLatin1String("memberCount")).toInt()},
            {QStringLiteral("status"), status},
            {QStringLiteral("isMember"), m_servers.server(serverId) != nullptr}};
}

void FriendsWorkspace::joinInvite(const QString& code)
{
    const auto found = m_invites.constFind(code);
    // Only codes with a cached card can be joined; a second join while one runs is ignored.
    if (found == m_invites.constEnd() || m_joiningInvites.contains(code))
        return;
    const QString serverId = found->value(QLatin1String("serverId")).toString();
    // Already a member: the server is selected, with no join.
    if (m_servers.server(serverId)) {
        m_selection.selectServer(serverId);
        return;
    }
    m_joiningInvites.insert(code);
    Q_EMIT invitesChanged();
    // An installed joiner takes over the whole join, including any server store update; this
    // object only tracks the pending state and errors.
    if (m_inviteJoiner) {
        m_inviteJoiner(code).then(this, [this, code] {
            m_joiningInvites.remove(code);
            Q_EMIT invitesChanged();
        }).onFailed(this, [this, code] {
            m_joiningInvites.remove(code);
            Q_EMIT invitesChanged();
            m_client.toastError(std::current_exception(), QStringLiteral("app.invite.openFailed"));
        });
        return;
    }
    m_client.api()
        .invites.join(code)
        .then(this, [this, code](const QJsonValue& answer) {
            m_joiningInvites.remove(code);
            Q_EMIT invitesChanged();
            const Server server = Server::fromJson(answer.toObject());
            // Upserts the returned server so the store holds it before it is selected.
            if (m_servers.server(server.id))
                m_servers.updateServer(server);
            else
                m_servers.addServer(server);
            m_selection.selectServer(server.id);
        })
        .onFailed(this, [this, code] {
            m_joiningInvites.remove(code);
            Q_EMIT invitesChanged();
            m_client.toastError(std::current_exception(), QStringLiteral("app.invite.openFailed"));
        });
}

// Clears session state: the search generation bump drops answers still in flight, and the timeline
// closes before the open id is cleared. Invite caches and voice counts are kept.
void FriendsWorkspace::reset()
{
    m_searchTimer.stop();
    ++m_searchGeneration;
    m_timeline->closeChannel();
    m_openId.clear();
    m_composer->reset();
    m_friends->reset();
    m_conversations->reset();
    m_busy.clear();
    m_dialogBusy = false;
    Q_EMIT busyChanged();
    Q_EMIT openChanged();
}

} // namespace velmora::messaging
