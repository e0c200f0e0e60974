/*
 * Holds per-channel message lists, each paired with a set of its ids so duplicates are refused and
 * misses are found without scanning, beside the set of loading channels, the reply targets, one
 * pending jump and the highlighted id. Lists change only through setMessages, prependMessages,
 * appendMessage, replaceAt and deleteMessage, and each of these emits the signal carrying the row
 * or count a model needs. updateAuthorProfile rewrites author fields across every list and reply
 * target through patchAuthor. reset drops everything and announces each dropped channel so views
 * rebuild.
 */
#include "MessagesStore.h"

namespace velmora::messaging {

namespace {
// Lets messagesFor return a reference for an unknown channel without inserting a list.
const QList<ChannelMessage> kNoMessages;

// Patch fields of a profile change onto one message's author fields; answers whether any changed.
bool patchAuthor(ChannelMessage& message, const QJsonObject& patch)
{
    bool changed = false;
    auto apply = [&](QLatin1String field, QString& target) {
        // An absent field leaves the target alone; a present non-string value such as null clears
        // it to a null string.
        const QJsonValue value = patch.value(field);
        if (value.isUndefined())
            return;
        const QString next = value.isString() ? value.toString() : QString();
        // QString treats null and empty as equal, so the nullness check is what catches a change
        // between the two.
        if (next != target || next.isNull() != target.isNull()) {
            target = next;
            changed = true;
        }
    };
    apply(QLatin1String("authorDisplayName"), message.authorDisplayName);
    apply(QLatin1String("authorAvatarUrl"), message.authorAvatarUrl);
    apply(QLatin1String("authorUsername"), message.authorUsername);
    return changed;
}
} // namespace

const QList<ChannelMessage>& MessagesStore::messagesFor(const QString& channelId) const
{
    const auto it = m_lists.constFind(channelId);
    return it == m_lists.constEnd() ? kNoMessages : it->messages;
}

int MessagesStore::indexOf(const QString& channelId, const QString& messageId) const
{
    const auto it = m_lists.constFind(channelId);
    // The id set answers a miss with one hash lookup instead of a full scan.
    if (it == m_lists.constEnd() || !it->ids.contains(messageId))
        return -1;
    // Recent messages are the ones that change most; search from the end.
    for (qsizetype i = it->messages.size() - 1; i >= 0; --i)
        if (it->messages.at(i).id == messageId)
            return int(i);
    return -1;
}

const ChannelMessage* MessagesStore::message(const QString& channelId, const QString& messageId) const
{
    const int row = indexOf(channelId, messageId);
    // The pointer stays valid only until that channel's list changes.
    return row < 0 ? nullptr : &m_lists.find(channelId)->messages.at(row);
}

// value returns a default list for an unknown channel (no more pages, empty cursor) without
// inserting one.
bool MessagesStore::hasMore(const QString& channelId) const { return m_lists.value(channelId).hasMore; }

QString MessagesStore::oldestId(const QString& channelId) const { return m_lists.value(channelId).oldestId; }

bool MessagesStore::isLoading(const QString& channelId) const { return m_loading.contains(channelId); }

std::optional<ChannelMessage> MessagesStore::replyTarget(const QString& channelId) const
{
    const auto it = m_replyTargets.constFind(channelId);
    return it == m_replyTargets.constEnd() ? std::nullopt : std::optional(*it);
}

void MessagesStore::setMessages(const QString& channelId, const QList<ChannelMessage>& messages, bool hasMore,
                                const QString& oldestId)
{
    ChannelList list;
    list.messages.reserve(messages.size());
    for (const ChannelMessage& message : messages) {
        // Duplicate ids inside the given list keep their first occurrence.
        if (list.ids.contains(message.id))
            continue;
        list.ids.insert(message.id);
        list.messages.append(message);
    }
    list.hasMore = hasMore;
    list.oldestId = oldestId;
    m_lists.insert(channelId, std::move(list));
    // Both signals are emitted even when the new list equals the old one.
    Q_EMIT listReset(channelId);
    Q_EMIT pagingChanged(channelId);
}

void MessagesStore::prependMessages(const QString& channelId, const QList<ChannelMessage>& messages, bool hasMore,
                                    const QString& oldestId)
{
    // operator[] creates the channel's list when it has none.
    ChannelList& list = m_lists[channelId];
    QList<ChannelMessage> fresh;
    fresh.reserve(messages.size());
    for (const ChannelMessage& message : messages) {
        if (list.ids.contains(message.id))
            continue;
        list.ids.insert(message.id);
        fresh.append(message);
    }
    // Compared before the fields are overwritten, so the signal below fires only on a real change.
    const bool pagingDiffers = list.hasMore != hasMore || list.oldestId != oldestId;
    list.hasMore = hasMore;
    list.oldestId = oldestId;
    if (!fresh.isEmpty()) {
        const int count = int(fresh.size());
        // The new older messages come first; with 3 of 5 given ids new, the signal reports 3 rows
        // inserted at the top.
        fresh.append(list.messages);
        list.messages = std::move(fresh);
        Q_EMIT messagesPrepended(channelId, count);
    }
    if (pagingDiffers)
        Q_EMIT pagingChanged(channelId);
}

bool MessagesStore::appendMessage(const ChannelMessage& message)
{
    return appendMessage(ChannelMessage(message));
}

bool MessagesStore::appendMessage(ChannelMessage&& message)
{
    const QString scopeId = message.scopeId();
    ChannelList& list = m_lists[scopeId];
    // Inserting and comparing sizes tests membership and records the id in one step; a duplicate
    // changes nothing and emits no signal.
    const qsizetype idsBefore = list.ids.size();
    list.ids.insert(message.id);
    if (list.ids.size() == idsBefore)
        return false; // already listed
    list.messages.append(std::move(message));
    Q_EMIT messageAppended(scopeId);
    return true;
}

void MessagesStore::upsertMessage(const ChannelMessage& message)
{
    // appendMessage returns false only when the id is already listed, so the replace then finds a
    // row.
    if (!appendMessage(message))
        updateMessage(message);
}

void MessagesStore::replaceAt(const QString& channelId, int row, const ChannelMessage& message)
{
    // The row must come from indexOf; an equal message emits nothing.
    ChannelMessage& slot = m_lists[channelId].messages[row];
    if (slot == message)
        return;
    slot = message;
    Q_EMIT messageChanged(channelId, row);
}

void MessagesStore::updateMessage(const ChannelMessage& message)
{
    const int row = indexOf(message.scopeId(), message.id);
    if (row >= 0)
        replaceAt(message.scopeId(), row, message);
}

void MessagesStore::setMessageReactions(const QString& channelId, const QString& messageId, const QJsonArray& reactions)
{
    const int row = indexOf(channelId, messageId);
    if (row < 0)
        return;
    // Going through replaceAt means identical reactions emit no signal.
    ChannelMessage next = m_lists[channelId].messages.at(row);
    next.reactions = reactions;
    replaceAt(channelId, row, next);
}

void MessagesStore::updateAuthorProfile(const QString& userId, const QJsonObject& patch)
{
    for (auto it = m_lists.begin(); it != m_lists.end(); ++it) {
        QList<ChannelMessage>& messages = it->messages;
        for (qsizetype row = 0; row < messages.size(); ++row) {
            const ChannelMessage& current = messages.at(row);
            ChannelMessage next = current;
            // The short-circuit runs patchAuthor only on the user's own messages.
            bool changed = current.authorId == userId && patchAuthor(next, patch);
            if (current.replyTo && current.replyTo->authorId == userId) {
                // The quoted reply copies only name and avatar, so the username is taken out of
                // its patch.
                ChannelMessage probe;
                probe.authorDisplayName = current.replyTo->authorDisplayName;
                probe.authorAvatarUrl = current.replyTo->authorAvatarUrl;
                QJsonObject replyPatch = patch;
                replyPatch.remove(QLatin1String("authorUsername"));
                if (patchAuthor(probe, replyPatch)) {
                    next.replyTo->authorDisplayName = probe.authorDisplayName;
                    next.replyTo->authorAvatarUrl = probe.authorAvatarUrl;
                    changed = true;
                }
            }
            if (changed) {
                messages[row] = next;
                Q_EMIT messageChanged(it.key(), int(row));
            }
        }
    }
    // Reply targets are patched in place, username included.
    for (auto it = m_replyTargets.begin(); it != m_replyTargets.end(); ++it)
        if (it->authorId == userId && patchAuthor(*it, patch))
            Q_EMIT replyTargetChanged(it.key());
}

void MessagesStore::deleteMessage(const QString& channelId, const QString& messageId)
{
    const int row = indexOf(channelId, messageId);
    if (row < 0)
        return;
    ChannelList& list = m_lists[channelId];
    list.messages.removeAt(row);
    // The id set is kept in step with the list, otherwise appending the same id again would be
    // refused.
    list.ids.remove(messageId);
    Q_EMIT messageRemoved(channelId, row);
}

void MessagesStore::setLoading(const QString& channelId, bool loading)
{
    // Nothing is emitted when the mark already matches.
    if (m_loading.contains(channelId) == loading)
        return;
    if (loading)
        m_loading.insert(channelId);
    else
        m_loading.remove(channelId);
    Q_EMIT pagingChanged(channelId);
}

void MessagesStore::setReplyTarget(const QString& channelId, const ChannelMessage& message)
{
    const auto it = m_replyTargets.constFind(channelId);
    if (it != m_replyTargets.constEnd() && *it == message)
        return;
    m_replyTargets.insert(channelId, message);
    Q_EMIT replyTargetChanged(channelId);
}

void MessagesStore::clearReplyTarget(const QString& channelId)
{
    if (m_replyTargets.remove(channelId))
        Q_EMIT replyTargetChanged(channelId);
}

bool MessagesStore::setReplyTargetById(const QString& channelId, const QString& messageId)
{
    const ChannelMessage* found = message(channelId, messageId);
    if (!found)
        return false;
    // The target is stored as a copy of the listed message, so later edits to that row do not
    // reach it.
    setReplyTarget(channelId, *found);
    return true;
}

QVariantMap MessagesStore::replyTargetMap(const QString& channelId) const
{
    const auto target = replyTarget(channelId);
    return target ? target->toJson().toVariantMap() : QVariantMap();
}

void MessagesStore::queueJumpTarget(const JumpTarget& target)
{
    // A repeat while the jump is still loading is ignored; once loading ends, the same target can
    // be queued again.
    if (m_jumpLoading && m_pendingJump == target)
        return;
    m_pendingJump = target;
    setJumpLoading(true);
    // Also for a target equal to the one held: the open view resolves it again.
    Q_EMIT jumpChanged();
}

void MessagesStore::clearPendingJumpTarget()
{
    if (!m_pendingJump)
        return;
    m_pendingJump.reset();
    Q_EMIT jumpChanged();
}

void MessagesStore::setHighlightedMessageId(const QString& messageId)
{
    if (m_highlightedMessageId == messageId)
        return;
    m_highlightedMessageId = messageId;
    Q_EMIT highlightedMessageIdChanged();
}

void MessagesStore::setJumpLoading(bool loading)
{
    if (m_jumpLoading == loading)
        return;
    m_jumpLoading = loading;
    Q_EMIT jumpLoadingChanged();
}

QVariantMap MessagesStore::pendingJumpTargetMap() const
{
    return m_pendingJump ? m_pendingJump->toJson().toVariantMap() : QVariantMap();
}

void MessagesStore::reset()
{
    // Keys are taken before clearing so the signals below can name every dropped channel.
    const QList<QString> channels = m_lists.keys();
    const QList<QString> loading = m_loading.values();
    const QList<QString> replies = m_replyTargets.keys();
    m_lists.clear();
    m_loading.clear();
    m_replyTargets.clear();
    for (const QString& channelId : channels) {
        Q_EMIT listReset(channelId);
        Q_EMIT pagingChanged(channelId);
    }
    // Loading channels without a list still get one pagingChanged; those with a list already got
    // theirs above.
    for (const QString& channelId : loading)
        if (!channels.contains(channelId))
            Q_EMIT pagingChanged(channelId);
    for (const QString& channelId : replies)
        Q_EMIT replyTargetChanged(channelId);
    // Each of these emits only if its value actually changes.
    clearPendingJumpTarget();
    setHighlightedMessageId({});
    setJumpLoading(false);
}

} // namespace velmora::messaging
