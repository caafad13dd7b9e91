// The menu service: pages build native menus and items in their web view's
// resource table, change them, pop them up and attach them to windows. Chosen
// items reach the page's handler channel and the application's menu listeners.
#pragma once

#include <memory>

#include "sorvik/runtime/plugin.hpp"

namespace sorvik::services::menu {

inline constexpr std::string_view plugin_name = "menu";

std::unique_ptr<Plugin> make_menu_plugin();

}  // namespace sorvik::services::menu
