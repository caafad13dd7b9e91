/*
 * Assembles and runs the application: a builder collects plugins, a setup hook, window event
 * listeners and an invoke key; build_app creates the event loop, the web-view runtime, the worker
 * pools, the bridge and the page listeners, and initializes built-in plugins before registered
 * ones. run_app records the main thread and hands a Sink to the backend's loop; the Sink forwards
 * each backend callback to App, which creates the configured windows when the loop is ready, fans
 * run and window events out to plugins, listeners and the run callback, and keeps the window and
 * web-view registries under registry_mutex_. Exit goes through the backend's exit request, then
 * stops the worker pools within one grace period and clears resources before the process ends.
 */
#include "sorvik/runtime/app.hpp"

#include "sorvik/runtime/bridge_host.hpp"

#include <algorithm>

#include "sorvik/assets/provider.hpp"
#include "sorvik/core/fatal.hpp"
#include "sorvik/runtime/invoke_key.hpp"
#include "sorvik/core/log.hpp"
#include "sorvik/runtime/tray.hpp"
#include "sorvik/url/url.hpp"

namespace sorvik {

// ---------------------------------------------------------------- builder

AppBuilder new_app_builder(BuiltinServices builtins) {
  AppBuilder builder;
  builder.builtin_services_ = std::move(builtins);
  // A builder with no hook still has a hook that succeeds, which on_ready runs like any other.
  builder.setup_hook_ = [](App&) -> Result<void> { return {}; };
  builder.invoke_key_ = make_invoke_key();
  return builder;
}

void add_plugin(AppBuilder& builder, std::unique_ptr<Plugin> plugin) {
  if (!plugin) return;
  // A plugin with the name of one already added replaces it and moves to the end: adding A, B,
  // then a second A leaves B, then the new A; a null plugin is ignored.
  std::erase_if(builder.plugins_, [&](const auto& registered) { return registered->name() == plugin->name(); });
  builder.plugins_.push_back(std::move(plugin));
}

void set_setup_hook(AppBuilder& builder, SetupHook hook) { builder.setup_hook_ = std::move(hook); }

void add_window_event_listener(AppBuilder& builder, WindowEventListener listener) {
  builder.window_event_listeners_.push_back(std::move(listener));
}

// ---------------------------------------------------------------- window

Result<void> Window::send(Result<void> (platform::WindowSystem::*request)(platform::WindowId)) {
  // On the main thread the request runs now and its result is returned; elsewhere only the post
  // result is returned, and the task captures the backend and the id, not this Window, which may
  // be destroyed before it runs.
  platform::Backend& backend = app_.backend();
  if (app_.on_main_thread()) return (backend.*request)(id_);
  // Carried out on the loop later; the window may be gone by then, which the
  // backend answers with an error nobody waits for.
  platform::WindowId id = id_;
  return backend.post([&backend, request, id] { (void)(backend.*request)(id); });
}

// Each method passes the matching WindowSystem request through send, so all six share its thread
// rule.
Result<void> Window::unminimize() { return send(&platform::WindowSystem::unminimize_window); }
Result<void> Window::show() { return send(&platform::WindowSystem::show_window); }
Result<void> Window::hide() { return send(&platform::WindowSystem::hide_window); }
Result<void> Window::set_focus() { return send(&platform::WindowSystem::set_window_focus); }
Result<void> Window::close() { return send(&platform::WindowSystem::close_window); }
Result<void> Window::destroy() { return send(&platform::WindowSystem::destroy_window); }

// ---------------------------------------------------------------- app

class App::Sink final : public platform::EventSink {
 public:
  // Forwards every backend callback to App, its bridge or the page listeners; window notifications
  // become named page events for that window's label.
  explicit Sink(App& app) : app_(app) {}
  void on_loop_ready() override { app_.on_ready(); }
  void on_exit_requested(int code, platform::CancellableRequest& answer) override {
    app_.on_exit_requested(code, answer);
  }
  void on_loop_exit(int code) override { app_.on_loop_exit(code); }
  void on_window_close_requested(platform::WindowId window, platform::CancellableRequest& answer) override {
    app_.on_close_requested(window, answer);
  }
  void on_window_destroyed(platform::WindowId window) override { app_.on_destroyed(window); }
  void on_tray_event(platform::TrayHandle tray, const platform::TrayEvent& event) override {
    deliver_backend_tray_event(app_, tray, event);
  }
  void on_menu_event(const std::string& item_id) override { deliver_backend_menu_event(app_, item_id); }
  void on_tray_shown_changed(bool shown) override { app_.deliver(RunEvent{run_event::TrayShown{shown}}); }
  void on_scheme_request(platform::WindowId window, const std::string& scheme, platform::HttpRequest request,
                         platform::SchemeResponder respond) override {
    app_.bridge().on_scheme_request(window, scheme, std::move(request), std::move(respond));
  }
  void on_posted_message(platform::WindowId window, std::string message, std::string document_url,
                         platform::PostedAnswer answer) override {
    app_.bridge().on_posted_message(window, std::move(message), std::move(document_url), std::move(answer));
  }
  // The document URL is not passed on; only the window matters for forgetting listeners.
  void on_document_started(platform::WindowId window, std::string) override { app_.on_document_started(window); }
  void on_window_resized(platform::WindowId window, std::uint32_t width, std::uint32_t height) override {
    app_.emit_window_event(window, ipc::resized(width, height));
  }
  void on_window_moved(platform::WindowId window, std::int32_t x, std::int32_t y) override {
    app_.emit_window_event(window, ipc::moved(x, y));
  }
  void on_window_focus_changed(platform::WindowId window, bool focused) override {
    app_.emit_window_event(window, focused ? ipc::focused() : ipc::blurred());
  }
  void on_window_scale_changed(platform::WindowId window, double scale, std::uint32_t width,
                               std::uint32_t height) override {
    app_.emit_window_event(window, ipc::scale_changed(scale, width, height));
  }
  void on_window_theme_changed(platform::WindowId window, bool dark) override {
    app_.emit_window_event(window, ipc::theme_changed(dark ? ipc::Theme::Dark : ipc::Theme::Light));
  }
  void on_file_drag(platform::WindowId window, const platform::FileDrag& drag) override {
    using Phase = platform::FileDrag::Phase;
    switch (drag.phase) {
      case Phase::Enter: app_.emit_window_event(window, ipc::drag_entered(drag.paths, drag.x, drag.y)); break;
      // An Over phase carries only the position; the paths go with Enter and Drop.
      case Phase::Over: app_.emit_window_event(window, ipc::drag_over(drag.x, drag.y)); break;
      case Phase::Drop: app_.emit_window_event(window, ipc::drag_dropped(drag.paths, drag.x, drag.y)); break;
      case Phase::Leave: app_.emit_window_event(window, ipc::drag_left()); break;
    }
  }

