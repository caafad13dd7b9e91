// The whole framework on the GTK backend. A thin wrapper around the backend
// records what the process writes instead of ending it, records the page's
// console warnings, and can make the ipc scheme fail the way a blocked custom
// protocol does (a reply the page's CORS check refuses).
#pragma once

#include <mutex>

#include "sorvik/runtime/app.hpp"
#include "sorvik/platform/gtk/gtk_backend.hpp"
#include "tests/e2e/pump.hpp"

namespace sorvik::e2e {

// Replaces the process seams for tests: text meant for stderr is appended to a buffer, an exit is
// only recorded so the process keeps running, and threads are started with pthread_create
// unchanged. A mutex guards the buffer and code because these calls can come from threads other
// than the test's.
class RecordingProcess final : public platform::ProcessSeams {
 public:
  void write_stderr(std::string_view text) override {
    // Locks before appending, since writes can arrive while the test reads captured_stderr.
    std::lock_guard lock(mutex_);
    stderr_.append(text);
  }
  void exit_process(int code) override {
    std::lock_guard lock(mutex_);
    // Only records the code; a later call overwrites an earlier one.
    exit_code_ = code;
  }
  int start_thread(pthread_t* thread, const pthread_attr_t* attributes, void* (*entry)(void*),
                   void* argument) override {
    // Returns pthread_create's result directly: 0 on success, an error number otherwise.
    return pthread_create(thread, attributes, entry, argument);
  }
  std::string captured_stderr() const {
    // Returns a copy taken under the lock, so the caller holds no reference into the shared
    // buffer.
    std::lock_guard lock(mutex_);
    return stderr_;
  }
  std::optional<int> exit_code() const {
    std::lock_guard lock(mutex_);
    // Empty until exit_process has been called at least once.
    return exit_code_;
  }

 private:
  // Mutable so the const getters can still lock it.
  mutable std::mutex mutex_;
  std::string stderr_;
  std::optional<int> exit_code_;
};

// Keeps every console.warn of the page in window.__warnings, installed before
// the framework's scripts so that theirs is the recording one.
inline constexpr char warning_recorder[] =
    "window.__warnings = []; { const original = console.warn;"
    " console.warn = function (...args) { window.__warnings.push(args.map(String).join(' '));"
    " return original.apply(console, args); }; }";

// Forwards every Backend call to the GtkBackend it owns, with three differences: process() hands
// out the recorder, create_window puts the console.warn recorder first among the document-start
// scripts, and run passes events through Sink, which counts or blocks ipc scheme requests and
// records each document start.
class TestBackend final : public platform::Backend {
 public:
  platform::gtk::GtkBackend& gtk() { return gtk_; }
  RecordingProcess& recorder() { return process_; }
  // Set by a test before the page calls ipc; while true, every ipc scheme request gets the bare
  // reply instead of reaching the framework.
  bool fail_ipc_scheme = false;
  // Counts every ipc scheme request, blocked ones included.
  int ipc_scheme_requests = 0;
  // Each document start in the order it came, with its window and url.
  std::vector<std::pair<platform::WindowId, std::string>> documents;

