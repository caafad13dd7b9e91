// The event loop: runs on the thread that calls `run`; every event and every
// posted task is handled there.
#pragma once

#include <functional>
#include <string_view>

#include "sorvik/platform/events.hpp"
#include "sorvik/core/error.hpp"

namespace sorvik::platform {

// The text every backend gives when the loop can no longer take a message.
inline constexpr char loop_gone_text[] = "failed to send message to the webview";

class EventLoop {
 public:
  virtual ~EventLoop() = default;

  // The application's name on the desktop, given once before the loop is
  // created: its identifier (which names its desktop entry) and the product
  // name shown to the user. A backend without such names ignores it.
  virtual void set_application_identity(std::string_view identifier, std::string_view product_name) {}

  // Creates the loop; before anything else of the backend is used.
  virtual Result<void> create_event_loop() = 0;

  // Runs the loop on the calling thread, delivering events to `sink`, until it
  // stops; returns the exit code. A real backend's sink ends the process in
  // `on_loop_exit`, so only a simulated loop returns.
  virtual int run(EventSink& sink) = 0;

  // Queues `task` to run on the loop thread, from any thread, in posting order.
  // Fails with `loop_gone_text` once the loop has ended.
  virtual Result<void> post(std::function<void()> task) = 0;

  // Asks the loop to stop with `code` (offered to the sink first). Any thread.
  virtual Result<void> request_exit(int code) = 0;

  // True on the thread that runs (or will run) the loop.
  virtual bool is_loop_thread() const = 0;
};

}  // namespace sorvik::platform
