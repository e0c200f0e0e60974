/*
 * Searches the messages of the timeline's current server channel through the messaging service,
 * and lists that channel's pinned messages, both as rows for the interface. MessageSearch restarts
 * the search whenever the query, the author filter or the channel changes, and pages on with the
 * cursor each answer returns. PinsPanel loads pins while it is open and reloads when the timeline
 * reports that its channel's pins changed. Each class stamps its requests with a generation
 * counter and drops any answer whose stamp is no longer current. Opening a result or a pin queues
 * a JumpTarget on MessagesStore.
 */
#include "MessageSearch.h"

#include "MessagesStore.h"
#include "ServersStore.h"
#include "TimelineController.h"

#include "ClientContext.h"
#include "api/ApiFamilies.h"

#include <QJsonArray>

#include <algorithm>

namespace velmora::messaging {

namespace {
// A search item is either the message itself or a wrapper with "message" and "excerpt". An item
// without a non-empty string id gives nothing.
std::optional<FoundMessage> foundFrom(const QJsonValue& item)
{
    const QJsonObject object = item.toObject();
    const bool wrapped = object.value(QLatin1String("message")).isObject();
    const QJsonObject message = wrapped ? object.value(QLatin1String("message")).toObject() : object;
    if (!message.value(QLatin1String("id")).isString() || message.value(QLatin1String("id")).toString().isEmpty())
        return std::nullopt;
    FoundMessage found{message, {}};
    // The service's excerpt is kept only from the wrapped form and only when not blank; otherwise
    // the caller builds one from the content.
    if (wrapped && !object.value(QLatin1String("excerpt")).toString().trimmed().isEmpty())
        found.excerpt = object.value(QLatin1String("excerpt")).toString();
    return found;
}

QVariantMap rowOf(const FoundMessage& found, const QString& time)
{
    return {{QStringLiteral("id"), found.message.value(QLatin1String("id")).toString()},
            {QStringLiteral("authorId"), found.message.value(QLatin1String("authorId")).toString()},
            {QStringLiteral("authorName"), found.message.value(QLatin1String("authorDisplayName")).toString()},
            {QStringLiteral("time"), time},
            {QStringLiteral("excerpt"), found.excerpt}};
}
} // namespace

SearchPage SearchPage::fromJson(const QJsonValue& answer)
{
    SearchPage page;
    QJsonArray items;
    // A bare array carries no cursor, so such a page ends paging.
    if (answer.isArray()) {
        items = answer.toArray();
    } else if (answer.isObject()) {
        const QJsonObject object = answer.toObject();
        // With a "messages" array, the cursor comes only from beforeMessageId and is empty when
        // that key is absent.
        if (object.value(QLatin1String("messages")).isArray()) {
            items = object.value(QLatin1String("messages")).toArray();
            page.cursor = object.value(QLatin1String("beforeMessageId")).toString();
        } else {
            // Otherwise the first array among these names gives the items, and the first string
            // among the cursor names gives the cursor. For example, {"results": [...], "cursor":
            // "c1"} reads as those items with cursor "c1". Any other answer gives an empty page.
            for (const char* name : {"results", "messages", "items"})
                if (object.value(QLatin1String(name)).isArray()) {
                    items = object.value(QLatin1String(name)).toArray();
                    break;
                }
            for (const char* name : {"nextCursor", "beforeMessageId", "cursor"})
                if (object.value(QLatin1String(name)).isString()) {
                    page.cursor = object.value(QLatin1String(name)).toString();
                    break;
                }
        }
    }
    for (const QJsonValue& item : items)
        if (auto found = foundFrom(item))
            page.results.append(*found);
    return page;
}

QList<QJsonObject> pinnedMessagesFromJson(const QJsonValue& answer)
{
    QJsonArray items;
    // toObject() of a non-object answer is empty, so any other shape gives no pins.
    if (answer.isArray())
        items = answer.toArray();
    else if (answer.toObject().value(QLatin1String("messages")).isArray())
        items = answer.toObject().value(QLatin1String("messages")).toArray();
    else if (answer.toObject().value(QLatin1String("items")).isArray())
        items = answer.toObject().value(QLatin1String("items")).toArray();
    QList<QJsonObject> messages;
    for (const QJsonValue& item : items)
        if (item.isObject() && item.toObject().value(QLatin1String("id")).isString())
            messages.append(item.toObject());
    return messages;
}

QString messageExcerpt(const QJsonObject& message, int limit,
                       const std::function<QString(const QString&, const QVariantMap&)>& translate)
{
    const QString content = message.value(QLatin1String("content")).toString().trimmed();
    if (!content.isEmpty())
        return content.size() > limit ? content.left(limit - 3) + QStringLiteral("...") : content;
    // Blank content falls back to the attachment count, and with no attachments to the unavailable
    // text.
    const qsizetype attachments = message.value(QLatin1String("attachments")).toArray().size();
    if (attachments > 0)
        return translate(QStringLiteral("chat.attachmentCount"), {{QStringLiteral("count"), int(attachments)}});
    return translate(QStringLiteral("chat.contentUnavailable"), {});
}

// ---- search ----

MessageSearch::MessageSearch(core::ClientContext& client, MessagesStore& store, ServersStore& servers, TimelineController& timeline,
                             QObject* parent)
    : QObject(parent)
    , m_client(client)
    , m_store(store)
    , m_servers(servers)
    , m_timeline(timeline)
{
    // A channel switch clears the query and reruns, which also bumps the generation so answers for
    // the old channel are dropped.
    connect(&timeline, &TimelineController::channelChanged, this, &MessageSearch::clear);
}

QString MessageSearch::translate(const QString& key, const QVariantMap& params) const
{
    return m_client.i18n()->translate(key, params);
}

void MessageSearch::setQuery(const QString& query)
{
    // An unchanged value starts no request; each change starts a fresh search from the first page.
    if (query == m_query)
        return;
    m_query = query;
    Q_EMIT queryChanged();
    run();
}

void MessageSearch::setAuthorId(const QString& authorId)
{
    if (authorId == m_authorId)
        return;
    m_authorId = authorId;
    Q_EMIT queryChanged();
    run();
}

void MessageSearch::clear()
{
    // queryChanged fires only when something was set, but run() is always called, which drops the
    // results and any answer in flight.
    const bool changed = !m_query.isEmpty() || !m_authorId.isEmpty();
    m_query.clear();
    m_authorId.clear();
    if (changed)
        Q_EMIT queryChanged();
    run();
}

QVariantList MessageSearch::results() const
{
    QVariantList rows;
    for (const FoundMessage& found : m_results)
        rows.append(rowOf(found, m_client.i18n()->formatDateTime(found.message.value(QLatin1String("createdAt")).toString())));
    return rows;
}

void MessageSearch::run()
{
    // Every run takes a new generation, and the list empties at once so old rows never show beside
    // the new query.
    const quint64 generation = ++m_generation;
    m_results.clear();
    m_cursor.clear();
    m_error.clear();
    m_loadingMore = false;
    const QString channelId = m_timeline.channelId();
    // A search runs only when isActive() holds, a channel is selected and the timeline is not a
    // conversation. Otherwise the emptied result is the final state.
    m_loading = isActive() && !channelId.isEmpty() && !m_timeline.isConversation();
    Q_EMIT resultsChanged();
    if (!m_loading)
        return;
    m_client.api()
        .messages.search(channelId, m_query.trimmed(), m_authorId)
        .then(this,
              [this, generation](const QJsonValue& answer) {
                  if (generation != m_generation)
                      return;
                  SearchPage page = SearchPage::fromJson(answer);
                  for (FoundMessage& found : page.results)
                      if (found.excerpt.isEmpty())
                          found.excerpt = messageExcerpt(found.message, kExcerptLimit,
                                                         [this](const QString& k, const QVariantMap& p) { return translate(k, p); });
                  m_results = page.results;
                  m_cursor = page.cursor;
                  m_loading = false;
                  Q_EMIT resultsChanged();
              })
        .onFailed(this, [this, generation] {
            if (generation != m_generation)
                return;
            m_loading = false;
            // A failed first page leaves the results empty, and the error text has its own
            // fallback key.
            m_error = m_client.errorText(std::current_exception(), QStringLiteral("chat.searchLoadFailed"));
            Q_EMIT resultsChanged();
        });
}

void MessageSearch::loadMore()
{
    // An empty cursor means no further page exists, and no second load starts while either kind of
    // load is running.
    if (m_cursor.isEmpty() || m_loading || m_loadingMore)
        return;
    // The generation is read, not bumped, so a run() started meanwhile makes this answer stale.
    const quint64 generation = m_generation;
    m_loadingMore = true;
    m_error.clear();
    Q_EMIT resultsChanged();
    m_client.api()
        .messages.search(m_timeline.channelId(), m_query.trimmed(), m_authorId, m_cursor)
        .then(this,
              [this, generation](const QJsonValue& answer) {
                  if (generation != m_generation)
                      return;
                  const SearchPage page = SearchPage::fromJson(answer);
                  QSet<QString> listed;
                  for (const FoundMessage& found : std::as_const(m_results))
                      listed.insert(found.message.value(QLatin1String("id")).toString());
                  // Ids already listed, and repeats within the page itself, are skipped, so
                  // overlapping pages add nothing twice.
                  for (FoundMessage found : page.results) {
                      const QString id = found.message.value(QLatin1String("id")).toString();
                      if (listed.contains(id))
                          continue;
                      listed.insert(id);
                      if (found.excerpt.isEmpty())
                          found.excerpt = messageExcerpt(found.message, kExcerptLimit,
                                                         [this](const QString& k, const QVariantMap& p) { return translate(k, p); });
                      m_results.append(found);
                  }
                  // The page's cursor replaces the old one, and an empty cursor ends paging.
                  m_cursor = page.cursor;
                  m_loadingMore = false;
                  Q_EMIT resultsChanged();
              })
        .onFailed(this, [this, generation] {
            // The results and the cursor stay, so the next page can be asked for again.
            if (generation != m_generation)
                return;
            m_loadingMore = false;
            m_error = m_client.errorText(std::current_exception(), QStringLiteral("chat.searchLoadMoreFailed"));
            Q_EMIT resultsChanged();
        });
}

void MessageSearch::openResult(const QString& messageId)
{
    const QString channelId = m_timeline.channelId();
    if (channelId.isEmpty() || messageId.isEmpty())
        return;
    // clear() resets the search and drops its pending answers before the jump is queued.
    clear();
    m_store.queueJumpTarget(JumpTarget{m_servers.activeServerId(), channelId, messageId, QStringLiteral("reply")});
}

QVariantList MessageSearch::authorOptions() const
{
    QList<ServerMember> members = m_servers.members(m_servers.activeServerId());
    core::Localization* i18n = m_client.i18n();
    // stable_sort keeps the members' given order among names the localization compares as equal.
    std::stable_sort(members.begin(), members.end(), [i18n](const ServerMember& a, const ServerMember& b) {
        return i18n->compare(a.displayName, b.displayName) < 0;
    });
    // The first option, with an empty id, stands for no author filter.
    QVariantList options{QVariantMap{{QStringLiteral("id"), QString()}, {QStringLiteral("label"), translate(QStringLiteral("chat.search.allUsers"))}}};
    for (const ServerMember& member : members)
        options.append(QVariantMap{{QStringLiteral("id"), member.userId}, {QStringLiteral("label"), member.label()}});
    return options;
}

// ---- pins ----

PinsPanel::PinsPanel(core::ClientContext& client, MessagesStore& store, TimelineController& timeline, QObject* parent)
    : QObject(parent)
    , m_client(client)
    , m_store(store)
    , m_timeline(timeline)
{
    // A channel switch bumps the generation so a pending pin answer is dropped, then empties the
    // list and closes the panel.
    connect(&timeline, &TimelineController::channelChanged, this, [this] {
        ++m_generation;
        m_messages.clear();
        m_loading = false;
        m_error.clear();
        Q_EMIT messagesChanged();
        setOpen(false);
    });
    connect(&timeline, &TimelineController::pinsChanged, this, [this](const QString& channelId) {
        // Pin changes in other channels, or while the panel is closed, are ignored.
        if (m_open && channelId == m_timeline.channelId())
            reload();
    });
}

QString PinsPanel::translate(const QString& key, const QVariantMap& params) const
{
    return m_client.i18n()->translate(key, params);
}

void PinsPanel::setOpen(bool open)
{
    if (open == m_open)
        return;
    m_open = open;
    Q_EMIT openChanged();
    // Closing keeps the list; only opening reloads it.
    if (open)
        reload();
}

QVariantList PinsPanel::messages() const
{
    QVariantList rows;
    for (const FoundMessage& found : m_messages)
        rows.append(rowOf(found, m_client.i18n()->formatDateTime(found.message.value(QLatin1String("createdAt")).toString())));
    return rows;
}

void PinsPanel::reload()
{
    const QString channelId = m_timeline.channelId();
    // Loads nothing while closed, without a channel, or for a conversation.
    if (!m_open || channelId.isEmpty() || m_timeline.isConversation())
        return;
    const quint64 generation = ++m_generation;
    // The old list stays visible while loading and is replaced only when the answer arrives.
    m_loading = true;
    m_error.clear();
    Q_EMIT messagesChanged();
    m_client.api()
        .messages.getPins(channelId)
        .then(this,
              [this, generation](const QJsonValue& answer) {
                  if (generation != m_generation)
                      return;
                  m_messages.clear();
                  for (const QJsonObject& message : pinnedMessagesFromJson(answer))
                      m_messages.append({message, messageExcerpt(message, kExcerptLimit, [this](const QString& k, const QVariantMap& p) {
                                             return translate(k, p);
                                         })});
                  m_loading = false;
                  Q_EMIT messagesChanged();
              })
        .onFailed(this, [this, generation] {
            if (generation != m_generation)
                return;
            m_loading = false;
            // A failure empties the list so no outdated pins sit next to the error.
            m_messages.clear();
            m_error = m_client.errorText(std::current_exception(), QStringLiteral("chat.pinsLoadFailed"));
            Q_EMIT messagesChanged();
        });
}

void PinsPanel::openMessage(const QString& messageId)
{
    const QString channelId = m_timeline.channelId();
    if (channelId.isEmpty() || messageId.isEmpty())
        return;
    setOpen(false);
    // No server id is given, so JumpTarget::toJson leaves the serverId key out.
    m_store.queueJumpTarget(JumpTarget{{}, channelId, messageId, QStringLiteral("reply")});
}

void PinsPanel::unpin(const QString& messageId)
{
    const QString channelId = m_timeline.channelId();
    // Only users who may manage messages can unpin; for others no request is sent.
    if (channelId.isEmpty() || !m_timeline.canManageMessages())
        return;
    m_client.api()
        .messages.unpin(channelId, messageId)
        .then(this,
              [this, channelId, messageId](const QJsonValue& answer) {
                  if (const ChannelMessage* current = m_store.message(channelId, messageId)) {
                      // Uses the service's record when it sends a non-empty object, otherwise the
                      // stored copy. pinnedAt is cleared either way, so the timeline shows the
                      // message unpinned even if the answer still carries a pin time.
                      ChannelMessage next = answer.isObject() && !answer.toObject().isEmpty()
                                                ? ChannelMessage::fromJson(answer.toObject())
                                                : *current;
                      next.pinnedAt.clear();
                      m_store.updateMessage(next);
                  }
                  m_client.toasts()->success(translate(QStringLiteral("chat.unpinned")));
                  // reload() does nothing if the panel has closed meanwhile.
                  reload();
              })
        .onFailed(this, [this] { m_client.toastError(std::current_exception(), QStringLiteral("chat.pinUpdateFailed")); });
}

} // namespace velmora::messaging
