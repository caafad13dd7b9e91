// The main window's own behaviour: restored from the tray, hidden instead of closed.
#pragma once

#include "sorvik/runtime/app.hpp"
#include "sorvik/runtime/tray.hpp"

namespace quorvanta {

inline constexpr char main_window_label[] = "main";

// The web-view window labelled "main" (exactly), or nullptr when there is no
// such web view or its window holds a web view of another label.
sorvik::Window* find_main_window(sorvik::App& app);
sorvik::Window* find_main_window(const sorvik::TrayIcon& tray);

// Unminimise, show, set focus, in that order; each result is dropped, so a
// failed request does not stop the next. Nothing without a main window.
void restore_main_window(sorvik::App& app);

// The one window-event listener: the main window's close request is cancelled
// and the window hidden, so the client stays in the tray (minimised instead
// when no tray icon is shown); others close.
void on_window_event(sorvik::Window& window, const sorvik::WindowEvent& event);

// The run callback: when no tray icon is shown any more while the main window
// is hidden, it is shown minimised, so it can always be brought back.
void on_run_event(sorvik::App& app, const sorvik::RunEvent& event);

}  // namespace quorvanta
