// A real window manager (openbox) on the test's display, for tests where
// frames, focus or minimising matter.
//
// Use: `WindowManager openbox; std::string error = openbox.start(managed);`
// where `managed` says whether a manager holds the screen
// (`gdk_window_manager_running` once GTK runs in the test); an empty error
// means one runs. It stops with the object; `window_manager()` is the
// process's one, stopped as the process ends. openbox runs in a group of its
// own, says nothing on the test's output, and sees no session bus.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <string>

#include "tests/support/child_process.hpp"
#include "tests/support/pump.hpp"

namespace sorvik::e2e {

// A window manager has announced itself on the default display's root window.
inline bool gdk_window_manager_running() {
  GdkAtom check = gdk_atom_intern_static_string("_NET_SUPPORTING_WM_CHECK");
  GdkAtom type = GDK_NONE;
  gint format = 0, length = 0;
  guchar* data = nullptr;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  gboolean found = gdk_property_get(gdk_get_default_root_window(), check, GDK_NONE, 0, 1, FALSE, &type, &format,
                                    &length, &data);
#pragma GCC diagnostic pop
  g_free(data);
  return found && length > 0;
}

class WindowManager {
 public:
  // Starts openbox unless a manager runs already; waits until it holds the screen.
  std::string start(const std::function<bool()>& managed, double seconds = 10) {
    if ((process_ && process_->running()) || managed()) return {};
    process_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{"openbox", "--sm-disable"},
        ChildProcess::Options{.environment = {{"DBUS_SESSION_BUS_ADDRESS", ""}}, .quiet = true});
    if (!process_->error().empty()) return process_->error();
    if (!wait_for(managed, seconds)) return "openbox did not take over the display";
    return {};
  }
  void stop() { process_.reset(); }

 private:
  std::unique_ptr<ChildProcess> process_;
};

// The process's one window manager.
inline WindowManager& window_manager() {
  static WindowManager manager;
  return manager;
}

}  // namespace sorvik::e2e
