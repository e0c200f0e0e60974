#pragma once

#include <QPointer>
#include <QString>

class QAction;
class QMenu;

namespace velmora::host {

// Shared host state of the tray menu: handles to the status submenu, the sign-out item and the
// four presence check items, in that order. Built once with the menu; the menu is never rebuilt,
// so the handles stay valid for the life of the process. `sync_tray_menu_state` works through it.
struct TrayMenuState {
    QPointer<QMenu> statusMenu;
    QPointer<QAction> logout;
    QPointer<QAction> presenceOnline;
    QPointer<QAction> presenceIdle;
    QPointer<QAction> presenceDnd;
    QPointer<QAction> presenceOffline;

    // Marks the item of the preference and unmarks the other three (online, idle, dnd, offline in
    // that order). An unknown preference is logged and shown as online. False at the first item
    // that is gone.
    bool setPresence(const QString& preference);
    // Enables the status submenu and the sign-out item while signed in, then setPresence. Steps
    // already done stay done when a later one fails.
    bool sync(bool isAuthenticated, const QString& presencePreference);
};

} // namespace velmora::host
