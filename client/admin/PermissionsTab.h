#pragma once

#include "Records.h"

#include <QObject>
#include <QVariantList>

namespace velmora::admin {

class AdminModule;
class OverrideEditor;

// One entry of the surface picker: a category or a channel, and what the select shows.
struct PermissionSurface {
    QString id;
    QString label;
};

// The categories by position (ties by id), or the channels by category id as text (top-level
// ones first), then position, then name, each shown with "🎙" (voice) or "#" (text).
QList<PermissionSurface> permissionSurfaces(const QList<messaging::ChannelCategory>& categories,
                                            const QList<messaging::Channel>& channels, bool listChannels);

// The Permissions tab of the server settings dialog: the surface picker (categories or channels of
// the open server) over the rule editor of the chosen surface. Editing needs EditChannels or
// ManageRoles; without it nothing is selected. The selection falls to the first entry whenever it
// leaves the list.
class PermissionsTab : public QObject {
    Q_OBJECT
    // "categories" (the first choice) or "channels".
    Q_PROPERTY(QString mode READ mode WRITE setMode NOTIFY changed)
    // {id, label} per entry of the select.
    Q_PROPERTY(QVariantList surfaces READ surfaceList NOTIFY changed)
    Q_PROPERTY(QString selectedId READ selectedId NOTIFY changed)
    Q_PROPERTY(QString selectedLabel READ selectedLabel NOTIFY changed)
    Q_PROPERTY(bool canEdit READ canEdit NOTIFY changed)
    Q_PROPERTY(velmora::admin::OverrideEditor* editor READ editor CONSTANT)

public:
    explicit PermissionsTab(AdminModule& admin);

    QString mode() const { return m_mode; }
    void setMode(const QString& mode);
    QVariantList surfaceList() const;
    QString selectedId() const { return m_selectedId; }
    QString selectedLabel() const;
    bool canEdit() const;
    OverrideEditor* editor() const { return m_editor; }

    // The tab is shown (categories first) or left (the editor lets its surface go).
    Q_INVOKABLE void activate();
    Q_INVOKABLE void deactivate();
    Q_INVOKABLE void select(const QString& id);

Q_SIGNALS:
    void changed();

private:
    QList<PermissionSurface> surfaces() const;
    // Keeps the selection inside the list and the editor on the selection.
    void settle();

    AdminModule& m_admin;
    OverrideEditor* m_editor;
    bool m_active = false;
    QString m_mode = QStringLiteral("categories");
    QString m_selectedId;
};

} // namespace velmora::admin
