// Path arithmetic by Windows rules, on every host: drive, UNC, device and
// verbatim prefixes, "\" and "/" as separators (only "\" after a verbatim
// prefix). Pure text work; nothing touches the file system.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "sorvik/core/error.hpp"

namespace sorvik::services::path {

enum class PrefixKind {
  None,
  Verbatim,      // \\?\name
  VerbatimUnc,   // \\?\UNC\server\share
  VerbatimDisk,  // \\?\C:
  DeviceNs,      // \\.\name
  Unc,           // \\server\share
  Disk,          // C:
};

struct PathPart {
  enum class Kind { CurDir, ParentDir, Normal };
  Kind kind;
  std::size_t begin, end;  // in the parsed text
};

struct ParsedPath {
  PrefixKind prefix = PrefixKind::None;
  std::size_t prefix_length = 0;
  bool physical_root = false;  // a separator right after the prefix
  std::vector<PathPart> parts;

  bool verbatim() const;
  // A root separator shows: written, or implied by a UNC or device prefix.
  bool shows_root() const;
  std::size_t root_end() const { return prefix_length + (physical_root ? 1 : 0); }
};

ParsedPath parse_path(std::string_view path);

// A drive or UNC prefix followed by a root, or a verbatim prefix.
bool is_absolute(std::string_view path);

// Prefix and root kept, "." dropped, ".." removing the part before it, parts
// joined by "\"; then a verbatim disk prefix dropped when what remains is an
// ordinary path.
std::string normalize_components(std::string_view path);

// "\\?\C:\..." without its verbatim prefix when that names the same file
// with ordinary rules; any other text unchanged.
std::string strip_verbatim(std::string_view path);

// PathBuf-style append: an absolute part, or one with a prefix, replaces;
// a rooted one keeps only the base's prefix.
std::string push_path(std::string_view base, std::string_view part);

// The commands' own rules; failures carry the page's texts.
Result<std::string> basename(std::string_view path, std::optional<std::string_view> ext);
Result<std::string> dirname(std::string_view path);
Result<std::string> extname(std::string_view path);
std::string join(std::span<const std::string> parts);
std::string normalize(std::string_view path);
Result<std::string> resolve(std::string_view current_dir, std::span<const std::string> parts);
// The executable-folder rule: a prefix dropped, the root "_root_", ".."
// "_up_", "." dropped, so the result stays inside `base`.
std::string append_confined(std::string_view base, std::string_view path);

}  // namespace sorvik::services::path
