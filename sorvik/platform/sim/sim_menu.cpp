// Pop-up menus and window menu bars on the sim: recorded, and kept for tests.
#include "sorvik/platform/sim/sim.hpp"

namespace sorvik::platform::sim {

// Joins the top-level ids with spaces and shows separators as "-", so copy, separator, paste gives
// "copy - paste"; nested entries are not listed.
std::string menu_entry_ids(const std::vector<MenuEntry>& entries) {
  std::string ids;
  for (const auto& entry : entries) {
    if (!ids.empty()) ids += ' ';
    ids += entry.kind == MenuEntry::Kind::Separator ? "-" : entry.id;
  }
  return ids;
}

namespace {

// Depth-first search in menu order; a submenu's own id never matches, but its children are
// searched.
const MenuEntry* find_entry(const std::vector<MenuEntry>& entries, const std::string& id) {
  for (const auto& entry : entries) {
    if (entry.kind != MenuEntry::Kind::Submenu && entry.id == id) return &entry;
    if (const MenuEntry* inner = find_entry(entry.children, id)) return inner;
  }
  return nullptr;
}

}  // namespace

// Looks for the item in popups newest first, then window menu bars, then live tray menus newest
// first, and returns false when nothing matches or the entry has no predefined action.
bool SimBackend::act_predefined(const std::string& item_id) {
  std::optional<MenuEntry> entry;
  std::optional<WindowId> window;
  {
    std::lock_guard lock(mutex_);
    for (auto it = popups_.rbegin(); it != popups_.rend() && !entry; ++it) {
      if (const MenuEntry* found = find_entry(it->menu.entries, item_id)) entry = *found, window = it->window;
    }
    for (auto it = window_menus_.begin(); it != window_menus_.end() && !entry; ++it) {
      if (const MenuEntry* found = find_entry(it->second.entries, item_id)) entry = *found, window = it->first;
    }
    for (auto it = trays_.rbegin(); it != trays_.rend() && !entry; ++it) {
      // A tray match sets no window, so window actions and key combinations below do nothing for
      // it.
      if (it->removed || !it->menu) continue;
      if (const MenuEntry* found = find_entry(it->menu->entries, item_id)) entry = *found;
    }
  }
  if (!entry || entry->predefined.empty()) return false;
  std::string label;
  {
    // The lock is released after the search and taken again here, so the label is read afresh.
    std::lock_guard lock(mutex_);
    if (window) label = label_of(*window);
  }
  // Logs the combination as "keys Ctrl+C <label>" only when the entry belongs to a window.
  auto keys = [&](const char* combination) {
    if (window) record(std::string("keys ") + combination + " " + label);
  };
  switch (predefined_action(entry->predefined)) {
    case PredefinedAction::Copy: keys("Ctrl+C"); break;
    case PredefinedAction::Cut: keys("Ctrl+X"); break;
    case PredefinedAction::Paste: keys("Ctrl+V"); break;
    case PredefinedAction::SelectAll: keys("Ctrl+A"); break;
    case PredefinedAction::Minimize:
      if (window) {
        (void)change_window(*window, "minimize", [&](SimWindow& w) {
          w.minimized = true;
          // A minimized window can no longer be the foreground one.
          if (foreground_ == w.id) foreground_.reset();
        });
      }
      break;
    case PredefinedAction::Maximize:
      if (window) (void)maximize_window(*window);
      break;
    case PredefinedAction::Hide:
      if (window) (void)hide_window(*window);
      break;
    case PredefinedAction::CloseWindow:
      if (window) (void)close_window(*window);
      break;
    // Exits with code 0 whether or not a window is known.
    case PredefinedAction::Quit: (void)request_exit(0); break;
    case PredefinedAction::About: {
      // An entry without about data shows the default metadata.
      AboutBox box = about_box(entry->about.value_or(AboutMetadata{}));
      std::string line = "about " + box.title;
      for (const auto& text : box.lines) line += " | " + text;
      record(line);
      break;
    }
    case PredefinedAction::None: break;
  }
  return true;
}

// Every popup is kept in order, and later item lookups prefer the newest.
Result<void> SimBackend::popup_menu(WindowId window, const MenuSpec& menu, std::optional<MenuPosition> at) {
  std::string label;
  {
    std::lock_guard lock(mutex_);
    label = label_of(window);
    popups_.push_back(SimPopup{window, menu, at});
  }
  record("popup_menu " + label + " " + menu_entry_ids(menu.entries));
  return {};
}

Result<void> SimBackend::set_window_menu(WindowId window, const std::optional<MenuSpec>& menu) {
  std::string label;
  {
    std::lock_guard lock(mutex_);
    label = label_of(window);
    // An empty menu removes the bar, which the log shows as "-".
    if (menu) window_menus_[window] = *menu;
    else window_menus_.erase(window);
  }
  record("set_window_menu " + label + " " + (menu ? menu_entry_ids(menu->entries) : "-"));
  return {};
}

std::vector<SimBackend::SimPopup> SimBackend::popups() const {
  std::lock_guard lock(mutex_);
  return popups_;
}

std::optional<MenuSpec> SimBackend::window_menu(WindowId window) const {
  std::lock_guard lock(mutex_);
  auto found = window_menus_.find(window);
  if (found == window_menus_.end()) return std::nullopt;
  return found->second;
}

}  // namespace sorvik::platform::sim