  std::string_view name() const override { return gtk_.name(); }
  // Hands out the recorder, so the framework's stderr writes and exits land in RecordingProcess,
  // not in the GTK backend's seams.
  platform::ProcessSeams& process() override { return process_; }
  Result<void> create_event_loop() override { return gtk_.create_event_loop(); }
  int run(platform::EventSink& sink) override {
    // The wrapper lives only for this call, and every event of the run passes through it before
    // reaching the caller's sink.
    Sink wrapper(*this, sink);
    return gtk_.run(wrapper);
  }
  Result<void> post(std::function<void()> task) override { return gtk_.post(std::move(task)); }
  Result<void> request_exit(int code) override { return gtk_.request_exit(code); }
  bool is_loop_thread() const override { return gtk_.is_loop_thread(); }
  Result<void> create_webview_runtime() override { return gtk_.create_webview_runtime(); }
  Result<platform::WindowId> create_window(const platform::WindowCreateRequest& request) override {
    // Works on a copy so the caller's request is unchanged; inserting at the front makes the
    // recorder run before the framework's scripts, so the console.warn they keep is the recording
    // one.
    platform::WindowCreateRequest recorded = request;
    recorded.document_start_scripts.insert(recorded.document_start_scripts.begin(), warning_recorder);
    return gtk_.create_window(recorded);
  }
  std::string app_origin(bool https) const override { return gtk_.app_origin(https); }
  Result<void> unminimize_window(platform::WindowId w) override { return gtk_.unminimize_window(w); }
  Result<void> show_window(platform::WindowId w) override { return gtk_.show_window(w); }
  Result<void> hide_window(platform::WindowId w) override { return gtk_.hide_window(w); }
  Result<void> set_window_focus(platform::WindowId w) override { return gtk_.set_window_focus(w); }
  Result<void> close_window(platform::WindowId w) override { return gtk_.close_window(w); }
  Result<void> destroy_window(platform::WindowId w) override { return gtk_.destroy_window(w); }
  platform::SchemeForms scheme_forms(bool https) const override { return gtk_.scheme_forms(https); }
  Result<void> evaluate_script(platform::WindowId w, std::string script) override {
    return gtk_.evaluate_script(w, std::move(script));
  }
  Result<platform::TrayHandle> create_tray(const platform::TraySpec& outline) override { return gtk_.create_tray(outline); }
  Result<void> set_tray_icon(platform::TrayHandle t, const std::optional<Image>& i) override {
    return gtk_.set_tray_icon(t, i);
  }
  Result<void> set_tray_tooltip(platform::TrayHandle t, const std::optional<std::string>& s) override {
    return gtk_.set_tray_tooltip(t, s);
  }
  Result<void> set_tray_menu(platform::TrayHandle t, const std::optional<platform::MenuSpec>& m) override {
    return gtk_.set_tray_menu(t, m);
  }
  Result<void> set_tray_visible(platform::TrayHandle t, bool v) override { return gtk_.set_tray_visible(t, v); }
  Result<void> set_tray_show_menu_on_left_click(platform::TrayHandle t, bool s) override {
    return gtk_.set_tray_show_menu_on_left_click(t, s);
  }
  Result<void> remove_tray(platform::TrayHandle t) override { return gtk_.remove_tray(t); }
  Result<void> show_notification(const platform::DesktopNotification& n) override { return gtk_.show_notification(n); }
  platform::PathRules path_rules() const override { return gtk_.path_rules(); }
  Result<std::string> known_folder(platform::KnownFolder f) override { return gtk_.known_folder(f); }
  Result<std::string> executable_folder() override { return gtk_.executable_folder(); }
  Result<std::string> temporary_folder() override { return gtk_.temporary_folder(); }
  Result<std::string> current_directory() override { return gtk_.current_directory(); }
  Result<platform::WindowState> window_state(platform::WindowId w) override { return gtk_.window_state(w); }
  Result<std::optional<platform::Monitor>> current_monitor(platform::WindowId w) override {
    return gtk_.current_monitor(w);
  }
  Result<std::optional<platform::Monitor>> primary_monitor() override { return gtk_.primary_monitor(); }
  Result<std::vector<platform::Monitor>> available_monitors() override { return gtk_.available_monitors(); }
  Result<std::optional<platform::Monitor>> monitor_from_point(std::int32_t x, std::int32_t y) override {
    return gtk_.monitor_from_point(x, y);
  }
  Result<platform::CursorPosition> cursor_position() override { return gtk_.cursor_position(); }
  Result<void> maximize_window(platform::WindowId w) override { return gtk_.maximize_window(w); }
  Result<void> unmaximize_window(platform::WindowId w) override { return gtk_.unmaximize_window(w); }
  Result<void> set_window_owner(platform::WindowId w, platform::WindowId owner) override {
    return gtk_.set_window_owner(w, owner);
  }
  Result<void> popup_menu(platform::WindowId w, const platform::MenuSpec& m,
                          std::optional<platform::MenuPosition> at) override {
    return gtk_.popup_menu(w, m, at);
  }
  Result<void> set_window_menu(platform::WindowId w, const std::optional<platform::MenuSpec>& m) override {
    return gtk_.set_window_menu(w, m);
  }
  Result<void> set_tray_title(platform::TrayHandle t, const std::optional<std::string>& s) override {
    return gtk_.set_tray_title(t, s);
  }
  bool tray_icon_shown() override { return gtk_.tray_icon_shown(); }
  Result<void> minimize_window(platform::WindowId w) override { return gtk_.minimize_window(w); }
  Result<void> set_badge_count(platform::WindowId w, std::optional<std::int64_t> count, std::string_view app_id) override {
    return gtk_.set_badge_count(w, count, app_id);
  }

