#pragma once

#include "HostRecords.h"
#include "host/HostBridge.h"

#include <QFuture>

#include <functional>

namespace velmora::desktop {

using core::HostBridge;
using core::ListenerRemover;

// Thin client-side wrappers of the host's commands and events. Each first checks that a host is
// present; outside the host they do nothing (and listeners answer a remover that does nothing).

bool isDesktopHost(const HostBridge* bridge);

// Pushes the signed-in flag and presence preference to the tray menu. Finishes at once outside the host.
QFuture<void> syncTrayMenuState(HostBridge* bridge, bool isAuthenticated, const QString& presencePreference);

ListenerRemover onTrayAction(HostBridge* bridge, std::function<void(const TrayActionPayload&)> handler);
ListenerRemover onUpdaterProgress(HostBridge* bridge,
                                  std::function<void(const AppUpdateProgressPayload&)> handler);

inline const QString kTrayActionEvent = QStringLiteral("velmora://tray-action");
inline const QString kUpdaterProgressEvent = QStringLiteral("velmora://updater-progress");
inline const QString kWindowFocusChangedEvent = QStringLiteral("velmora://window-focus-changed");
// An action on one of the host's desktop notifications: {id, actionId, actionTypeId, extra}.
inline const QString kNotificationActionEvent = QStringLiteral("notification://action-performed");

} // namespace velmora::desktop
