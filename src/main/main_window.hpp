// The main window's own behaviour: restored from the tray, hidden instead of closed.
#pragma once

#include "sorvik/runtime/app.hpp"

namespace quorvanta {

// The one window-event listener.
void on_window_event(sorvik::Window& window, const sorvik::WindowEvent& event);

}  // namespace quorvanta
