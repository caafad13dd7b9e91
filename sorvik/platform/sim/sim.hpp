// A deterministic, in-memory backend. It behaves as the desktop does where the
// framework depends on it (visibility, minimising, the foreground window,
// close requests that listeners may cancel), records every request as a line
// of a trace, lets a test inject failures and user actions, and runs its loop
// by hand.
#pragma once

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "sorvik/core/worker_pool.hpp"
#include "sorvik/platform/platform.hpp"
#include "sorvik/platform/sim/sim_folders.hpp"

namespace sorvik::platform::sim {

enum class Failure {
  ThreadStart,     // the next thread start is refused (EAGAIN)
  EventLoop,       // creating the event loop fails
  WebviewRuntime,  // creating the web-view runtime fails
  WindowCreate,    // the next window creation fails
  Post,            // the next post (or exit request) cannot be delivered
  MenuItemCreate,  // the next menu item is refused
  MenuCreate,      // the next menu is refused
  TrayCreate,      // the next tray icon is refused
  Open,            // the next open (default handler or named program) fails
  Notify,          // the next notification is refused
};

struct SimWindow {
  WindowId id = 0;
  std::string label;
  std::string url;
  std::string title;
  double width = 0, height = 0;
  bool visible = false;
  bool minimized = false;
  bool focusable = true;
  bool destroyed = false;
  bool has_icon = false;
  bool has_webview = true;  // false: a bare window, no page in it
  // How often the window was asked to come to the front while it could and
  // was not there already; an idle restore adds none.
  int focus_attempts = 0;
  std::vector<std::string> document_start_scripts;
  std::vector<std::string> evaluated_scripts;  // in evaluation order
  std::string document_url;                    // the current document
  // What the geometry queries answer; a test may change it (`set_window_state`).
  // Visibility, minimising, focus and title come from the members above.
  WindowState state;
  // Set by the last overlay request (none removes it); the badge likewise.
  std::optional<Image> overlay_icon;
  int overlay_requests = 0;
  std::optional<std::int64_t> badge_count;
  std::optional<WindowId> owner;
  bool follows_system_theme = true;  // no "theme" setting of its own
};

struct SimTray {
  TrayHandle handle = 0;
  std::string id;
  std::optional<Image> icon;
  std::optional<std::string> tooltip;  // as set
  std::string tooltip_shown;           // what the notification area shows
  std::optional<MenuSpec> menu;
  bool show_menu_on_left_click = true;
  bool visible = true;
  bool removed = false;
};

// One synthetic keyboard input as the desktop got it: a virtual key with the
// scan code the keyboard layout gives for it, and the key's flags.
struct SimKeyInput {
  std::uint16_t virtual_key = 0;
  std::uint16_t scan_code = 0;
  bool extended = false;
  bool key_up = false;
  bool operator==(const SimKeyInput&) const = default;
};

// One notification as the desktop got it, with the toast it became.
struct SimNotification {
  DesktopNotification notification;
  std::string toast_app_id;
  std::string toast_xml;
};

// The geometry a new simulated window starts with: placed at the settings'
// position (or 100, 100), a frame of 8 pixels and a 31-pixel title bar when
// decorated, on the default display at scale 1.
WindowState initial_state(const config::WindowSettings& settings);
std::vector<Monitor> default_monitors();
// A menu's entry ids as traces write them, "-" for a separator.
std::string menu_entry_ids(const std::vector<MenuEntry>& entries);

// What `run` returns when the loop is idle but has not stopped (only with
// `block_when_idle` off); drive it on with `run_until_idle` or `step`.
inline constexpr int still_running = -1;

class SimBackend final : public Backend {
 public:
  struct Options {
    // Wait for posted tasks when idle (the client binary) instead of returning
    // from `run` (tests that drive the loop by hand).
    bool block_when_idle = false;
    // Each trace record is also written to this descriptor as one line, at
    // once, so a parent process sees it even if this one ends abruptly.
    int echo_fd = -1;
    // Standard error and exit also go to these seams after being recorded
    // (e.g. the real process, so a test binary really exits).
    ProcessSeams* forward = nullptr;
  };

  SimBackend();
  explicit SimBackend(Options options);
  ~SimBackend() override;

  // --- Backend ---
  std::string_view name() const override { return "sim"; }
  ProcessSeams& process() override;
  // The simulated desktop is a Windows one.
  PathRules path_rules() const override { return PathRules::Windows; }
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
  // On a reader thread of its own, as a real backend does; `run_until_idle`
  // waits for it, so a test sees the outcome of every page input it gave.
  void read_page_input(std::function<void()> work) override;

