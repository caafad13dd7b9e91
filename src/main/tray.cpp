#include "src/main/tray.hpp"

namespace quorvanta {

// Stands until the tray facility exists: start-up goes on without a tray.
sorvik::Result<void> setup_tray(sorvik::App&) { return {}; }

}  // namespace quorvanta
