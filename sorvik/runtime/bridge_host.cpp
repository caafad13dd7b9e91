/*
 * The application's half of the command bridge. AppBridge takes each window's scheme requests and
 * posted messages, sends bridge traffic to the ipc layer and app-scheme requests to the asset
 * provider, and answers the ipc layer's BridgeHost calls by dispatching to services, reading page
 * input and running scripts. Scripts reach a page through the loop thread and are checked there
 * against a per-web-view document count that document_started and forget_webview raise, so output
 * for a replaced or closed page is dropped. Small page input is read inline; larger input goes
 * through the backend's reader, tracked by a shared Readers record that the destructor waits on.
 * Console errors are batched and sent with one post.
 */
#include "sorvik/runtime/bridge_host.hpp"

#include "sorvik/assets/scheme.hpp"
#include "sorvik/runtime/app.hpp"
#include "sorvik/core/log.hpp"
#include "sorvik/scripts/scripts.hpp"
#include "sorvik/url/url.hpp"

namespace sorvik {
namespace {

// Collects the app origins of both the http and https scheme forms, keeping only the first copy of
// each, so an origin both forms share appears once. If LocalOrigins::create fails, an empty set is
// returned instead of an error.
acl::LocalOrigins local_origins_of(const platform::Backend& backend) {
  std::vector<std::string> texts;
  for (bool https : {false, true})
    for (auto& origin : backend.scheme_forms(https).app_origins)
      if (std::ranges::find(texts, origin) == texts.end()) texts.push_back(origin);
  std::vector<std::string_view> views(texts.begin(), texts.end());
  auto origins = acl::LocalOrigins::create(views);
  return origins ? std::move(*origins) : acl::LocalOrigins();
}

// The origin text of the web view's first document, for the app scheme's replies.
std::string origin_of_window(const App& app, const config::WindowSettings& settings, platform::Backend& backend) {
  // App-kind URLs take the backend's own app origin. An external URL that does not parse gives the
  // literal origin text "null".
  if (settings.url.kind == config::WebviewUrl::Kind::App) return backend.app_origin(settings.use_https_scheme);
  auto url = url::parse_url(settings.url.text);
  if (!url) return "null";
  return assets::web_view_origin(url->scheme(), url->hostname(), url->port_number(), settings.use_https_scheme);
}

}  // namespace

AppBridge::AppBridge(App& app) : app_(app), local_origins_(local_origins_of(app.backend())) {}

AppBridge::~AppBridge() {
  // Setting closed makes queued reads and posted continuations skip their work. The wait then
  // blocks until every read already running has finished, because those reads captured `this`.
  std::unique_lock guard(readers_->lock);
  readers_->closed = true;
  readers_->idle.wait(guard, [&] { return readers_->running == 0; });
}

void AppBridge::read_page_input(PageRead read, std::size_t size) {
  // The inline path needs the loop thread, input of at most 16 KiB, an open bridge and no
  // outstanding earlier read, so a small input never overtakes a larger one that is still in
  // flight.
  if (size <= inline_read_limit && app_.on_main_thread()) {
    bool inline_read = false;
    {
      std::lock_guard guard(readers_->lock);
      inline_read = !readers_->closed && readers_->outstanding == 0;
    }
    if (inline_read) {
      // Console errors still gathering go out before what this input answers.
      std::lock_guard guard(errors_lock_);
      // A console-error flush that is already posted also forces the queued path, so the flush
      // runs before the answer to this input.
      inline_read = !errors_flush_posted_;
    }
    if (inline_read) {
      if (auto then = read()) then();
      return;
    }
  }
  {
    std::lock_guard guard(readers_->lock);
    // Counted before the hand-off, so inline reads that arrive meanwhile queue behind this one.
    // `done` takes the count back.
    ++readers_->outstanding;
  }
  auto done = [readers = readers_] {
    std::lock_guard guard(readers->lock);
    --readers->outstanding;
  };
  app_.backend().read_page_input([this, readers = readers_, read = std::move(read), done] {
    {
      std::lock_guard guard(readers->lock);
      if (readers->closed) return;
      ++readers->running;
    }
    // `running` stays raised while read() runs, so the destructor cannot return in the middle of
    // it.
    std::function<void()> then = read();
    if (!then) {
      // Nothing is left for the loop thread, so the outstanding count drops now.
      done();
    } else {
      // Dropped unrun once the bridge is gone; it runs on the loop thread, where the bridge ends.
      auto posted = app_.backend().post([readers, then = std::move(then), done] {
        bool closed = false;
        {
          std::lock_guard guard(readers->lock);
          closed = readers->closed;
        }
        done();
        // The outstanding count drops even when the bridge has closed. The continuation runs only
        // while the bridge is still open.
        if (!closed) then();
      });
      // A failed post never runs its lambda. Releasing the count here keeps later reads from being
      // pushed off the inline path for good.
      if (!posted) done();
    }
    std::lock_guard guard(readers->lock);
    // This is lowered under the lock after the post, so the destructor cannot finish while this
    // callback still uses `this`.
    --readers->running;
    readers->idle.notify_all();
  });
}

void AppBridge::console_error(std::string_view webview_label, std::uint64_t document, std::string text) {
  bool post = false;
  {
    std::lock_guard guard(errors_lock_);
    // Consecutive errors for the same web view and document share a batch, and a change of either
    // starts a new one. For example, A/1, A/1, B/1 gives two batches.
    if (pending_errors_.empty() || pending_errors_.back().webview_label != webview_label ||
        pending_errors_.back().document != document)
      pending_errors_.push_back(PendingErrors{std::string(webview_label), document, {}});
    pending_errors_.back().texts.push_back(std::move(text));
    // exchange returns the old flag, so only the first error since the last flush posts; later
    // ones just append.
    post = !std::exchange(errors_flush_posted_, true);
  }
  if (!post) return;
  (void)app_.backend().post([this, readers = readers_] {
    {
      std::lock_guard guard(readers->lock);
      if (readers->closed) return;
    }
    flush_console_errors();
  });
}

void AppBridge::flush_console_errors() {
  std::vector<PendingErrors> due;
  {
    std::lock_guard guard(errors_lock_);
    // The batches are taken and the flag is cleared under one lock, so errors that arrive during
    // the flush start a fresh batch and a fresh post.
    due.swap(pending_errors_);
    errors_flush_posted_ = false;
  }
  // One script per document, the texts in the order they came.
  std::map<std::pair<std::string, std::uint64_t>, std::string> scripts;
  std::vector<std::pair<std::string, std::uint64_t>> order;
  for (auto& batch : due) {
    auto key = std::make_pair(batch.webview_label, batch.document);
    // Batches split by another document's batch (A/1, B/1, A/1) merge into one A/1 script; `order`
    // keeps first-seen order.
    auto [slot, added] = scripts.try_emplace(key);
    if (added) order.push_back(key);
    for (const auto& text : batch.texts) {
      if (!slot->second.empty()) slot->second += ';';
      slot->second += ipc::console_error_script(text);
    }
  }
  for (const auto& key : order) evaluate_if_same_document(key.first, key.second, std::move(scripts[key]));
}

Result<std::vector<std::string>> AppBridge::prepare_webview(const config::WindowSettings& settings) {
  {
    std::lock_guard guard(lock_);
    // Preparing a label again replaces the settings stored for it earlier.
    settings_.insert_or_assign(settings.label, settings);
  }
  platform::SchemeForms forms = app_.backend().scheme_forms(settings.use_https_scheme);
  std::vector<std::string> scripts;
  auto port = scripts::message_port(forms.message_port_expression);
  // If building a script fails, that error is returned and the settings stored above remain.
  if (!port) return std::unexpected(port.error());
  scripts.push_back(std::move(*port));
  scripts::PageScriptValues values;
  values.invoke_key = app_.invoke_key();
  values.ipc_url = forms.ipc_url;
  values.os_name = forms.os_name;
  values.protocol_scheme = settings.use_https_scheme ? "https" : "http";
  // The window and its one web view share the label.
  values.window_label = settings.label;
  values.webview_label = settings.label;
  auto bridge = scripts::bridge_scripts(values);
  if (!bridge) return std::unexpected(bridge.error());
  for (auto& script : *bridge) scripts.push_back(std::move(script));
  return scripts;
}

void AppBridge::on_scheme_request(platform::WindowId id, const std::string& scheme, platform::HttpRequest request,
                                  platform::SchemeResponder respond) {
  Window* window = app_.window_by_id(id);
  // An unknown window id gives an empty label. The ipc scheme is still served with it, but the app
  // scheme is not.
  std::string label = window ? window->label() : std::string();
  if (scheme == "ipc") {
    ipc::serve_bridge_scheme(*this, label, std::move(request), std::move(respond));
    return;
  }
  // The app scheme needs an asset provider and a known window. Every other case, including other
  // schemes, gets a 404.
  if (scheme == "sorvik" && app_.asset_provider() && window) {
    assets::AppSchemeOptions options;
    {
      std::lock_guard guard(lock_);
      if (auto it = settings_.find(label); it != settings_.end()) {
        // Without stored settings, the origin and the https flag keep the defaults of
        // AppSchemeOptions.
        options.origin = origin_of_window(app_, it->second, app_.backend());
        options.use_https_scheme = it->second.use_https_scheme;
      }
    }
    options.log = [](assets::AssetLogLevel level, std::string_view target, std::string_view text) {
      // Error-level asset records go to the error log, and all other levels go to debug.
      if (level == assets::AssetLogLevel::error) log::error(target, text);
      else log::debug(target, text);
    };
    respond(assets::serve_app_scheme(*app_.asset_provider(), options, request));
    return;
  }
  platform::HttpResponse missing;
  missing.status = 404;
  respond(std::move(missing));
}

void AppBridge::on_posted_message(platform::WindowId id, std::string message, std::string document_url,
                                  platform::PostedAnswer answer) {
  Window* window = app_.window_by_id(id);
  // A message from a window that is no longer registered gets no answer at all.
  if (!window) return;
  ipc::receive_posted_message(*this, window->label(), std::move(message), std::move(document_url), std::move(answer));
}

void AppBridge::forget_webview(const std::string& webview_label) {
  queue_->drop_webview(webview_label);
  std::lock_guard guard(lock_);
  settings_.erase(webview_label);
  // A later web view of the same label starts a new count: its documents are
  // never this one's. Kept rather than erased, so a late reply stays unmatched.
  ++documents_[webview_label];
}

const std::string& AppBridge::invoke_key() const { return app_.invoke_key(); }

const acl::AccessAuthority* AppBridge::access_authority() const { return app_.access_authority().get(); }

std::optional<std::string> AppBridge::window_of_webview(std::string_view webview_label) const {
  return app_.window_label_of_webview(webview_label);
}

std::uint64_t AppBridge::webview_instance(std::string_view webview_label) const {
  // Each web view is its window's one view; window ids are never reused.
  if (!app_.window_label_of_webview(webview_label)) return 0;
  // The instance is the id of the window sharing the label, or 0 when there is no such web view.
  return app_.window_id_of(webview_label).value_or(0);
}

void AppBridge::evaluate_if_same_webview(std::string_view webview_label, std::uint64_t instance, std::string script) {
  auto run = [app = &app_, label = std::string(webview_label), instance, script = std::move(script)]() mutable {
    auto id = app->window_id_of(label);
    // The script runs only while the window of that label still has the captured id, so a later
    // window that reuses the label gets nothing.
    if (!id || *id != instance) return;
    (void)app->backend().evaluate_script(*id, std::move(script));
  };
  // Runs at once on the loop thread and is posted from any other thread; a failed post is ignored.
  if (app_.on_main_thread()) {
    run();
    return;
  }
  (void)app_.backend().post(std::move(run));
}

Result<void> AppBridge::run_on_worker(WorkerTask task, WorkerLane lane) {
  return app_.workers(lane).submit(std::move(task));
}

bool AppBridge::dispatch(std::string_view service, CommandInvocation& invocation) {
  Plugin* plugin = app_.plugin(service);
  // Returns false both for an unknown service and for a service whose invoke returns false.
  return plugin && plugin->invoke(invocation);
}

void AppBridge::evaluate_unguarded(std::string_view webview_label, std::string script) {
  auto run = [app = &app_, label = std::string(webview_label), script = std::move(script)]() mutable {
    // There is no document or instance check here, so whatever page the window holds now receives
    // the script.
    if (Window* window = app->get_window(label)) (void)app->backend().evaluate_script(window->id(), std::move(script));
  };
  if (app_.on_main_thread()) {
    run();
    return;
  }
  (void)app_.backend().post(std::move(run));
}

std::uint64_t AppBridge::document_of(std::string_view webview_label) const {
  std::lock_guard guard(lock_);
  auto it = documents_.find(webview_label);
  // A label that was never counted has document 0.
  return it == documents_.end() ? 0 : it->second;
}

void AppBridge::document_started(const std::string& webview_label) {
  {
    std::lock_guard guard(lock_);
    // The count is raised before the queue drop, under the same lock that document_of reads.
    ++documents_[webview_label];
  }
  // What was stored for the old document is its own: the new one never gets it.
  queue_->drop_webview(webview_label);
}

void AppBridge::evaluate_if_same_document(std::string_view webview_label, std::uint64_t document, std::string script) {
  // Checked on the loop thread, where documents change.
  auto run = [this, label = std::string(webview_label), document, script = std::move(script)]() mutable {
    // The comparison happens when the lambda runs, not when it is posted, so a document started in
    // between causes the script to be dropped.
    if (document_of(label) != document) return;
    if (Window* window = app_.get_window(label)) (void)app_.backend().evaluate_script(window->id(), std::move(script));
  };
  if (app_.on_main_thread()) {
    run();
    return;
  }
  (void)app_.backend().post(std::move(run));
}

void AppBridge::report_error(std::string_view line) {
  // Each line goes to the process's standard error with a newline added.
  app_.backend().process().write_stderr(std::string(line) + "\n");
}

}  // namespace sorvik
