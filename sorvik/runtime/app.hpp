// The application builder, the application and its windows: what `main` puts
// together, what `build_app` makes of it, and what the ready and exit
// sequences do.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "sorvik/ipc/events.hpp"
#include "sorvik/platform/platform.hpp"
#include "sorvik/runtime/context.hpp"
#include "sorvik/core/error.hpp"
#include "sorvik/core/worker_pool.hpp"
#include "sorvik/runtime/events.hpp"
#include "sorvik/runtime/plugin.hpp"
#include "sorvik/runtime/resources.hpp"
#include "sorvik/runtime/tray_registry.hpp"

namespace sorvik {

class App;
class AppBridge;
class Window;

using SetupHook = std::function<Result<void>(App&)>;
using WindowEventListener = std::function<void(Window&, const WindowEvent&)>;
using RunCallback = std::function<void(App&, const RunEvent&)>;
// Makes the framework's own services once `build_app` has the application.
using BuiltinServices = std::function<std::vector<std::unique_ptr<Plugin>>(App&)>;

// The log target of the application's own records.
inline constexpr char app_log_target[] = "sorvik::app";

class AppBuilder {
 public:
  const std::vector<std::unique_ptr<Plugin>>& plugins() const { return plugins_; }
  bool has_setup_hook() const { return static_cast<bool>(setup_hook_); }
  std::size_t window_event_listener_count() const { return window_event_listeners_.size(); }
  // The bridge's secret; never log it.
  const std::string& invoke_key() const { return invoke_key_; }

 private:
  friend AppBuilder new_app_builder(BuiltinServices);
  friend void add_plugin(AppBuilder&, std::unique_ptr<Plugin>);
  friend void set_setup_hook(AppBuilder&, SetupHook);
  friend void add_window_event_listener(AppBuilder&, WindowEventListener);
  friend class App;

  std::vector<std::unique_ptr<Plugin>> plugins_;
  SetupHook setup_hook_;
  std::vector<WindowEventListener> window_event_listeners_;
  std::string invoke_key_;
  BuiltinServices builtin_services_;
};

// `builtins` gives the framework's own services (sorvik/services/builtin.hpp has
// the usual list and a `new_app_builder()` that takes it), then an empty service list, the default setup hook (does nothing, succeeds), no
// listeners, and a fresh invoke key.
AppBuilder new_app_builder(BuiltinServices builtins);
// Removes every service of the same name, then appends `plugin`.
void add_plugin(AppBuilder& builder, std::unique_ptr<Plugin> plugin);
// Replaces the one hook; the previous one is released unrun.
void set_setup_hook(AppBuilder& builder, SetupHook hook);
void add_window_event_listener(AppBuilder& builder, WindowEventListener listener);

// A web view, named by its label; this framework holds one per window.
class Webview {
 public:
  const std::string& label() const { return label_; }
  const std::string& window_label() const { return window_label_; }
  ResourceTable& resources() { return *resources_; }
  // For work that finishes on another thread: it holds the table weakly, so
  // a result that comes after the web view is gone has nowhere to go.
  std::weak_ptr<ResourceTable> weak_resources() const { return resources_; }

 private:
  friend class App;
  std::string label_;
  std::string window_label_;
  std::shared_ptr<ResourceTable> resources_ = std::make_shared<ResourceTable>();
};

class Window {
 public:
  const std::string& label() const { return label_; }
  platform::WindowId id() const { return id_; }
  App& app() { return app_; }
  ResourceTable& resources() { return resources_; }

  // Window requests: carried out at once on the loop thread, posted to the loop
  // from any other (then the result only says whether posting worked).
  Result<void> unminimize();
  Result<void> show();
  Result<void> hide();
  Result<void> set_focus();
  Result<void> close();
  Result<void> destroy();

 private:
  friend class App;
  Window(App& app, std::string label, platform::WindowId id) : app_(app), label_(std::move(label)), id_(id) {}
  Result<void> send(Result<void> (platform::WindowSystem::*request)(platform::WindowId));

  App& app_;
  std::string label_;
  platform::WindowId id_;
  ResourceTable resources_;
};

class App {
 public:
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  platform::Backend& backend() { return backend_; }

  // The context's members, as `build_app` took them over.
  const config::AppConfiguration& config() const { return context_.config; }
  const PackageInfo& package_info() const { return context_.package_info; }
  const std::optional<Image>& default_window_icon() const { return context_.default_window_icon; }
  const std::shared_ptr<const acl::AccessAuthority>& access_authority() const { return context_.access_authority; }
  const std::shared_ptr<assets::AssetProvider>& asset_provider() const { return context_.asset_provider; }
  const std::string& invoke_key() const { return invoke_key_; }

  const std::vector<std::unique_ptr<Plugin>>& plugins() const { return plugins_; }
  Plugin* plugin(std::string_view name) const;

  // The thread `run_app` was called on; empty before.
  std::optional<std::thread::id> main_thread() const;
  bool on_main_thread() const;
  bool setup_done() const { return setup_done_; }

