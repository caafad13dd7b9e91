/*
 * Performs Windows path arithmetic on text, built on parse_path. parse_path splits off a prefix
 * (drive, UNC share, device namespace or one of the three "\\?\" verbatim forms) and notes whether
 * a root separator follows. It then lists the remaining components as byte ranges into the
 * original text. Verbatim paths split only at "\", while others split at "\" or "/".
 * normalize_components, push_path and dirname build their results from those ranges.
 * strip_verbatim drops "\\?\" from a rooted drive path when every name is ordinary, and
 * append_confined turns roots and ".." into names so the result stays under its base.
 */
#include "sorvik/services/path/windows_path.hpp"

#include <algorithm>
#include <array>
#include <cctype>

namespace sorvik::services::path {
namespace {

bool is_separator(char c) { return c == '\\' || c == '/'; }
bool ends_with_separator(std::string_view text) { return !text.empty() && is_separator(text.back()); }

// A drive is any letter followed by ":", such as "c:" or "Z:".
bool is_drive(std::string_view text) {
  return text.size() >= 2 && std::isalpha(static_cast<unsigned char>(text[0])) && text[1] == ':';
}

// The next component from `at` and where the one after it starts.
std::pair<std::size_t, std::size_t> next_component(std::string_view text, std::size_t at, bool verbatim) {
  // For example, "a\b" at 0 gives {1, 2}. When the component runs to the end of the text, both
  // values equal the text size.
  std::size_t end = at;
  while (end < text.size() && !(verbatim ? text[end] == '\\' : is_separator(text[end]))) ++end;
  return {end, end < text.size() ? end + 1 : end};
}

// "\\?\UNC\srv\share\x" gives VerbatimUnc with the prefix ending after "share", or after "srv"
// when nothing follows it. "\\?\C:\x" gives VerbatimDisk with length 6, and any other first name
// after "\\?\" gives Verbatim.
void parse_prefix(std::string_view text, ParsedPath& parsed) {
  if (text.size() >= 2 && text[0] == '\\' && text[1] == '\\') {
    if (text.substr(2).starts_with("?\\")) {
      std::string_view rest = text.substr(4);
      if (rest.starts_with("UNC\\")) {
        auto [server_end, share] = next_component(text, 8, true);
        auto [share_end, after] = next_component(text, share, true);
        (void)after;
        parsed.prefix = PrefixKind::VerbatimUnc;
        parsed.prefix_length = share == server_end ? server_end : share_end;
        return;
      }
      auto [end, after] = next_component(text, 4, true);
      (void)after;
      parsed.prefix = end - 4 == 2 && is_drive(text.substr(4, 2)) ? PrefixKind::VerbatimDisk : PrefixKind::Verbatim;
      parsed.prefix_length = end;
      return;
    }
  }
  // "\\.\name" or "//./name" gives DeviceNs up to the end of the name. "\\srv\share" gives Unc. If
  // the server or the share is empty, no prefix is set and parse_path reads the leading separator
  // as a root.
  if (text.size() >= 2 && is_separator(text[0]) && is_separator(text[1])) {
    if (text.size() >= 4 && text[2] == '.' && is_separator(text[3])) {
      parsed.prefix = PrefixKind::DeviceNs;
      parsed.prefix_length = next_component(text, 4, false).first;
      return;
    }
    auto [server_end, share] = next_component(text, 2, false);
    auto [share_end, after] = next_component(text, share, false);
    (void)after;
    if (server_end > 2 && share_end > share) {
      parsed.prefix = PrefixKind::Unc;
      parsed.prefix_length = share_end;
    }
    return;
  }
  // "C:" or "C:x" gives a Disk prefix of two bytes.
  if (is_drive(text)) {
    parsed.prefix = PrefixKind::Disk;
    parsed.prefix_length = 2;
  }
}

bool is_bare_drive(std::string_view text) { return text.size() == 2 && is_drive(text); }

// Joins `name` to `out` by the component rule: no separator after nothing, a
// separator or a bare drive (which would make "C:x" rooted).
void append_name(std::string& out, std::string_view name) {
  if (!out.empty() && !ends_with_separator(out) && !is_bare_drive(out)) out += '\\';
  out += name;
}

// The 22 device names, compared without regard to case by is_reserved.
constexpr std::array<std::string_view, 22> reserved_names = {
    "CON",  "PRN",  "AUX",  "NUL",  "COM1", "COM2", "COM3", "COM4", "COM5", "COM6", "COM7",
    "COM8", "COM9", "LPT1", "LPT2", "LPT3", "LPT4", "LPT5", "LPT6", "LPT7", "LPT8", "LPT9"};

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::toupper(static_cast<unsigned char>(x)) == std::toupper(static_cast<unsigned char>(y));
         });
}

