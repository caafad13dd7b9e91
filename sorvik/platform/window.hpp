// Windows with their web view, addressed by the backend's window id. Requests
// are made on the loop thread; the framework posts those from other threads.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "sorvik/config/window_settings.hpp"
#include "sorvik/platform/ids.hpp"
#include "sorvik/core/image.hpp"
#include "sorvik/core/error.hpp"

namespace sorvik::platform {

struct WindowCreateRequest {
  config::WindowSettings settings;
  // Off: a bare native window with nothing in it; `url` and the scripts are
  // unused, and the window has no page to run scripts in.
  bool webview = true;
  // The address the web view opens, already resolved (external URLs as they
  // are, the application's own paths under the backend's app-scheme origin).
  std::string url;
  // The window icon; the default window icon when the settings name none.
  std::optional<Image> icon;
  // Scripts to run at document start in every page of this web view, in order.
  std::vector<std::string> document_start_scripts;
};

class WindowSystem {
 public:
  virtual ~WindowSystem() = default;

  // Creates the native window and its web view, which starts loading `url`
  // (the window alone when the request asks for no web view).
  virtual Result<WindowId> create_window(const WindowCreateRequest& request) = 0;

  // The origin under which the application's own content is served, e.g.
  // "http://sorvik.localhost"; `url` of a create request is built on it.
  virtual std::string app_origin(bool use_https_scheme) const = 0;

  // Restores a minimised window; nothing otherwise.
  virtual Result<void> unminimize_window(WindowId window) = 0;
  // Shows a hidden window (activating it unless it may not take focus).
  virtual Result<void> show_window(WindowId window) = 0;
  // Hides a visible window; its page keeps running.
  virtual Result<void> hide_window(WindowId window) = 0;
  // Brings a visible, not minimised window to the front.
  virtual Result<void> set_window_focus(WindowId window) = 0;
  // Asks to close, as the close button does: a close request goes to the sink.
  virtual Result<void> close_window(WindowId window) = 0;
  // Destroys the window and its web view without asking.
  virtual Result<void> destroy_window(WindowId window) = 0;
};

}  // namespace sorvik::platform
