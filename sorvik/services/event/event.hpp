// The event service: pages register and remove listeners and send events to
// listeners in their own page and in other windows, through the registry the
// application shares with the window events it sends itself.
#pragma once

#include <memory>

#include "sorvik/ipc/bridge.hpp"
#include "sorvik/ipc/events.hpp"
#include "sorvik/runtime/events.hpp"
#include "sorvik/runtime/plugin.hpp"

namespace sorvik::services::event {

inline constexpr std::string_view plugin_name = "event";

// "listen", "unlisten", "emit", "emit_to"; its page script defines
// `__SORVIK_EVENT_PLUGIN_INTERNALS__`.
class EventPlugin : public Plugin {
 public:
  explicit EventPlugin(std::shared_ptr<ipc::PageListenerRegistry> registry) : registry_(std::move(registry)) {}

  std::string_view name() const override { return plugin_name; }
  std::vector<std::string> page_scripts() const override;
  bool invoke(CommandInvocation& call) override;
  void on_event(App& app, const RunEvent& event) override;

  // A window's close request goes to its pages, and is cancelled while one of
  // them listens for it on that window; when the window is destroyed its pages
  // are told and its web view's listeners are forgotten (web view and window
  // share the label).
  void handle_window_event(std::string_view window_label, const WindowEvent& event);

  const std::shared_ptr<ipc::PageListenerRegistry>& registry() const { return registry_; }

 private:
  std::shared_ptr<ipc::PageListenerRegistry> registry_;
};

std::unique_ptr<Plugin> make_event_plugin(std::shared_ptr<ipc::PageListenerRegistry> registry);

using ipc::bridge_script_evaluator;

}  // namespace sorvik::services::event
