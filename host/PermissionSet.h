#pragma once

#include <QString>

namespace velmora::host {

// The commands the client may call: the host's own six and, of the shell's and facilities'
// commands, exactly those the title bar, notifications, deep links and push-to-talk need. No
// file-system, process, HTTP or updater command; no window hide, resize or move.
struct PermissionSet {
    static bool grants(const QString& command);
};

} // namespace velmora::host