 private:
  App& app_;
};

// Takes the builder's members by move, leaving the builder empty of them; the pools, bridge, page
// listeners and built-in plugins are set afterwards by build_app.
App::App(platform::Backend& backend, AppBuilder&& builder, ApplicationContext&& context)
    : backend_(backend),
      context_(std::move(context)),
      plugins_(std::move(builder.plugins_)),
      setup_hook_(std::move(builder.setup_hook_)),
      window_event_listeners_(std::move(builder.window_event_listeners_)),
      invoke_key_(std::move(builder.invoke_key_)),
      builtin_services_(std::move(builder.builtin_services_)) {}

App::~App() {
  // Workers reach the application; none may outlive it.
  if (workers_) workers_->stop();
  if (transfers_) transfers_->stop();
}

Plugin* App::plugin(std::string_view name) const {
  // A registered service replaces a built-in one of the same name, as a later
  // registration replaces an earlier one.
  for (const auto& plugin : plugins_) {
    if (plugin->name() == name) return plugin.get();
  }
  for (const auto& plugin : builtin_plugins_) {
    if (plugin->name() == name) return plugin.get();
  }
  return nullptr;
}

std::optional<std::thread::id> App::main_thread() const {
  // Read under registry_mutex_ because run_app writes it from the thread that starts the loop.
  std::lock_guard lock(registry_mutex_);
  return main_thread_;
}

bool App::on_main_thread() const {
  // Before run_app has recorded the main thread, the backend decides whether this is its loop
  // thread.
  if (auto main = main_thread()) return std::this_thread::get_id() == *main;
  return backend_.is_loop_thread();
}

std::string App::resolve_url(const config::WindowSettings& settings) const {
  using Kind = config::WebviewUrl::Kind;
  // Any kind other than App is loaded exactly as written, with no resolution.
  if (settings.url.kind != Kind::App) return settings.url.text;
  // A relative address is joined to the app-scheme address by the URL rules
  // ("../up.html" cannot climb above its root); "index.html" is the bare address.
  const std::string origin = backend_.app_origin(settings.use_https_scheme);
  auto base = url::parse_url(origin + "/");
  // If the origin itself does not parse, the bare origin with a slash is used.
  if (!base) return origin + "/";
  const std::string& relative = settings.url.text;
  if (relative == "index.html") return base->href();
  auto stays = [&](const Result<url::Url>& joined) {
    // Only scheme and host are compared; a joined address on the same host stays even if its path
    // changed.
    return joined && joined->scheme() == base->scheme() && joined->host() == base->host();
  };
  if (auto joined = url::parse_url(relative, &*base); stays(joined)) return joined->href();
  // One that would name another host ("//host/x") stays on the app scheme: it
  // loses the separators that made it an authority, and is read as a path.
  std::string_view path = relative;
  while (path.starts_with('/') || path.starts_with('\\')) path.remove_prefix(1);
  if (auto kept = url::parse_url("./" + std::string(path), &*base); stays(kept)) return kept->href();
  return base->href();
}

Result<Window*> App::create_window(const config::WindowSettings& settings, bool with_webview) {
  {
    std::lock_guard lock(registry_mutex_);
    bool taken = webviews_.contains(settings.label) ||
                 std::ranges::any_of(windows_, [&](const auto& window) { return window->label() == settings.label; });
    // A label is taken by a window or a web view; the check is done under the lock, but the lock
    // is not held while the backend creates the window.
    if (taken) return fail("a window with label `" + settings.label + "` already exists");
  }
  platform::WindowCreateRequest request;
  request.settings = settings;
  request.webview = with_webview;
  if (context_.default_window_icon) request.icon = context_.default_window_icon->to_owned();
  if (with_webview) {
    request.url = resolve_url(settings);
    auto bridge_scripts = bridge_->prepare_webview(settings);
    if (!bridge_scripts) return std::unexpected(bridge_scripts.error());
    request.document_start_scripts = std::move(*bridge_scripts);
    // Page scripts run in this order: the bridge's first, then each built-in plugin's, then each
    // registered plugin's, in the order each list holds them.
    for (const auto& plugin : builtin_plugins_) {
      for (auto& script : plugin->page_scripts()) request.document_start_scripts.push_back(std::move(script));
    }
    for (const auto& plugin : plugins_) {
      for (auto& script : plugin->page_scripts()) request.document_start_scripts.push_back(std::move(script));
    }
  }
  auto id = backend_.create_window(request);
  if (!id) {
    // Undoes prepare_webview, so a failed creation leaves the bridge with no state for this label.
    if (with_webview) bridge_->forget_webview(settings.label);
    return std::unexpected(id.error());
  }

  auto window = std::unique_ptr<Window>(new Window(*this, settings.label, *id));
  Window* created = window.get();
  {
    std::lock_guard lock(registry_mutex_);
    windows_.push_back(std::move(window));
    if (with_webview) {
      // The web view takes the window's own label, and window_label_of_webview maps it back to
      // that same label.
      auto webview = std::make_unique<Webview>();
      webview->label_ = settings.label;
      webview->window_label_ = settings.label;
      webviews_.emplace(settings.label, std::move(webview));
    }
  }
  log::debug(app_log_target, "created window `" + settings.label + "`");
  std::vector<ipc::NamedEvent> events{ipc::window_created(settings.label)};
  if (with_webview) events.push_back(ipc::webview_created(settings.label));
  // window_created is emitted before webview_created; emit failures are ignored.
  for (const ipc::NamedEvent& event : events) (void)page_listeners_->emit_event(event.name, event.payload);
  return created;
}

// Returned pointers are owned by windows_ and stay valid until on_destroyed removes the window.
Window* App::get_window(std::string_view label) {
  std::lock_guard lock(registry_mutex_);
  for (const auto& window : windows_) {
    if (window->label() == label) return window.get();
  }
  return nullptr;
}

Webview* App::get_webview(std::string_view label) {
  std::lock_guard lock(registry_mutex_);
  auto found = webviews_.find(label);
  return found == webviews_.end() ? nullptr : found->second.get();
}

std::optional<platform::WindowId> App::window_id_of(std::string_view label) const {
  std::lock_guard lock(registry_mutex_);
  for (const auto& window : windows_) {
    if (window->label() == label) return window->id();
  }
  return std::nullopt;
}

std::optional<std::string> App::window_label_of_webview(std::string_view webview_label) const {
  std::lock_guard lock(registry_mutex_);
  auto found = webviews_.find(webview_label);
  if (found == webviews_.end()) return std::nullopt;
  return found->second->window_label();
}

std::weak_ptr<ResourceTable> App::webview_resources(std::string_view webview_label) const {
  std::lock_guard lock(registry_mutex_);
  auto found = webviews_.find(webview_label);
  if (found == webviews_.end()) return {};
  return found->second->weak_resources();
}

std::vector<Window*> App::windows() {
  std::lock_guard lock(registry_mutex_);
  std::vector<Window*> all;
  for (const auto& window : windows_) all.push_back(window.get());
  return all;
}

Window* App::window_by_id(platform::WindowId id) {
  std::lock_guard lock(registry_mutex_);
  for (const auto& window : windows_) {
    if (window->id() == id) return window.get();
  }
  return nullptr;
}

// Events for an id that is no longer registered are dropped.
void App::emit_window_event(platform::WindowId id, const ipc::NamedEvent& event) {
  if (Window* window = window_by_id(id)) (void)page_listeners_->emit_window_event(window->label(), event);
}

void App::on_document_started(platform::WindowId id) {
  // Listeners of the page that was replaced can no longer be called, and must
  // not keep the window from closing.
  if (Window* window = window_by_id(id)) {
    page_listeners_->forget_webview(window->label());
    bridge_->document_started(window->label());
  }
}

// Built-in plugins see each event first, then registered plugins, then the run callback if one was
// given.
void App::deliver(const RunEvent& event) {
  for (const auto& plugin : builtin_plugins_) plugin->on_event(*this, event);
  for (const auto& plugin : plugins_) plugin->on_event(*this, event);
  if (run_callback_) run_callback_(*this, event);
}

void App::deliver_window_event(Window& window, const WindowEvent& event) {
  // Window event listeners from the builder see the event before plugins and the run callback get
  // it as a run event.
  for (const auto& listener : window_event_listeners_) listener(window, event);
  deliver(RunEvent{run_event::Window{window.label(), event}});
}

void App::on_ready() {
  setup_done_ = true;
  std::optional<Error> failure;
  for (const auto& settings : context_.config.windows) {
    // Windows are created in configuration order, and the first failure stops the rest from being
    // created.
    if (!settings.create) continue;
    if (auto created = create_window(settings); !created) {
      failure = created.error();
      break;
    }
  }
  // A failed window means start-up is over; the hook would only build a tray
  // for an application that is about to stop.
  if (!failure) {
    if (context_.asset_provider) context_.asset_provider->setup();
    // The hook is taken out before it runs, so a second on_ready call finds none and runs no hook.
    SetupHook hook = std::exchange(setup_hook_, nullptr);
    if (hook) {
      log::debug(app_log_target, "running the setup hook");
      if (auto done = hook(*this); !done) {
        failure = Error("error encountered during setup hook: " + done.error().text());
      }
    }
  }
  // Ready is delivered after the setup hook, so plugins and the callback see windows and hook
  // effects in place.
  if (failure) fatal_stop("Failed to setup app: " + failure->text());
  deliver(RunEvent{run_event::Ready{}});
}

void App::on_exit_requested(int code, platform::CancellableRequest& answer) {
  // Plugins and the callback get the same answer object by pointer, so any of them can act on the
  // request before the backend reads it.
  deliver(RunEvent{run_event::ExitRequested{code, &answer}});
}

void App::on_loop_exit(int code) {
  // Exit is delivered before the pools stop, while workers still run.
  deliver(RunEvent{run_event::Exit{code}});
  end_process(code);
}

void App::end_process(int code) {
  // Both pools are asked at once and given one grace between them: a command
  // still inside a peer's call (a hung desktop service, a stalled server) is
  // left behind rather than waited for.
  const auto deadline = std::chrono::steady_clock::now() + exit_grace;
  auto left = [&] {
    return std::max(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()),
                    std::chrono::milliseconds(0));
  };
  // Both deadlines come from the same start: if workers use the whole grace, transfers get zero
  // time. The transfer pool is always stopped, because its call comes before the && is evaluated.
  bool joined = workers_->stop_within(left());
  joined = transfers_->stop_within(left()) && joined;
  cleanup_before_exit();
  // A clean exit only when both pools joined; otherwise the process ends at once.
  if (joined) backend_.process().exit_process(code);
  else backend_.process().exit_process_now(code);
}

