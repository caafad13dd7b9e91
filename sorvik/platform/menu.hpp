// Menus shown over a window: pop-up menus and a window's menu bar.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

// What a chosen predefined item does by itself; `None` for the kinds that do
// nothing (Undo, Redo, Fullscreen, HideOthers, ShowAll, Services, Separator).
enum class PredefinedAction { None, Copy, Cut, Paste, SelectAll, Minimize, Maximize, Hide, CloseWindow, Quit, About };
PredefinedAction predefined_action(std::string_view kind);

// The about box of an "About" item: "About " and the name as its title, then
// a line for each of name, version, authors, license and website that is given.
struct AboutBox {
  std::string title;
  std::vector<std::string> lines;
};
AboutBox about_box(const AboutMetadata& about);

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
