// The display going away (its server ended, the connection broken) ends the
// client through the fatal stop, with a report that says so, instead of GDK's
// exit with code 1. On X11 Xlib's handler of a broken connection is ours;
// GDK's Wayland back end offers no such hook (it logs and exits by itself).
#include <unistd.h>

#include <atomic>
#include <string>

#include "sorvik/core/fatal.hpp"
#include "sorvik/platform/gtk/gtk_backend.hpp"

// Last: Xlib's macros (None, Status, ...) would clash with the headers above.
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif

namespace sorvik::platform::gtk {
namespace {

std::atomic_flag reported = ATOMIC_FLAG_INIT;

[[noreturn]] void display_lost(const std::string& name) {
  // Whichever notices first reports; a second one waits for the process to end.
  if (reported.test_and_set()) {
    for (;;) ::pause();
  }
  fatal_stop("lost the connection to the display " + name);
}

#ifdef GDK_WINDOWING_X11
// Xlib's contract: the handler never returns.
int on_x_io_error(Display* display) { display_lost(display ? DisplayString(display) : ""); }
#endif

void on_closed(GdkDisplay* display, gboolean is_error, gpointer) {
  if (is_error) display_lost(gdk_display_get_name(display));
}

}  // namespace

void watch_display_connection() {
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return;
#ifdef GDK_WINDOWING_X11
  // After GDK opened the display, so this one replaces GDK's own.
  if (GDK_IS_X11_DISPLAY(display)) XSetIOErrorHandler(on_x_io_error);
#endif
  g_signal_connect(display, "closed", G_CALLBACK(on_closed), nullptr);
}

}  // namespace sorvik::platform::gtk