 private:
  // Passes each event straight on to the inner sink, except ipc scheme requests, which it counts
  // and may answer itself, and document starts, which it records first.
  class Sink final : public platform::EventSink {
   public:
    Sink(TestBackend& owner, platform::EventSink& inner) : owner_(owner), inner_(inner) {}
    void on_loop_ready() override { inner_.on_loop_ready(); }
    void on_exit_requested(int code, platform::CancellableRequest& answer) override {
      inner_.on_exit_requested(code, answer);
    }
    void on_loop_exit(int code) override { inner_.on_loop_exit(code); }
    void on_window_close_requested(platform::WindowId w, platform::CancellableRequest& answer) override {
      inner_.on_window_close_requested(w, answer);
    }
    void on_window_destroyed(platform::WindowId w) override { inner_.on_window_destroyed(w); }
    void on_scheme_request(platform::WindowId w, const std::string& scheme, platform::HttpRequest request,
                           platform::SchemeResponder respond) override {
      // Counted before the check, so blocked requests also show in ipc_scheme_requests.
      if (scheme == "ipc") ++owner_.ipc_scheme_requests;
      if (scheme == "ipc" && owner_.fail_ipc_scheme) {
        platform::HttpResponse blocked;  // no CORS headers: the page's fetch rejects
        blocked.body = "blocked";
        respond(std::move(blocked));
        // Returning here means the framework never sees a blocked request.
        return;
      }
      inner_.on_scheme_request(w, scheme, std::move(request), std::move(respond));
    }
    void on_posted_message(platform::WindowId w, std::string message, std::string url,
                           platform::PostedAnswer answer) override {
      inner_.on_posted_message(w, std::move(message), std::move(url), std::move(answer));
    }
    void on_document_started(platform::WindowId w, std::string url) override {
      // The url is copied into documents before it is moved on to the inner sink.
      owner_.documents.emplace_back(w, url);
      inner_.on_document_started(w, std::move(url));
    }
    void on_window_resized(platform::WindowId w, std::uint32_t width, std::uint32_t height) override {
      inner_.on_window_resized(w, width, height);
    }
    void on_window_moved(platform::WindowId w, std::int32_t x, std::int32_t y) override { inner_.on_window_moved(w, x, y); }
    void on_window_focus_changed(platform::WindowId w, bool focused) override { inner_.on_window_focus_changed(w, focused); }
    void on_window_scale_changed(platform::WindowId w, double scale, std::uint32_t width, std::uint32_t height) override {
      inner_.on_window_scale_changed(w, scale, width, height);
    }
    void on_window_theme_changed(platform::WindowId w, bool dark) override { inner_.on_window_theme_changed(w, dark); }
    void on_file_drag(platform::WindowId w, const platform::FileDrag& drag) override { inner_.on_file_drag(w, drag); }
    void on_tray_event(platform::TrayHandle t, const platform::TrayEvent& e) override { inner_.on_tray_event(t, e); }
    void on_menu_event(const std::string& id) override { inner_.on_menu_event(id); }

   private:
    // Both are references, so the TestBackend and the caller's sink must outlive this Sink; run
    // keeps both alive for the length of the loop.
    TestBackend& owner_;
    platform::EventSink& inner_;
  };

  platform::gtk::GtkBackend gtk_;
  RecordingProcess process_;
};

// Runs `body` in the page's main world and waits for its value (the body may
// `await`); the value is returned as JSON text, or the exception's text
// prefixed with "threw ".
inline std::optional<std::string> page_eval(WebKitWebView* view, const std::string& body, double seconds = 20) {
  // What the callback leaves for the waiting caller: done turns true once text holds the result or
  // the exception text.
  struct Outcome {
    bool done = false;
    std::string text;
  };
  // Shared with the callback, which may come after a timeout.
  auto outcome = std::make_shared<Outcome>();
  // The body is a function body, so it can use return and await; the length -1 reads it up to its
  // terminating NUL, the null world name runs it in the main world, and with no cancellable the
  // call cannot be stopped, so its callback may still come after page_eval has timed out.
  webkit_web_view_call_async_javascript_function(
      view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        // The callback takes ownership of the heap shared_ptr passed as user data and frees it on
        // leaving; until then it keeps Outcome alive even if page_eval has already returned.
        std::unique_ptr<std::shared_ptr<Outcome>> holder(static_cast<std::shared_ptr<Outcome>*>(data));
        Outcome* out = holder->get();
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
        if (error) {
          // An exception, or a failure to run, becomes "threw " followed by GLib's message.
          out->text = std::string("threw ") + error->message;
          g_error_free(error);
        } else {
          // jsc_value_to_json with indent 0 gives compact text; when it gives nothing back, for
          // example for undefined, the text is "undefined".
          platform::gtk::GCharPtr json(jsc_value_to_json(value, 0));
          out->text = json ? json.get() : "undefined";
          g_object_unref(value);
        }
        // Set last, so a waiter that sees done also sees the finished text.
        out->done = true;
      },
      new std::shared_ptr<Outcome>(outcome));
  // On timeout the caller gets nullopt, while the late callback writes into an Outcome it still
  // keeps alive.
  if (!wait_for([&] { return outcome->done; }, seconds)) return std::nullopt;
  return outcome->text;
}

}  // namespace sorvik::e2e