  // Creates a window with its web view from `settings` (loop thread only), or
  // the bare window alone when `with_webview` is off: no web view is
  // registered for it and its page settings have no effect. Fails when the
  // label is taken or the backend refuses.
  Result<Window*> create_window(const config::WindowSettings& settings, bool with_webview = true);
  // By label, exactly; nullptr when there is none. The pointers are the loop
  // thread's: a window may go away as soon as the loop runs on.
  Window* get_window(std::string_view label);
  Webview* get_webview(std::string_view label);
  // The same questions from any thread, answered by value.
  std::optional<platform::WindowId> window_id_of(std::string_view label) const;
  std::optional<std::string> window_label_of_webview(std::string_view webview_label) const;
  std::weak_ptr<ResourceTable> webview_resources(std::string_view webview_label) const;
  // In creation order.
  std::vector<Window*> windows();
  // By the backend's identity; nullptr when there is none.
  Window* window_by_id(platform::WindowId id);

  // The command bridge and the framework's schemes of this application.
  AppBridge& bridge() { return *bridge_; }
  // The pages' event listeners, shared by the event service and the window events.
  ipc::PageListenerRegistry& page_listeners() { return *page_listeners_; }
  const std::shared_ptr<ipc::PageListenerRegistry>& shared_page_listeners() const { return page_listeners_; }
  // Sends a window event to the pages listening for it.
  void emit_window_event(platform::WindowId id, const ipc::NamedEvent& event);
  // A new document replaced the page of the window's web view.
  void on_document_started(platform::WindowId id);

  ResourceTable& resources() { return resources_; }
  // (tray identifier, resource id) in creation order.
  std::vector<std::pair<std::string, ResourceId>>& tray_list() { return tray_list_; }
  // Menu listeners and tray-icon handlers (sorvik/runtime/tray.hpp builds into them).
  TrayRegistry& tray_registry() { return tray_registry_; }

  // The worker threads of commands that wait (network, desktop bus, disk, a
  // launched program), one pool per lane. Stopped before the process ends;
  // exit waits for them only briefly.
  WorkerPool& workers(WorkerLane lane = WorkerLane::desktop) {
    return lane == WorkerLane::transfer ? *transfers_ : *workers_;
  }
  inline static constexpr std::size_t worker_count = 4;
  // Every transfer ends by itself (stall limit, size cap), so a few more
  // threads than the desktop's only let more of them wait at once.
  inline static constexpr std::size_t transfer_worker_count = 8;
  // How long exit waits for running commands to see their stop request.
  inline static constexpr std::chrono::milliseconds exit_grace{1000};

  // Asks the loop to stop with `code`. If the request cannot be delivered, logs
  // "failed to exit: <text>", runs the exit clean-up and ends the process.
  void exit(int code);

  // Releases trays and resources and hides every window, before the process ends.
  void cleanup_before_exit();
  // Stops the workers (joined; running ones see their stop token), runs the
  // clean-up and ends the process with `code`. Loop thread.
  void end_process(int code);

 private:
  friend Result<std::unique_ptr<App>> build_app(AppBuilder&&, ApplicationContext&&, platform::Backend&);
  friend int run_app(App&, RunCallback);
  class Sink;

  App(platform::Backend& backend, AppBuilder&& builder, ApplicationContext&& context);
  void on_ready();
  void on_exit_requested(int code, platform::CancellableRequest& answer);
  void on_loop_exit(int code);
  void on_close_requested(platform::WindowId id, platform::CancellableRequest& answer);
  void on_destroyed(platform::WindowId id);
  void deliver(const RunEvent& event);
  void deliver_window_event(Window& window, const WindowEvent& event);
  std::string resolve_url(const config::WindowSettings& settings) const;

  platform::Backend& backend_;
  ApplicationContext context_;
  std::vector<std::unique_ptr<Plugin>> plugins_;
  SetupHook setup_hook_;
  std::vector<WindowEventListener> window_event_listeners_;
  std::string invoke_key_;
  BuiltinServices builtin_services_;
  RunCallback run_callback_;
  std::unique_ptr<Sink> sink_;
  std::unique_ptr<AppBridge> bridge_;
  std::shared_ptr<ipc::PageListenerRegistry> page_listeners_;
  // The framework's own services, ahead of the registered ones in every list.
  std::vector<std::unique_ptr<Plugin>> builtin_plugins_;

  mutable std::mutex registry_mutex_;
  std::vector<std::unique_ptr<Window>> windows_;  // creation order
  std::map<std::string, std::unique_ptr<Webview>, std::less<>> webviews_;
  std::optional<std::thread::id> main_thread_;
  bool setup_done_ = false;

  ResourceTable resources_;
  std::vector<std::pair<std::string, ResourceId>> tray_list_;
  TrayRegistry tray_registry_;
  std::unique_ptr<WorkerPool> workers_;
  std::unique_ptr<WorkerPool> transfers_;
};

// Creates the event loop and the web-view runtime, takes over the context and
// initialises the services in list order. The first failure ends the build;
// a service's failure reads "failed to initialize plugin `<name>`: <text>".
Result<std::unique_ptr<App>> build_app(AppBuilder&& builder, ApplicationContext&& context,
                                       platform::Backend& backend);

// Records the calling thread as the main thread and runs the event loop on it.
// With a real backend the process ends inside; returns only where the backend
// lets the process go on (the simulated one), with the loop's exit code.
int run_app(App& app, RunCallback callback);

}  // namespace sorvik
