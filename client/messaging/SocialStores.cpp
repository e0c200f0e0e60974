/*
 * Holds the client-side state of the user's social graph and of their direct and group
 * conversations, and patches that state in place as events arrive. FriendsStore keeps one
 * FriendsOverview together with the search query, results and loading flag. ConversationsStore
 * keeps summaries by id, the id of the open conversation and a MessagesStore it owns. Each setter
 * compares before it assigns and emits only on a real change, so listeners can rebuild on every
 * signal. Both stores apply profile patches through patchSummary, each with its own field names.
 */
#include "SocialStores.h"

#include <algorithm>

namespace velmora::messaging {

namespace {

// Takes each of displayName, avatarUrl and username that the patch carries; answers whether any
// field changed.
bool patchSummary(UserSummary& user, const QJsonObject& patch, QLatin1String displayName, QLatin1String avatarUrl,
                  QLatin1String username)
{
    // Starts false and turns true only when one of the three fields actually takes a different
    // value.
    bool changed = false;
    auto apply = [&](QLatin1String field, QString& target) {
        const QJsonValue value = patch.value(field);
        // A field the patch does not carry (undefined) is left alone; only fields that are present
        // are applied.
        if (value.isUndefined())
            return;
        // A JSON null or any other non-string value becomes a null QString, so a present but null
        // field clears the target.
        const QString next = value.isString() ? value.toString() : QString();
        // QString treats null and empty as equal, so nullness is compared as well; for example, an
        // avatarUrl of "" patched with null still counts as a change and is stored as null.
        if (next != target || next.isNull() != target.isNull()) {
            target = next;
            changed = true;
        }
    };
    apply(displayName, user.displayName);
    apply(avatarUrl, user.avatarUrl);
    // The username is taken only when the patch carries a string, so a null or non-string username
    // never clears it.
    if (patch.value(username).isString())
        apply(username, user.username);
    return changed;
}

// Friend, request, block and search records use the unprefixed field names.
bool patchProfile(UserSummary& user, const QJsonObject& patch)
{
    return patchSummary(user, patch, QLatin1String("displayName"), QLatin1String("avatarUrl"), QLatin1String("username"));
}

// Turns each record into a map through its toJson, so QML reads the same field names the service
// sends.
template<typename T>
QVariantList toList(const QList<T>& items)
{
    QVariantList list;
    for (const T& item : items)
        list.append(item.toJson().toVariantMap());
    return list;
}

} // namespace

const FriendEntry* FriendsStore::friendEntry(const QString& userId) const
{
    for (const FriendEntry& entry : m_overview.friends)
        if (entry.user.userId == userId)
            return &entry;
    return nullptr;
}

bool FriendsStore::isBlocked(const QString& userId) const
{
    return std::any_of(m_overview.blockedUsers.begin(), m_overview.blockedUsers.end(),
                       [&userId](const BlockedUser& b) { return b.user.userId == userId; });
}

QVariantList FriendsStore::incomingRequestsList() const { return toList(m_overview.incomingRequests); }
QVariantList FriendsStore::outgoingRequestsList() const { return toList(m_overview.outgoingRequests); }
QVariantList FriendsStore::blockedUsersList() const { return toList(m_overview.blockedUsers); }
QVariantList FriendsStore::searchResultsList() const { return toList(m_searchResults); }

// The whole overview is compared field by field, so an identical refresh emits nothing.
void FriendsStore::applyOverview(const FriendsOverview& overview)
{
    if (overview == m_overview)
        return;
    m_overview = overview;
    Q_EMIT overviewChanged();
}

void FriendsStore::updateFriendStatus(const QString& userId, const QString& status)
{
    for (FriendEntry& entry : m_overview.friends) {
        // Stops at the first matching friend, so one status change emits at most once.
        if (entry.user.userId == userId && entry.user.status != status) {
            entry.user.status = status;
            Q_EMIT overviewChanged();
            return;
        }
    }
}

void FriendsStore::updateUserProfile(const QString& userId, const QJsonObject& patch)
{
    bool overview = false;
    for (FriendEntry& entry : m_overview.friends)
        if (entry.user.userId == userId)
            overview = patchProfile(entry.user, patch) || overview;
    // One user can appear in several lists (for example incoming and blocked). Each copy is
    // patched, and one signal covers them all.
    for (QList<FriendRequest>* list : {&m_overview.incomingRequests, &m_overview.outgoingRequests})
        for (FriendRequest& request : *list)
            if (request.user.userId == userId)
                overview = patchProfile(request.user, patch) || overview;
    for (QList<BlockedUser>* list : {&m_overview.blockedUsers, &m_overview.blockedByUsers})
        for (BlockedUser& blocked : *list)
            if (blocked.user.userId == userId)
                overview = patchProfile(blocked.user, patch) || overview;
    bool search = false;
    for (UserSearchResult& result : m_searchResults)
        if (result.user.userId == userId)
            search = patchProfile(result.user, patch) || search;
    // Overview and search emit separately, so a patch that touches only search results does not
    // rebuild the friends lists.
    if (overview)
        Q_EMIT overviewChanged();
    if (search)
        Q_EMIT searchChanged();
}

void FriendsStore::removeFriend(const QString& userId)
{
    // removeIf returns how many entries it removed; zero means the user was not a friend and
    // nothing is emitted.
    if (m_overview.friends.removeIf([&userId](const FriendEntry& e) { return e.user.userId == userId; }) > 0)
        Q_EMIT overviewChanged();
}

void FriendsStore::setSearchQuery(const QString& query)
{
    if (m_searchQuery == query)
        return;
    m_searchQuery = query;
    Q_EMIT searchChanged();
}

void FriendsStore::setSearchResults(const QList<UserSearchResult>& results)
{
    if (m_searchResults == results)
        return;
    m_searchResults = results;
    Q_EMIT searchChanged();
}

void FriendsStore::setSearchLoading(bool loading)
{
    if (m_searchLoading == loading)
        return;
    m_searchLoading = loading;
    Q_EMIT searchChanged();
}

void FriendsStore::reset()
{
    // Goes through the setters, so each signal fires only if that part was not already empty.
    applyOverview({});
    setSearchQuery({});
    setSearchResults({});
    setSearchLoading(false);
}

ConversationsStore::ConversationsStore(QObject* parent)
    : QObject(parent)
    , m_messages(new MessagesStore(this))
{
}

const ConversationSummary* ConversationsStore::summary(const QString& id) const
{
    const auto it = m_summaries.constFind(id);
    return it == m_summaries.constEnd() ? nullptr : &*it;
}

QList<ConversationSummary> ConversationsStore::byActivity() const
{
    QList<ConversationSummary> list = m_summaries.values();
    std::sort(list.begin(), list.end(), [](const ConversationSummary& a, const ConversationSummary& b) {
        const qint64 ta = a.activityMs(), tb = b.activityMs();
        // Newest activity comes first; equal times fall back to ascending id for a stable order.
        // For example, summaries at 2000 and 1000 ms sort 2000 first, and two at 1000 sort "a"
        // before "b".
        return ta != tb ? ta > tb : a.id < b.id;
    });
    return list;
}

void ConversationsStore::setActiveConversation(const QString& id)
{
    if (m_activeId == id)
        return;
    m_activeId = id;
    Q_EMIT activeConversationChanged();
}

void ConversationsStore::setConversationSummaries(const QList<ConversationSummary>& summaries)
{
    // Summaries without an id are dropped. With a duplicate id, the later summary replaces the
    // earlier one, because QHash::insert overwrites.
    QHash<QString, ConversationSummary> next;
    for (const ConversationSummary& summary : summaries)
        if (!summary.id.isEmpty())
            next.insert(summary.id, summary);
    if (next == m_summaries)
        return;
    m_summaries = next;
    // An empty id tells listeners that the whole set may have changed.
    Q_EMIT summariesChanged({});
}

void ConversationsStore::upsertConversationSummary(const ConversationSummary& summary)
{
    if (summary.id.isEmpty())
        return;
    const auto it = m_summaries.constFind(summary.id);
    // An identical summary for a known id emits nothing.
    if (it != m_summaries.constEnd() && *it == summary)
        return;
    m_summaries.insert(summary.id, summary);
    Q_EMIT summariesChanged(summary.id);
}

void ConversationsStore::removeConversationSummary(const QString& id)
{
    if (m_summaries.remove(id) == 0)
        return;
    // The active id is cleared before summariesChanged fires, so listeners of that signal already
    // see the removed conversation as not open.
    if (m_activeId == id)
        setActiveConversation({});
    Q_EMIT summariesChanged(id);
}

void ConversationsStore::updateUserProfile(const QString& userId, const QJsonObject& patch)
{
    for (auto it = m_summaries.begin(); it != m_summaries.end(); ++it) {
        bool changed = false;
        for (ConversationMember& member : it->members)
            if (member.user.userId == userId)
                changed = patchSummary(member.user, patch, QLatin1String("authorDisplayName"),
                                       QLatin1String("authorAvatarUrl"), QLatin1String("authorUsername"))
                          || changed;
        if (it->lastMessage && it->lastMessage->authorId == userId) {
            // The last message holds its author as loose fields. A temporary UserSummary lets
            // patchSummary detect the change, and the result is then copied back field by field.
            UserSummary author{userId, it->lastMessage->authorUsername, it->lastMessage->authorDisplayName,
                               it->lastMessage->authorAvatarUrl, {}};
            if (patchSummary(author, patch, QLatin1String("authorDisplayName"), QLatin1String("authorAvatarUrl"),
                             QLatin1String("authorUsername"))) {
                it->lastMessage->authorDisplayName = author.displayName;
                it->lastMessage->authorAvatarUrl = author.avatarUrl;
                it->lastMessage->authorUsername = author.username;
                changed = true;
            }
        }
        // Emits once per changed summary, keyed by its id.
        if (changed)
            Q_EMIT summariesChanged(it.key());
    }
    // Loaded messages by this user are patched even when no summary changed.
    m_messages->updateAuthorProfile(userId, patch);
}

void ConversationsStore::reset()
{
    // The open conversation is cleared first, then the summaries, then the loaded messages.
    setActiveConversation({});
    setConversationSummaries({});
    m_messages->reset();
}

} // namespace velmora::messaging
