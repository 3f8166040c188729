#pragma once
// The compiled-in capability set: which commands a page may call, from which window and from
// which page address. It is carried fully resolved; nothing is looked up in the permission
// manifests at run time.

#include <array>
#include <expected>
#include <string>
#include <string_view>

#include "platform/acl/authority.hpp"

namespace telva {

// The page addresses, besides the application's own pages, that may call commands: the
// engine's web interface on its normal and its update-test port, and a third local origin.
inline constexpr std::array<std::string_view, 3> CAPABILITY_REMOTE_URLS = {
    "http://127.0.0.1:8892/*",
    "http://127.0.0.1:18992/*",
    "http://localhost:3242/*",
};

// Every command key the set allows, in ascending byte order (which is also insertion order).
// They are the commands of the core groups' default sets, the destruction of a window, the
// file-open dialog, the self-update commands and the program's own five commands.
inline constexpr std::array<std::string_view, 103> CAPABILITY_COMMAND_KEYS = {
    // plugin:app|
    "plugin:app|bundle_type",
    "plugin:app|identifier",
    "plugin:app|name",
    "plugin:app|register_listener",
    "plugin:app|remove_listener",
    "plugin:app|supports_multiple_windows",
    "plugin:app|toolkit_version",
    "plugin:app|version",
    // plugin:dialog|
    "plugin:dialog|open",
    // plugin:event|
    "plugin:event|emit",
    "plugin:event|emit_to",
    "plugin:event|listen",
    "plugin:event|unlisten",
    // plugin:image|
    "plugin:image|from_bytes",
    "plugin:image|from_path",
    "plugin:image|new",
    "plugin:image|rgba",
    "plugin:image|size",
    // plugin:menu|
    "plugin:menu|append",
    "plugin:menu|create_default",
    "plugin:menu|get",
    "plugin:menu|insert",
    "plugin:menu|is_checked",
    "plugin:menu|is_enabled",
    "plugin:menu|items",
    "plugin:menu|new",
    "plugin:menu|popup",
    "plugin:menu|prepend",
    "plugin:menu|remove",
    "plugin:menu|remove_at",
    "plugin:menu|set_accelerator",
    "plugin:menu|set_as_app_menu",
    "plugin:menu|set_as_help_menu_for_nsapp",
    "plugin:menu|set_as_window_menu",
    "plugin:menu|set_as_windows_menu_for_nsapp",
    "plugin:menu|set_checked",
    "plugin:menu|set_enabled",
    "plugin:menu|set_icon",
    "plugin:menu|set_text",
    "plugin:menu|text",
    // plugin:path|
    "plugin:path|basename",
    "plugin:path|dirname",
    "plugin:path|extname",
    "plugin:path|is_absolute",
    "plugin:path|join",
    "plugin:path|normalize",
    "plugin:path|resolve",
    "plugin:path|resolve_directory",
    // plugin:resources|
    "plugin:resources|close",
    // plugin:tray|
    "plugin:tray|get_by_id",
    "plugin:tray|new",
    "plugin:tray|remove_by_id",
    "plugin:tray|set_icon",
    "plugin:tray|set_icon_as_template",
    "plugin:tray|set_icon_with_as_template",
    "plugin:tray|set_menu",
    "plugin:tray|set_show_menu_on_left_click",
    "plugin:tray|set_temp_dir_path",
    "plugin:tray|set_title",
    "plugin:tray|set_tooltip",
    "plugin:tray|set_visible",
    // plugin:updater|
    "plugin:updater|check",
    "plugin:updater|download",
    "plugin:updater|download_and_install",
    "plugin:updater|install",
    // plugin:webview|
    "plugin:webview|get_all_webviews",
    "plugin:webview|internal_toggle_devtools",
    "plugin:webview|webview_position",
    "plugin:webview|webview_size",
    // plugin:window|
    "plugin:window|activity_name",
    "plugin:window|available_monitors",
    "plugin:window|current_monitor",
    "plugin:window|cursor_position",
    "plugin:window|destroy",
    "plugin:window|get_all_windows",
    "plugin:window|inner_position",
    "plugin:window|inner_size",
    "plugin:window|internal_toggle_maximize",
    "plugin:window|is_always_on_top",
    "plugin:window|is_closable",
    "plugin:window|is_decorated",
    "plugin:window|is_enabled",
    "plugin:window|is_focused",
    "plugin:window|is_fullscreen",
    "plugin:window|is_maximizable",
    "plugin:window|is_maximized",
    "plugin:window|is_minimizable",
    "plugin:window|is_minimized",
    "plugin:window|is_resizable",
    "plugin:window|is_visible",
    "plugin:window|monitor_from_point",
    "plugin:window|outer_position",
    "plugin:window|outer_size",
    "plugin:window|primary_monitor",
    "plugin:window|scale_factor",
    "plugin:window|scene_identifier",
    "plugin:window|theme",
    "plugin:window|title",
    // the program's own commands
    "restart_after_update",
    "save_company_connection",
    "save_work_document",
    "start_update_engine",
    "stop_update_engine",
};

// Builds the set: every key with four grants (local pages, then each remote address in order),
// each for the window "main" alone. A pattern that does not parse answers the parser's error.
std::expected<platform::CapabilitySet, std::string> build_capability_set();

}  // namespace telva
