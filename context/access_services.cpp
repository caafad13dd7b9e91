/*
 * Lists, per service, the command names it has, the permission identifiers its default set names,
 * and the commands those defaults grant, and exposes the fourteen rows through services(). Each
 * service has three constexpr arrays: its commands, its default set, and its granted entries, some
 * with a count or a scope id; a ServiceAccess row ties them to the service's identifier and short
 * name. The core row has no commands and only names the default sets of the other core rows, so
 * resolving it means following those names into the rows below. All the data is fixed at compile
 * time and services() only hands out a view of it.
 */
#include "context/access_services.hpp"

#include <array>

namespace quorvanta::access {
namespace {

using std::string_view_literals::operator""sv;

// "core" has no commands of its own; its default set names the others' sets.
constexpr std::array core_default{
    "core:path:default"sv, "core:event:default"sv, "core:window:default"sv,
    "core:webview:default"sv, "core:app:default"sv, "core:image:default"sv,
    "core:resources:default"sv, "core:menu:default"sv, "core:tray:default"sv,
};

// Names as the page sends them, with underscores; the default sets spell each one as allow- plus
// the name with hyphens, e.g. register_listener becomes allow-register-listener.
constexpr std::array app_commands{
    "app_hide"sv, "app_show"sv, "bundle_type"sv, "default_window_icon"sv,
    "fetch_data_store_identifiers"sv, "identifier"sv, "name"sv, "register_listener"sv,
    "remove_data_store"sv, "remove_listener"sv, "set_app_theme"sv, "set_dock_visibility"sv,
    "sorvik_version"sv, "version"sv,
};
// Seven permissions; app_hide, app_show, set_app_theme, set_dock_visibility and the two data-store
// commands have no entry here.
constexpr std::array app_default{
    "allow-version"sv, "allow-name"sv, "allow-sorvik-version"sv, "allow-identifier"sv,
    "allow-bundle-type"sv, "allow-register-listener"sv, "allow-remove-listener"sv,
};
// The explicit size has to equal the entries written: a smaller size fails to compile, a larger
// one leaves value-initialized entries at the end without any error.
constexpr std::array<GrantedCommand, 8> app_granted{{
    {"bundle_type"}, {"default_window_icon"}, {"identifier"}, {"name"},
    {"register_listener"}, {"remove_listener"}, {"sorvik_version"}, {"version"},
}};

// All four event commands are in the default set and each is granted once.
constexpr std::array event_commands{"emit"sv, "emit_to"sv, "listen"sv, "unlisten"sv};
constexpr std::array event_default{"allow-listen"sv, "allow-unlisten"sv, "allow-emit"sv, "allow-emit-to"sv};
constexpr std::array<GrantedCommand, 4> event_granted{{{"emit"}, {"emit_to"}, {"listen"}, {"unlisten"}}};

// As with events, all five image commands appear in the default set and in the granted list.
constexpr std::array image_commands{"from_bytes"sv, "from_path"sv, "new"sv, "rgba"sv, "size"sv};
constexpr std::array image_default{
    "allow-new"sv, "allow-from-bytes"sv, "allow-from-path"sv, "allow-rgba"sv, "allow-size"sv,
};
constexpr std::array<GrantedCommand, 5> image_granted{{
    {"from_bytes"}, {"from_path"}, {"new"}, {"rgba"}, {"size"},
}};

// 22 commands; the default set and the granted list below name each of them once.
constexpr std::array menu_commands{
    "append"sv, "create_default"sv, "get"sv, "insert"sv, "is_checked"sv, "is_enabled"sv,
    "items"sv, "new"sv, "popup"sv, "prepend"sv, "remove"sv, "remove_at"sv,
    "set_accelerator"sv, "set_as_app_menu"sv, "set_as_help_menu_for_nsapp"sv,
    "set_as_window_menu"sv, "set_as_windows_menu_for_nsapp"sv, "set_checked"sv,
    "set_enabled"sv, "set_icon"sv, "set_text"sv, "text"sv,
};
// Order here differs from the command list; only the allow- spelling links an entry to its
// command.
constexpr std::array menu_default{
    "allow-new"sv, "allow-append"sv, "allow-prepend"sv, "allow-insert"sv, "allow-remove"sv,
    "allow-remove-at"sv, "allow-items"sv, "allow-get"sv, "allow-popup"sv,
    "allow-create-default"sv, "allow-set-as-app-menu"sv, "allow-set-as-window-menu"sv,
    "allow-text"sv, "allow-set-text"sv, "allow-is-enabled"sv, "allow-set-enabled"sv,
    "allow-set-accelerator"sv, "allow-set-as-windows-menu-for-nsapp"sv,
    "allow-set-as-help-menu-for-nsapp"sv, "allow-is-checked"sv, "allow-set-checked"sv,
    "allow-set-icon"sv,
};
// Sorted by name, as each granted list in this file is.
constexpr std::array<GrantedCommand, 22> menu_granted{{
    {"append"}, {"create_default"}, {"get"}, {"insert"}, {"is_checked"}, {"is_enabled"},
    {"items"}, {"new"}, {"popup"}, {"prepend"}, {"remove"}, {"remove_at"},
    {"set_accelerator"}, {"set_as_app_menu"}, {"set_as_help_menu_for_nsapp"},
    {"set_as_window_menu"}, {"set_as_windows_menu_for_nsapp"}, {"set_checked"},
    {"set_enabled"}, {"set_icon"}, {"set_text"}, {"text"},
}};

// All eight path commands are in the default set and granted once each.
constexpr std::array path_commands{
    "basename"sv, "dirname"sv, "extname"sv, "is_absolute"sv, "join"sv, "normalize"sv,
    "resolve"sv, "resolve_directory"sv,
};
constexpr std::array path_default{
    "allow-resolve-directory"sv, "allow-resolve"sv, "allow-normalize"sv, "allow-join"sv,
    "allow-dirname"sv, "allow-extname"sv, "allow-basename"sv, "allow-is-absolute"sv,
};
constexpr std::array<GrantedCommand, 8> path_granted{{
    {"basename"}, {"dirname"}, {"extname"}, {"is_absolute"}, {"join"}, {"normalize"},
    {"resolve"}, {"resolve_directory"},
}};

// One command, granted by its one default permission.
constexpr std::array resources_commands{"close"sv};
constexpr std::array resources_default{"allow-close"sv};
constexpr std::array<GrantedCommand, 1> resources_granted{{{"close"}}};

// 11 commands; the default set below names every one of them.
constexpr std::array tray_commands{
    "get_by_id"sv, "new"sv, "remove_by_id"sv, "set_icon"sv, "set_icon_as_template"sv,
    "set_menu"sv, "set_show_menu_on_left_click"sv, "set_temp_dir_path"sv, "set_title"sv,
    "set_tooltip"sv, "set_visible"sv,
};
// Of these, get_by_id, set_icon and set_tooltip get a count of 2 in the granted list.
constexpr std::array tray_default{
    "allow-new"sv, "allow-get-by-id"sv, "allow-remove-by-id"sv, "allow-set-icon"sv,
    "allow-set-menu"sv, "allow-set-tooltip"sv, "allow-set-title"sv, "allow-set-visible"sv,
    "allow-set-temp-dir-path"sv, "allow-set-icon-as-template"sv,
    "allow-set-show-menu-on-left-click"sv,
};
// The web client finds "main-tray" and redraws it; those three hold two copies.
constexpr std::array<GrantedCommand, 11> tray_granted{{
    {"get_by_id", 2}, {"new"}, {"remove_by_id"}, {"set_icon", 2}, {"set_icon_as_template"},
    {"set_menu"}, {"set_show_menu_on_left_click"}, {"set_temp_dir_path"}, {"set_title"},
    {"set_tooltip", 2}, {"set_visible"},
}};

// 18 commands, of which only four are in the default set below.
constexpr std::array webview_commands{
    "clear_all_browsing_data"sv, "create_webview"sv, "create_webview_window"sv,
    "get_all_webviews"sv, "internal_toggle_devtools"sv, "print"sv, "reparent"sv,
    "set_webview_auto_resize"sv, "set_webview_background_color"sv, "set_webview_focus"sv,
    "set_webview_position"sv, "set_webview_size"sv, "set_webview_zoom"sv, "webview_close"sv,
    "webview_hide"sv, "webview_position"sv, "webview_show"sv, "webview_size"sv,
};
// The read-only list, position and size queries plus the devtools toggle; clearing data, printing,
// reparenting and every setter are left out.
constexpr std::array webview_default{
    "allow-get-all-webviews"sv, "allow-webview-position"sv, "allow-webview-size"sv,
    "allow-internal-toggle-devtools"sv,
};
// Besides the four from the default set, create_webview and create_webview_window appear here,
// each without a count.
constexpr std::array<GrantedCommand, 6> webview_granted{{
    {"create_webview"}, {"create_webview_window"}, {"get_all_webviews"},
    {"internal_toggle_devtools"}, {"webview_position"}, {"webview_size"},
}};

// 76 names: 26 queries that read window or monitor state, then 50 changes.
constexpr std::array window_commands{
    // queries
    "available_monitors"sv, "current_monitor"sv, "cursor_position"sv, "get_all_windows"sv,
    "inner_position"sv, "inner_size"sv, "internal_toggle_maximize"sv, "is_always_on_top"sv,
    "is_closable"sv, "is_decorated"sv, "is_enabled"sv, "is_focused"sv, "is_fullscreen"sv,
    "is_maximizable"sv, "is_maximized"sv, "is_minimizable"sv, "is_minimized"sv,
    "is_resizable"sv, "is_visible"sv, "monitor_from_point"sv, "outer_position"sv,
    "outer_size"sv, "primary_monitor"sv, "scale_factor"sv, "theme"sv, "title"sv,
    // changes
    "center"sv, "close"sv, "create"sv, "destroy"sv, "hide"sv, "maximize"sv, "minimize"sv,
    "request_user_attention"sv, "set_always_on_bottom"sv, "set_always_on_top"sv,
    "set_background_color"sv, "set_badge_count"sv, "set_badge_label"sv, "set_closable"sv,
    "set_content_protected"sv, "set_cursor_grab"sv, "set_cursor_icon"sv,
    "set_cursor_position"sv, "set_cursor_visible"sv, "set_decorations"sv, "set_effects"sv,
    "set_enabled"sv, "set_focus"sv, "set_focusable"sv, "set_fullscreen"sv, "set_icon"sv,
    "set_ignore_cursor_events"sv, "set_max_size"sv, "set_maximizable"sv, "set_min_size"sv,
    "set_minimizable"sv, "set_overlay_icon"sv, "set_position"sv, "set_progress_bar"sv,
    "set_resizable"sv, "set_shadow"sv, "set_simple_fullscreen"sv, "set_size"sv,
    "set_size_constraints"sv, "set_skip_taskbar"sv, "set_theme"sv, "set_title"sv,
    "set_title_bar_style"sv, "set_visible_on_all_workspaces"sv, "show"sv, "start_dragging"sv,
    "start_resize_dragging"sv, "toggle_maximize"sv, "unmaximize"sv, "unminimize"sv,
};
// Exactly the 26 queries above, with internal_toggle_maximize among them, and none of the 50
// changes.
constexpr std::array window_default{
    "allow-get-all-windows"sv, "allow-scale-factor"sv, "allow-inner-position"sv,
    "allow-outer-position"sv, "allow-inner-size"sv, "allow-outer-size"sv,
    "allow-is-fullscreen"sv, "allow-is-minimized"sv, "allow-is-maximized"sv,
    "allow-is-focused"sv, "allow-is-decorated"sv, "allow-is-resizable"sv,
    "allow-is-maximizable"sv, "allow-is-minimizable"sv, "allow-is-closable"sv,
    "allow-is-visible"sv, "allow-is-enabled"sv, "allow-title"sv, "allow-current-monitor"sv,
    "allow-primary-monitor"sv, "allow-monitor-from-point"sv, "allow-available-monitors"sv,
    "allow-cursor-position"sv, "allow-theme"sv, "allow-is-always-on-top"sv,
    "allow-internal-toggle-maximize"sv,
};
// The 26 queries hold two copies; the four granted changes one.
constexpr std::array<GrantedCommand, 30> window_granted{{
    {"available_monitors", 2}, {"create"}, {"current_monitor", 2}, {"cursor_position", 2},
    {"get_all_windows", 2}, {"inner_position", 2}, {"inner_size", 2},
    {"internal_toggle_maximize", 2}, {"is_always_on_top", 2}, {"is_closable", 2},
    {"is_decorated", 2}, {"is_enabled", 2}, {"is_focused", 2}, {"is_fullscreen", 2},
    {"is_maximizable", 2}, {"is_maximized", 2}, {"is_minimizable", 2}, {"is_minimized", 2},
    {"is_resizable", 2}, {"is_visible", 2}, {"monitor_from_point", 2}, {"outer_position", 2},
    {"outer_size", 2}, {"primary_monitor", 2}, {"scale_factor", 2}, {"set_badge_count"},
    {"set_badge_label"}, {"set_overlay_icon"}, {"theme", 2}, {"title", 2},
}};

// 16 commands, all named by the default set below.
constexpr std::array notification_commands{
    "batch"sv, "cancel"sv, "check_permissions"sv, "create_channel"sv, "delete_channel"sv,
    "get_active"sv, "get_pending"sv, "is_permission_granted"sv, "list_channels"sv,
    "notify"sv, "permission_state"sv, "register_action_types"sv, "register_listener"sv,
    "remove_active"sv, "request_permission"sv, "show"sv,
};
// Same 16 commands in another order, e.g. allow-permission-state for permission_state.
constexpr std::array notification_default{
    "allow-is-permission-granted"sv, "allow-request-permission"sv, "allow-notify"sv,
    "allow-register-action-types"sv, "allow-register-listener"sv, "allow-cancel"sv,
    "allow-get-pending"sv, "allow-remove-active"sv, "allow-get-active"sv,
    "allow-check-permissions"sv, "allow-show"sv, "allow-batch"sv, "allow-list-channels"sv,
    "allow-delete-channel"sv, "allow-create-channel"sv, "allow-permission-state"sv,
};
// Four entries carry a count of 2: is_permission_granted, notify, request_permission and show.
constexpr std::array<GrantedCommand, 16> notification_granted{{
    {"batch"}, {"cancel"}, {"check_permissions"}, {"create_channel"}, {"delete_channel"},
    {"get_active"}, {"get_pending"}, {"is_permission_granted", 2}, {"list_channels"},
    {"notify", 2}, {"permission_state"}, {"register_action_types"}, {"register_listener"},
    {"remove_active"}, {"request_permission", 2}, {"show", 2},
}};

// The opener's "allow-default-urls" grants no command and is added by hand.
constexpr std::array opener_commands{"open_path"sv, "open_url"sv, "reveal_item_in_dir"sv};
// Three permissions for one granted command, open_url; reveal_item_in_dir has a permission here
// but no entry in the granted list.
constexpr std::array opener_default{"allow-open-url"sv, "allow-reveal-item-in-dir"sv, "allow-default-urls"sv};
// The count 1 is written out only because the scope id is the third field and positional
// initialization must pass through the second.
constexpr std::array<GrantedCommand, 1> opener_granted{{{"open_url", 1, opener_scope_id}}};

// Five commands, of which only open is in the default set and granted.
constexpr std::array shell_commands{"execute"sv, "kill"sv, "open"sv, "spawn"sv, "stdin_write"sv};
constexpr std::array shell_default{"allow-open"sv};
constexpr std::array<GrantedCommand, 1> shell_granted{{{"open"}}};

// All four updater commands are in the default set and granted; check alone has a count of 2.
constexpr std::array updater_commands{"check"sv, "download"sv, "download_and_install"sv, "install"sv};
constexpr std::array updater_default{
    "allow-check"sv, "allow-download"sv, "allow-install"sv, "allow-download-and-install"sv,
};
constexpr std::array<GrantedCommand, 4> updater_granted{{
    {"check", 2}, {"download"}, {"download_and_install"}, {"install"},
}};

// Built-in services carry a core: prefix in the identifier while the plugins use the bare name;
// the short name is empty for core, whose command and granted lists are empty braces. The size 14
// must match the rows, as with the granted arrays.
constexpr std::array<ServiceAccess, 14> all_services{{
    {"core", "", {}, core_default, {}},
    {"core:app", "app", app_commands, app_default, app_granted},
    {"core:event", "event", event_commands, event_default, event_granted},
    {"core:image", "image", image_commands, image_default, image_granted},
    {"core:menu", "menu", menu_commands, menu_default, menu_granted},
    {"core:path", "path", path_commands, path_default, path_granted},
    {"core:resources", "resources", resources_commands, resources_default, resources_granted},
    {"core:tray", "tray", tray_commands, tray_default, tray_granted},
    {"core:webview", "webview", webview_commands, webview_default, webview_granted},
    {"core:window", "window", window_commands, window_default, window_granted},
    {"notification", "notification", notification_commands, notification_default, notification_granted},
    {"opener", "opener", opener_commands, opener_default, opener_granted},
    {"shell", "shell", shell_commands, shell_default, shell_granted},
    {"updater", "updater", updater_commands, updater_default, updater_granted},
}};

}  // namespace

// all_services has static storage, so the returned view stays valid for the whole program.
std::span<const ServiceAccess> services() { return all_services; }

}  // namespace quorvanta::access
