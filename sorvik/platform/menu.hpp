// Menus shown over a window: pop-up menus and a window's menu bar.
#pragma once

#include <optional>

#include "sorvik/platform/ids.hpp"
#include "sorvik/platform/tray.hpp"
#include "sorvik/core/error.hpp"

namespace sorvik::platform {

// Relative to the top-left corner of the window's client area.
struct MenuPosition {
  enum class Unit { Physical, Logical };
  Unit unit = Unit::Physical;
  double x = 0, y = 0;
};

class MenuHost {
 public:
  virtual ~MenuHost() = default;

  // Without a position the menu opens at the mouse pointer.
  virtual Result<void> popup_menu(WindowId, const MenuSpec&, std::optional<MenuPosition>) {
    return fail("pop-up menus are not supported by this desktop backend");
  }
  // None removes the window's menu bar.
  virtual Result<void> set_window_menu(WindowId, const std::optional<MenuSpec>&) {
    return fail("window menus are not supported by this desktop backend");
  }
};

}  // namespace sorvik::platform
