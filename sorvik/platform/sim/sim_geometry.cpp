// Window geometry, displays and the cursor of the simulated desktop: fixed,
// deterministic values that a test can change.
#include <algorithm>
#include <cmath>

#include "sorvik/platform/sim/sim.hpp"

namespace sorvik::platform::sim {
namespace {

// Width in pixels of the simulated window border on the left, right and bottom sides.
constexpr std::int32_t frame = 8;
// Height added above the top frame for the title bar, so a decorated window's top inset is 8 + 31
// = 39.
constexpr std::int32_t title_bar = 31;

// Rounds the scaled size to whole pixels, gives 0 for zero or negative results and clamps at the
// largest 32-bit value; for example 100 at scale 1.25 gives 125, and -3 gives 0.
std::uint32_t to_pixels(double logical, double scale) {
  double scaled = std::round(logical * scale);
  return scaled <= 0 ? 0 : static_cast<std::uint32_t>(std::min(scaled, 4294967295.0));
}

// Area shared by the monitor and the window's outer rectangle, in 64-bit so position plus size
// cannot overflow; a monitor spanning x 0 to 1920 and a window from 1800 to 2200 share 120
// columns.
std::int64_t overlap(const Monitor& m, const WindowState& w) {
  auto span = [](std::int64_t a0, std::int64_t a1, std::int64_t b0, std::int64_t b1) {
    return std::max<std::int64_t>(0, std::min(a1, b1) - std::max(a0, b0));
  };
  std::int64_t wide = span(m.position.x, std::int64_t{m.position.x} + m.size.width, w.outer_position.x,
                           std::int64_t{w.outer_position.x} + w.outer_size.width);
  std::int64_t tall = span(m.position.y, std::int64_t{m.position.y} + m.size.height, w.outer_position.y,
                           std::int64_t{w.outer_position.y} + w.outer_size.height);
  return wide * tall;
}

// Squared gap between the two rectangles, 0 on any axis where they overlap or touch; a window
// starting at x 2000 beside a monitor ending at 1920 gives dx 80.
std::int64_t distance(const Monitor& m, const WindowState& w) {
  auto gap = [](std::int64_t a0, std::int64_t a1, std::int64_t b0, std::int64_t b1) {
    return std::max<std::int64_t>({0, b0 - a1, a0 - b1});
  };
  std::int64_t dx = gap(m.position.x, std::int64_t{m.position.x} + m.size.width, w.outer_position.x,
                        std::int64_t{w.outer_position.x} + w.outer_size.width);
  std::int64_t dy = gap(m.position.y, std::int64_t{m.position.y} + m.size.height, w.outer_position.y,
                        std::int64_t{w.outer_position.y} + w.outer_size.height);
  return dx * dx + dy * dy;
}

// Right and bottom edges are exclusive, so (1920, 0) is not on a 1920-wide monitor whose left edge
// is at 0.
bool contains(const Monitor& m, std::int64_t x, std::int64_t y) {
  return x >= m.position.x && x < std::int64_t{m.position.x} + m.size.width && y >= m.position.y &&
         y < std::int64_t{m.position.y} + m.size.height;
}

}  // namespace

// One display whose work area is 40 rows shorter than its full height.
std::vector<Monitor> default_monitors() {
  Monitor display;
  display.name = "\\\\.\\DISPLAY1";
  display.size = {1920, 1080};
  display.work_area_size = {1920, 1040};
  return {display};
}

// Builds a window's starting geometry from its settings; an 800x600 decorated window at the
// default spot gets inner position (108, 139) and outer size 816x647, since the bottom carries
// only the side frame.
WindowState initial_state(const config::WindowSettings& settings) {
  WindowState state;
  state.fullscreen = settings.fullscreen;
  state.maximized = settings.maximized;
  state.decorated = settings.decorations;
  state.resizable = settings.resizable;
  state.maximizable = settings.maximizable;
  state.minimizable = settings.minimizable;
  state.closable = settings.closable;
  state.always_on_top = settings.always_on_top;
  state.dark = settings.theme == config::Theme::Dark;
  state.inner_size = {to_pixels(settings.width, 1), to_pixels(settings.height, 1)};
  const std::int32_t side = settings.decorations ? frame : 0;
  const std::int32_t top = settings.decorations ? frame + title_bar : 0;
  // A window with no configured position is placed at (100, 100).
  state.outer_position = {static_cast<std::int32_t>(settings.x.value_or(100)),
                          static_cast<std::int32_t>(settings.y.value_or(100))};
  state.inner_position = {state.outer_position.x + side, state.outer_position.y + top};
  state.outer_size = {state.inner_size.width + 2 * side, state.inner_size.height + top + side};
  return state;
}

// Visibility, minimization and title live on the window record rather than in its stored state, so
// they are copied in on every read.
Result<WindowState> SimBackend::window_state(WindowId id) {
  std::lock_guard lock(mutex_);
  auto window = find(id);
  if (!window) return std::unexpected(window.error());
  const SimWindow& w = **window;
  WindowState state = w.state;
  state.visible = w.visible;
  state.minimized = w.minimized;
  // Only the foreground window that is also visible and not minimized reports focus.
  state.focused = foreground_ == w.id && w.visible && !w.minimized;
  state.title = w.title;
  return state;
}

// An unknown window fails before the monitor list is checked; an empty list yields no monitor
// rather than an error.
Result<std::optional<Monitor>> SimBackend::current_monitor(WindowId id) {
  std::lock_guard lock(mutex_);
  auto window = find(id);
  if (!window) return std::unexpected(window.error());
  if (monitors_.empty()) return std::optional<Monitor>();
  const WindowState& state = (*window)->state;
  // Picks the monitor with the largest overlap, the first one on ties.
  auto best = std::ranges::max_element(monitors_, {}, [&](const Monitor& m) { return overlap(m, state); });
  // A window lying off every monitor falls back to the nearest one by squared gap, again the first
  // on ties.
  if (overlap(*best, state) == 0)
    best = std::ranges::min_element(monitors_, {}, [&](const Monitor& m) { return distance(m, state); });
  return std::optional<Monitor>(*best);
}

// The first monitor covering the origin counts as primary; without one, the first monitor in the
// list is used.
Result<std::optional<Monitor>> SimBackend::primary_monitor() {
  std::lock_guard lock(mutex_);
  for (const auto& m : monitors_)
    if (contains(m, 0, 0)) return std::optional<Monitor>(m);
  if (monitors_.empty()) return std::optional<Monitor>();
  return std::optional<Monitor>(monitors_.front());
}

Result<std::vector<Monitor>> SimBackend::available_monitors() {
  std::lock_guard lock(mutex_);
  return monitors_;
}

Result<std::optional<Monitor>> SimBackend::monitor_from_point(std::int32_t x, std::int32_t y) {
  std::lock_guard lock(mutex_);
  for (const auto& m : monitors_)
    if (contains(m, x, y)) return std::optional<Monitor>(m);
  return std::optional<Monitor>();
}

Result<CursorPosition> SimBackend::cursor_position() {
  std::lock_guard lock(mutex_);
  return cursor_;
}

Result<void> SimBackend::maximize_window(WindowId id) {
  return change_window(id, "maximize", [&](SimWindow& w) {
    w.state.maximized = true;
  });
}

Result<void> SimBackend::unmaximize_window(WindowId id) {
  return change_window(id, "unmaximize", [&](SimWindow& w) {
    w.state.maximized = false;
  });
}

// The owner is looked up first, so an unknown owner fails even when the window is also unknown;
// the labels are copied under the lock and the log line is written after it is released.
Result<void> SimBackend::set_window_owner(WindowId id, WindowId owner) {
  std::string label, owner_label;
  {
    std::lock_guard lock(mutex_);
    auto parent = find(owner);
    if (!parent) return std::unexpected(parent.error());
    owner_label = (*parent)->label;
    auto window = find(id);
    if (!window) return std::unexpected(window.error());
    (*window)->owner = owner;
    label = (*window)->label;
  }
  record("owner " + label + " " + owner_label);
  return {};
}

Result<void> SimBackend::set_overlay_icon(WindowId id, const std::optional<Image>& icon) {
  // The size detail is built before the change so the log shows what was requested, or "none" when
  // the icon is cleared.
  std::string detail = icon ? " " + std::to_string(icon->width) + "x" + std::to_string(icon->height) : " none";
  return change_window(
      id, "overlay",
      [&](SimWindow& w) {
        w.overlay_icon = icon ? std::optional<Image>(icon->to_owned()) : std::nullopt;
        // Counts every call, clearing ones included.
        ++w.overlay_requests;
      },
      detail);
}

// The text parameter is ignored here; only the count is stored and logged.
Result<void> SimBackend::set_badge_count(WindowId id, std::optional<std::int64_t> count, std::string_view) {
  return change_window(
      id, "badge", [&](SimWindow& w) { w.badge_count = count; },
      " " + (count ? std::to_string(*count) : std::string("none")));
}

void SimBackend::set_monitors(std::vector<Monitor> monitors) {
  std::lock_guard lock(mutex_);
  monitors_ = std::move(monitors);
}

void SimBackend::set_cursor(CursorPosition position) {
  std::lock_guard lock(mutex_);
  cursor_ = position;
}

// Searches newest first and skips destroyed windows, so a reused label reaches its latest live
// window; when no window matches, nothing happens.
void SimBackend::set_window_state(const std::string& label, const std::function<void(WindowState&)>& change) {
  std::lock_guard lock(mutex_);
  for (auto it = windows_.rbegin(); it != windows_.rend(); ++it) {
    if (it->label == label && !it->destroyed) {
      change(it->state);
      return;
    }
  }
}

}  // namespace sorvik::platform::sim
