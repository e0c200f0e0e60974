/*
 * Edits a server's tree of channels and categories for the sidebar. A drag move is computed
 * locally with `computeLayoutMove` and written to the `ServersStore` at once, then sent to the
 * service; if the service fails, a toast appears and a resync brings the service's order back. A
 * create calls the service first, appends the new item at `kAppendPosition` and places it at the
 * requested drop target through the same save path. Renames and deletes go through
 * `runDialogCall`, which resyncs the server on success. `m_reordering` blocks new moves during a
 * save, `m_busy` blocks dialog operations, and `finished` reports each dialog operation's outcome.
 */
#include "ChannelLayoutEditor.h"

#include "ServerSelection.h"
#include "ServersStore.h"

#include "ClientContext.h"

#include <QJsonArray>

namespace velmora::messaging {

namespace {
// The topic is trimmed and cut to `kTopicLimit` characters. An empty result becomes a null
// QString, so a blank topic is sent as none.
QString topicOrNull(const QString& topic)
{
    const QString trimmed = topic.trimmed().left(ChannelLayoutEditor::kTopicLimit);
    return trimmed.isEmpty() ? QString() : trimmed;
}
} // namespace

ChannelLayoutEditor::ChannelLayoutEditor(core::ClientContext& client, ServersStore& store, ServerSelection& selection,
                                         IdCollation collation, QObject* parent)
    : QObject(parent)
    , m_client(client)
    , m_store(store)
    , m_selection(selection)
    , m_collation(std::move(collation))
{
}

void ChannelLayoutEditor::setReordering(bool reordering)
{
    // Both setters emit only on a real change.
    if (m_reordering == reordering)
        return;
    m_reordering = reordering;
    Q_EMIT reorderingChanged();
}

void ChannelLayoutEditor::setBusy(bool busy)
{
    if (m_busy == busy)
        return;
    m_busy = busy;
    Q_EMIT busyChanged();
}

// An empty category id means the top level. A negative index means the end, e.g. index -1 in a
// category holding 3 channels gives `inCategory(id, 3)`, with the count taken in collation order.
DropTarget ChannelLayoutEditor::targetFor(const QString& serverId, const QString& categoryId, int index) const
{
    const Layout layout{m_store.categories(serverId), m_store.channels(serverId)};
    if (categoryId.isEmpty())
        return DropTarget::topLevel(index < 0 ? int(topLevelOrder(layout, m_collation).size()) : index);
    return DropTarget::inCategory(categoryId,
                                  index < 0 ? int(channelsOfCategory(layout, categoryId, m_collation).size()) : index);
}

// A `kind` of "category" moves a category; any other value moves a channel.
bool ChannelLayoutEditor::moveItem(const QString& kind, const QString& id, const QString& targetCategoryId, int index)
{
    const QString serverId = m_store.activeServerId();
    // Returns false while a save is in flight, with no active server, or when no move can be
    // computed. True means the save has started, not that the service accepted it.
    if (m_reordering || serverId.isEmpty())
        return false;
    const Layout layout{m_store.categories(serverId), m_store.channels(serverId)};
    const auto moved = computeLayoutMove(
        layout, kind == QLatin1String("category") ? LayoutItem::Kind::Category : LayoutItem::Kind::Channel, id,
        targetFor(serverId, targetCategoryId, index), m_collation);
    if (!moved)
        return false;
    saveLayout(serverId, *moved);
    return true;
}

QFuture<void> ChannelLayoutEditor::saveLayout(const QString& serverId, const Layout& layout)
{
    // The store is updated before the request so the tree shows the new order immediately.
    m_store.setCategories(serverId, layout.categories);
    m_store.setChannels(serverId, layout.channels);
    setReordering(true);
    const QJsonObject body = layoutReorderBody(layout);
    return m_client.api().servers
        .reorderChannelLayout(serverId, body.value(QLatin1String("categories")).toArray(),
                              body.value(QLatin1String("channels")).toArray())
        .then(this, [this] { setReordering(false); })
        .onFailed(this, [this, serverId] {
            // Inside `onFailed` the current exception is the request's failure, which the toast
            // uses for its message.
            const std::exception_ptr failure = std::current_exception();
            m_client.toastError(failure, QStringLiteral("channelSidebar.reorderFailed"));
            // The service's order comes back into the tree.
            m_selection.resyncServer(serverId).onFailed(this, [] {});
            setReordering(false);
        });
}

// The layout already contains the new item. If no move can be computed, a resync takes the
// service's placement instead.
void ChannelLayoutEditor::placeCreated(const QString& serverId, Layout layout, LayoutItem::Kind kind, const QString& id,
                                       const DropTarget& target)
{
    const auto moved = computeLayoutMove(layout, kind, id, target, m_collation);
    if (moved)
        saveLayout(serverId, *moved);
    else
        m_selection.resyncServer(serverId).onFailed(this, [] {});
}

void ChannelLayoutEditor::createChannel(const QString& name, const QString& topic, const QString& type,
                                        const QString& targetCategoryId, int index)
{
    const QString serverId = m_store.activeServerId();
    const QString trimmed = name.trimmed();
    if (trimmed.isEmpty() || serverId.isEmpty() || m_busy)
        return;
    // The target is computed before the request, so the index refers to the layout without the new
    // channel.
    const DropTarget target = targetFor(serverId, targetCategoryId, index);
    setBusy(true);
    // Any type other than "voice" is sent as "text".
    m_client.api().servers.createChannel(serverId, trimmed, topicOrNull(topic), type == QLatin1String("voice") ? type : QStringLiteral("text"),
                                         targetCategoryId)
        .then(this, [this, serverId, target](const QJsonValue& answer) {
            Channel created = Channel::fromJson(answer.toObject());
            // `kAppendPosition` puts the new channel at the end before it is moved to the target.
            created.position = kAppendPosition;
            Layout layout{m_store.categories(serverId), m_store.channels(serverId)};
            // Any copy of the channel already in the store is dropped first, so its id appears
            // only once.
            layout.channels.removeIf([&](const Channel& c) { return c.id == created.id; });
            layout.channels.append(created);
            // Busy is cleared before placing, so the dialog is free again while the move save runs
            // under `m_reordering`.
            setBusy(false);
            placeCreated(serverId, layout, LayoutItem::Kind::Channel, created.id, target);
            Q_EMIT finished(QStringLiteral("createChannel"), true);
        })
        .onFailed(this, [this] {
            const std::exception_ptr failure = std::current_exception();
            m_client.toastError(failure, QStringLiteral("channelSidebar.createChannelFailed"));
            setBusy(false);
            Q_EMIT finished(QStringLiteral("createChannel"), false);
        });
}

void ChannelLayoutEditor::createCategory(const QString& name, int index)
{
    const QString serverId = m_store.activeServerId();
    const QString trimmed = name.trimmed();
    if (trimmed.isEmpty() || serverId.isEmpty() || m_busy)
        return;
    // Categories are always placed at the top level.
    const DropTarget target = targetFor(serverId, QString(), index);
    setBusy(true);
    m_client.api().servers.createCategory(serverId, trimmed)
        .then(this, [this, serverId, target](const QJsonValue& answer) {
            ChannelCategory created = ChannelCategory::fromJson(answer.toObject());
            created.position = kAppendPosition;
            Layout layout{m_store.categories(serverId), m_store.channels(serverId)};
            layout.categories.removeIf([&](const ChannelCategory& c) { return c.id == created.id; });
            layout.categories.append(created);
            setBusy(false);
            placeCreated(serverId, layout, LayoutItem::Kind::Category, created.id, target);
            Q_EMIT finished(QStringLiteral("createCategory"), true);
        })
        .onFailed(this, [this] {
            const std::exception_ptr failure = std::current_exception();
            m_client.toastError(failure, QStringLiteral("channelSidebar.createCategoryFailed"));
            setBusy(false);
            Q_EMIT finished(QStringLiteral("createCategory"), false);
        });
}

void ChannelLayoutEditor::runDialogCall(const QString& operation, QFuture<void> call, const QString& failureKey)
{
    // The server id is taken when the call starts, so the resync targets that server even if the
    // active server changes before the answer. Callers check `m_busy`; this method does not.
    const QString serverId = m_store.activeServerId();
    setBusy(true);
    call.then(this, [this, operation, serverId] {
            setBusy(false);
            m_selection.resyncServer(serverId).onFailed(this, [] {});
            Q_EMIT finished(operation, true);
        })
        .onFailed(this, [this, operation, failureKey] {
            const std::exception_ptr failure = std::current_exception();
            m_client.toastError(failure, failureKey);
            setBusy(false);
            Q_EMIT finished(operation, false);
        });
}

void ChannelLayoutEditor::updateChannel(const QString& channelId, const QString& name, const QString& topic)
{
    const QString serverId = m_store.activeServerId();
    // Renames require a non-blank name and send it trimmed; the topic follows the same rule as for
    // a create.
    if (name.trimmed().isEmpty() || serverId.isEmpty() || m_busy)
        return;
    runDialogCall(QStringLiteral("updateChannel"),
                  m_client.api().servers.updateChannel(serverId, channelId, name.trimmed(), topicOrNull(topic))
                      .then([](const QJsonValue&) {}),
                  QStringLiteral("channelSidebar.updateChannelFailed"));
}

void ChannelLayoutEditor::updateCategory(const QString& categoryId, const QString& name)
{
    const QString serverId = m_store.activeServerId();
    if (name.trimmed().isEmpty() || serverId.isEmpty() || m_busy)
        return;
    runDialogCall(QStringLiteral("updateCategory"),
                  m_client.api().servers.updateCategory(serverId, categoryId, name.trimmed()).then([](const QJsonValue&) {}),
                  QStringLiteral("channelSidebar.updateCategoryFailed"));
}

void ChannelLayoutEditor::deleteChannel(const QString& channelId)
{
    const QString serverId = m_store.activeServerId();
    // Deletes need only an active server and no dialog call in flight.
    if (serverId.isEmpty() || m_busy)
        return;
    runDialogCall(QStringLiteral("deleteChannel"), m_client.api().servers.deleteChannel(serverId, channelId),
                  QStringLiteral("channelSidebar.deleteChannelFailed"));
}

void ChannelLayoutEditor::deleteCategory(const QString& categoryId)
{
    const QString serverId = m_store.activeServerId();
    if (serverId.isEmpty() || m_busy)
        return;
    runDialogCall(QStringLiteral("deleteCategory"), m_client.api().servers.deleteCategory(serverId, categoryId),
                  QStringLiteral("channelSidebar.deleteCategoryFailed"));
}

} // namespace velmora::messaging
