// The path service: path arithmetic by the platform's rules (Windows or POSIX)
// and the standard folders, by number.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "sorvik/platform/folders.hpp"
#include "sorvik/runtime/plugin.hpp"

namespace sorvik::services::path {

inline constexpr std::string_view plugin_name = "path";

// The folder named by `directory` (1 to 23) with `path` appended by the given
// rules, or "unknown path" when the platform lacks it.
Result<std::string> resolve_directory(platform::KnownFolders& folders, std::string_view identifier,
                                      std::uint16_t directory, std::optional<std::string> path,
                                      platform::PathRules rules = platform::PathRules::Windows);

// "basename", "dirname", "extname", "is_absolute", "join", "normalize",
// "resolve", "resolve_directory".
std::unique_ptr<Plugin> make_path_plugin();

}  // namespace sorvik::services::path
