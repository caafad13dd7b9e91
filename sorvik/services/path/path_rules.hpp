// The path commands' rules of one file system, chosen by the platform's
// statement of its rules: Windows rules or POSIX rules.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "sorvik/core/error.hpp"
#include "sorvik/platform/folders.hpp"

namespace sorvik::services::path {

struct PathRuleSet {
  bool (*is_absolute)(std::string_view path);
  std::string (*normalize)(std::string_view path);
  std::string (*join)(std::span<const std::string> parts);
  Result<std::string> (*basename)(std::string_view path, std::optional<std::string_view> ext);
  Result<std::string> (*dirname)(std::string_view path);
  Result<std::string> (*extname)(std::string_view path);
  Result<std::string> (*resolve)(std::string_view current_dir, std::span<const std::string> parts);
  std::string (*push_path)(std::string_view base, std::string_view part);
  std::string (*append_confined)(std::string_view base, std::string_view path);
  // What a folder answer goes through last (a verbatim prefix dropped on Windows).
  std::string (*finish)(std::string_view path);
  // The separator between names and between paths in a list, as pages read
  // them from the path service's page data.
  std::string_view sep;
  std::string_view delimiter;
};

const PathRuleSet& rules_for(platform::PathRules rules);

}  // namespace sorvik::services::path
