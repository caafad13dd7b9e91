// The window service: pages ask about windows and displays, toggle the
// maximized state from a drag region, create windows, and set the task-bar
// badge and overlay. The other window changes are not granted to any page.
#pragma once

#include <functional>
#include <memory>
#include <string_view>

#include "sorvik/runtime/app.hpp"
#include "sorvik/runtime/plugin.hpp"

namespace sorvik::services::window {

inline constexpr std::string_view plugin_name = "window";
inline constexpr char window_not_found_text[] = "window not found";
inline constexpr char label_rule_text[] =
    "Window labels must only include alphanumeric characters, `-`, `/`, `:` and `_`.";

class WindowPlugin : public Plugin {
 public:
  std::string_view name() const override { return plugin_name; }
  Result<void> initialize(App& app, const nlohmann::ordered_json* settings) override;
  // The drag-region script, for the running backend's forms.
  std::vector<std::string> page_scripts() const override;
  bool invoke(CommandInvocation& call) override;

 private:
  std::string os_name_ = "windows";
};

std::unique_ptr<Plugin> make_window_plugin();

// Letters and digits (Unicode alphabetic and numeric), "-", "/", ":" and "_";
// the empty label passes.
bool is_valid_window_label(std::string_view label);

// The window a command is for: "label" absent, null or "" is the calling
// window; any other text names a window exactly. Fails with the argument
// text for a "label" of the wrong type, and with "window not found".
Result<Window*> resolve_target_window(const CommandInvocation& call, App& app);

// The application behind the bridge, or the failure the page sees.
Result<App*> app_of(const CommandInvocation& call);

// Runs `ask` on the loop thread (at once when already there, otherwise
// posted, waiting for the answer) and gives its result.
Result<void> on_loop(App& app, std::function<Result<void>()> ask);
template <class T>
Result<T> ask_loop(App& app, std::function<Result<T>()> ask) {
  std::optional<Result<T>> answer;
  auto ran = on_loop(app, [&]() -> Result<void> {
    answer.emplace(ask());
    return {};
  });
  if (!ran) return std::unexpected(ran.error());
  return std::move(*answer);
}

// Reads "options" and creates a window from them: parent, label rule,
// uniqueness, then the window with the default icon and the bridge scripts.
// A native failure reads "runtime error: failed to create window" for a bare
// window, "runtime error: failed to create webview: " and the runtime's text
// for one with a web view. A bare window has no web view at all.
enum class CreateKind { WindowOnly, WithWebview };
Result<Window*> create_from_options(const CommandInvocation& call, App& app, CreateKind kind);

}  // namespace sorvik::services::window