  Result<void> create_menu_item(const MenuEntry& entry) override;
  Result<void> create_menu(const MenuSpec& menu) override;
  Result<TrayHandle> create_tray(const TraySpec& outline) override;
  Result<void> set_tray_icon(TrayHandle tray, const std::optional<Image>& icon) override;
  Result<void> set_tray_tooltip(TrayHandle tray, const std::optional<std::string>& tooltip) override;
  Result<void> set_tray_menu(TrayHandle tray, const std::optional<MenuSpec>& menu) override;
  Result<void> set_tray_visible(TrayHandle tray, bool visible) override;
  Result<void> set_tray_show_menu_on_left_click(TrayHandle tray, bool on_left) override;
  Result<void> remove_tray(TrayHandle tray) override;

  Result<std::string> known_folder(KnownFolder folder) override;
  Result<std::string> executable_folder() override;
  Result<std::string> temporary_folder() override;
  Result<std::string> current_directory() override;
  // Windows-style folders; change them before the loop runs.
  SimFolders folders;

  // Recorded as "open <target>" and "open_with <program> <target>".
  Result<void> open_with_default_handler(std::string_view target) override;
  Result<void> open_with_program(std::string_view program, std::string_view target) override;
  Result<void> show_notification(const DesktopNotification& notification) override;
  // Records the request ("launch installer <kind> <mode> <program> <parameters>");
  // the next one fails once after `refuse_installer_launch`.
  bool can_launch_installer() const override { return windows_installers_; }
  std::string_view update_target_os() const override { return windows_installers_ ? "windows" : "linux"; }
  Result<void> launch_installer(const InstallerLaunch& launch) override;
  // False: the desktop runs no Windows installers and takes Linux builds, as
  // the Linux desktop does. Set before the loop runs.
  void set_windows_installers(bool runs) { windows_installers_ = runs; }
  void refuse_installer_launch(std::string text);
  std::vector<InstallerLaunch> installer_launches() const;  // in order

  // --- menus over windows (sim_menu.cpp) ---
  // Recorded as "popup_menu <window label> <entry ids>" and "set_window_menu
  // <window label> <entry ids>" ("-" for no menu).
  Result<void> popup_menu(WindowId window, const MenuSpec& menu, std::optional<MenuPosition> at) override;
  Result<void> set_window_menu(WindowId window, const std::optional<MenuSpec>& menu) override;
  struct SimPopup {
    WindowId window = 0;
    MenuSpec menu;
    std::optional<MenuPosition> at;
  };
  std::vector<SimPopup> popups() const;                          // in order
  std::optional<MenuSpec> window_menu(WindowId window) const;   // the menu bar shown now

  // --- window geometry (sim_geometry.cpp) ---
  Result<WindowState> window_state(WindowId window) override;
  Result<std::optional<Monitor>> current_monitor(WindowId window) override;
  Result<std::optional<Monitor>> primary_monitor() override;
  Result<std::vector<Monitor>> available_monitors() override;
  Result<std::optional<Monitor>> monitor_from_point(std::int32_t x, std::int32_t y) override;
  Result<CursorPosition> cursor_position() override;
  Result<void> maximize_window(WindowId window) override;
  Result<void> unmaximize_window(WindowId window) override;
  Result<void> set_window_owner(WindowId window, WindowId owner) override;
  Result<void> set_overlay_icon(WindowId window, const std::optional<Image>& icon) override;
  Result<void> set_badge_count(WindowId window, std::optional<std::int64_t> count, std::string_view app_id) override;
  // The displays, in enumeration order; by default one 1920 by 1080 display
  // at 0, 0 whose work area leaves 40 pixels for a task bar.
  void set_monitors(std::vector<Monitor> monitors);
  void set_cursor(CursorPosition position);
  // Changes the state the queries read for the newest window with `label`.
  void set_window_state(const std::string& label, const std::function<void(WindowState&)>& change);

  // --- failures: each injection makes the next such operation fail once ---
  void inject_failure(Failure failure, std::optional<std::string> text = std::nullopt);

  // --- user actions, queued on the loop like real input ---
  void click_close(const std::string& label);
  void user_minimize(const std::string& label);
  // The user drags the window's edge to a new inner size (physical pixels).
  void user_resize(const std::string& label, std::uint32_t width, std::uint32_t height);
  // Another application takes the foreground.
  void user_activates_other_application();
  // The desktop refuses the next `times` requests to bring a window to the
  // front, as it refuses a process that does not own the foreground.
  void refuse_foreground(int times);
  // The user moves the window to a new outer position (physical pixels).
  void user_move(const std::string& label, std::int32_t x, std::int32_t y);
  // The window gains or loses the keyboard focus.
  void user_focus(const std::string& label, bool focused);
  // The window's display changes its scale factor; the inner size follows it.
  void change_scale(const std::string& label, double scale_factor);
  // The desktop's colour scheme changes: windows without a theme of their own
  // take it on, and those whose theme changed hear of it.
  void change_system_theme(bool dark);
  // A drag of files from outside over the window, one phase at a time.
  void file_drag(const std::string& label, FileDrag drag);
  // A button pressed or released on the tray icon `id` (visible, not removed).
  // A right press opens the icon's menu, if it has one, after the event; a left
  // press only with show-menu-on-left-click.
  void tray_press(const std::string& id, TrayEvent::Button button);
  void tray_release(const std::string& id, TrayEvent::Button button);
  void tray_click(const std::string& id, TrayEvent::Button button);  // press, then release
  void tray_double_click(const std::string& id, TrayEvent::Button button);
  // The user chooses the item `item_id` of a menu; an open tray menu closes.
  // A predefined item of a shown menu acts as the desktop makes it act, on the
  // window that shows the menu: edits are recorded as the keys sent ("keys
  // Ctrl+C <label>"), the about box as "about <title> | <line> | ...".
  void choose_menu_item(const std::string& item_id);

