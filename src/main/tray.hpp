// The tray icon "main-tray" with its menu, and its handlers.
#pragma once

#include "sorvik/runtime/app.hpp"
#include "sorvik/runtime/tray.hpp"

namespace quorvanta {

inline constexpr char main_tray_id[] = "main-tray";
inline constexpr char show_item_id[] = "show";
inline constexpr char quit_item_id[] = "quit";

// The setup hook: creates the tray menu and the tray icon once the main window
// exists. Any failure of a step is returned unchanged; a context without a
// default window icon is a fatal stop.
sorvik::Result<void> setup_tray(sorvik::App& app);

// An application-wide menu listener: "show" restores the main window and
// "quit" exits with code 0, from whichever menu of the application.
void on_tray_menu_event(sorvik::App& app, const sorvik::MenuEvent& event);

// The handler of "main-tray": a left button release restores the main window.
void on_tray_icon_event(sorvik::TrayIcon& tray, const sorvik::TrayIconEvent& event);

// Asks the loop to exit with `code`; when that cannot be delivered, logs
// "failed to exit: <text>" (target "sorvik::app"), cleans up and ends the
// process with `code`.
void exit_app(sorvik::App& app, int code);

}  // namespace quorvanta
