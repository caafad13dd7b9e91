// The configuration half of the application context. PLACEHOLDER until the full
// record lands: the member names below are fixed; the full record adds members.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "sorvik/config/window_settings.hpp"

namespace sorvik::config {

// Service name -> that service's settings as JSON.
using PluginSettings = std::map<std::string, nlohmann::ordered_json>;

struct AppConfiguration {
  std::optional<std::string> product_name;
  std::optional<std::string> version;
  std::string identifier;
  std::vector<WindowSettings> windows;
  PluginSettings plugins;
};

}  // namespace sorvik::config
