#pragma once

#include <QObject>
#include <QVariantList>
#include <QVariantMap>

namespace velmora::admin {

class AdminModule;

// The Roles tab of the open server settings: the roles in role order with what the user may do to
// each, and create, save, delete and reorder. One busy flag covers create, save and delete.
class RolesEditor : public QObject {
    Q_OBJECT
    // Each: id, name, colorHex, permissions, position, isDefault, displaySeparately, mentionable,
    // editable. Non-default roles first in role order, the default role last.
    Q_PROPERTY(QVariantList roles READ roles NOTIFY rolesChanged)
    Q_PROPERTY(bool canCreate READ canCreate NOTIFY rolesChanged)
    Q_PROPERTY(bool busy READ busy NOTIFY busyChanged)
    Q_PROPERTY(bool reordering READ reordering NOTIFY busyChanged)

public:
    explicit RolesEditor(AdminModule& admin);

    QVariantList roles() const;
    bool canCreate() const;
    bool busy() const { return m_busy; }
    bool reordering() const { return m_reordering; }

    Q_INVOKABLE void create();
    // draft: name, colorHex (null or "" = none), permissions, displaySeparately, mentionable.
    Q_INVOKABLE void save(const QString& roleId, const QVariantMap& draft);
    Q_INVOKABLE void remove(const QString& roleId);
    // Drops the role at the slot (0 = above the first non-default role); nothing happens when the
    // order stays the same or the role may not move.
    Q_INVOKABLE void reorder(const QString& roleId, int slot);

Q_SIGNALS:
    void rolesChanged();
    void busyChanged();
    void created(const QString& roleId);

private:
    void setBusy(bool busy);

    AdminModule& m_admin;
    bool m_busy = false;
    bool m_reordering = false;
};

} // namespace velmora::admin
