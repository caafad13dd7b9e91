// What the backend tells the framework, always on the loop thread. Every
// method has a default that ignores the event, so new kinds (tray, menus,
// scheme requests, posted messages, window geometry) are added here without
// touching the framework's existing handlers.
#pragma once

#include "sorvik/platform/ids.hpp"

namespace sorvik::platform {

// A one-shot answer to an offer that listeners may refuse (a close request, an
// exit request). The backend reads it once the sink has returned.
class CancellableRequest {
 public:
  void prevent() { prevented_ = true; }
  bool prevented() const { return prevented_; }

 private:
  bool prevented_ = false;
};

class EventSink {
 public:
  virtual ~EventSink() = default;

  // The loop runs and can take window requests; delivered once, first.
  virtual void on_loop_ready() {}

  // An exit was requested with `code`; preventing it keeps the loop running.
  virtual void on_exit_requested(int code, CancellableRequest& answer) {}

  // The loop has stopped with `code`; the last thing it delivers. A sink that
  // ends the process here keeps `run` from ever returning.
  virtual void on_loop_exit(int code) {}

  // The user (or a close request) asks to close the window; unless prevented
  // the backend destroys it and then reports `on_window_destroyed`.
  virtual void on_window_close_requested(WindowId window, CancellableRequest& answer) {}

  // The window and its web view are gone.
  virtual void on_window_destroyed(WindowId window) {}
};

}  // namespace sorvik::platform