void App::on_close_requested(platform::WindowId id, platform::CancellableRequest& answer) {
  // A close request for an unknown window is not delivered, and its answer is left as the backend
  // gave it.
  if (Window* window = window_by_id(id)) deliver_window_event(*window, window_event::CloseRequested{&answer});
}

void App::on_destroyed(platform::WindowId id) {
  Window* window = window_by_id(id);
  if (!window) return;
  // Destroyed is delivered while the window is still registered, so listeners can still look it up
  // by label or id.
  deliver_window_event(*window, window_event::Destroyed{});
  std::unique_ptr<Window> removed;
  std::unique_ptr<Webview> removed_webview;
  {
    std::lock_guard lock(registry_mutex_);
    auto it = std::ranges::find_if(windows_, [&](const auto& w) { return w.get() == window; });
    if (it != windows_.end()) {
      removed = std::move(*it);
      windows_.erase(it);
    }
    if (auto view = webviews_.find(window->label()); view != webviews_.end()) {
      removed_webview = std::move(view->second);
      webviews_.erase(view);
    }
  }
  // The bridge is told outside the lock; the removed window and web view are destroyed when this
  // function returns, after the lock is released.
  if (removed_webview) bridge_->forget_webview(removed_webview->label());
}

void App::exit(int code) {
  auto requested = backend_.request_exit(code);
  // On success the loop later ends through on_loop_exit, which delivers Exit; only a failed
  // request ends the process from here.
  if (requested) return;
  log::error(app_log_target, "failed to exit: " + requested.error().text());
  end_process(code);
}

