// A service (plugin) of the framework: named, initialised once at build time
// with its settings entry, contributing page scripts, seeing every run event.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "sorvik/core/error.hpp"

namespace sorvik {

class App;
struct RunEvent;
// The command bridge's view of one command call; defined by the bridge.
struct CommandInvocation;

class Plugin {
 public:
  virtual ~Plugin() = default;

  // The service name: the "<name>" of "plugin:<name>|<command>" and the key of
  // its settings entry. Unique within an application.
  virtual std::string_view name() const = 0;

  // Called once by `build_app`, in registration order, with the service's
  // settings entry, or nullptr when the configuration has none.
  virtual Result<void> initialize(App& app, const nlohmann::ordered_json* settings) { return {}; }

  // Scripts installed at document start in every page, after those of the
  // services registered earlier.
  virtual std::vector<std::string> page_scripts() const { return {}; }

  // Every run event (ready, exit requested, exit, window events).
  virtual void on_event(App& app, const RunEvent& event) {}

  // Handles `invocation` when the service knows its command; false sends the
  // page "Command <name> not found".
  virtual bool invoke(CommandInvocation& invocation) { return false; }
};

}  // namespace sorvik
