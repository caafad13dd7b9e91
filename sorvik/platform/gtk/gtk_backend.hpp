// The backend's class, shared by its source files: the loop and the windows in
// gtk_backend.cpp, their pages in gtk_pages.cpp, trays and the launcher count
// in gtk_tray.cpp (over the bus in gtk_sni.cpp), menus in gtk_menu.cpp, links
// and notifications in gtk_shell.cpp (over the bus in gtk_notifications.cpp),
// folders in gtk_folders.cpp, geometry in gtk_geometry.cpp, the colour scheme
// in gtk_theme.cpp, file drags in gtk_drag.cpp and the display's connection in
// gtk_display.cpp. Only this folder sees it.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "sorvik/core/worker_pool.hpp"
#include "sorvik/platform/gtk/gobject.hpp"
#include "sorvik/platform/gtk/gtk.hpp"
#include "sorvik/platform/gtk/gtk_menu.hpp"
#include "sorvik/platform/gtk/gtk_notifications.hpp"
#include "sorvik/platform/gtk/gtk_sni.hpp"

namespace sorvik::platform::gtk {

// Pixels of `image` as a pixbuf; fails when the sizes do not match the bytes.
Result<GObjectPtr<GdkPixbuf>> pixbuf_from_image(const Image& image);

// From now on a lost connection to the default display ends the client
// through the fatal stop, saying so (gtk_display.cpp).
void watch_display_connection();

class GtkBackend;

inline constexpr char no_window_text[] = "the window no longer exists";

// What a window's signal handlers need to find their way back; freed with the
// signal's closure.
struct WindowLink {
  GtkBackend* backend;
  WindowId id;
};

template <typename Handler>
void connect_window(gpointer instance, const char* signal, Handler handler, GtkBackend* backend, WindowId id) {
  g_signal_connect_data(instance, signal, G_CALLBACK(handler), new WindowLink{backend, id},
                        [](gpointer data, GClosure*) { delete static_cast<WindowLink*>(data); }, GConnectFlags{});
}

// A native menu built from its description (gtk_menu.cpp). Chosen items report
// to `backend`; predefined ones act on `window` (none for a tray's menu).
// Accelerators are shown, and fire once `accelerators` is on a window.
GObjectPtr<GtkMenu> build_native_menu(GtkBackend* backend, const MenuSpec& outline, std::optional<WindowId> window,
                                      GtkAccelGroup* accelerators);

class GtkBackend : public Backend {
 public:
  GtkBackend();
  ~GtkBackend() override;

  std::string_view name() const override { return "gtk"; }
  ProcessSeams& process() override { return real_process(); }
  PathRules path_rules() const override { return PathRules::Posix; }

  // The program name and class (a window's WM_CLASS, its Wayland application
  // id) become the identifier, which names the desktop entry; notifications
  // and the application name show the product name.
  void set_application_identity(std::string_view identifier, std::string_view product_name) override;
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
  void read_page_input(std::function<void()> work) override;

  Result<TrayHandle> create_tray(const TraySpec& outline) override;
  Result<void> set_tray_icon(TrayHandle tray, const std::optional<Image>& icon) override;
  Result<void> set_tray_tooltip(TrayHandle tray, const std::optional<std::string>& tooltip) override;
  Result<void> set_tray_menu(TrayHandle tray, const std::optional<MenuSpec>& menu) override;
  Result<void> set_tray_visible(TrayHandle tray, bool visible) override;
  Result<void> set_tray_title(TrayHandle tray, const std::optional<std::string>& title) override;
  Result<void> set_tray_show_menu_on_left_click(TrayHandle tray, bool show) override;
  Result<void> remove_tray(TrayHandle tray) override;
  // A registered StatusNotifierItem or an embedded status icon, made visible.
  bool tray_icon_shown() override;

