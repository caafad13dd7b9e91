// What the backend tells the framework, always on the loop thread. Every
// method has a default that ignores the event, so new kinds (tray, menus,
// scheme requests, posted messages, window geometry) are added here without
// touching the framework's existing handlers.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "sorvik/platform/ids.hpp"
#include "sorvik/platform/pages.hpp"
#include "sorvik/platform/tray.hpp"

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

// A drag of files from outside over a window; the position is in physical
// pixels within the window.
struct FileDrag {
  enum class Phase { Enter, Over, Drop, Leave };
  Phase phase = Phase::Enter;
  std::vector<std::string> paths;  // for Enter and Drop
  double x = 0;
  double y = 0;
};

// The way back to the document that posted a message: it calls the page's
// `__SORVIK_INTERNALS__.runCallback(callback, value)` there, with the value
// that `json_text` reads as, and needs no script to be compiled. Used at most
// once, from any thread; one that is never used answers nothing. Backends
// without such a way give an empty function, and replies are evaluated.
using PostedAnswer = std::function<void(std::uint32_t callback, std::string json_text)>;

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
  // A request of a page for one of the framework's schemes ("ipc", "sorvik").
  virtual void on_scheme_request(WindowId window, const std::string& scheme, HttpRequest request,
                                 SchemeResponder respond) {
    HttpResponse refused;
    refused.status = 404;
    respond(std::move(refused));
  }

  // A text the page posted through the host message port, with the URL of the
  // posting document as the web view reports it. `answer`, where the backend
  // has one, is the way back to that one document (see PostedAnswer).
  virtual void on_posted_message(WindowId window, std::string message, std::string document_url,
                                 PostedAnswer answer) {}

  // A new document started in the window's web view (navigation or reload).
  virtual void on_document_started(WindowId window, std::string url) {}

  // Window geometry, focus and appearance as the window system reports them,
  // sizes and positions in physical pixels; the framework passes them on to the
  // pages as window events.
  virtual void on_window_resized(WindowId window, std::uint32_t width, std::uint32_t height) {}
  virtual void on_window_moved(WindowId window, std::int32_t x, std::int32_t y) {}
  virtual void on_window_focus_changed(WindowId window, bool focused) {}
  // `width` and `height`: the new inner size.
  virtual void on_window_scale_changed(WindowId window, double scale_factor, std::uint32_t width,
                                       std::uint32_t height) {}
  virtual void on_window_theme_changed(WindowId window, bool dark) {}
  virtual void on_file_drag(WindowId window, const FileDrag& drag) {}

  // Whether the user now sees a tray icon of this application (see
  // TrayHost::tray_icon_shown); only changes are reported.
  virtual void on_tray_shown_changed(bool shown) {}

  // Input on a tray icon, and a chosen menu item (of any menu).
  virtual void on_tray_event(TrayHandle tray, const TrayEvent& event) {}
  virtual void on_menu_event(const std::string& item_id) {}
};


}  // namespace sorvik::platform
