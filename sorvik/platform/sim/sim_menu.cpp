// Pop-up menus and window menu bars on the sim: recorded, and kept for tests.
#include "sorvik/platform/sim/sim.hpp"

namespace sorvik::platform::sim {
namespace {

std::string entry_ids(const std::vector<MenuEntry>& entries) {
  std::string ids;
  for (const auto& entry : entries) {
    if (!ids.empty()) ids += ' ';
    ids += entry.kind == MenuEntry::Kind::Separator ? "-" : entry.id;
  }
  return ids;
}

}  // namespace

Result<void> SimBackend::popup_menu(WindowId window, const MenuSpec& menu, std::optional<MenuPosition> at) {
  std::string label;
  {
    std::lock_guard lock(mutex_);
    label = label_of(window);
    popups_.push_back(SimPopup{window, menu, at});
  }
  record("popup_menu " + label + " " + entry_ids(menu.entries));
  return {};
}

Result<void> SimBackend::set_window_menu(WindowId window, const std::optional<MenuSpec>& menu) {
  std::string label;
  {
    std::lock_guard lock(mutex_);
    label = label_of(window);
    if (menu) window_menus_[window] = *menu;
    else window_menus_.erase(window);
  }
  record("set_window_menu " + label + " " + (menu ? entry_ids(menu->entries) : "-"));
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
