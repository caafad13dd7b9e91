// The app service: what the application says about itself (name, version,
// identifier, installer kind, framework version) and its default window icon
// as an image resource of the calling web view.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "sorvik/runtime/plugin.hpp"

namespace sorvik::services::app {

inline constexpr std::string_view plugin_name = "app";
inline constexpr char framework_version[] = "2.9.1";

// The installer kind for a three-letter marker ("DEB", "RPM", "APP", "MSI",
// "NSS"); any other marker gives none.
std::optional<std::string> bundle_type_for_marker(std::string_view marker);
// The marker this executable carries (the packaging step overwrites it in place).
std::string bundle_type_marker();

// "bundle_type", "default_window_icon", "identifier", "name",
// "sorvik_version", "version".
std::unique_ptr<Plugin> make_app_plugin();

}  // namespace sorvik::services::app
