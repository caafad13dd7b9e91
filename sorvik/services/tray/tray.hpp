// The tray service: pages create, find, change and remove notification-area
// icons. Icons are found by identifier over the application's tray list and
// addressed by their id in the application's resource table.
#pragma once

#include <memory>
#include <string_view>

#include "sorvik/runtime/plugin.hpp"

namespace sorvik::services::tray {

inline constexpr std::string_view plugin_name = "tray";

// "new", "get_by_id", "remove_by_id", "set_icon", "set_menu", "set_tooltip",
// "set_title", "set_visible", "set_temp_dir_path", "set_icon_as_template",
// "set_show_menu_on_left_click".
std::unique_ptr<Plugin> make_tray_plugin();

}  // namespace sorvik::services::tray
