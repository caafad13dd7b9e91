// One window's settings: the 57 keys of a window, as the configuration and
// the window-creation commands' "options" name them.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sorvik/config/window_values.hpp"
#include "sorvik/json/json.hpp"
#include "sorvik/core/error.hpp"
#include "sorvik/url/url.hpp"

namespace sorvik::config {

// The key table, in the reader's order. Each row: member, type, default when
// absent, value reader, main spelling, then every accepted spelling in the
// order the unknown-field text lists them (hyphenated, main, underscored).
// Struct members, defaults, reader and spelling list all come from here.
#define SORVIK_WINDOW_SETTINGS(X)                                                                         \
  X(label, std::string, "main", read_text, "label", "label")                                              \
  X(create, bool, true, read_flag, "create", "create")                                                    \
  X(url, WebviewUrl, {}, read_webview_url, "url", "url")                                                  \
  X(user_agent, std::optional<std::string>, {}, read_optional_text, "userAgent", "user-agent", "userAgent") \
  X(drag_drop_enabled, bool, true, read_flag, "dragDropEnabled", "drag-drop-enabled", "dragDropEnabled")  \
  X(center, bool, false, read_flag, "center", "center")                                                   \
  X(x, std::optional<double>, {}, read_optional_number, "x", "x")                                         \
  X(y, std::optional<double>, {}, read_optional_number, "y", "y")                                         \
  X(width, double, 800, read_number, "width", "width")                                                    \
  X(height, double, 600, read_number, "height", "height")                                                 \
  X(min_width, std::optional<double>, {}, read_optional_number, "minWidth", "min-width", "minWidth")      \
  X(min_height, std::optional<double>, {}, read_optional_number, "minHeight", "min-height", "minHeight")  \
  X(max_width, std::optional<double>, {}, read_optional_number, "maxWidth", "max-width", "maxWidth")      \
  X(max_height, std::optional<double>, {}, read_optional_number, "maxHeight", "max-height", "maxHeight")  \
  X(prevent_overflow, std::optional<PreventOverflow>, {}, read_optional_prevent_overflow, "preventOverflow", \
    "prevent-overflow", "preventOverflow")                                                                \
  X(resizable, bool, true, read_flag, "resizable", "resizable")                                           \
  X(maximizable, bool, true, read_flag, "maximizable", "maximizable")                                     \
  X(minimizable, bool, true, read_flag, "minimizable", "minimizable")                                     \
  X(closable, bool, true, read_flag, "closable", "closable")                                              \
  X(title, std::string, "Sorvik App", read_text, "title", "title")                                        \
  X(fullscreen, bool, false, read_flag, "fullscreen", "fullscreen")                                       \
  X(focus, bool, true, read_flag, "focus", "focus")                                                       \
  X(focusable, bool, true, read_flag, "focusable", "focusable")                                           \
  X(transparent, bool, false, read_flag, "transparent", "transparent")                                    \
  X(maximized, bool, false, read_flag, "maximized", "maximized")                                          \
  X(visible, bool, true, read_flag, "visible", "visible")                                                 \
  X(decorations, bool, true, read_flag, "decorations", "decorations")                                     \
  X(always_on_bottom, bool, false, read_flag, "alwaysOnBottom", "always-on-bottom", "alwaysOnBottom")     \
  X(always_on_top, bool, false, read_flag, "alwaysOnTop", "always-on-top", "alwaysOnTop")                 \
  X(visible_on_all_workspaces, bool, false, read_flag, "visibleOnAllWorkspaces", "visible-on-all-workspaces", \
    "visibleOnAllWorkspaces")                                                                             \
  X(content_protected, bool, false, read_flag, "contentProtected", "content-protected", "contentProtected") \
  X(skip_taskbar, bool, false, read_flag, "skipTaskbar", "skip-taskbar", "skipTaskbar")                   \
  X(window_classname, std::optional<std::string>, {}, read_optional_text, "windowClassname", "windowClassname") \
  X(theme, std::optional<Theme>, {}, read_optional_theme, "theme", "theme")                               \
  X(title_bar_style, TitleBarStyle, TitleBarStyle::Visible, read_title_bar_style, "titleBarStyle",        \
    "title-bar-style", "titleBarStyle")                                                                   \
  X(traffic_light_position, std::optional<Position>, {}, read_optional_position, "trafficLightPosition",  \
    "traffic-light-position", "trafficLightPosition")                                                     \
  X(hidden_title, bool, false, read_flag, "hiddenTitle", "hidden-title", "hiddenTitle")                   \
  X(accept_first_mouse, bool, false, read_flag, "acceptFirstMouse", "accept-first-mouse", "acceptFirstMouse") \
  X(tabbing_identifier, std::optional<std::string>, {}, read_optional_text, "tabbingIdentifier",          \
    "tabbing-identifier", "tabbingIdentifier")                                                            \
  X(additional_browser_args, std::optional<std::string>, {}, read_optional_text, "additionalBrowserArgs", \
    "additional-browser-args", "additionalBrowserArgs")                                                   \
  X(shadow, bool, true, read_flag, "shadow", "shadow")                                                    \
  X(window_effects, std::optional<WindowEffects>, {}, read_optional_window_effects, "windowEffects",      \
    "window-effects", "windowEffects")                                                                    \
  X(incognito, bool, false, read_flag, "incognito", "incognito")                                          \
  X(parent, std::optional<std::string>, {}, read_optional_text, "parent", "parent")                       \
  X(proxy_url, std::optional<::sorvik::url::Url>, {}, read_optional_url, "proxyUrl", "proxy-url", "proxyUrl")       \
  X(zoom_hotkeys_enabled, bool, false, read_flag, "zoomHotkeysEnabled", "zoom-hotkeys-enabled",           \
    "zoomHotkeysEnabled")                                                                                 \
  X(browser_extensions_enabled, bool, false, read_flag, "browserExtensionsEnabled",                       \
    "browser-extensions-enabled", "browserExtensionsEnabled")                                             \
  X(use_https_scheme, bool, false, read_flag, "useHttpsScheme", "use-https-scheme", "useHttpsScheme")     \
  X(devtools, std::optional<bool>, {}, read_optional_flag, "devtools", "devtools")                        \
  X(background_color, std::optional<Color>, {}, read_optional_color, "backgroundColor", "background-color", \
    "backgroundColor")                                                                                    \
  X(background_throttling, std::optional<BackgroundThrottling>, {}, read_optional_background_throttling,  \
    "backgroundThrottling", "background-throttling", "backgroundThrottling")                              \
  X(javascript_disabled, bool, false, read_flag, "javascriptDisabled", "javascript-disabled",             \
    "javascriptDisabled")                                                                                 \
  X(allow_link_preview, bool, true, read_flag, "allowLinkPreview", "allow-link-preview", "allowLinkPreview") \
  X(disable_input_accessory_view, bool, false, read_flag, "disableInputAccessoryView",                    \
    "disable-input-accessory-view", "disableInputAccessoryView", "disable_input_accessory_view")          \
  X(data_directory, std::optional<std::string>, {}, read_optional_text, "dataDirectory", "data-directory", \
    "dataDirectory")                                                                                      \
  X(data_store_identifier, std::optional<DataStoreIdentifier>, {}, read_optional_data_store_identifier,   \
    "dataStoreIdentifier", "data-store-identifier", "dataStoreIdentifier")                                \
  X(scroll_bar_style, ScrollBarStyle, ScrollBarStyle::Default, read_scroll_bar_style, "scrollBarStyle",   \
    "scroll-bar-style", "scrollBarStyle")

// Each row of the key table becomes one member initialised to that row's default. A
// default-constructed window therefore has label "main", width 800, height 600, title "Sorvik App"
// and create true, with every optional member empty. Defaulted == compares all 57 members. Adding
// a key means one new row in the table; the member, reader case, field spelling and diff entry
// follow from it, but the count checked by the static_assert in window_settings.cpp must be raised
// too.
struct WindowSettings {
#define SORVIK_WINDOW_SETTINGS_MEMBER(member, type, default_value, reader, main, ...) type member = default_value;
  SORVIK_WINDOW_SETTINGS(SORVIK_WINDOW_SETTINGS_MEMBER)
#undef SORVIK_WINDOW_SETTINGS_MEMBER

  bool operator==(const WindowSettings&) const = default;
};

// Reads the "options" object of a window-creation command. Keys are matched
// exactly; unknown keys, a key given twice under any spelling and values of
// the wrong type fail with the shared reader texts.
Result<WindowSettings> read_window_settings(const json::Json& value);

// The key table as a reader shape (main spellings and every accepted one).
const json::StructShape& window_settings_shape();

// Main spellings of the keys whose values differ, in table order.
std::vector<std::string_view> differing_keys(const WindowSettings& a, const WindowSettings& b);

}  // namespace sorvik::config
