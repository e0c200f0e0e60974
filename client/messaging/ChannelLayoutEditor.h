#pragma once

#include "LayoutRules.h"

#include <QFuture>
#include <QObject>

namespace velmora::core {
class ClientContext;
}

namespace velmora::messaging {

class ServersStore;
class ServerSelection;

// Changes to the active server's channel tree: reordering by drag and drop and the create, edit and
// delete dialogs. A new layout goes into the store before it is sent, so the tree never waits for
// the service; a failed save reloads the server's structure. Dialog results come back through
// finished(operation, ok) so a dialog closes on success and stays open on failure.
class ChannelLayoutEditor : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool reordering READ reordering NOTIFY reorderingChanged)
    Q_PROPERTY(bool busy READ busy NOTIFY busyChanged)

public:
    ChannelLayoutEditor(core::ClientContext& client, ServersStore& store, ServerSelection& selection,
                        IdCollation collation, QObject* parent = nullptr);

    bool reordering() const { return m_reordering; }
    bool busy() const { return m_busy; }

    // A drop: kind "category" or "channel"; targetCategoryId empty for a top-level slot. False
    // when refused (a save in flight, or an impossible move); nothing changes then.
    Q_INVOKABLE bool moveItem(const QString& kind, const QString& id, const QString& targetCategoryId, int index);
    // Puts the layout into the store and saves it.
    QFuture<void> saveLayout(const QString& serverId, const Layout& layout);

    // The new item lands in the given slot (empty category: top level; index -1: the end).
    Q_INVOKABLE void createChannel(const QString& name, const QString& topic, const QString& type,
                                   const QString& targetCategoryId, int index);
    Q_INVOKABLE void createCategory(const QString& name, int index);
    Q_INVOKABLE void updateChannel(const QString& channelId, const QString& name, const QString& topic);
    Q_INVOKABLE void updateCategory(const QString& categoryId, const QString& name);
    Q_INVOKABLE void deleteChannel(const QString& channelId);
    Q_INVOKABLE void deleteCategory(const QString& categoryId);

    // Topics are at most 120 characters in the editors.
    static constexpr int kTopicLimit = 120;

Q_SIGNALS:
    void reorderingChanged();
    void busyChanged();
    void finished(const QString& operation, bool ok);

private:
    void setReordering(bool reordering);
    void setBusy(bool busy);
    DropTarget targetFor(const QString& serverId, const QString& categoryId, int index) const;
    // After a create: move the record from the end into its slot and save, or reload when the move
    // is impossible.
    void placeCreated(const QString& serverId, Layout layout, LayoutItem::Kind kind, const QString& id,
                      const DropTarget& target);
    // Runs a dialog call: busy while it runs, a reload and finished(true) on success, the toast and
    // finished(false) on failure.
    void runDialogCall(const QString& operation, QFuture<void> call, const QString& failureKey);

    core::ClientContext& m_client;
    ServersStore& m_store;
    ServerSelection& m_selection;
    IdCollation m_collation;
    bool m_reordering = false;
    bool m_busy = false;
};

} // namespace velmora::messaging
