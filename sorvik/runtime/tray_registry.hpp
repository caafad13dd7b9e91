// The application's registries of menu and tray-icon handlers, and how events
// from the backend reach them. One per application; every method may be
// called from any thread, and handlers run without the lock held, so a
// handler may register further handlers.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "sorvik/platform/tray.hpp"

namespace sorvik {

class App;
class TrayIcon;

// A chosen menu item, of any menu of the application.
struct MenuEvent {
  std::string id;
};

// Input on a tray icon, with the identifier of the icon it happened on.
struct TrayIconEvent {
  std::string id;
  platform::TrayEvent event;
};

using MenuEventListener = std::function<void(App&, const MenuEvent&)>;
using TrayIconEventHandler = std::function<void(TrayIcon&, const TrayIconEvent&)>;

class TrayRegistry {
 public:
  // Called for every menu event of the application, in registration order.
  void add_menu_listener(MenuEventListener listener);
  // Called for the events of every tray icon, before the icon's own handler.
  void add_tray_listener(TrayIconEventHandler listener);
  // The one handler of the tray icon `id`; replaces (and releases) an earlier one.
  void set_tray_handler(const std::string& id, TrayIconEventHandler handler);
  bool has_tray_handler(const std::string& id) const;
  std::size_t menu_listener_count() const;

  // The framework's own delivery of a chosen item to the menu objects pages
  // made (their handler channels, check marks). Runs before the listeners and
  // is not one of them.
  void set_menu_item_hook(MenuEventListener hook);

  void deliver_menu_event(App& app, const MenuEvent& event) const;
  void deliver_tray_event(TrayIcon& tray, const TrayIconEvent& event) const;

 private:
  mutable std::mutex mutex_;
  std::vector<MenuEventListener> menu_listeners_;
  MenuEventListener menu_item_hook_;
  std::vector<TrayIconEventHandler> tray_listeners_;
  std::map<std::string, TrayIconEventHandler, std::less<>> tray_handlers_;
};

}  // namespace sorvik
