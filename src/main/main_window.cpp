#include "src/main/main_window.hpp"

namespace quorvanta {

// Stands until the main window's behaviour lands: every window closes normally.
void on_window_event(sorvik::Window&, const sorvik::WindowEvent&) {}

}  // namespace quorvanta
