// A GTK backend under test: the test body runs once the loop is ready and
// pumps the real GLib main loop while it waits for the page.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "sorvik/platform/gtk/gtk_backend.hpp"
#include "tests/support/pump.hpp"

namespace sorvik::e2e {

// Makes the test its own event sink: run starts the loop, runs the body once the loop is ready and
// then asks the loop to exit, while every event is recorded in the public vectors and scheme
// requests, close requests and tray events can go to handlers the test sets.
class BackendHarness : public platform::EventSink {
 public:
  // gtk_ refers into backend_, which is declared first and so built first; the cast holds only as
  // long as make_gtk_backend gives a GtkBackend.
  BackendHarness() : backend_(platform::make_gtk_backend()), gtk_(static_cast<platform::gtk::GtkBackend&>(*backend_)) {}

  platform::gtk::GtkBackend& backend() { return gtk_; }

  // Starts the loop and runs `body` on it; fails the test if the loop cannot start.
  void run(std::function<void()> body) {
    auto loop = gtk_.create_event_loop();
    // An ASSERT here returns from run before any body is stored or the loop started.
    ASSERT_TRUE(loop) << loop.error().text();
    auto runtime = gtk_.create_webview_runtime();
    ASSERT_TRUE(runtime) << runtime.error().text();
    body_ = std::move(body);
    // Blocks until the loop ends; the body runs from on_loop_ready, inside this call.
    gtk_.run(*this);
  }

  std::function<void(platform::WindowId, const std::string&, platform::HttpRequest, platform::SchemeResponder)>
      scheme_handler;
  std::function<void(platform::WindowId, platform::CancellableRequest&)> close_handler;
  std::function<void(platform::TrayHandle, const platform::TrayEvent&)> tray_handler;

  struct Posted {
    platform::WindowId window;
    std::string message;
    std::string document_url;
  };
  std::vector<Posted> posted;
  std::vector<std::pair<platform::WindowId, std::string>> documents;
  std::vector<platform::WindowId> destroyed;
  std::vector<platform::TrayEvent> tray_events;
  std::vector<std::string> menu_events;
  std::vector<int> exit_requests;

  void on_loop_ready() override {
    // The body runs on the loop and waits by pumping it; once it returns, exit is asked with code
    // 0, so run returns after the body finishes.
    body_();
    (void)gtk_.request_exit(0);
  }
  // Only records the code; the request is left uncancelled.
  void on_exit_requested(int code, platform::CancellableRequest&) override { exit_requests.push_back(code); }
  void on_window_close_requested(platform::WindowId window, platform::CancellableRequest& answer) override {
    // Without a close_handler the answer is left as it came.
    if (close_handler) close_handler(window, answer);
  }
  void on_window_destroyed(platform::WindowId window) override { destroyed.push_back(window); }
  void on_scheme_request(platform::WindowId window, const std::string& scheme, platform::HttpRequest request,
                         platform::SchemeResponder respond) override {
    // A set scheme_handler takes the request and the responder; otherwise the base EventSink's
    // handling applies.
    if (scheme_handler) return scheme_handler(window, scheme, std::move(request), std::move(respond));
    platform::EventSink::on_scheme_request(window, scheme, std::move(request), std::move(respond));
  }
  void on_posted_message(platform::WindowId window, std::string message, std::string document_url,
                         platform::PostedAnswer) override {
    // The PostedAnswer is dropped, so a posted message gets no reply.
    posted.push_back({window, std::move(message), std::move(document_url)});
  }
  void on_document_started(platform::WindowId window, std::string url) override {
    documents.emplace_back(window, std::move(url));
  }
  void on_tray_event(platform::TrayHandle tray, const platform::TrayEvent& event) override {
    tray_events.push_back(event);
    if (tray_handler) tray_handler(tray, event);
  }
  void on_menu_event(const std::string& id) override { menu_events.push_back(id); }
  void on_window_resized(platform::WindowId, std::uint32_t width, std::uint32_t height) override {
    sizes.emplace_back(width, height);
  }
  void on_window_focus_changed(platform::WindowId, bool focused) override { focus_changes.push_back(focused); }
  // Each size reported, in the order of the resize events.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> sizes;
  std::vector<bool> focus_changes;

 private:
  std::unique_ptr<platform::Backend> backend_;
  platform::gtk::GtkBackend& gtk_;
  std::function<void()> body_;
};

}  // namespace sorvik::e2e