// A device name with any extension ("nul.txt", "con .log") still opens the
// device once the verbatim prefix is gone.
bool is_reserved(std::string_view name) {
  // The stem is everything before the first dot, with trailing spaces and dots trimmed before
  // comparing.
  std::string_view stem = name.substr(0, name.find('.'));
  while (!stem.empty() && (stem.back() == ' ' || stem.back() == '.')) stem.remove_suffix(1);
  return std::any_of(reserved_names.begin(), reserved_names.end(),
                     [&](std::string_view reserved) { return equals_ignoring_case(stem, reserved); });
}

// Rejects names that are empty, longer than 255 bytes, or contain a byte below 32 or one of
// <>:"/\|?*. Trailing spaces and dots are rejected too, as are reserved device names.
bool is_ordinary_name(std::string_view name) {
  if (name.empty() || name.size() > 255) return false;
  for (char c : name) {
    unsigned char u = static_cast<unsigned char>(c);
    if (u < 32 || std::string_view("<>:\"/\\|?*").find(c) != std::string_view::npos) return false;
  }
  if (name.back() == ' ' || name.back() == '.') return false;  // trimmed away by ordinary rules
  return !is_reserved(name);
}

}  // namespace

bool ParsedPath::verbatim() const {
  return prefix == PrefixKind::Verbatim || prefix == PrefixKind::VerbatimUnc || prefix == PrefixKind::VerbatimDisk;
}

// UNC and device prefixes always count as rooted, even without a separator written after them.
bool ParsedPath::shows_root() const {
  if (physical_root) return true;
  return prefix == PrefixKind::Unc || prefix == PrefixKind::DeviceNs;
}

// For example, "C:\a\.\..\b" gives a Disk prefix, a root, and the parts Normal "a", ParentDir,
// Normal "b"; the "." is dropped.
ParsedPath parse_path(std::string_view text) {
  ParsedPath parsed;
  parse_prefix(text, parsed);
  const bool verbatim = parsed.verbatim();
  std::size_t at = parsed.prefix_length;
  // After a verbatim prefix only "\" counts as the root separator.
  if (at < text.size() && (verbatim ? text[at] == '\\' : is_separator(text[at]))) {
    parsed.physical_root = true;
    ++at;
  }
  const bool relative = parsed.prefix == PrefixKind::None && !parsed.physical_root;
  while (at < text.size()) {
    auto [end, next] = next_component(text, at, verbatim);
    std::string_view part = text.substr(at, end - at);
    if (part == "..") {
      parsed.parts.push_back({PathPart::Kind::ParentDir, at, end});
    } else if (part == ".") {
      // Kept only where it means something: at the start of a relative path,
      // or anywhere after a verbatim prefix (which takes names literally).
      if (verbatim || (relative && at == 0)) parsed.parts.push_back({PathPart::Kind::CurDir, at, end});
    } else if (!part.empty()) {
      parsed.parts.push_back({PathPart::Kind::Normal, at, end});
    }
    at = next;
  }
  return parsed;
}

