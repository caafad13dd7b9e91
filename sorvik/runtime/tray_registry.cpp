/*
 * Keeps the menu listeners, the menu-item hook, the global tray listeners and the per-identifier
 * tray handlers under one mutex. Registration changes state under the lock. Delivery copies what
 * it needs under the lock and calls the copies after releasing it, so each delivery sees the
 * handlers as they stood when the event arrived.
 */
#include "sorvik/runtime/tray_registry.hpp"

#include <utility>

namespace sorvik {

void TrayRegistry::add_menu_listener(MenuEventListener listener) {
  std::lock_guard lock(mutex_);
  menu_listeners_.push_back(std::move(listener));
}

void TrayRegistry::add_tray_listener(TrayIconEventHandler listener) {
  std::lock_guard lock(mutex_);
  tray_listeners_.push_back(std::move(listener));
}

void TrayRegistry::set_tray_handler(const std::string& id, TrayIconEventHandler handler) {
  TrayIconEventHandler released;
  {
    std::lock_guard lock(mutex_);
    // operator[] creates the slot for a new identifier. Storing an empty handler keeps the key,
    // and has_tray_handler then reports it as absent.
    auto& slot = tray_handlers_[id];
    released = std::exchange(slot, std::move(handler));
  }
  // `released` goes here, outside the lock: it may own things that reach back.
}

bool TrayRegistry::has_tray_handler(const std::string& id) const {
  std::lock_guard lock(mutex_);
  auto found = tray_handlers_.find(id);
  return found != tray_handlers_.end() && static_cast<bool>(found->second);
}

std::size_t TrayRegistry::menu_listener_count() const {
  std::lock_guard lock(mutex_);
  return menu_listeners_.size();
}

void TrayRegistry::set_menu_item_hook(MenuEventListener hook) {
  MenuEventListener released;
  {
    std::lock_guard lock(mutex_);
    released = std::exchange(menu_item_hook_, std::move(hook));
  }
}

void TrayRegistry::deliver_menu_event(App& app, const MenuEvent& event) const {
  std::vector<MenuEventListener> listeners;
  MenuEventListener hook;
  {
    std::lock_guard lock(mutex_);
    listeners = menu_listeners_;
    hook = menu_item_hook_;
  }
  // The hook runs first, then the listeners in registration order, with empty entries skipped. A
  // listener added during delivery is first called on the next event.
  if (hook) hook(app, event);
  for (const auto& listener : listeners) {
    if (listener) listener(app, event);
  }
}

void TrayRegistry::deliver_tray_event(TrayIcon& tray, const TrayIconEvent& event) const {
  std::vector<TrayIconEventHandler> listeners;
  TrayIconEventHandler handler;
  {
    std::lock_guard lock(mutex_);
    listeners = tray_listeners_;
    if (auto found = tray_handlers_.find(event.id); found != tray_handlers_.end()) handler = found->second;
  }
  // Global tray listeners run first, then the icon's own handler, looked up by the event's
  // identifier.
  for (const auto& listener : listeners) {
    if (listener) listener(tray, event);
  }
  if (handler) handler(tray, event);
}

}  // namespace sorvik
