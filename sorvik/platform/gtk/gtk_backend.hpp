// The backend's class, shared by its source files (loop, windows and pages in
// gtk_backend.cpp; trays and menus in gtk_tray.cpp). Only this folder sees it.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "sorvik/platform/gtk/gobject.hpp"
#include "sorvik/platform/gtk/gtk.hpp"

namespace sorvik::platform::gtk {

// Pixels of `image` as a pixbuf; fails when the sizes do not match the bytes.
Result<GObjectPtr<GdkPixbuf>> pixbuf_from_image(const Image& image);

class GtkBackend final : public Backend {
 public:
  GtkBackend();
  ~GtkBackend() override;

  std::string_view name() const override { return "gtk"; }
  ProcessSeams& process() override { return real_process(); }

  Result<void> create_event_loop() override;
  int run(EventSink& sink) override;
  Result<void> post(std::function<void()> task) override;
  Result<void> request_exit(int code) override;
  bool is_loop_thread() const override;

  Result<void> create_webview_runtime() override;

  Result<WindowId> create_window(const WindowCreateRequest& request) override;
  std::string app_origin(bool use_https_scheme) const override;
  Result<void> unminimize_window(WindowId window) override;
  Result<void> show_window(WindowId window) override;
  Result<void> hide_window(WindowId window) override;
  Result<void> set_window_focus(WindowId window) override;
  Result<void> close_window(WindowId window) override;
  Result<void> destroy_window(WindowId window) override;

  SchemeForms scheme_forms(bool use_https_scheme) const override;
  Result<void> evaluate_script(WindowId window, std::string script) override;

  Result<TrayHandle> create_tray(const TraySpec& outline) override;
  Result<void> set_tray_icon(TrayHandle tray, const std::optional<Image>& icon) override;
  Result<void> set_tray_tooltip(TrayHandle tray, const std::optional<std::string>& tooltip) override;
  Result<void> set_tray_menu(TrayHandle tray, const std::optional<MenuSpec>& menu) override;
  Result<void> set_tray_visible(TrayHandle tray, bool visible) override;
  Result<void> set_tray_show_menu_on_left_click(TrayHandle tray, bool show) override;
  Result<void> remove_tray(TrayHandle tray) override;

  // Links through GIO's default-handler launch, programs by argument vector,
  // notifications through the desktop's notification service (gtk_shell.cpp).
  Result<void> open_with_default_handler(std::string_view target) override;
  Result<void> open_with_program(std::string_view program, std::string_view target) override;
  Result<void> show_notification(const DesktopNotification& notification) override;

  // --- folders (gtk_folders.cpp): the XDG user folders ---
  Result<std::string> known_folder(KnownFolder folder) override;
  Result<std::string> executable_folder() override;
  Result<std::string> temporary_folder() override;
  Result<std::string> current_directory() override;

  // --- window geometry (gtk_geometry.cpp), in physical pixels ---
  Result<WindowState> window_state(WindowId window) override;
  Result<std::optional<Monitor>> current_monitor(WindowId window) override;
  Result<std::optional<Monitor>> primary_monitor() override;
  Result<std::vector<Monitor>> available_monitors() override;
  Result<std::optional<Monitor>> monitor_from_point(std::int32_t x, std::int32_t y) override;
  Result<CursorPosition> cursor_position() override;
  Result<void> maximize_window(WindowId window) override;
  Result<void> unmaximize_window(WindowId window) override;
  Result<void> set_window_owner(WindowId window, WindowId owner) override;

  // --- for the backend's own signal handlers (loop thread) ---
  EventSink* sink() const { return sink_; }
  void request_close(WindowId window);
  void window_destroyed(WindowId window);
  void window_state_changed(WindowId window, GdkWindowState state);
  // Physical pixels.
  void geometry_changed(WindowId window, int x, int y, int width, int height);
  void scheme_request(WebKitURISchemeRequest* request);
  void posted_message(WindowId window, WebKitJavascriptResult* message);
  void load_changed(WindowId window, WebKitLoadEvent event);
  void tray_button(TrayHandle tray, GdkEventButton* event);
  void menu_activated(const std::string& item_id);

  // --- test seams: the same paths real input takes ---
  GtkStatusIcon* tray_status_icon(TrayHandle tray);
  GtkMenu* tray_menu(TrayHandle tray);
  WebKitWebView* web_view(WindowId window);
  GtkWindow* native_window(WindowId window);

 private:
  struct NativeWindow {
    GObjectPtr<GtkWindow> window;
    GObjectPtr<WebKitWebView> view;
    GObjectPtr<WebKitUserContentManager> content;
    bool focusable = true;
    bool iconified = false;
    std::optional<std::pair<int, int>> position, size;
  };
  struct Tray {
    GObjectPtr<GtkStatusIcon> icon;
    GObjectPtr<GtkMenu> menu;
    bool show_menu_on_left_click = true;
  };

  static gboolean drain_tasks(gpointer self);
  void stop(int code);
  Result<NativeWindow*> find(WindowId window);
  Result<Tray*> find_tray(TrayHandle tray);
  std::optional<WindowId> window_of(WebKitWebView* view) const;

  mutable std::mutex mutex_;  // guards tasks_, drain_source_, ended_
  std::deque<std::function<void()>> tasks_;
  guint drain_source_ = 0;
  bool ended_ = false;
  std::thread::id loop_thread_;

  GMainLoop* loop_ = nullptr;
  int exit_code_ = 0;
  EventSink* sink_ = nullptr;
  GObjectPtr<WebKitWebContext> context_;
  std::map<WindowId, NativeWindow> windows_;
  WindowId next_window_ = 1;
  std::map<TrayHandle, Tray> trays_;
  TrayHandle next_tray_ = 1;
};

}  // namespace sorvik::platform::gtk