// "C:x" depends on that drive's current directory, so a drive path needs a root to be absolute. A
// path that is only rooted, such as "\x", has no prefix and counts as relative. UNC, device and
// verbatim paths are always absolute.
bool is_absolute(std::string_view path) {
  ParsedPath parsed = parse_path(path);
  switch (parsed.prefix) {
    case PrefixKind::None: return false;
    case PrefixKind::Disk: return parsed.physical_root;
    default: return true;
  }
}

// For example, "\\?\C:\dir\f.txt" becomes "C:\dir\f.txt". The prefix is kept when the path is
// longer than 260 bytes, has no root, contains "." or "..", contains a name that is not ordinary,
// or has a doubled "\". The four bytes "\\?\" are all that is removed.
std::string strip_verbatim(std::string_view path) {
  ParsedPath parsed = parse_path(path);
  if (parsed.prefix != PrefixKind::VerbatimDisk || !parsed.physical_root || path.size() > 260)
    return std::string(path);
  for (const PathPart& part : parsed.parts) {
    if (part.kind != PathPart::Kind::Normal || !is_ordinary_name(path.substr(part.begin, part.end - part.begin)))
      return std::string(path);
  }
  // A trailing separator of the verbatim form stays; a doubled one would not be ordinary.
  for (std::size_t i = parsed.root_end(); i + 1 < path.size(); ++i)
    if (path[i] == '\\' && path[i + 1] == '\\') return std::string(path);
  return std::string(path.substr(4));
}

// The prefix is copied as written and a root separator is added where shows_root holds, so
// "\\.\COM1" gives "\\.\COM1\". A ".." with nothing before it is dropped, so "..\a" gives "a". The
// result goes through strip_verbatim last.
std::string normalize_components(std::string_view path) {
  ParsedPath parsed = parse_path(path);
  std::string base(path.substr(0, parsed.prefix_length));
  if (parsed.shows_root() && !(parsed.verbatim() && !parsed.physical_root)) base += '\\';
  std::vector<std::string_view> names;
  for (const PathPart& part : parsed.parts) {
    switch (part.kind) {
      case PathPart::Kind::CurDir: break;
      case PathPart::Kind::ParentDir:
        if (!names.empty()) names.pop_back();
        break;
      case PathPart::Kind::Normal: names.push_back(path.substr(part.begin, part.end - part.begin)); break;
    }
  }
  std::string out = std::move(base);
  // A relative path whose first name looks like a drive ("C:x" after ".\" or "..\") keeps a ".\" before
  // it, or it would become a path on that drive.
  if (out.empty() && !names.empty() && is_drive(names.front())) out = ".\\";
  for (std::string_view name : names) append_name(out, name);
  return strip_verbatim(out);
}

// A part with any prefix replaces the base, so ("C:\w", "D:y") gives "D:y". A part that is only
// rooted keeps the base's prefix, so ("C:\w", "\x") gives "C:\x". Otherwise the part is appended,
// and a bare drive gets no separator: ("C:", "x") gives "C:x".
std::string push_path(std::string_view base, std::string_view part) {
  if (part.empty()) return std::string(base);
  ParsedPath added = parse_path(part);
  if (added.prefix != PrefixKind::None) return std::string(part);
  if (added.physical_root) return std::string(base.substr(0, parse_path(base).prefix_length)) + std::string(part);
  std::string out(base);
  append_name(out, part);
  return out;
}

// The last part must be an ordinary name, so "C:\" and "a\.." have no basename. After a verbatim
// prefix a trailing "." is kept as CurDir, so it fails too.
Result<std::string> basename(std::string_view path, std::optional<std::string_view> ext) {
  ParsedPath parsed = parse_path(path);
  if (parsed.parts.empty() || parsed.parts.back().kind != PathPart::Kind::Normal)
    return fail("path does not have a basename");
  const PathPart& last = parsed.parts.back();
  std::string_view name = path.substr(last.begin, last.end - last.begin);
  if (ext && name.ends_with(*ext)) name.remove_suffix(ext->size());
  return std::string(name);
}

