// Path arithmetic by POSIX rules: one root "/", "/" the only separator, every
// other byte part of a name. The same command rules as the Windows module
// (".." removing the name before it, "." dropped), with the same mends: an
// empty part adds nothing and a path normalised to nothing stays ".". Pure text
// work; nothing touches the file system.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "sorvik/core/error.hpp"

namespace sorvik::services::path::posix {

bool is_absolute(std::string_view path);
// Root kept, "." dropped, ".." removing the name before it, names joined by "/".
std::string normalize_components(std::string_view path);
// An absolute part replaces the base; any other is appended after a "/".
std::string push_path(std::string_view base, std::string_view part);

Result<std::string> basename(std::string_view path, std::optional<std::string_view> ext);
Result<std::string> dirname(std::string_view path);
Result<std::string> extname(std::string_view path);
std::string join(std::span<const std::string> parts);
std::string normalize(std::string_view path);
Result<std::string> resolve(std::string_view current_dir, std::span<const std::string> parts);
// The root becomes "_root_", ".." "_up_", "." is dropped: the result stays in `base`.
std::string append_confined(std::string_view base, std::string_view path);

}  // namespace sorvik::services::path::posix
