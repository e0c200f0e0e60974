/*
 * Keeps the reactions of the timeline's messages in step with the service. toggle, clearAll and
 * removeUser call the conversation or message API and write the answered list into MessagesStore;
 * a toggle whose answer has no list is recounted locally with applyToggle. For channels,
 * permissions come from ServersStore; in a conversation any open timeline may react and nothing
 * may be managed. m_pending holds "messageId|key" while a toggle is in flight and is emptied on a
 * channel switch. The custom emoji list is loaded once per source, a generation counter drops
 * stale answers, and recently added Unicode emojis persist in local storage.
 */
#include "MessageReactions.h"

#include "PermissionChecks.h"
#include "ServersStore.h"
#include "TimelineController.h"

#include "ClientContext.h"
#include "api/ApiFamilies.h"
#include "storage/LocalStorage.h"

#include <QJsonDocument>

namespace velmora::messaging {

namespace {
const QString kRecentKey = QStringLiteral("velmora.recentReactions");

// Both entry shapes match: the nested customEmoji id or unicodeEmoji text, or the kind and key
// pair, where a Unicode key matches only entries whose kind is not custom.
bool sameEmoji(const QJsonObject& entry, const core::ReactionKey& key)
{
    if (!key.customEmojiId.isEmpty())
        return entry.value(QLatin1String("customEmoji")).toObject().value(QLatin1String("id")).toString() == key.customEmojiId
               || (entry.value(QLatin1String("kind")).toString() == QLatin1String("custom")
                   && entry.value(QLatin1String("key")).toString() == key.customEmojiId);
    return entry.value(QLatin1String("unicodeEmoji")).toString() == key.unicodeEmoji
           || (entry.value(QLatin1String("kind")).toString() != QLatin1String("custom")
               && entry.value(QLatin1String("key")).toString() == key.unicodeEmoji);
}

// Empty when no user is signed in.
QString currentUser(core::ClientContext& client)
{
    const auto& user = client.auth()->user();
    return user ? user->id : QString();
}
} // namespace

// Parented to the timeline, so Qt deletes it along with the timeline.
MessageReactions::MessageReactions(core::ClientContext& client, MessagesStore& store, ServersStore& servers,
                                   TimelineController& timeline)
    : QObject(&timeline)
    , m_client(client)
    , m_store(store)
    , m_servers(servers)
    , m_timeline(timeline)
{
    connect(&timeline, &TimelineController::permissionsChanged, this, &MessageReactions::permissionsChanged);
    // After a channel switch the permissions may differ, and pending keys of the old channel's
    // messages no longer apply.
    connect(&timeline, &TimelineController::channelChanged, this, [this] {
        Q_EMIT permissionsChanged();
        if (!m_pending.isEmpty()) {
            m_pending.clear();
            Q_EMIT pendingChanged();
        }
    });
    // A server's emojis changed (ServerUpdated reloads its structure): the next picker loads again.
    connect(&servers, &ServersStore::structureChanged, this, [this](const QString& serverId) {
        // Clearing the source lets the next loadCustomEmojis fetch again even though the source
        // string is unchanged.
        if (m_customSource == QLatin1String("server:") + serverId)
            m_customSource.clear();
    });
    // Stored values outside the offered set are dropped, so unreadable or stale storage yields a
    // shorter or empty list.
    if (const auto stored = client.localStorage().getItem(kRecentKey)) {
        for (const QJsonValue& value : QJsonDocument::fromJson(stored->toUtf8()).array())
            if (unicodeSet().contains(value.toString()))
                m_recent.append(value.toString());
    }
}

const QStringList& MessageReactions::unicodeSet()
{
    // Built once, on the first call, by turning each code point into a one-character string.
    static const QStringList emojis = [] {
        static const char32_t codePoints[] = {
            0x1F600, 0x1F601, 0x1F602, 0x1F923, 0x1F605, 0x1F60A, 0x1F60D, 0x1F618, 0x1F60E, 0x1F929, 0x1F60F, 0x1F914,
            0x1F634, 0x1F62D, 0x1F621, 0x1F973, 0x1F389, 0x2728,  0x1F525, 0x1F4AF, 0x1F44D, 0x1F44E, 0x1F64F, 0x1F44F,
            0x1F496, 0x1F499, 0x1F49A, 0x1F49C, 0x1F90D, 0x1F494, 0x1F440, 0x1FAE1, 0x1F91D, 0x2705,  0x274C,  0x26A1,
            0x1F308, 0x2615,  0x1F36F, 0x1F3AE, 0x1F9E0, 0x1F680, 0x1FAF6, 0x1F92F, 0x1F62C, 0x1F604, 0x1F637, 0x1F916};
        QStringList list;
        for (char32_t codePoint : codePoints)
            list.append(QString::fromUcs4(&codePoint, 1));
        return list;
    }();
    return emojis;
}

QJsonArray MessageReactions::applyToggle(const QJsonArray& reactions, const core::ReactionKey& key, const QJsonObject& customEmoji,
                                         bool removal)
{
    QJsonArray next;
    bool found = false;
    for (const QJsonValue& value : reactions) {
        QJsonObject entry = value.toObject();
        // Only the first matching entry changes; later matches are copied unchanged.
        if (found || !sameEmoji(entry, key)) {
            next.append(entry);
            continue;
        }
        found = true;
        const int count = entry.value(QLatin1String("count")).toInt();
        const bool mine = entry.value(QLatin1String("reactedByCurrentUser")).toBool();
        // Adding to an entry with count 3 gives 4, or keeps 3 when it is already the user's.
        // Removing from count 1 gives 0, and the entry drops out.
        const int nextCount = removal ? std::max(0, count - 1) : (mine ? count : count + 1);
        if (nextCount == 0)
            continue;
        entry.insert(QLatin1String("count"), nextCount);
        entry.insert(QLatin1String("reactedByCurrentUser"), !removal);
        next.append(entry);
    }
    // A missing emoji is appended only when adding; a removal of an absent entry leaves the list
    // as it was.
    if (!found && !removal) {
        const bool custom = !key.customEmojiId.isEmpty();
        QJsonObject described = customEmoji;
        described.insert(QLatin1String("id"), key.customEmojiId);
        next.append(QJsonObject{{QLatin1String("key"), custom ? key.customEmojiId : key.unicodeEmoji},
                                {QLatin1String("kind"), custom ? QLatin1String("custom") : QLatin1String("unicode")},
                                {QLatin1String("unicodeEmoji"), custom ? QJsonValue(QJsonValue::Null) : QJsonValue(key.unicodeEmoji)},
                                {QLatin1String("customEmoji"), custom ? QJsonValue(described) : QJsonValue(QJsonValue::Null)},
                                {QLatin1String("count"), 1},
                                {QLatin1String("reactedByCurrentUser"), true}});
    }
    return next;
}

core::ReactionKey MessageReactions::keyOf(const QVariantMap& emoji)
{
    core::ReactionKey key;
    const QVariantMap custom = emoji.value(QStringLiteral("customEmoji")).toMap();
    // customEmojiId wins over customEmoji.id, which wins over unicodeEmoji, so only one part of
    // the key is ever set.
    if (!emoji.value(QStringLiteral("customEmojiId")).toString().isEmpty())
        key.customEmojiId = emoji.value(QStringLiteral("customEmojiId")).toString();
    else if (!custom.value(QStringLiteral("id")).toString().isEmpty())
        key.customEmojiId = custom.value(QStringLiteral("id")).toString();
    else
        key.unicodeEmoji = emoji.value(QStringLiteral("unicodeEmoji")).toString();
    return key;
}

QString MessageReactions::keyText(const core::ReactionKey& key)
{
    return key.customEmojiId.isEmpty() ? key.unicodeEmoji : key.customEmojiId;
}

bool MessageReactions::isConversation() const
{
    return m_timeline.isConversation();
}

bool MessageReactions::canReact() const
{
    // In a conversation an open timeline is enough. In a channel the user needs AddReactions
    // there, and an unknown channel allows nothing.
    if (isConversation())
        return !m_timeline.channelId().isEmpty();
    const Channel* channel = m_servers.channel(m_timeline.channelId());
    return channel && hasChannelPermission(m_servers.server(channel->serverId), channel, QStringLiteral("AddReactions"), currentUser(m_client));
}

bool MessageReactions::canManage() const
{
    if (isConversation())
        return false;
    const Channel* channel = m_servers.channel(m_timeline.channelId());
    return channel
           && hasChannelPermission(m_servers.server(channel->serverId), channel, QStringLiteral("ManageReactions"), currentUser(m_client));
}

QString MessageReactions::translate(const QString& key) const
{
    return m_client.i18n()->translate(key, QVariantMap{});
}

QString MessageReactions::entryName(const QVariantMap& entry) const
{
    const QString custom = entry.value(QStringLiteral("customEmoji")).toMap().value(QStringLiteral("name")).toString();
    if (!custom.isEmpty())
        return custom;
    const QString unicode = entry.value(QStringLiteral("unicodeEmoji")).toString();
    // Without a custom name or Unicode text the translated fallback label is shown.
    return unicode.isEmpty() ? translate(QStringLiteral("chat.reaction.emojiFallback")) : unicode;
}

void MessageReactions::store(const QString& scopeId, const QString& messageId, const QJsonArray& reactions)
{
    m_store.setMessageReactions(scopeId, messageId, reactions);
}

void MessageReactions::remember(const QVariantMap& emoji)
{
    const QString unicode = emoji.value(QStringLiteral("unicodeEmoji")).toString();
    // Only emojis from the offered Unicode set are remembered; custom emojis are not.
    if (!unicodeSet().contains(unicode))
        return;
    // The emoji moves to the front without duplicates. With 8 stored, a new one pushes out the
    // oldest. The whole list is saved on every call.
    m_recent.removeAll(unicode);
    m_recent.prepend(unicode);
    while (m_recent.size() > kRecentLimit)
        m_recent.removeLast();
    m_client.localStorage().setItem(kRecentKey, QString::fromUtf8(QJsonDocument(QJsonArray::fromVariantList(m_recent)).toJson(QJsonDocument::Compact)));
    Q_EMIT recentChanged();
}

void MessageReactions::toggle(const QString& messageId, const QVariantMap& emoji)
{
    const QString scopeId = m_timeline.channelId();
    const ChannelMessage* message = m_store.message(scopeId, messageId);
    const core::ReactionKey key = keyOf(emoji);
    if (!canReact() || !message || message->isDeleted || keyText(key).isEmpty())
        return;
    // A second toggle of the same emoji on the same message is ignored until the first is
    // answered, so one click cannot count twice.
    const QString pendingId = messageId + QLatin1Char('|') + keyText(key);
    if (m_pending.contains(pendingId))
        return;
    // Removal depends on whether the user's flag is set on the message's entry for this emoji. An
    // absent entry means adding.
    bool removal = false;
    QJsonObject customEmoji;
    for (const QJsonValue& value : message->reactions) {
        const QJsonObject entry = value.toObject();
        if (sameEmoji(entry, key)) {
            removal = entry.value(QLatin1String("reactedByCurrentUser")).toBool();
            customEmoji = entry.value(QLatin1String("customEmoji")).toObject();
        }
    }
    // A custom emoji not yet on the message is described from the picked map, so a local recount
    // can build its entry.
    if (!key.customEmojiId.isEmpty() && customEmoji.isEmpty())
        customEmoji = QJsonObject{{QLatin1String("id"), key.customEmojiId},
                                  {QLatin1String("name"), emoji.value(QStringLiteral("name")).toString()},
                                  {QLatin1String("imageUrl"), emoji.value(QStringLiteral("imageUrl")).toString()}};
    m_pending.insert(pendingId);
    Q_EMIT pendingChanged();
    // Conversations and channels reach the service through different API families behind the same
    // MessageCalls interface.
    core::MessageCalls& calls = isConversation() ? static_cast<core::MessageCalls&>(m_client.api().conversations)
                                                 : static_cast<core::MessageCalls&>(m_client.api().messages);
    (removal ? calls.removeReaction(scopeId, messageId, key) : calls.addReaction(scopeId, messageId, key))
        .then(this,
              [this, scopeId, messageId, key, customEmoji, removal, emoji, pendingId](const QJsonValue& answer) {
                  // remove answers false when a channel switch already emptied the set, so no
                  // extra signal follows.
                  if (m_pending.remove(pendingId))
                      Q_EMIT pendingChanged();
                  // The service's list wins. Otherwise the message as stored now is recounted; if
                  // it is gone, nothing is stored.
                  const QJsonValue given = answer.toObject().value(QLatin1String("reactions"));
                  if (given.isArray()) {
                      store(scopeId, messageId, given.toArray());
                  } else if (const ChannelMessage* current = m_store.message(scopeId, messageId)) {
                      store(scopeId, messageId, applyToggle(current->reactions, key, customEmoji, removal));
                  }
                  // Only additions reach the recent list.
                  if (!removal)
                      remember(emoji);
              })
        .onFailed(this, [this, pendingId] {
            // Nothing was applied before the call, so on failure only the pending key and a toast
            // need handling.
            if (m_pending.remove(pendingId))
                Q_EMIT pendingChanged();
            m_client.toastError(std::current_exception(), QStringLiteral("chat.reactionApplyFailed"));
        });
}

// The source doubles as the cache key: "user" for conversations, "server:" plus the server id for
// channels, empty for an unknown channel.
QString MessageReactions::customSource() const
{
    if (isConversation())
        return QStringLiteral("user");
    const Channel* channel = m_servers.channel(m_timeline.channelId());
    return channel ? QLatin1String("server:") + channel->serverId : QString();
}

void MessageReactions::loadCustomEmojis()
{
    const QString source = customSource();
    // A load runs only for a known source that differs from the loaded or loading one, or after a
    // failure or server change cleared it.
    if (source.isEmpty() || (source == m_customSource && !m_customLoading))
        return;
    if (source == m_customSource && m_customLoading)
        return;
    m_customSource = source;
    m_customLoading = true;
    // The old list is cleared at once and the generation raised, so an answer for an earlier
    // source is ignored when it arrives.
    m_customEmojis.clear();
    Q_EMIT customEmojisChanged();
    const quint64 generation = ++m_customGeneration;
    QFuture<QJsonValue> request = source == QLatin1String("user")
                                      ? m_client.api().users.getEmojis()
                                      : m_client.api().servers.getEmojis(source.mid(int(qstrlen("server:"))));
    request
        .then(this,
              [this, generation](const QJsonValue& answer) {
                  if (generation != m_customGeneration)
                      return;
                  m_customLoading = false;
                  m_customEmojis.clear();
                  // Entries that are not objects or have no id are skipped.
                  for (const QJsonValue& value : answer.toArray())
                      if (value.isObject() && !value.toObject().value(QLatin1String("id")).toString().isEmpty())
                          m_customEmojis.append(value.toObject().toVariantMap());
                  Q_EMIT customEmojisChanged();
              })
        .onFailed(this, [this, generation] {
            // A list that cannot be loaded stays empty; the next opening tries again.
            if (generation != m_customGeneration)
                return;
            m_customLoading = false;
            m_customSource.clear();
            Q_EMIT customEmojisChanged();
        });
}

void MessageReactions::loadDetails(const QString& messageId, const QVariantMap& emoji)
{
    const QString scopeId = m_timeline.channelId();
    const core::ReactionKey key = keyOf(emoji);
    if (scopeId.isEmpty() || keyText(key).isEmpty())
        return;
    core::MessageCalls& calls = isConversation() ? static_cast<core::MessageCalls&>(m_client.api().conversations)
                                                 : static_cast<core::MessageCalls&>(m_client.api().messages);
    const QString keyString = keyText(key);
    calls.getReactionDetails(scopeId, messageId, key)
        .then(this,
              [this, messageId, keyString](const QJsonValue& answer) {
                  // On success the error text is empty.
                  Q_EMIT detailsLoaded(messageId, keyString, answer.toObject().value(QLatin1String("reactions")).toArray().toVariantList(), {});
              })
        .onFailed(this, [this, messageId, keyString] {
            // On failure the entry list is empty and the error text is set.
            Q_EMIT detailsLoaded(messageId, keyString, {},
                                 m_client.errorText(std::current_exception(), QStringLiteral("chat.reactionUsersLoadFailed")));
        });
}

void MessageReactions::clearAll(const QString& messageId)
{
    const QString scopeId = m_timeline.channelId();
    // canManage is false in conversations, so only the channel message API is ever called here.
    if (!canManage() || scopeId.isEmpty())
        return;
    m_client.api()
        .messages.clearAllReactions(scopeId, messageId)
        .then(this,
              [this, scopeId, messageId] {
                  // The list is emptied only after the service confirms.
                  store(scopeId, messageId, {});
                  Q_EMIT reactionsCleared(messageId);
              })
        .onFailed(this, [this] { m_client.toastError(std::current_exception(), QStringLiteral("chat.reactionsClearFailed")); });
}

void MessageReactions::removeUser(const QString& messageId, const QString& userId, const QVariantMap& emoji)
{
    const QString scopeId = m_timeline.channelId();
    const core::ReactionKey key = keyOf(emoji);
    if (isConversation() || scopeId.isEmpty() || keyText(key).isEmpty())
        return;
    // The user's own reaction may be removed without the right to manage reactions.
    if (userId != currentUser(m_client) && !canManage())
        return;
    const QString keyString = keyText(key);
    m_client.api()
        .messages.removeUserReaction(scopeId, messageId, userId, key)
        .then(this,
              [this, scopeId, messageId, keyString](const QJsonValue& answer) {
                  const QJsonValue given = answer.toObject().value(QLatin1String("reactions"));
                  // Without a list in the answer the store keeps its value, but the signal still
                  // tells an open details view to update.
                  if (given.isArray())
                      store(scopeId, messageId, given.toArray());
                  Q_EMIT userReactionRemoved(messageId, keyString);
              })
        .onFailed(this, [this] { m_client.toastError(std::current_exception(), QStringLiteral("chat.reactionRemoveFailed")); });
}

} // namespace velmora::messaging
