/*
 * Performs POSIX path arithmetic on text alone. Everything is built on parse, which splits at "/"
 * into a root flag and a list of names, leaving out empty names and every "." except a leading
 * relative one. normalize_components folds ".." against the kept names and rebuilds the text.
 * join, resolve and normalize work on top of it. basename, dirname and extname read the last
 * names, and append_confined rewrites names so the result stays under a base.
 */
#include "sorvik/services/path/posix_path.hpp"

#include <vector>

namespace sorvik::services::path::posix {
namespace {

// The names of a path in order, with "." dropped except at the start of a
// relative path (where it says "here", as a leading "./" does).
struct Parsed {
  bool root = false;
  std::vector<std::string_view> names;  // "..", "." (leading only) and ordinary names
};

// For example, "./a//b/./.." gives root false with names ".", "a", "b", "..", and "/./a" gives
// root true with the single name "a".
Parsed parse(std::string_view path) {
  Parsed parsed;
  parsed.root = path.starts_with('/');
  std::size_t at = 0;
  while (at < path.size()) {
    std::size_t end = path.find('/', at);
    if (end == std::string_view::npos) end = path.size();
    std::string_view name = path.substr(at, end - at);
    if (name == ".") {
      if (!parsed.root && at == 0) parsed.names.push_back(name);
    } else if (!name.empty()) {
      parsed.names.push_back(name);
    }
    // Stepping past the separator ends the loop at a trailing "/", so "a/" yields no empty name.
    at = end + 1;
  }
  return parsed;
}

// No "/" goes before the first name or after an existing "/", so the root "/" followed by "a"
// gives "/a" and not "//a".
void append_name(std::string& out, std::string_view name) {
  if (!out.empty() && !out.ends_with('/')) out += '/';
  out += name;
}

}  // namespace

bool is_absolute(std::string_view path) { return path.starts_with('/'); }

// A ".." with nothing before it is dropped, so "../a" gives "a" and "/../a" gives "/a".
std::string normalize_components(std::string_view path) {
  Parsed parsed = parse(path);
  std::vector<std::string_view> kept;
  for (std::string_view name : parsed.names) {
    if (name == ".") continue;
    if (name == "..") {
      if (!kept.empty()) kept.pop_back();
      continue;
    }
    kept.push_back(name);
  }
  std::string out = parsed.root ? "/" : "";
  for (std::string_view name : kept) append_name(out, name);
  return out;
}

// An empty part returns the base unchanged, e.g. ("/w", "") gives "/w".
std::string push_path(std::string_view base, std::string_view part) {
  if (part.empty()) return std::string(base);
  if (is_absolute(part)) return std::string(part);
  std::string out(base);
  append_name(out, part);
  return out;
}

// Fails when there are no names or the last one is "." or "..", as for "/" or "a/..". The suffix
// "ext" is removed when it ends the name, so ("a/b.txt", ".txt") gives "b", and an ext equal to
// the whole name leaves "".
Result<std::string> basename(std::string_view path, std::optional<std::string_view> ext) {
  Parsed parsed = parse(path);
  if (parsed.names.empty() || parsed.names.back() == ".." || parsed.names.back() == ".")
    return fail("path does not have a basename");
  std::string_view name = parsed.names.back();
  if (ext && name.ends_with(*ext)) name.remove_suffix(ext->size());
  return std::string(name);
}

// The result is cut from the original text, which works because the names are views into `path`.
// For example, "/a/b/c" gives "/a/b", "a/b//" gives "a", "/a" gives "/" and "a" gives "".
Result<std::string> dirname(std::string_view path) {
  Parsed parsed = parse(path);
  if (parsed.names.empty()) return fail("path does not have a parent");
  // Up to the end of the name before the last one, as written.
  if (parsed.names.size() == 1) return std::string(parsed.root ? "/" : "");
  std::string_view before = parsed.names[parsed.names.size() - 2];
  std::size_t end = static_cast<std::size_t>(before.data() - path.data()) + before.size();
  return std::string(path.substr(0, end));
}

// The extension is the text after the last dot of the basename, so "a.tar.gz" gives "gz". A dot at
// the start, as in ".bashrc", means there is no extension.
Result<std::string> extname(std::string_view path) {
  auto name = basename(path, std::nullopt);
  if (!name) return fail("path does not have an extension");
  std::size_t dot = name->rfind('.');
  if (dot == std::string::npos || dot == 0) return fail("path does not have an extension");
  return name->substr(dot + 1);
}

// Each part gets a trailing "/" and then everything is normalised, so ["a", "", "../b"] gives "b".
// An empty result becomes ".".
std::string join(std::span<const std::string> parts) {
  std::string joined;
  for (const std::string& part : parts) {
    // An empty part adds nothing: as "/" it would root the whole result.
    if (part.empty()) continue;
    joined += part;
    if (!part.ends_with('/')) joined += '/';
  }
  std::string out = normalize_components(joined);
  return out.empty() ? "." : out;
}

std::string normalize(std::string_view path) {
  std::string out = normalize_components(path);
  // "." and ".." come back as written, while "a/.." becomes ".". A trailing "/" in the input is
  // kept, so "a/b/" stays "a/b/".
  if (out.empty() && (path == "." || path == "..")) return std::string(path);
  // Nothing left must stay relative: "." rather than "" or "/" (the root).
  if (out.empty()) out = ".";
  if (path.ends_with('/') && !out.ends_with('/')) out += '/';
  return out;
}

// An absolute part restarts the path, so "/w" with ["a", "/x", "y"] gives "/x/y".
Result<std::string> resolve(std::string_view current_dir, std::span<const std::string> parts) {
  std::string gathered(current_dir);
  for (const std::string& part : parts) gathered = push_path(gathered, part);
  return normalize_components(gathered);
}

// For example, base "/exe" with "/etc/../p" gives "/exe/_root_/etc/_up_/p".
std::string append_confined(std::string_view base, std::string_view path) {
  Parsed parsed = parse(path);
  std::string out(base);
  if (parsed.root) append_name(out, "_root_");
  for (std::string_view name : parsed.names) {
    if (name == ".") continue;
    append_name(out, name == ".." ? std::string_view("_up_") : name);
  }
  return out;
}

}  // namespace sorvik::services::path::posix
