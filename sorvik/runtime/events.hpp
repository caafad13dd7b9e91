// Events the application hands to window-event listeners, services and the
// run callback.
#pragma once

#include <string>
#include <variant>

#include "sorvik/platform/events.hpp"

namespace sorvik {

namespace window_event {

// The user (or a close request) asks to close the window. One listener's
// `prevent_close` keeps it open.
struct CloseRequested {
  platform::CancellableRequest* answer = nullptr;
  void prevent_close() const {
    if (answer) answer->prevent();
  }
};

// The window and its web view are gone.
struct Destroyed {};

}  // namespace window_event

// New kinds are added as alternatives; handlers test for the ones they know.
using WindowEvent = std::variant<window_event::CloseRequested, window_event::Destroyed>;

namespace run_event {

struct Ready {};

// Preventing it keeps the loop running.
struct ExitRequested {
  int code = 0;
  platform::CancellableRequest* answer = nullptr;
  void prevent_exit() const {
    if (answer) answer->prevent();
  }
};

// The loop has stopped; the exit clean-up follows.
struct Exit {
  int code = 0;
};

struct Window {
  std::string label;
  WindowEvent event;
};

// The user now sees a tray icon of the application, or no longer sees any:
// a hidden window may then have no way back.
struct TrayShown {
  bool shown = false;
};

}  // namespace run_event

struct RunEvent {
  std::variant<run_event::Ready, run_event::ExitRequested, run_event::Exit, run_event::Window, run_event::TrayShown> kind;
};

}  // namespace sorvik
