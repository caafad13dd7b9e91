/*
 * Builds the tray icon and its two-item menu during setup, and routes the tray's events to the
 * main window. setup_tray first creates the "show" and "quit" items and the menu holding them. It
 * then fills a tray builder with the default window icon, tooltip, menu and both handlers. Each
 * failing step returns its error unchanged. The "show" item and a left-button release on the icon
 * both restore the main window, and "quit" exits with code 0.
 */
#include "src/main/tray.hpp"

#include "src/main/main_window.hpp"
#include "sorvik/core/fatal.hpp"

namespace quorvanta {

sorvik::Result<void> setup_tray(sorvik::App& app) {
  auto show = sorvik::create_menu_item(app, show_item_id, "Show Quorvanta", true, std::nullopt);
  if (!show) return std::unexpected(show.error());
  auto quit = sorvik::create_menu_item(app, quit_item_id, "Quit", true, std::nullopt);
  if (!quit) return std::unexpected(quit.error());
  auto menu = sorvik::create_menu(app, {*show, *quit});
  if (!menu) return std::unexpected(menu.error());

  sorvik::TrayBuilder builder = sorvik::new_tray_builder();
  sorvik::set_tray_id(builder, main_tray_id);
  const auto& icon = app.default_window_icon();
  if (!icon) sorvik::fatal_stop("the application has no default window icon");
  sorvik::set_tray_icon(builder, icon->to_owned());
  sorvik::set_tray_tooltip(builder, "Quorvanta");
  sorvik::set_tray_menu(builder, *menu);
  // A left click is left to on_tray_icon_event, which restores the window instead of opening the
  // menu.
  sorvik::set_show_menu_on_left_click(builder, false);
  sorvik::set_menu_event_handler(builder, on_tray_menu_event);
  sorvik::set_tray_icon_event_handler(builder, on_tray_icon_event);
  auto tray = sorvik::build_tray(std::move(builder), app);
  if (!tray) return std::unexpected(tray.error());
  // The handle, the menu and the items go out of scope here; the application's
  // resource table and the tray icon keep what they need.
  return {};
}

void on_tray_menu_event(sorvik::App& app, const sorvik::MenuEvent& event) {
  if (event.id == show_item_id) {
    restore_main_window(app);
  } else if (event.id == quit_item_id) {
    exit_app(app, 0);
  }
}

void on_tray_icon_event(sorvik::TrayIcon& tray, const sorvik::TrayIconEvent& event) {
  using Event = sorvik::platform::TrayEvent;
  const Event& e = event.event;
  if (e.kind == Event::Kind::Click && e.button == Event::Button::Left && e.state == Event::State::Up) {
    restore_main_window(tray.app());
  }
}

void exit_app(sorvik::App& app, int code) { app.exit(code); }

}  // namespace quorvanta