  // --- what pages do, queued on the loop like real input ---
  // A request of the window's page for a framework scheme ("ipc", "sorvik");
  // `respond` receives the answer (from whichever thread answers).
  void page_request(const std::string& label, const std::string& scheme, HttpRequest request, SchemeResponder respond);
  // A text posted through the host message port by the document at `document_url`
  // (empty: the window's current document).
  void page_post_message(const std::string& label, std::string message, std::string document_url = {});
  // A new document starts in the window (navigation or reload).
  void navigate(const std::string& label, std::string url);

  // --- driving the loop by hand ---
  // Runs one queued task; false when there was none or the loop has stopped.
  bool step();
  // Runs queued tasks until none is left, and no page input is still being
  // read, or the loop stops.
  void run_until_idle();
  bool loop_ended() const;

  // --- reading back ---
  std::vector<std::string> trace() const;
  void record(std::string line);
  std::optional<SimWindow> window(const std::string& label) const;  // the newest with the label
  std::vector<SimWindow> windows() const;                           // in creation order
  std::optional<std::string> foreground() const;                    // label of the front window
  std::vector<SimKeyInput> synthetic_key_inputs() const;            // in the order sent
  std::optional<SimTray> tray(const std::string& id) const;         // the newest with the id
  std::vector<SimTray> trays() const;                                // in creation order
  std::optional<std::string> open_tray_menu() const;                 // id of the tray whose menu is open
  std::string captured_stderr() const;
  std::optional<int> exit_code() const;  // set by the process seam's exit
  std::vector<std::string> opened() const;              // "open …" / "open_with …" records, in order
  std::vector<SimNotification> notifications() const;  // in order shown

 private:
  class Process;
  struct Task {
    std::function<void()> run;
  };

  bool windows_installers_ = true;
  std::optional<std::string> take_failure(Failure failure);
  Result<SimWindow*> find(WindowId window);
  // Finds the live window under the lock, applies `change`, then records
  // "<what> <label><detail>" with the lock released.
  Result<void> change_window(WindowId window, std::string_view what, const std::function<void(SimWindow&)>& change,
                             std::string_view detail = {});
  void destroy_locked_out(WindowId window);  // destroys and reports, no lock held
  void stop(int code);
  bool run_one();
  std::string label_of(WindowId window) const;
  SimTray* find_tray(TrayHandle tray);  // lock held
  Result<void> change_tray(TrayHandle tray, const std::string& what, const std::function<void(SimTray&)>& change);
  void tray_input(const std::string& id, TrayEvent event);
  // Carries out the predefined item `item_id` of a shown menu (the newest
  // pop-up first, then window menus, then trays); false when it is none.
  bool act_predefined(const std::string& item_id);
  // Queues `deliver` for the newest live window with `label`, changing its
  // state first under the lock; nothing when there is none.
  void window_input(const std::string& label, std::string what, std::function<void(SimWindow&)> change,
                    std::function<void(EventSink&, WindowId)> deliver);

  Options options_;
  std::unique_ptr<Process> process_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Task> tasks_;
  std::vector<std::string> trace_;
  std::map<Failure, std::string> failures_;
  std::vector<SimWindow> windows_;
  std::vector<SimTray> trays_;
  TrayHandle next_tray_ = 1;
  std::optional<std::string> open_tray_menu_;
  std::optional<WindowId> foreground_;
  int foreground_refusals_ = 0;
  std::vector<SimKeyInput> synthetic_keys_;
  WindowId next_window_ = 1;
  std::thread::id loop_thread_;
  EventSink* sink_ = nullptr;
  bool loop_created_ = false;
  bool ended_ = false;
  int ended_code_ = 0;
  std::string stderr_;
  std::optional<int> exit_code_;
  std::vector<std::string> opened_;              // sim_shell.cpp
  std::vector<SimNotification> notifications_;
  std::vector<SimPopup> popups_;                 // sim_menu.cpp
  std::map<WindowId, MenuSpec> window_menus_;
  std::vector<InstallerLaunch> installer_launches_;  // sim_installer.cpp
  std::optional<std::string> installer_refusal_;
  std::vector<Monitor> monitors_ = default_monitors();
  CursorPosition cursor_;
  // Last: its thread posts here, so it stops first.
  WorkerPool page_reader_{"page-input", 1};
};

}  // namespace sorvik::platform::sim
