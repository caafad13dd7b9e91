#include "src/main/main_window.hpp"

#include <variant>

namespace quorvanta {

sorvik::Window* find_main_window(sorvik::App& app) {
  sorvik::Webview* webview = app.get_webview(main_window_label);
  if (!webview) return nullptr;
  sorvik::Window* window = app.get_window(webview->window_label());
  // A window counts only when its web view carries the window's own label.
  if (!window || webview->label() != window->label()) return nullptr;
  return window;
}

sorvik::Window* find_main_window(const sorvik::TrayIcon& tray) { return find_main_window(tray.app()); }

void restore_main_window(sorvik::App& app) {
  sorvik::Window* window = find_main_window(app);
  if (!window) return;
  // On the loop thread each request is carried out before the next is sent,
  // so set_focus sees the window already restored and shown.
  (void)window->unminimize();
  (void)window->show();
  (void)window->set_focus();
}

void on_window_event(sorvik::Window& window, const sorvik::WindowEvent& event) {
  const auto* close = std::get_if<sorvik::window_event::CloseRequested>(&event);
  if (!close || window.label() != main_window_label) return;
  close->prevent_close();
  // Hidden, the window comes back only through the tray icon; where the user
  // sees none, it goes to the task bar instead, so it can always come back.
  if (window.app().backend().tray_icon_shown())
    (void)window.hide();
  else
    (void)window.app().backend().minimize_window(window.id());
}

void on_run_event(sorvik::App& app, const sorvik::RunEvent& event) {
  const auto* tray = std::get_if<sorvik::run_event::TrayShown>(&event.kind);
  if (!tray || tray->shown) return;
  // The last tray icon went while the main window was hidden: the task bar is
  // the way back now.
  sorvik::Window* window = find_main_window(app);
  if (!window) return;
  auto state = app.backend().window_state(window->id());
  if (state && !state->visible) (void)app.backend().minimize_window(window->id());
}

}  // namespace quorvanta
