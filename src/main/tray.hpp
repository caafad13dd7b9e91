// The tray icon "main-tray" with its menu, and its handlers.
#pragma once

#include "sorvik/runtime/app.hpp"

namespace quorvanta {

// The setup hook: creates the tray menu and the tray icon once the main window exists.
sorvik::Result<void> setup_tray(sorvik::App& app);

}  // namespace quorvanta