  // Links through GIO's default-handler launch, bounded in time; programs by
  // argument vector; notifications handed to the loop, which sends them to the
  // desktop's notification service without waiting (gtk_shell.cpp).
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
  Result<void> minimize_window(WindowId window) override;
  // The launcher-entry count of the application's desktop entry (gtk_tray.cpp).
  Result<void> set_badge_count(WindowId window, std::optional<std::int64_t> count, std::string_view app_id) override;
  Result<void> set_window_owner(WindowId window, WindowId owner) override;

  // --- menus over windows (gtk_menu.cpp) ---
  Result<void> popup_menu(WindowId window, const MenuSpec& menu, std::optional<MenuPosition> at) override;
  // A menu bar above the web view; none removes it.
  Result<void> set_window_menu(WindowId window, const std::optional<MenuSpec>& menu) override;
  // A chosen predefined item: an edit of the window's web view, a change of the
  // window, a close request, the application's exit or the about box.
  void predefined_activated(const std::string& kind, const std::optional<AboutMetadata>& about,
                            std::optional<WindowId> window);

  // --- the desktop's colour scheme (gtk_theme.cpp) ---
  // Whether the desktop shows dark: the settings portal prefers dark, or the
  // GTK theme is dark (its name, GTK_THEME's ":dark", or the user's own
  // dark-theme preference).
  bool desktop_prefers_dark() const;
  bool gtk_theme_dark() const;
  // Sets GTK's dark-theme preference from the desktop's scheme; the GTK
  // widgets and every web view's `prefers-color-scheme` follow it.
  void apply_desktop_theme();
  // A window's theme: its own "theme" setting, else the desktop's.
  bool window_dark(WindowId window);
  // Re-reads the desktop's scheme and tells the windows that follow it.
  void desktop_theme_changed();
  void portal_color_scheme(std::optional<std::uint32_t> scheme);
  void portal_connected(GObjectPtr<GDBusConnection> bus, guint subscription);

  // --- pages (gtk_pages.cpp): document-start scripts, the relay of posted
  // messages and their answers, scheme requests ---
  // A window's content manager: the relay in its own world, then the
  // request's scripts in the page's, and the relay's message handler.
  GObjectPtr<WebKitUserContentManager> page_content(WindowId window, const std::vector<std::string>& scripts);
  // Reports each document the web view commits.
  void watch_loads(WindowId window, WebKitWebView* view);

  // --- file drags over a web view (gtk_drag.cpp) ---
  // `takes_drops`: the window's "dragDropEnabled".
  void watch_file_drags(WindowId window, WebKitWebView* view, bool takes_drops);
  void drag_motion(WindowId window, GdkDragContext* context, int x, int y, guint time);
  void drag_data(WindowId window, GdkDragContext* context, GtkSelectionData* data, guint time);
  void drag_drop(WindowId window, GdkDragContext* context, int x, int y, guint time);
  void drag_leave(WindowId window);
  void follow_drag(WindowId window, GdkDragContext* context);
  void drag_left(WindowId window);

  // --- for the backend's own signal handlers (loop thread) ---
  EventSink* sink() const { return sink_; }
  void request_close(WindowId window);
  void window_destroyed(WindowId window);
  void window_state_changed(WindowId window, GdkWindowState state);
  // The web view's area in physical pixels, as `inner_position` and
  // `inner_size` answer it (gtk_geometry.cpp).
  struct InnerGeometry {
    std::int32_t x = 0, y = 0;
    std::uint32_t width = 0, height = 0;
  };
  InnerGeometry inner_geometry(WindowId window);
  // Sends the move and resize events for that same area, when it changed:
  // moves on the window's configure events, both once the web view is laid out.
  void report_geometry(WindowId window, bool with_size);
  void scheme_request(WebKitURISchemeRequest* request);
  void posted_message(WindowId window, JSCValue* message, WebKitScriptMessageReply* reply);
  void load_changed(WindowId window, WebKitLoadEvent event);
  void tray_button(TrayHandle tray, GdkEventButton* event);
  // Tells the sink when `tray_icon_shown` changes.
  void report_tray_shown();
  void menu_activated(const std::string& item_id);

