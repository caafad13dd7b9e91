// The resources service: a page releases what other commands handed it by id.
#pragma once

#include <memory>
#include <string_view>

#include "sorvik/runtime/plugin.hpp"

namespace sorvik::services::resources {

inline constexpr std::string_view plugin_name = "resources";

// "close": the calling web view's table first, then its window's, then the
// application's.
std::unique_ptr<Plugin> make_resources_plugin();

}  // namespace sorvik::services::resources
