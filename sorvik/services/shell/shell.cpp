#include "sorvik/services/shell/shell.hpp"

#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <utility>

#include "sorvik/ipc/bridge.hpp"
#include "sorvik/runtime/app.hpp"
#include "sorvik/scripts/desktop_scripts.hpp"

namespace sorvik::services {
namespace {

// ICU's "\w": alphabetic, marks, decimal digits, connector punctuation and
// the two joiners.
bool is_word_character(UChar32 c) {
  if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  if (c == 0x200C || c == 0x200D || u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
  return (U_GET_GC_MASK(c) & (U_GC_M_MASK | U_GC_ND_MASK | U_GC_PC_MASK)) != 0;
}

std::string validation_failure() {
  return "Scoped command argument at position 0 was found, but failed regex validation " +
         std::string(shell_open_validator);
}

void open(CommandInvocation& call) {
  auto path = call.args.required("path", json::read_string);
  if (!path) return call.reject(path.error().text());
  auto with = call.args.optional("with", read_program);
  if (!with) return call.reject(with.error().text());
  if (!passes_shell_validator(*path)) return call.reject(validation_failure());

  App* app = call.host.app();
  if (app == nullptr) return call.reject("Scoped shell IO error: the application is no longer running");
  // The path is handed over as one argument; no command interpreter sees it.
  // Starting a program may wait: a worker does it.
  call.run_on_worker([app, reply = call.deferred(), path = std::move(*path), with = std::move(*with)](std::stop_token) {
    auto opened = with ? app->backend().open_with_program(*with, path) : app->backend().open_with_default_handler(path);
    if (!opened) return reply.error("Scoped shell IO error: " + opened.error().text());
    reply.ok(nullptr);
  });
}

}  // namespace

// What the validator's search admits, read off it rather than run through a
// regular expression engine, whose first compilation alone builds Unicode
// sets of a megabyte: one of its prefixes at the very start, a word
// character, then any character but a line feed (".+" needs one, and "\w+"
// gives back all it took but the first).
bool passes_shell_validator(std::string_view path) {
  static constexpr std::array<std::string_view, 4> prefixes = {"mailto:", "tel:", "http://", "https://"};
  for (std::string_view prefix : prefixes) {
    if (!path.starts_with(prefix)) continue;
    // A character takes four bytes at most.
    const std::string_view rest = path.substr(prefix.size());
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(rest.data());
    const auto window = static_cast<std::int32_t>(std::min<std::size_t>(rest.size(), 4));
    std::int32_t next = 0;
    UChar32 c = 0;
    U8_NEXT(bytes, next, window, c);  // negative when ill-formed, which is no word character
    const auto after = static_cast<std::size_t>(next);
    return c >= 0 && is_word_character(c) && after < rest.size() && rest[after] != '\n';
  }
  return false;
}

Result<std::string> read_program(const nlohmann::ordered_json& value) {
  auto given = json::read_string(value);
  if (!given) return std::unexpected(given.error());
  std::string lowered;
  icu::UnicodeString::fromUTF8(*given).toLower().toUTF8String(lowered);
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 12> programs = {{
      {"open", "open"},
      {"start", "start"},
      {"xdg-open", "xdg-open"},
      {"gio", "gio"},
      {"gnome-open", "gnome-open"},
      {"kde-open", "kde-open"},
      {"wslview", "wslview"},
      {"firefox", "firefox"},
      {"chrome", "google-chrome"},
      {"google chrome", "google-chrome"},
      {"chromium", "chromium"},
      {"safari", "safari"},
  }};
  for (const auto& [name, canonical] : programs)
    if (lowered == name) return std::string(canonical);
  return fail("unknown program " + *given);
}

Result<void> ShellPlugin::initialize(App&, const nlohmann::ordered_json*) { return {}; }

std::vector<std::string> ShellPlugin::page_scripts() const {
  return {scripts::function_scope(scripts::shell_open_links_script())};
}

bool ShellPlugin::invoke(CommandInvocation& call) {
  if (call.command != "open") return false;
  open(call);
  return true;
}

std::unique_ptr<ShellPlugin> new_shell_plugin() { return std::make_unique<ShellPlugin>(); }

}  // namespace sorvik::services
