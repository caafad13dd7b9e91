/*
 * Implements the path plugin: invoke dispatches on the command name, reads the arguments and
 * answers through the PathRuleSet that initialize picks from the backend's path rules. Until
 * initialize runs, that rule set is the Windows one. resolve_directory maps a folder number from 1
 * to 23 through base_folder, appends the optional path and passes the result through the rule
 * set's finish step. Reader and rule errors go back as rejections carrying their text, while every
 * folder lookup failure becomes "unknown path". page_scripts exposes the separator and list
 * delimiter to pages.
 */
#include "sorvik/services/path/path.hpp"

#include <vector>

#include "sorvik/ipc/bridge.hpp"
#include "sorvik/runtime/app.hpp"
#include "sorvik/services/path/path_rules.hpp"

namespace sorvik::services::path {
namespace {

using platform::KnownFolder;

constexpr char unknown_path_text[] = "unknown path";

// Accepts only integers from 1 to 23. On failure the message lists "one of 1, 2, …, 23". A
// non-integer such as "7" gives invalid_type; an integer out of range such as 24 or 70000 gives
// invalid_value.
Result<std::uint16_t> read_directory(const json::Json& value) {
  auto number = json::read_integer<std::uint16_t>(value);
  if (number && *number >= 1 && *number <= 23) return *number;
  std::string expected = "one of";
  for (int n = 1; n <= 23; ++n) expected += (n == 1 ? " " : ", ") + std::to_string(n);
  if (!value.is_number_integer()) return std::unexpected(json::invalid_type(value, expected));
  return std::unexpected(json::invalid_value(value, expected));
}

// The value must be an array whose items are all texts; the first item that is not a text aborts
// the read with its error. An empty array gives an empty list.
Result<std::vector<std::string>> read_texts(const json::Json& value) {
  if (!value.is_array()) return std::unexpected(json::invalid_type(value, "a sequence"));
  std::vector<std::string> texts;
  for (const auto& item : value) {
    auto text = json::read_string(item);
    if (!text) return std::unexpected(text.error());
    texts.push_back(*std::move(text));
  }
  return texts;
}

// Several numbers share a folder: 2 and 5 both give LocalAppData, and 3 and 4 both give
// RoamingAppData. Numbers 13 to 17 append names to the base folder, e.g. 17 gives LocalAppData,
// then the identifier, then "logs".
Result<std::string> base_folder(platform::KnownFolders& folders, const PathRuleSet& rules, std::string_view identifier,
                                std::uint16_t directory) {
  auto known = [&](KnownFolder folder) { return folders.known_folder(folder); };
  // A lookup error from the platform is returned unchanged, and names are appended by the active
  // rules' push_path.
  auto under = [&](KnownFolder folder, std::initializer_list<std::string_view> names) -> Result<std::string> {
    auto base = folders.known_folder(folder);
    if (!base) return base;
    std::string out = *base;
    for (std::string_view name : names) out = rules.push_path(out, name);
    return out;
  };
  switch (directory) {
    case 1: return known(KnownFolder::Music);
    case 2:
    case 5: return known(KnownFolder::LocalAppData);
    case 3:
    case 4: return known(KnownFolder::RoamingAppData);
    case 6: return known(KnownFolder::Documents);
    case 7: return known(KnownFolder::Downloads);
    case 8: return known(KnownFolder::Pictures);
    case 9: return known(KnownFolder::Public);
    case 10: return known(KnownFolder::Videos);
    case 11: return folders.executable_folder();
    case 12: return folders.temporary_folder();
    case 13:
    case 14: return under(KnownFolder::RoamingAppData, {identifier});
    case 15:
    case 16: return under(KnownFolder::LocalAppData, {identifier});
    case 17: return under(KnownFolder::LocalAppData, {identifier, "logs"});
    case 18: return known(KnownFolder::Desktop);
    case 21: return known(KnownFolder::Profile);
    case 23: return known(KnownFolder::Templates);
    default: return fail(unknown_path_text);  // 19, 20, 22: none here
  }
}

// Turns a rule result into a rejection carrying the error text, or into a success answer.
void reply_text(CommandInvocation& call, const Result<std::string>& text) {
  if (!text) return call.reject(text.error().text());
  call.resolve_ok(*text);
}

class PathPlugin final : public Plugin {
 public:
  std::string_view name() const override { return plugin_name; }

