// A deterministic, in-memory backend. It behaves as the desktop does where the
// framework depends on it (visibility, minimising, the foreground window,
// close requests that listeners may cancel), records every request as a line
// of a trace, lets a test inject failures and user actions, and runs its loop
// by hand.
#pragma once

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "sorvik/platform/platform.hpp"

namespace sorvik::platform::sim {

enum class Failure {
  ThreadStart,     // the next thread start is refused (EAGAIN)
  EventLoop,       // creating the event loop fails
  WebviewRuntime,  // creating the web-view runtime fails
  WindowCreate,    // the next window creation fails
  Post,            // the next post (or exit request) cannot be delivered
};

struct SimWindow {
  WindowId id = 0;
  std::string label;
  std::string url;
  std::string title;
  double width = 0, height = 0;
  bool visible = false;
  bool minimized = false;
  bool focusable = true;
  bool destroyed = false;
  bool has_icon = false;
  std::vector<std::string> document_start_scripts;
};

// What `run` returns when the loop is idle but has not stopped (only with
// `block_when_idle` off); drive it on with `run_until_idle` or `step`.
inline constexpr int still_running = -1;

class SimBackend final : public Backend {
 public:
  struct Options {
    // Wait for posted tasks when idle (the client binary) instead of returning
    // from `run` (tests that drive the loop by hand).
    bool block_when_idle = false;
    // Each trace record is also written to this descriptor as one line, at
    // once, so a parent process sees it even if this one ends abruptly.
    int echo_fd = -1;
    // Standard error and exit also go to these seams after being recorded
    // (e.g. the real process, so a test binary really exits).
    ProcessSeams* forward = nullptr;
  };

  SimBackend();
  explicit SimBackend(Options options);
  ~SimBackend() override;

  // --- Backend ---
  std::string_view name() const override { return "sim"; }
  ProcessSeams& process() override;
  Result<void> create_event_loop() override;
  int run(EventSink& sink) override;
  Result<void> post(std::function<void()> task) override;
  Result<void> request_exit(int code) override;
  bool is_loop_thread() const override;
  Result<void> create_webview_runtime() override;
  Result<WindowId> create_window(const WindowCreateRequest& request) override;
  std::string app_origin(bool use_https_scheme) const override;
  Result<void> unminimize_window(WindowId window) override;
  Result<void> show_window(WindowId window) override;
  Result<void> hide_window(WindowId window) override;
  Result<void> set_window_focus(WindowId window) override;
  Result<void> close_window(WindowId window) override;
  Result<void> destroy_window(WindowId window) override;

  // --- failures: each injection makes the next such operation fail once ---
  void inject_failure(Failure failure, std::optional<std::string> text = std::nullopt);

  // --- user actions, queued on the loop like real input ---
  void click_close(const std::string& label);
  void user_minimize(const std::string& label);
  // Another application takes the foreground.
  void user_activates_other_application();

  // --- driving the loop by hand ---
  // Runs one queued task; false when there was none or the loop has stopped.
  bool step();
  // Runs queued tasks until none is left or the loop stops.
  void run_until_idle();
  bool loop_ended() const;

  // --- reading back ---
  std::vector<std::string> trace() const;
  void record(std::string line);
  std::optional<SimWindow> window(const std::string& label) const;  // the newest with the label
  std::vector<SimWindow> windows() const;                           // in creation order
  std::optional<std::string> foreground() const;                    // label of the front window
  std::string captured_stderr() const;
  std::optional<int> exit_code() const;  // set by the process seam's exit

 private:
  class Process;
  struct Task {
    std::function<void()> run;
  };

  std::optional<std::string> take_failure(Failure failure);
  Result<SimWindow*> find(WindowId window);
  void destroy_locked_out(WindowId window);  // destroys and reports, no lock held
  void stop(int code);
  bool run_one();
  std::string label_of(WindowId window) const;

  Options options_;
  std::unique_ptr<Process> process_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Task> tasks_;
  std::vector<std::string> trace_;
  std::map<Failure, std::string> failures_;
  std::vector<SimWindow> windows_;
  std::optional<WindowId> foreground_;
  WindowId next_window_ = 1;
  std::thread::id loop_thread_;
  EventSink* sink_ = nullptr;
  bool loop_created_ = false;
  bool ended_ = false;
  int ended_code_ = 0;
  std::string stderr_;
  std::optional<int> exit_code_;
};

}  // namespace sorvik::platform::sim