  // --- test seams: the same paths real input takes ---
  // Null while the tray is exported on the bus instead, or shown nowhere.
  GtkStatusIcon* tray_status_icon(TrayHandle tray);
  GtkMenu* tray_menu(TrayHandle tray);
  WebKitWebView* web_view(WindowId window);
  GtkWindow* native_window(WindowId window);
  GtkMenu* popup_of(WindowId window);          // the last pop-up menu shown over it
  GtkMenuBar* menu_bar_of(WindowId window);    // its menu bar, if any
  GtkAboutDialog* about_dialog() const { return about_dialog_; }  // the about box shown now

 private:
  struct NativeWindow {
    GObjectPtr<GtkWindow> window;
    GObjectPtr<WebKitWebView> view;
    GObjectPtr<WebKitUserContentManager> content;
    GtkWidget* box = nullptr;  // the menu bar above the web view, in the window
    GtkWidget* menu_bar = nullptr;
    GObjectPtr<GtkAccelGroup> accelerators;  // the menu bar's, on the window
    GObjectPtr<GtkMenu> popup;
    std::optional<bool> theme;  // its own "theme" setting: dark or not
    // A drag of files over the web view (gtk_drag.cpp).
    struct Drag {
      bool active = false;   // entered, and the page heard so
      bool dropping = false;
      bool requested = false;  // the paths were asked for
      const void* context = nullptr;  // the drag this is (compared, never used)
      std::vector<std::string> paths;
      double x = 0, y = 0;  // physical pixels within the web view
      guint leave_check = 0;
    } drag;
    bool reported_dark = false;  // the theme its pages last heard of
    bool focusable = true;
    bool iconified = false;
    std::optional<std::pair<int, int>> position, size;  // last reported, physical
    std::optional<std::pair<int, int>> hidden_at;       // where it was when hidden, logical
  };
  // A tray keeps what it was asked to show; from that it is shown as a
  // StatusNotifierItem when a watcher is on the session bus, else as an XEmbed
  // status icon (which docks once a tray manager is there), and shown anew
  // whenever a watcher comes or goes.
  struct Tray {
    TraySpec outline;
    GObjectPtr<GtkStatusIcon> icon;
    std::unique_ptr<SniItem> item;
    unsigned item_serial = 0;   // of the item last made, so late answers of an older one are dropped
    bool item_refused = false;  // by this watcher: fall back to the status icon
    GObjectPtr<GtkMenu> menu;
  };

  static gboolean drain_tasks(gpointer self);
  void stop(int code);
  Result<NativeWindow*> find(WindowId window);
  // Puts a hidden window back where it was hidden, before it is shown.
  void restore_placement(NativeWindow& window);
  Result<Tray*> find_tray(TrayHandle tray);
  void present_tray(TrayHandle handle, Tray& tray);
  void present_trays();
  void make_status_icon(TrayHandle handle, Tray& tray);
  void make_item(TrayHandle handle, Tray& tray);
  void item_event(TrayHandle handle, const TrayEvent& event);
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
  GtkAboutDialog* about_dialog_ = nullptr;
  void watch_desktop_theme();
  void unwatch_desktop_theme();
  std::optional<bool> portal_dark_;  // none while no portal has answered
  bool user_prefers_dark_ = false;    // GTK's dark-theme preference as the user set it
  std::uint64_t serial_ = 0;         // names this backend to late bus replies
  GObjectPtr<GDBusConnection> bus_;
  guint portal_subscription_ = 0;
  bool theme_watched_ = false;
  unsigned next_item_serial_ = 1;
  bool tray_shown_reported_ = false;
  std::string identifier_;    // the application identifier, empty when none was given
  std::string product_name_;
  SessionBus session_bus_{[this] { present_trays(); }};
  DesktopNotifications notifications_;  // on the loop thread
  // Page input is parsed here, off the loop; last, so it stops first.
  WorkerPool page_reader_{"page-input", 1};
};

}  // namespace sorvik::platform::gtk