void App::cleanup_before_exit() {
  // Trays and application resources are cleared first, then each window's resources, with each
  // window hidden; a failed hide is ignored.
  tray_list_.clear();
  resources_.clear();
  for (Window* window : windows()) {
    window->resources().clear();
    (void)backend_.hide_window(window->id());
  }
  std::vector<Webview*> views;
  {
    std::lock_guard lock(registry_mutex_);
    // Web views are collected under the lock and cleared outside it, so clearing does not hold
    // registry_mutex_.
    for (auto& [label, view] : webviews_) views.push_back(view.get());
  }
  for (Webview* view : views) view->resources().clear();
}

// ---------------------------------------------------------------- build and run

Result<std::unique_ptr<App>> build_app(AppBuilder&& builder, ApplicationContext&& context,
                                       platform::Backend& backend) {
  const config::AppConfiguration& config = context.config;
  // Without a product name, the identifier serves as both identity values.
  backend.set_application_identity(config.identifier, config.product_name.value_or(config.identifier));
  // The event loop comes first and the web-view runtime after it; a loop failure is wrapped as a
  // runtime error, a runtime failure is returned as it is.
  if (auto loop = backend.create_event_loop(); !loop) return fail("runtime error: " + loop.error().text());
  if (auto runtime = backend.create_webview_runtime(); !runtime) return std::unexpected(runtime.error());
  std::unique_ptr<App> app(new App(backend, std::move(builder), std::move(context)));
  app->workers_ = std::make_unique<WorkerPool>("sorvik-worker", App::worker_count, backend.process());
  app->transfers_ = std::make_unique<WorkerPool>("sorvik-transfer", App::transfer_worker_count, backend.process());
  // The bridge must exist before the page listeners, whose script evaluator is built on it.
  app->bridge_ = std::make_unique<AppBridge>(*app);
  app->page_listeners_ =
      std::make_shared<ipc::PageListenerRegistry>(ipc::bridge_script_evaluator(*app->bridge_));
  if (app->builtin_services_) app->builtin_plugins_ = app->builtin_services_(*app);
  for (const auto& plugin : app->builtin_plugins_) {
    // Built-in plugins get no configuration; registered plugins get their entry from the config's
    // plugins map by name, or none.
    if (auto done = plugin->initialize(*app, nullptr); !done) {
      // Returning here drops the app, whose destructor stops both pools.
      return fail("failed to initialize plugin `" + std::string(plugin->name()) + "`: " + done.error().text());
    }
  }
  for (const auto& plugin : app->plugins_) {
    const auto& settings = app->context_.config.plugins;
    auto entry = settings.find(std::string(plugin->name()));
    log::debug(app_log_target, "initializing plugin `" + std::string(plugin->name()) + "`");
    if (auto done = plugin->initialize(*app, entry == settings.end() ? nullptr : &entry->second); !done) {
      return fail("failed to initialize plugin `" + std::string(plugin->name()) + "`: " + done.error().text());
    }
  }
  return app;
}

int run_app(App& app, RunCallback callback) {
  {
    std::lock_guard lock(app.registry_mutex_);
    // From here on, on_main_thread compares against this thread and no longer asks the backend.
    app.main_thread_ = std::this_thread::get_id();
  }
  app.run_callback_ = std::move(callback);
  // The Sink is owned by the app, so it lives as long as the app the backend reports to.
  app.sink_ = std::make_unique<App::Sink>(app);
  return app.backend_.run(*app.sink_);
}

}  // namespace sorvik