// The result is the text up to the end of the second-to-last part, e.g. "C:\a\b" gives "C:\a".
// With a single part it stops at root_end(). The result then goes through strip_verbatim, so
// "\\?\C:\a\b" gives "C:\a".
Result<std::string> dirname(std::string_view path) {
  ParsedPath parsed = parse_path(path);
  if (parsed.parts.empty()) return fail("path does not have a parent");
  std::size_t end = parsed.parts.size() >= 2 ? parsed.parts[parsed.parts.size() - 2].end : parsed.root_end();
  return strip_verbatim(path.substr(0, end));
}

// Uses the same dot rule as POSIX: "a.b.c" gives "c", while ".cfg" and "a" have no extension.
Result<std::string> extname(std::string_view path) {
  auto name = basename(path, std::nullopt);
  if (!name) return fail("path does not have an extension");
  std::size_t dot = name->rfind('.');
  if (dot == std::string::npos || dot == 0) return fail("path does not have an extension");
  return name->substr(dot + 1);
}

// Every part gets a trailing "\" before normalising, so ["C:", "x"] becomes "C:\x\" and then
// "C:\x", a rooted path, and ["a", "b\", "..\c"] gives "a\c".
std::string join(std::span<const std::string> parts) {
  std::string joined;
  for (const std::string& part : parts) {
    // An empty part adds nothing: as "\" it would root the whole result.
    if (part.empty()) continue;
    joined += part;
    if (!ends_with_separator(part)) joined += '\\';
  }
  std::string out = normalize_components(joined);
  return out.empty() ? "." : out;
}

// "." and ".." come back as written. A bare drive gets "." appended, so "C:" gives "C:." and the
// result stays relative to that drive. A trailing separator in the input is kept.
std::string normalize(std::string_view path) {
  std::string out = normalize_components(path);
  if (out.empty() && (path == "." || path == "..")) return std::string(path);
  // Nothing left must stay relative: "." rather than "" or "\" (a root).
  if (out.empty() || is_bare_drive(out)) out += '.';
  if (ends_with_separator(path) && !ends_with_separator(out)) out += '\\';
  return out;
}

// Each part goes through push_path, so a part such as "D:x" or "\\srv\share" discards everything
// gathered before it.
Result<std::string> resolve(std::string_view current_dir, std::span<const std::string> parts) {
  std::string gathered(current_dir);
  for (const std::string& part : parts) gathered = push_path(gathered, part);
  return normalize_components(gathered);
}

// The prefix text itself is never copied; a rooted path gets "_root_" instead. For example, base
// "C:\app" with "\\?\C:\x/../y" gives "C:\app\_root_\x\_up_\y".
std::string append_confined(std::string_view base, std::string_view path) {
  ParsedPath parsed = parse_path(path);
  std::string out(base);
  if (parsed.shows_root() && !(parsed.verbatim() && !parsed.physical_root)) append_name(out, "_root_");
  for (const PathPart& part : parsed.parts) {
    switch (part.kind) {
      case PathPart::Kind::CurDir: break;
      case PathPart::Kind::ParentDir: append_name(out, "_up_"); break;
      case PathPart::Kind::Normal: {
        // After a verbatim prefix only "\\" separates, but the result is read by ordinary rules, where "/"
        // separates too: every piece between either separator is a name, "." or "..".
        std::string_view name = path.substr(part.begin, part.end - part.begin);
        // Using "<=" lets an empty last piece after a trailing separator be seen and skipped.
        // Stepping to end + 1 then ends the loop.
        for (std::size_t at = 0; at <= name.size();) {
          std::size_t end = std::min(name.find_first_of("\\/", at), name.size());
          std::string_view piece = name.substr(at, end - at);
          if (piece == "..") append_name(out, "_up_");
          else if (!piece.empty() && piece != ".") append_name(out, piece);
          at = end + 1;
        }
        break;
      }
    }
  }
  return out;
}

}  // namespace sorvik::services::path
