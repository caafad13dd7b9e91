/*
 * Puts the framework's built-in services into one list and gives the default app builder that
 * list's factory. Only the event service takes an argument: the application's shared page-listener
 * registry, so the listeners pages record are the ones the application's window events reach. The
 * other services are made with no arguments. The list's order is the order the header names.
 */
#include "sorvik/services/builtin.hpp"

#include "sorvik/services/app/app.hpp"
#include "sorvik/services/event/event.hpp"
#include "sorvik/services/image/image.hpp"
#include "sorvik/services/menu/menu.hpp"
#include "sorvik/services/path/path.hpp"
#include "sorvik/services/resources/resources.hpp"
#include "sorvik/services/tray/tray.hpp"
#include "sorvik/services/webview/webview.hpp"
#include "sorvik/services/window/window.hpp"

namespace sorvik {

std::vector<std::unique_ptr<Plugin>> builtin_services(App& app) {
  std::vector<std::unique_ptr<Plugin>> list;
  // The registry comes from the App, so the event plugin and the application hold the same
  // registry object.
  list.push_back(services::event::make_event_plugin(app.shared_page_listeners()));
  list.push_back(services::window::make_window_plugin());
  list.push_back(services::webview::make_webview_plugin());
  list.push_back(services::app::make_app_plugin());
  list.push_back(services::resources::make_resources_plugin());
  list.push_back(services::path::make_path_plugin());
  list.push_back(services::image::make_image_plugin());
  list.push_back(services::tray::make_tray_plugin());
  list.push_back(services::menu::make_menu_plugin());
  return list;
}

// Hands over the factory, not a list, so the services are made for the App the builder later
// creates.
AppBuilder new_app_builder() { return new_app_builder(&builtin_services); }

}  // namespace sorvik
