// What the window system can tell about windows and displays, and the few
// window changes the pages may ask for. Sizes and positions are physical
// pixels in screen coordinates (the primary display's top-left is 0, 0).
// Every method has a default that fails, so a backend adds what it can.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sorvik/platform/ids.hpp"
#include "sorvik/core/error.hpp"
#include "sorvik/core/image.hpp"

namespace sorvik::platform {

struct PhysicalPosition {
  std::int32_t x = 0;
  std::int32_t y = 0;
  bool operator==(const PhysicalPosition&) const = default;
};

struct PhysicalSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const PhysicalSize&) const = default;
};

struct Monitor {
  std::optional<std::string> name;
  PhysicalSize size;
  PhysicalPosition position;
  // The display less panels and docks; the whole display when unknown.
  PhysicalPosition work_area_position;
  PhysicalSize work_area_size;
  double scale_factor = 1;
  bool operator==(const Monitor&) const = default;
};

// The state the window system keeps for one window.
struct WindowState {
  bool fullscreen = false;
  bool minimized = false;
  bool maximized = false;
  bool focused = false;
  bool decorated = true;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool visible = false;
  bool enabled = true;
  bool always_on_top = false;
  bool dark = false;  // the window's current theme
  double scale_factor = 1;
  std::string title;
  // Why the window's position on the screen cannot be known (a Wayland
  // compositor keeps it to itself); none where the positions below are true.
  std::optional<std::string> position_unknown;
  PhysicalPosition inner_position;  // client area
  PhysicalSize inner_size;
  PhysicalPosition outer_position;  // frame included
  PhysicalSize outer_size;
};

struct CursorPosition {
  double x = 0;
  double y = 0;
};

inline constexpr char not_supported_text[] = "not supported by this window system";

class WindowGeometry {
 public:
  virtual ~WindowGeometry() = default;

  // Loop thread only, like every window request.
  virtual Result<WindowState> window_state(WindowId window) { return fail(not_supported_text); }
  // The display holding the largest part of the window, else the nearest.
  virtual Result<std::optional<Monitor>> current_monitor(WindowId window) { return fail(not_supported_text); }
  virtual Result<std::optional<Monitor>> primary_monitor() { return fail(not_supported_text); }
  // In the window system's enumeration order.
  virtual Result<std::vector<Monitor>> available_monitors() { return fail(not_supported_text); }
  // The display containing the pixel, with no fallback.
  virtual Result<std::optional<Monitor>> monitor_from_point(std::int32_t x, std::int32_t y) {
    return fail(not_supported_text);
  }
  virtual Result<CursorPosition> cursor_position() { return fail(not_supported_text); }

  virtual Result<void> maximize_window(WindowId window) { return fail(not_supported_text); }
  virtual Result<void> unmaximize_window(WindowId window) { return fail(not_supported_text); }
  // To the task bar, from where the user can always bring it back.
  virtual Result<void> minimize_window(WindowId window) { return fail(not_supported_text); }

  // Makes `owner` the owner of a newly created `window` (kept above it).
  virtual Result<void> set_window_owner(WindowId window, WindowId owner) { return fail(not_supported_text); }

  // A badge on the window's task-bar entry; none removes it.
  virtual Result<void> set_overlay_icon(WindowId window, const std::optional<Image>& icon) {
    return fail("task-bar overlay icons are not supported on this platform");
  }
  // `app_id` names the application's desktop entry, for launchers that keep
  // their counts per application rather than per window.
  virtual Result<void> set_badge_count(WindowId window, std::optional<std::int64_t> count, std::string_view app_id) {
    return fail("task-bar badges are not supported on this platform");
  }
};

}  // namespace sorvik::platform
