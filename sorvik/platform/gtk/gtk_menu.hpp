// How a menu description reads on this desktop, shared by the GTK menus and
// the tray's dbusmenu so that both show the same labels and shortcuts.
#pragma once

#include <gdk/gdk.h>

#include <optional>
#include <string>
#include <string_view>

#include "sorvik/platform/tray.hpp"

namespace sorvik::platform::gtk {

// Item texts with "&" access keys as mnemonics: "&x" marks x, "&&" is a
// literal "&", and "_" stays a literal "_" (written "__").
std::string gtk_mnemonic(std::string_view text);

// A normal accelerator ("Ctrl+Shift+K") as a GDK key and modifiers; false
// for a key GDK has no name for.
bool gtk_accelerator(std::string_view accelerator, guint& key, GdkModifierType& modifiers);

struct Shortcut {
  guint key = 0;
  GdkModifierType modifiers{};
  // Fires the item from the window's keyboard. The edit items' standard keys
  // are shown only: the web view does the edit itself and the page still
  // sees the key press.
  bool fires = true;
};

// The shortcut an entry shows: its own accelerator, else the standard key of
// a predefined Cut, Copy, Paste or Select All.
std::optional<Shortcut> entry_shortcut(const MenuEntry& entry);

}  // namespace sorvik::platform::gtk
