// The permissions of the framework's core command groups and of the registered plug-ins.
// Command lists are in ascending order of name; default sets keep the order in which they are
// stored, which is not sorted.

#include "context/permission_catalogue.hpp"

#include <string_view>

namespace telva::catalogue {
namespace {

// ---- core ---------------------------------------------------------------------------------------

// "core" holds no permission of its own; its default set gathers the nine group defaults.
constexpr std::string_view CORE_DEFAULT[] = {
    "core:path:default",  "core:event:default",     "core:window:default", "core:webview:default", "core:app:default",
    "core:image:default", "core:resources:default", "core:menu:default",   "core:tray:default",
};

// ---- core:app -----------------------------------------------------------------------------------

// `toolkit_version` reports the version of the webview framework itself.
constexpr std::string_view APP_COMMANDS[] = {
    "app_hide",
    "app_show",
    "bundle_type",
    "default_window_icon",
    "fetch_data_store_identifiers",
    "identifier",
    "name",
    "register_listener",
    "remove_data_store",
    "remove_listener",
    "set_app_theme",
    "set_dock_visibility",
    "supports_multiple_windows",
    "toolkit_version",
    "version",
};
// These are command names, not ids. build_manifest turns each one into the allow- permission of
// that command, so "toolkit_version" becomes "allow-toolkit-version". Only 8 of the 15 app
// commands are included, and they are the same 8 that CAPABILITY_COMMAND_KEYS lists under
// "plugin:app|". Each member must also appear in APP_COMMANDS; otherwise resolving
// "core:app:default" fails with an unknown-permission error.
constexpr std::string_view APP_DEFAULT[] = {
    "version",         "name",
    "toolkit_version", "identifier",
    "bundle_type",     "register_listener",
    "remove_listener", "supports_multiple_windows",
};

// ---- core:event ---------------------------------------------------------------------------------

constexpr std::string_view EVENT_COMMANDS[] = {"emit", "emit_to", "listen", "unlisten"};
// Holds all four event commands in a different order. When the set is resolved, the order here
// decides the order in which the keys first appear in the allowed list.
constexpr std::string_view EVENT_DEFAULT[] = {"listen", "unlisten", "emit", "emit_to"};

// ---- core:image ---------------------------------------------------------------------------------

constexpr std::string_view IMAGE_COMMANDS[] = {"from_bytes", "from_path", "new", "rgba", "size"};
// Covers all five image commands, so resolving the default set allows every command the group
// defines.
constexpr std::string_view IMAGE_DEFAULT[] = {"new", "from_bytes", "from_path", "rgba", "size"};

// ---- core:menu ----------------------------------------------------------------------------------

constexpr std::string_view MENU_COMMANDS[] = {
    "append",
    "create_default",
    "get",
    "insert",
    "is_checked",
    "is_enabled",
    "items",
    "new",
    "popup",
    "prepend",
    "remove",
    "remove_at",
    "set_accelerator",
    "set_as_app_menu",
    "set_as_help_menu_for_nsapp",
    "set_as_window_menu",
    "set_as_windows_menu_for_nsapp",
    "set_checked",
    "set_enabled",
    "set_icon",
    "set_text",
    "text",
};
// Contains all 22 menu commands. That includes the two "nsapp" menu setters, which are allowed as
// written on every platform, because nothing here filters by platform.
constexpr std::string_view MENU_DEFAULT[] = {
    "new",
    "append",
    "prepend",
    "insert",
    "remove",
    "remove_at",
    "items",
    "get",
    "popup",
    "create_default",
    "set_as_app_menu",
    "set_as_window_menu",
    "text",
    "set_text",
    "is_enabled",
    "set_enabled",
    "set_accelerator",
    "set_as_windows_menu_for_nsapp",
    "set_as_help_menu_for_nsapp",
    "is_checked",
    "set_checked",
    "set_icon",
};

// ---- core:path ----------------------------------------------------------------------------------

constexpr std::string_view PATH_COMMANDS[] = {
    "basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory",
};
// Covers all eight path commands. For example, "resolve_directory" becomes the permission
// "allow-resolve-directory", which resolves to the key "plugin:path|resolve_directory". The
// command keeps its underscores, and only the permission id swaps them for hyphens.
constexpr std::string_view PATH_DEFAULT[] = {
    "resolve_directory", "resolve", "normalize", "join", "dirname", "extname", "basename", "is_absolute",
};

// ---- core:resources -----------------------------------------------------------------------------

constexpr std::string_view RESOURCES_COMMANDS[] = {"close"};
// The single command gives this manifest the permissions "allow-close" and "deny-close", and a
// default set with one member.
constexpr std::string_view RESOURCES_DEFAULT[] = {"close"};

// ---- core:tray ----------------------------------------------------------------------------------

constexpr std::string_view TRAY_COMMANDS[] = {
    "get_by_id",
    "new",
    "remove_by_id",
    "set_icon",
    "set_icon_as_template",
    "set_icon_with_as_template",
    "set_menu",
    "set_show_menu_on_left_click",
    "set_temp_dir_path",
    "set_title",
    "set_tooltip",
    "set_visible",
};
// Includes every one of the 12 tray commands, only in a different order from TRAY_COMMANDS.
constexpr std::string_view TRAY_DEFAULT[] = {
    "new",
    "get_by_id",
    "remove_by_id",
    "set_icon",
    "set_menu",
    "set_tooltip",
    "set_title",
    "set_visible",
    "set_temp_dir_path",
    "set_icon_as_template",
    "set_icon_with_as_template",
    "set_show_menu_on_left_click",
};

// ---- core:webview -------------------------------------------------------------------------------

constexpr std::string_view WEBVIEW_COMMANDS[] = {
    "clear_all_browsing_data",
    "create_webview",
    "create_webview_window",
    "get_all_webviews",
    "internal_toggle_devtools",
    "print",
    "reparent",
    "set_webview_auto_resize",
    "set_webview_background_color",
    "set_webview_focus",
    "set_webview_position",
    "set_webview_size",
    "set_webview_zoom",
    "webview_close",
    "webview_hide",
    "webview_position",
    "webview_show",
    "webview_size",
};
// Only 4 of the 18 webview commands are included: the position, size and listing queries plus the
// devtools toggle. Nothing that creates, shows, hides or resizes a webview is in the default, and
// these four are exactly the "plugin:webview|" keys in the capability set.
constexpr std::string_view WEBVIEW_DEFAULT[] = {
    "get_all_webviews",
    "webview_position",
    "webview_size",
    "internal_toggle_devtools",
};

// ---- core:window --------------------------------------------------------------------------------

// `set_visible_on_all_workspaces` makes a window visible on every virtual desktop.
constexpr std::string_view WINDOW_COMMANDS[] = {
    "activity_name",
    "available_monitors",
    "center",
    "close",
    "create",
    "current_monitor",
    "cursor_position",
    "destroy",
    "get_all_windows",
    "hide",
    "inner_position",
    "inner_size",
    "internal_toggle_maximize",
    "is_always_on_top",
    "is_closable",
    "is_decorated",
    "is_enabled",
    "is_focused",
    "is_fullscreen",
    "is_maximizable",
    "is_maximized",
    "is_minimizable",
    "is_minimized",
    "is_resizable",
    "is_visible",
    "maximize",
    "minimize",
    "monitor_from_point",
    "outer_position",
    "outer_size",
    "primary_monitor",
    "request_user_attention",
    "scale_factor",
    "scene_identifier",
    "set_always_on_bottom",
    "set_always_on_top",
    "set_background_color",
    "set_badge_count",
    "set_badge_label",
    "set_closable",
    "set_content_protected",
    "set_cursor_grab",
    "set_cursor_icon",
    "set_cursor_position",
    "set_cursor_visible",
    "set_decorations",
    "set_effects",
    "set_enabled",
    "set_focus",
    "set_focusable",
    "set_fullscreen",
    "set_icon",
    "set_ignore_cursor_events",
    "set_max_size",
    "set_maximizable",
    "set_min_size",
    "set_minimizable",
    "set_overlay_icon",
    "set_position",
    "set_progress_bar",
    "set_resizable",
    "set_shadow",
    "set_simple_fullscreen",
    "set_size",
    "set_size_constraints",
    "set_skip_taskbar",
    "set_theme",
    "set_title",
    "set_title_bar_style",
    "set_visible_on_all_workspaces",
    "show",
    "start_dragging",
    "start_resize_dragging",
    "theme",
    "title",
    "toggle_maximize",
    "unmaximize",
    "unminimize",
};
// `destroy` is left out on purpose: it is granted on its own where it is wanted.
constexpr std::string_view WINDOW_DEFAULT[] = {
    "get_all_windows",    "scale_factor",
    "inner_position",     "outer_position",
    "inner_size",         "outer_size",
    "is_fullscreen",      "is_minimized",
    "is_maximized",       "is_focused",
    "is_decorated",       "is_resizable",
    "is_maximizable",     "is_minimizable",
    "is_closable",        "is_visible",
    "is_enabled",         "title",
    "current_monitor",    "primary_monitor",
    "monitor_from_point", "available_monitors",
    "cursor_position",    "theme",
    "is_always_on_top",   "activity_name",
    "scene_identifier",   "internal_toggle_maximize",
};

// ---- dialog -------------------------------------------------------------------------------------

// "ask" and "confirm" are both shown through the `message` command, so their permissions are
// named after them but concern `message`.
constexpr std::string_view DIALOG_COMMANDS[] = {"message", "open", "save"};
// build_manifest adds these after the derived allow-/deny- pairs, using insert_or_assign. An extra
// id that matched a derived one would replace it, but none of these four ids equals
// "allow-message" or "deny-message". Each one names the command "message", so resolving
// "dialog:allow-ask" yields the key "plugin:dialog|message".
constexpr ExtraPermission DIALOG_EXTRA[] = {{"allow-ask", Effect::Allow, "message"},
                                            {"allow-confirm", Effect::Allow, "message"},
                                            {"deny-ask", Effect::Deny, "message"},
                                            {"deny-confirm", Effect::Deny, "message"}};
// The default allows all three dialog commands, while CAPABILITY_COMMAND_KEYS is a separate list
// that grants only "plugin:dialog|open".
constexpr std::string_view DIALOG_DEFAULT[] = {"message", "save", "open"};

// ---- process, shell, updater --------------------------------------------------------------------

constexpr std::string_view PROCESS_COMMANDS[] = {"exit", "restart"};
// The default set covers both process commands, "exit" and "restart".
constexpr std::string_view PROCESS_DEFAULT[] = {"exit", "restart"};

// Each of the five commands gets an allow- and a deny- permission, which makes ten permissions in
// this manifest.
constexpr std::string_view SHELL_COMMANDS[] = {"execute", "kill", "open", "spawn", "stdin_write"};
// Only "open" is in the default, so resolving "shell:default" never allows execute, kill, spawn or
// stdin_write.
constexpr std::string_view SHELL_DEFAULT[] = {"open"};

// These four names, turned into keys by command_key, are the four "plugin:updater|" entries of the
// capability set.
constexpr std::string_view UPDATER_COMMANDS[] = {"check", "download", "download_and_install", "install"};
// All four updater commands are in the default, in a different order from UPDATER_COMMANDS.
constexpr std::string_view UPDATER_DEFAULT[] = {"check", "download", "install", "download_and_install"};

// ---- the table of tables ------------------------------------------------------------------------

constexpr ManifestTable PLATFORM_MANIFESTS[] = {
    {"core", {}, {}, DefaultSet::References, CORE_DEFAULT},
    {"core:app", APP_COMMANDS, {}, DefaultSet::AllowOfCommands, APP_DEFAULT},
    {"core:event", EVENT_COMMANDS, {}, DefaultSet::AllowOfCommands, EVENT_DEFAULT},
    {"core:image", IMAGE_COMMANDS, {}, DefaultSet::AllowOfCommands, IMAGE_DEFAULT},
    {"core:menu", MENU_COMMANDS, {}, DefaultSet::AllowOfCommands, MENU_DEFAULT},
    {"core:path", PATH_COMMANDS, {}, DefaultSet::AllowOfCommands, PATH_DEFAULT},
    {"core:resources", RESOURCES_COMMANDS, {}, DefaultSet::AllowOfCommands, RESOURCES_DEFAULT},
    {"core:tray", TRAY_COMMANDS, {}, DefaultSet::AllowOfCommands, TRAY_DEFAULT},
    {"core:webview", WEBVIEW_COMMANDS, {}, DefaultSet::AllowOfCommands, WEBVIEW_DEFAULT},
    {"core:window", WINDOW_COMMANDS, {}, DefaultSet::AllowOfCommands, WINDOW_DEFAULT},
    {"dialog", DIALOG_COMMANDS, DIALOG_EXTRA, DefaultSet::AllowOfCommands, DIALOG_DEFAULT},
    {"process", PROCESS_COMMANDS, {}, DefaultSet::AllowOfCommands, PROCESS_DEFAULT},
    {"shell", SHELL_COMMANDS, {}, DefaultSet::AllowOfCommands, SHELL_DEFAULT},
    {"updater", UPDATER_COMMANDS, {}, DefaultSet::AllowOfCommands, UPDATER_DEFAULT}};

}  // namespace

// Returns the 14 tables in ascending order of key. The "core" table's default members are stored
// as written, so "core:path:default" is split at its last colon into the manifest "core:path" and
// the set "default". build_permission_manifests uses emplace, so each key must be unique and must
// differ from the program's own manifest key.
std::span<const ManifestTable> platform_manifests() { return PLATFORM_MANIFESTS; }

}  // namespace telva::catalogue
