// The X server as a desktop test reads it: the client's main window, found by
// its title "Quorvanta", shown, minimised or hidden as the server and the
// window manager have it, and asked to close as its close button does.
//
// Use: `Screen screen;` (or `Screen screen(":5")` for another server), check
// `screen.open()`, then `screen.main_window()`, `screen.close_main_window()`,
// `screen.main_window_class()`, `screen.managed()`. Include it after every
// other header: Xlib's macros (None, Status, ...) would clash with them.
#pragma once

#include <unistd.h>

#include <cstring>
#include <string>
#include <utility>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace sorvik::e2e {

class Screen {
 public:
  // `name` is a display such as ":5"; none is the test's own. The server
  // resets when its last client leaves (as after the test before), and
  // refuses connections for a moment then.
  explicit Screen(const char* name = nullptr) {
    for (int i = 0; i < 100 && !display_; ++i) {
      display_ = XOpenDisplay(name);
      if (!display_) usleep(50000);
    }
    // Windows come and go while the tree is walked; a vanished one is no failure.
    XSetErrorHandler([](::Display*, XErrorEvent*) { return 0; });
  }
  ~Screen() {
    if (display_) XCloseDisplay(display_);
  }
  Screen(const Screen&) = delete;
  Screen& operator=(const Screen&) = delete;
  bool open() const { return display_ != nullptr; }

  enum class Look { Missing, Shown, Minimised, Hidden };

  Look main_window() {
    ::Window window = find(DefaultRootWindow(display_));
    if (!window) return Look::Missing;
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(display_, window, &attributes)) return Look::Missing;
    if (attributes.map_state == IsViewable) return Look::Shown;
    return wm_state(window) == IconicState ? Look::Minimised : Look::Hidden;
  }

  // Asks the main window to close, as the title bar's close button does.
  bool close_main_window() {
    ::Window window = find(DefaultRootWindow(display_));
    if (!window) return false;
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display_, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display_, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display_, window, False, NoEventMask, &event);
    XFlush(display_);
    return true;
  }

  // The main window's WM_CLASS: its instance name and its class.
  std::pair<std::string, std::string> main_window_class() {
    std::pair<std::string, std::string> out;
    ::Window window = find(DefaultRootWindow(display_));
    XClassHint hint{};
    if (window && XGetClassHint(display_, window, &hint)) {
      if (hint.res_name) out.first = hint.res_name;
      if (hint.res_class) out.second = hint.res_class;
      XFree(hint.res_name);
      XFree(hint.res_class);
    }
    return out;
  }

  // A window manager is running (it holds the screen's manager selection).
  bool managed() { return XGetSelectionOwner(display_, XInternAtom(display_, "WM_S0", False)) != None; }

 private:
  ::Window find(::Window under) {
    char* name = nullptr;
    if (XFetchName(display_, under, &name) && name) {
      bool match = std::strcmp(name, "Quorvanta") == 0;
      XFree(name);
      // GDK's client leader carries the name too, but is an input-only window never shown.
      XWindowAttributes attributes{};
      if (match && XGetWindowAttributes(display_, under, &attributes) && attributes.c_class == InputOutput)
        return under;
    }
    ::Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display_, under, &root, &parent, &children, &count)) return 0;
    ::Window found = 0;
    for (unsigned i = 0; i < count && !found; ++i) found = find(children[i]);
    if (children) XFree(children);
    return found;
  }

  long wm_state(::Window window) {
    Atom state = XInternAtom(display_, "WM_STATE", False);
    Atom type = 0;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    long value = WithdrawnState;
    if (XGetWindowProperty(display_, window, state, 0, 2, False, state, &type, &format, &items, &after, &data) ==
            Success &&
        data && items > 0) {
      value = reinterpret_cast<long*>(data)[0];
    }
    if (data) XFree(data);
    return value;
  }

  ::Display* display_ = nullptr;
};

}  // namespace sorvik::e2e
