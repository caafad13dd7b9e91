// The whole framework on the GTK backend, for e2e tests and desktop benchmarks.
//
// Use: a `TestBackend backend;` is the GTK backend; hand it to `build_app`.
// On top of it: what the process writes or exits with is recorded instead of
// ending the test (`backend.recorder()`, which also says whether the exit left
// threads behind), every console.warn of a page lands
// in its `window.__warnings`, the started documents are listed
// (`backend.documents`), and `fail_ipc_scheme` makes the ipc scheme fail the
// way a blocked custom protocol does (a reply the page's CORS check refuses).
// `page_eval(view, body)` runs a script in a page and returns its value as
// JSON. tests/support/main_page.hpp opens the main window on a test page.
// Holds no test assertions, so benchmarks include it too.
#pragma once

#include <functional>
#include <mutex>

#include "sorvik/runtime/app.hpp"
#include "sorvik/platform/gtk/gtk_backend.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/pump.hpp"

namespace sorvik::e2e {

class RecordingProcess final : public platform::ProcessSeams {
 public:
  void write_stderr(std::string_view text) override {
    std::lock_guard lock(mutex_);
    stderr_.append(text);
  }
  void exit_process(int code) override {
    std::lock_guard lock(mutex_);
    exit_code_ = code;
  }
  void exit_process_now(int code) override {
    std::lock_guard lock(mutex_);
    exit_code_ = code;
    left_threads_ = true;
  }
  int start_thread(pthread_t* thread, const pthread_attr_t* attributes, void* (*entry)(void*),
                   void* argument) override {
    return pthread_create(thread, attributes, entry, argument);
  }
  std::string captured_stderr() const {
    std::lock_guard lock(mutex_);
    return stderr_;
  }
  std::optional<int> exit_code() const {
    std::lock_guard lock(mutex_);
    return exit_code_;
  }
  // The exit left worker threads behind, still inside a peer's call.
  bool left_threads_behind() const {
    std::lock_guard lock(mutex_);
    return left_threads_;
  }

 private:
  mutable std::mutex mutex_;
  std::string stderr_;
  std::optional<int> exit_code_;
  bool left_threads_ = false;
};

// Keeps every console.warn of the page in window.__warnings, installed before
// the framework's scripts so that theirs is the recording one.
inline constexpr char warning_recorder[] =
    "window.__warnings = []; { const original = console.warn;"
    " console.warn = function (...args) { window.__warnings.push(args.map(String).join(' '));"
    " return original.apply(console, args); }; }";

// The GTK backend itself, with what a test watches added on top: every request
// is the backend's own, so a test never meets the interface's default answer.
class TestBackend : public platform::gtk::GtkBackend {
 public:
  TestBackend() { accessibility_bridge_off(); }

  // The GTK backend's own seams (web views, native windows, trays).
  platform::gtk::GtkBackend& gtk() { return *this; }
  RecordingProcess& recorder() { return process_; }
  bool fail_ipc_scheme = false;
  // When set, answers the ipc-scheme requests it takes (true) before the
  // framework sees them: a floor that runs in the framework's own page.
  std::function<bool(const platform::HttpRequest&, platform::SchemeResponder&)> answer_ipc_scheme;
  int ipc_scheme_requests = 0;
  int posted_messages = 0;
  int evaluations = 0;  // scripts the framework had the pages evaluate
  std::vector<std::pair<platform::WindowId, std::string>> documents;

  platform::ProcessSeams& process() override { return process_; }
  int run(platform::EventSink& sink) override {
    Sink wrapper(*this, sink);
    return GtkBackend::run(wrapper);
  }
  Result<platform::WindowId> create_window(const platform::WindowCreateRequest& request) override {
    platform::WindowCreateRequest recorded = request;
    recorded.document_start_scripts.insert(recorded.document_start_scripts.begin(), warning_recorder);
    return GtkBackend::create_window(recorded);
  }
  Result<void> evaluate_script(platform::WindowId w, std::string script) override {
    ++evaluations;
    return GtkBackend::evaluate_script(w, std::move(script));
  }

 private:
  // Passes every event on; counts the ipc scheme's requests, can refuse them,
  // and records the documents that start.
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
      if (scheme == "ipc") ++owner_.ipc_scheme_requests;
      if (scheme == "ipc" && owner_.answer_ipc_scheme && owner_.answer_ipc_scheme(request, respond)) return;
      if (scheme == "ipc" && owner_.fail_ipc_scheme) {
        platform::HttpResponse blocked;  // no CORS headers: the page's fetch rejects
        blocked.body = "blocked";
        respond(std::move(blocked));
        return;
      }
      inner_.on_scheme_request(w, scheme, std::move(request), std::move(respond));
    }
    void on_posted_message(platform::WindowId w, std::string message, std::string url,
                           platform::PostedAnswer answer) override {
      ++owner_.posted_messages;
      inner_.on_posted_message(w, std::move(message), std::move(url), std::move(answer));
    }
    void on_document_started(platform::WindowId w, std::string url) override {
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
    void on_tray_shown_changed(bool shown) override { inner_.on_tray_shown_changed(shown); }

   private:
    TestBackend& owner_;
    platform::EventSink& inner_;
  };

  RecordingProcess process_;
};

// Runs `body` in the page's main world and waits for its value (the body may
// `await`); the value is returned as JSON text, or the exception's text
// prefixed with "threw ".
inline std::optional<std::string> page_eval(WebKitWebView* view, const std::string& body, double seconds = 20) {
  struct Outcome {
    bool done = false;
    std::string text;
  };
  // Shared with the callback, which may come after a timeout.
  auto outcome = std::make_shared<Outcome>();
  webkit_web_view_call_async_javascript_function(
      view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::shared_ptr<Outcome>> holder(static_cast<std::shared_ptr<Outcome>*>(data));
        Outcome* out = holder->get();
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
        if (error) {
          out->text = std::string("threw ") + error->message;
          g_error_free(error);
        } else {
          platform::gtk::GCharPtr json(jsc_value_to_json(value, 0));
          out->text = json ? json.get() : "undefined";
          g_object_unref(value);
        }
        out->done = true;
      },
      new std::shared_ptr<Outcome>(outcome));
  if (!wait_for([&] { return outcome->done; }, seconds)) return std::nullopt;
  return outcome->text;
}

}  // namespace sorvik::e2e
