// Native menus and tray icons. Menus travel as a description; the backend
// builds the native menu from it and reports a chosen item by its identifier.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sorvik/core/error.hpp"
#include "sorvik/core/image.hpp"

namespace sorvik::platform {

using TrayHandle = std::uint64_t;

// What an "About" item shows; every member may be absent.
struct AboutMetadata {
  std::optional<std::string> name, version, short_version, comments, copyright, license, website, website_label,
      credits;
  std::vector<std::string> authors;
  std::optional<Image> icon;
};

struct MenuEntry {
  enum class Kind { Item, Check, Separator, Submenu };
  Kind kind = Kind::Item;
  std::string id;  // reported when chosen
  std::string text;
  bool enabled = true;
  bool checked = false;
  std::optional<std::string> accelerator;
  std::vector<MenuEntry> children;  // Submenu only
  std::optional<Image> icon;        // icon items and submenus that carry one
  // The standard action of a predefined item ("Copy", ...). Such an item acts by
  // itself when chosen and reports nothing.
  std::string predefined;
  std::optional<AboutMetadata> about;  // "About" only
};

struct MenuSpec {
  std::vector<MenuEntry> entries;
};

struct TraySpec {
  std::string id;
  std::optional<Image> icon;
  std::optional<std::string> tooltip;
  std::optional<std::string> title;
  std::optional<MenuSpec> menu;
  bool show_menu_on_left_click = true;
  bool visible = true;
};

// The notification area holds 128 UTF-16 units with the terminating null, so a
// longer tooltip shows its first 127; a surrogate pair is never split.
inline constexpr std::size_t tray_tooltip_units = 127;
std::string tray_tooltip_shown(std::string_view tooltip);

struct PhysicalPoint {
  double x = 0, y = 0;
};

struct TrayEvent {
  enum class Kind { Click, DoubleClick, Enter, Move, Leave };
  enum class Button { Left, Right, Middle };
  enum class State { Up, Down };
  Kind kind = Kind::Click;
  Button button = Button::Left;
  State state = State::Up;
  PhysicalPoint position;
  PhysicalPoint rect_position;
  PhysicalPoint rect_size;
};

class TrayHost {
 public:
  virtual ~TrayHost() = default;

  // The native side of a new menu item and of a new menu; a backend that keeps
  // no native object per item accepts every one.
  virtual Result<void> create_menu_item(const MenuEntry&) { return {}; }
  virtual Result<void> create_menu(const MenuSpec&) { return {}; }

  virtual Result<TrayHandle> create_tray(const TraySpec& outline) { return fail("tray icons are not supported"); }
  virtual Result<void> set_tray_icon(TrayHandle, const std::optional<Image>&) { return fail("tray icons are not supported"); }
  virtual Result<void> set_tray_tooltip(TrayHandle, const std::optional<std::string>&) { return fail("tray icons are not supported"); }
  virtual Result<void> set_tray_menu(TrayHandle, const std::optional<MenuSpec>&) { return fail("tray icons are not supported"); }
  virtual Result<void> set_tray_visible(TrayHandle, bool) { return fail("tray icons are not supported"); }
  // A notification area that shows no titles has nothing to change.
  virtual Result<void> set_tray_title(TrayHandle, const std::optional<std::string>&) { return {}; }
  virtual Result<void> set_tray_show_menu_on_left_click(TrayHandle, bool) { return fail("tray icons are not supported"); }
  virtual Result<void> remove_tray(TrayHandle) { return fail("tray icons are not supported"); }

  // Whether the user sees a tray icon of this application, through which a
  // hidden window can be brought back. A notification area that is always
  // there (as on Windows) answers yes.
  virtual bool tray_icon_shown() { return true; }
};

}  // namespace sorvik::platform