  // The config pointer is not used; only the backend's path rules decide the rule set.
  Result<void> initialize(App& app, const nlohmann::ordered_json*) override {
    rules_ = &rules_for(app.backend().path_rules());
    return {};
  }

  // The platform's separators, for the page's own path arithmetic.
  std::vector<std::string> page_scripts() const override {
    // Under POSIX rules the page gets a frozen, enumerable plugins.path holding
    // {"sep":"/","delimiter":":"}.
    json::Json data = {{"sep", rules_->sep}, {"delimiter", rules_->delimiter}};
    return {"Object.defineProperty(window.__SORVIK_INTERNALS__.plugins, 'path', { value: Object.freeze(" + data.dump() +
            "), enumerable: true });"};
  }

  // Every listed command returns true, even after a rejection, through the comma expressions. Only
  // an unknown name returns false.
  bool invoke(CommandInvocation& call) override {
    const PathRuleSet& rules = *rules_;
    const std::string_view command = call.command;
    if (command == "basename") {
      auto path = call.args.required("path", json::read_string);
      if (!path) return call.reject(path.error().text()), true;
      auto ext = call.args.optional("ext", json::read_string);
      if (!ext) return call.reject(ext.error().text()), true;
      // A missing "ext" becomes nullopt; otherwise the rule function gets a view of the text that
      // call.args read.
      reply_text(call, rules.basename(*path, *ext ? std::optional<std::string_view>(**ext) : std::nullopt));
    } else if (command == "dirname" || command == "extname" || command == "is_absolute" || command == "normalize") {
      auto path = call.args.required("path", json::read_string);
      if (!path) return call.reject(path.error().text()), true;
      if (command == "dirname") reply_text(call, rules.dirname(*path));
      else if (command == "extname") reply_text(call, rules.extname(*path));
      else if (command == "is_absolute") call.resolve_ok(rules.is_absolute(*path));
      else call.resolve_ok(rules.normalize(*path));
    } else if (command == "join" || command == "resolve") {
      auto paths = call.args.required("paths", read_texts);
      if (!paths) return call.reject(paths.error().text()), true;
      // join needs no current directory. resolve starts from the backend's current directory, e.g.
      // "C:\w" with ["a", "..\b"] gives "C:\w\b" under Windows rules.
      if (command == "join") return call.resolve_ok(rules.join(*paths)), true;
      App* app = call.host.app();
      if (!app) return call.reject("failed to read current dir: no application"), true;
      auto current = app->backend().current_directory();
      if (!current) return call.reject("failed to read current dir: " + current.error().text()), true;
      reply_text(call, rules.resolve(*current, *paths));
    } else if (command == "resolve_directory") {
      auto directory = call.args.required("directory", read_directory);
      if (!directory) return call.reject(directory.error().text()), true;
      auto path = call.args.optional("path", json::read_string);
      if (!path) return call.reject(path.error().text()), true;
      App* app = call.host.app();
      // Without an application the page gets the same "unknown path" as for a folder the platform
      // lacks.
      if (!app) return call.reject(unknown_path_text), true;
      reply_text(call, resolve_directory(app->backend(), app->config().identifier, *directory, *std::move(path),
                                         app->backend().path_rules()));
    } else {
      return false;
    }
    return true;
  }

 private:
  // This default stays in force until initialize replaces it.
  const PathRuleSet* rules_ = &rules_for(platform::PathRules::Windows);
};

}  // namespace

// Folder 11 (the executable folder) appends the path with append_confined, so "..\x" becomes
// "<folder>\_up_\x". Every other folder uses push_path, where an absolute path replaces the
// folder.
Result<std::string> resolve_directory(platform::KnownFolders& folders, std::string_view identifier,
                                      std::uint16_t directory, std::optional<std::string> path,
                                      platform::PathRules path_rules) {
  const PathRuleSet& rules = rules_for(path_rules);
  auto base = base_folder(folders, rules, identifier, directory);
  // The platform's own reason stays inside: the page learns only that the folder is unknown.
  if (!base) return fail(unknown_path_text);
  std::string out = *base;
  // With folder 16 under Windows rules, "data" ends up as LocalAppData, then the identifier, then
  // "data". The last step runs the result through finish.
  if (path) out = directory == 11 ? rules.append_confined(out, *path) : rules.push_path(out, *path);
  return rules.finish(out);
}

std::unique_ptr<Plugin> make_path_plugin() { return std::make_unique<PathPlugin>(); }

}  // namespace sorvik::services::path
