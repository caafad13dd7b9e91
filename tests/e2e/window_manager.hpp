// A real window manager for tests where frames, focus or minimising matter:
// openbox on the test's display, started unless one already runs, and stopped
// with the test's process.
#pragma once

#include <gtk/gtk.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>

#include <string>

#include "tests/e2e/pump.hpp"

namespace sorvik::e2e {

inline bool window_manager_running() {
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
  // Call once GTK is initialised; an empty error means a manager runs. The one
  // started here runs until the process ends.
  std::string start() {
    if (pid_ > 0 || window_manager_running()) return {};
    gchar* argv[] = {const_cast<gchar*>("openbox"), const_cast<gchar*>("--sm-disable"), nullptr};
    GError* error = nullptr;
    if (!g_spawn_async(nullptr, argv, nullptr, GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD), nullptr, nullptr, &pid_, &error)) {
      std::string text = error ? error->message : "cannot start openbox";
      if (error) g_error_free(error);
      return text + " (scripts/setup installs openbox)";
    }
    if (!wait_for(window_manager_running, 10)) return "openbox did not take over the display";
    return {};
  }
  ~WindowManager() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
      g_spawn_close_pid(pid_);
    }
  }

 private:
  GPid pid_ = 0;
};

// The process's one window manager.
inline WindowManager& window_manager() {
  static WindowManager manager;
  return manager;
}

}  // namespace sorvik::e2e
