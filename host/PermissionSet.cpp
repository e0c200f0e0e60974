/*
 * Implements the client's command allow-list as a name lookup. grants accepts any command under
 * the menu: or tray: prefix outright. Otherwise it looks the exact name up in a set that is built
 * once from a fixed table.
 */
#include "PermissionSet.h"

#include <QSet>

namespace velmora::host {

namespace {

const QSet<QString>& grantedCommands()
{
    // A function-local static is built on first use. The language guarantees it is initialised
    // only once, even if several threads call grants at the same moment, and every later lookup
    // reads that same set.
    static const QSet<QString> granted = [] {
        // Names match exactly and case-sensitively, prefix included: "window:close" is granted,
        // but "Window:close" and "window:set_size" are not. A command added to a facility stays
        // refused until its name appears here.
        const char* names[] = {
            // The host's own commands.
            "sync_tray_menu_state", "check_for_app_update", "install_app_update", "download_attachment_to_path",
            "upload_presigned_post", "open_external_url",
            // Events.
            "event:listen", "event:unlisten", "event:emit", "event:emit_to",
            // Window queries.
            "window:get_all_windows", "window:scale_factor", "window:inner_position", "window:outer_position",
            "window:inner_size", "window:outer_size", "window:is_fullscreen", "window:is_minimized",
            "window:is_maximized", "window:is_focused", "window:is_decorated", "window:is_resizable",
            "window:is_maximizable", "window:is_minimizable", "window:is_closable", "window:is_visible",
            "window:is_enabled", "window:is_always_on_top", "window:title", "window:theme",
            "window:current_monitor", "window:primary_monitor", "window:available_monitors",
            "window:monitor_from_point", "window:cursor_position", "window:internal_toggle_maximize",
            // Window actions.
            "window:minimize", "window:unminimize", "window:toggle_maximize", "window:start_dragging",
            "window:close", "window:show", "window:set_focus", "window:request_user_attention",
            // Web view (here: the QML scene).
            "webview:get_all_webviews", "webview:webview_position", "webview:webview_size",
            "webview:internal_toggle_devtools",
            // Application: read-only queries and listeners.
            "app:name", "app:version", "app:identifier", "app:bundle_type", "app:shell_version",
            "app:register_listener", "app:remove_listener",
            // Paths, images, resources: read-only helpers.
            "path:resolve_directory", "path:resolve", "path:normalize", "path:join", "path:dirname",
            "path:extname", "path:basename", "path:is_absolute", "image:new", "image:from_bytes",
            "image:from_path", "image:rgba", "image:size", "resources:close",
            // Desktop notifications.
            "notification:is_permission_granted", "notification:request_permission", "notification:notify",
            "notification:register_action_types", "notification:register_listener", "notification:batch",
            "notification:cancel", "notification:cancel_all", "notification:check_permissions",
            "notification:create_channel", "notification:delete_channel", "notification:list_channels",
            "notification:get_active", "notification:get_pending", "notification:remove_active",
            // Deep links and global shortcuts.
            "deep-link:get_current", "global-shortcut:is_supported", "global-shortcut:register",
            "global-shortcut:unregister",
        };
        QSet<QString> set;
        // QLatin1String reads each byte as one character, which holds because every name in the
        // table is ASCII.
        for (const char* name : names)
            set.insert(QLatin1String(name));
        return set;
    }();
    return granted;
}

} // namespace

bool PermissionSet::grants(const QString& command)
{
    // The shell's default menu and tray command sets are granted as whole facilities.
    if (command.startsWith(QLatin1String("menu:")) || command.startsWith(QLatin1String("tray:")))
        return true;
    return grantedCommands().contains(command);
}

} // namespace velmora::host
