/*
 * Backs the server settings Permissions tab: it lists the settings server's categories or channels
 * as surfaces and keeps one OverrideEditor, in Reload mode, on the selected one. settle() brings
 * selection, edit right and editor back in line; it runs on activation, on a mode change, and
 * while the tab is active on structure changes of that server and on permission changes. select()
 * opens the editor directly for a choice the user makes. The surface list is read from the store
 * on every call, never cached.
 */
#include "PermissionsTab.h"

#include "AdminModule.h"
#include "OverrideEditor.h"

#include "ClientContext.h"
#include "MessagingModule.h"
#include "PermissionChecks.h"

#include <algorithm>

namespace velmora::admin {

QList<PermissionSurface> permissionSurfaces(const QList<messaging::ChannelCategory>& categories,
                                            const QList<messaging::Channel>& channels, bool listChannels)
{
    QList<PermissionSurface> list;
    if (!listChannels) {
        QList<messaging::ChannelCategory> sorted = categories;
        std::stable_sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) {
            // Ties in position fall back to the id compared as text.
            return a.position != b.position ? a.position < b.position : a.id < b.id;
        });
        for (const messaging::ChannelCategory& category : sorted)
            list.append({category.id, category.name});
        return list;
    }
    QList<messaging::Channel> sorted = channels;
    std::stable_sort(sorted.begin(), sorted.end(), [](const messaging::Channel& a, const messaging::Channel& b) {
        if (a.categoryId != b.categoryId)
            return a.categoryId < b.categoryId; // a top-level channel's empty id comes first
        if (a.position != b.position)
            return a.position < b.position;
        return a.name < b.name;
    });
    for (const messaging::Channel& channel : sorted)
        list.append({channel.id, (channel.isVoice() ? QStringLiteral("🎙 ") : QStringLiteral("# ")) + channel.name});
    return list;
}

PermissionsTab::PermissionsTab(AdminModule& admin)
    : QObject(&admin)
    , m_admin(admin)
    , m_editor(new OverrideEditor(admin, OverrideEditor::AfterSave::Reload))
{
    // Built with the admin module as parent and moved under the tab, so it is deleted with the
    // tab.
    m_editor->setParent(this);
    connect(admin.messaging().store(), &messaging::ServersStore::structureChanged, this, [this](const QString& serverId) {
        // Structure changes of other servers are ignored.
        if (m_active && serverId == m_admin.settingsServerId())
            settle();
    });
    connect(&admin.messaging(), &messaging::MessagingModule::permissionsChanged, this, [this] {
        if (m_active)
            settle();
    });
}

QList<PermissionSurface> PermissionsTab::surfaces() const
{
    const messaging::ServersStore* store = m_admin.messaging().store();
    const QString serverId = m_admin.settingsServerId();
    return permissionSurfaces(store->categories(serverId), store->channels(serverId), m_mode == QLatin1String("channels"));
}

QVariantList PermissionsTab::surfaceList() const
{
    QVariantList list;
    for (const PermissionSurface& surface : surfaces())
        list.append(QVariantMap{{QStringLiteral("id"), surface.id}, {QStringLiteral("label"), surface.label}});
    return list;
}

QString PermissionsTab::selectedLabel() const
{
    for (const PermissionSurface& surface : surfaces())
        if (surface.id == m_selectedId)
            return surface.label;
    return {};
}

bool PermissionsTab::canEdit() const
{
    const messaging::Server* server = m_admin.messaging().store()->server(m_admin.settingsServerId());
    const QString me = m_admin.currentUserId();
    // Either permission is enough; with neither, settle clears the selection and select refuses.
    return messaging::hasServerPermission(server, QStringLiteral("EditChannels"), me)
           || messaging::hasServerPermission(server, QStringLiteral("ManageRoles"), me);
}

void PermissionsTab::setMode(const QString& mode)
{
    // Any value other than "channels" becomes "categories".
    const QString next = mode == QLatin1String("channels") ? mode : QStringLiteral("categories");
    if (next == m_mode)
        return;
    m_mode = next;
    m_selectedId.clear();
    settle();
    Q_EMIT changed();
}

void PermissionsTab::activate()
{
    m_active = true;
    // Always starts at categories with nothing chosen; settle then picks the first entry when the
    // user can edit.
    m_mode = QStringLiteral("categories");
    m_selectedId.clear();
    settle();
    Q_EMIT changed();
}

void PermissionsTab::deactivate()
{
    m_active = false;
    m_selectedId.clear();
    // close() refuses while a save runs, so the editor can stay on its surface after the tab is
    // left.
    m_editor->close();
    Q_EMIT changed();
}

void PermissionsTab::select(const QString& id)
{
    // Also refuses ids not in the current list, so the editor only opens on a listed surface.
    if (id == m_selectedId || !canEdit())
        return;
    const QList<PermissionSurface> list = surfaces();
    if (std::none_of(list.begin(), list.end(), [&](const PermissionSurface& s) { return s.id == id; }))
        return;
    m_selectedId = id;
    m_editor->open(m_admin.settingsServerId(), m_mode == QLatin1String("channels") ? QStringLiteral("channel") : QStringLiteral("category"), id);
    Q_EMIT changed();
}

void PermissionsTab::settle()
{
    const QList<PermissionSurface> list = surfaces();
    QString wanted = m_selectedId;
    // Example: the selected category is deleted, so wanted becomes the first entry; an empty list
    // or lost edit right clears it.
    if (!canEdit() || list.isEmpty())
        wanted.clear();
    else if (std::none_of(list.begin(), list.end(), [&](const PermissionSurface& s) { return s.id == wanted; }))
        wanted = list.first().id;
    const QString kind = m_mode == QLatin1String("channels") ? QStringLiteral("channel") : QStringLiteral("category");
    if (wanted.isEmpty()) {
        m_editor->close();
    } else if (wanted != m_selectedId || m_editor->targetId() != wanted || m_editor->kind() != kind) {
        m_editor->open(m_admin.settingsServerId(), kind, wanted);
    }
    m_selectedId = wanted;
    Q_EMIT changed();
}

} // namespace velmora::admin
