#pragma once

#include <QString>

namespace velmora::host {

// Shared host state of the tray menu: what the last sync told it. The tray's start-up hook creates
// it and hands it to the command bridge; `sync_tray_menu_state` reads and updates it.
struct TrayMenuState {
    bool isAuthenticated = false;
    QString presencePreference = QStringLiteral("online");
};

} // namespace velmora::host
