#include "sorvik/services/shell/shell.hpp"

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <array>
#include <mutex>
#include <utility>

#include "sorvik/ipc/bridge.hpp"
#include "sorvik/runtime/app.hpp"
#include "sorvik/scripts/desktop_scripts.hpp"

namespace sorvik::services {
namespace {

// Compiled once; matchers made from it are independent, so calls from several
// threads share it.
const icu::RegexPattern* validator() {
  static const icu::RegexPattern* pattern = [] {
    UErrorCode status = U_ZERO_ERROR;
    UParseError where{};
    // Unix lines: only a line feed ends "."'s reach.
    auto* compiled = icu::RegexPattern::compile(icu::UnicodeString::fromUTF8(shell_open_validator), UREGEX_UNIX_LINES,
                                                where, status);
    return U_SUCCESS(status) ? compiled : nullptr;
  }();
  return pattern;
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

bool passes_shell_validator(std::string_view path) {
  const icu::RegexPattern* pattern = validator();
  if (pattern == nullptr) return false;
  UErrorCode status = U_ZERO_ERROR;
  icu::UnicodeString text = icu::UnicodeString::fromUTF8(icu::StringPiece(path.data(), static_cast<int32_t>(path.size())));
  std::unique_ptr<icu::RegexMatcher> matcher(pattern->matcher(text, status));
  if (U_FAILURE(status)) return false;
  bool found = matcher->find(status);
  return U_SUCCESS(status) && found;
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

Result<void> ShellPlugin::initialize(App&, const nlohmann::ordered_json*) {
  if (validator() == nullptr) return fail("the shell's open validator does not compile");
  return {};
}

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
