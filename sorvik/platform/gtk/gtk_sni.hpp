// Trays and launcher counts over the session bus: the bus connection that
// watches for a StatusNotifierWatcher and sends launcher counts, and one
// exported StatusNotifierItem with its menu per shown tray icon.
#pragma once

#include <gio/gio.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "sorvik/platform/gtk/gobject.hpp"
#include "sorvik/platform/tray.hpp"

namespace sorvik::platform::gtk {

// The session bus as the backend sees it. Connecting never blocks the loop;
// until it is known whether a watcher is there, the state is Connecting.
class SessionBus {
 public:
  enum class State { Connecting, Ready, Absent };

  // `changed` runs on the loop whenever the state or the watcher's presence changes.
  explicit SessionBus(std::function<void()> changed);
  ~SessionBus();
  SessionBus(const SessionBus&) = delete;
  SessionBus& operator=(const SessionBus&) = delete;

  // Once, on the loop thread. Without a session bus address the state is
  // Absent at once: a bus started just for us would hold no watcher.
  void start();

  State state() const { return state_; }
  // A watcher is there and says a host (a panel that shows items) is
  // registered with it: only then does an exported item reach the user.
  bool host_present() const { return state_ == State::Ready && watcher_present_ && host_registered_; }
  const std::string& address() const { return address_; }

  // The launcher-entry count of the desktop entry `app_id` (none clears it);
  // sent once the connection is up when asked before.
  void send_launcher_count(std::string_view app_id, std::optional<std::int64_t> count);

 private:
  static void on_connected(GObject*, GAsyncResult* result, gpointer self);
  static void on_closed(GDBusConnection*, gboolean, GError*, gpointer self);
  void emit_launcher_count(const std::string& app_id, std::optional<std::int64_t> count);
  void set_watcher(bool present);
  // Asks the watcher whether a host is registered; the answer (for the
  // watcher of `generation` only) decides, then `changed_` runs.
  void read_host();
  static void on_host_read(GObject* source, GAsyncResult* result, gpointer data);
  static void on_watcher_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* signal,
                                GVariant*, gpointer self);

  std::function<void()> changed_;
  bool started_ = false;
  State state_ = State::Connecting;
  bool watcher_present_ = false;
  bool host_registered_ = false;
  unsigned watcher_generation_ = 0;  // one per watcher seen, so an old watcher's late answer is dropped
  guint watcher_signals_ = 0;
  std::string address_;
  GObjectPtr<GCancellable> cancellable_;
  GObjectPtr<GDBusConnection> connection_;
  guint watch_ = 0;
  gulong closed_handler_ = 0;
  std::map<std::string, std::optional<std::int64_t>> pending_counts_;
};

// One tray icon exported as a StatusNotifierItem, on a bus connection of its
// own: closing it takes the item off every panel at once.
class SniItem {
 public:
  struct Handlers {
    std::function<void(const TrayEvent&)> tray_event;
    // A chosen item or predefined item of the menu.
    std::function<void(const MenuEntry&)> menu_chosen;
    std::function<void(int x, int y)> context_menu;  // the panel asks us to show the menu
    std::function<void(bool accepted)> registered;    // the watcher's answer
  };
  struct Look {
    std::string id;
    std::optional<Image> icon;
    std::optional<std::string> tooltip;
    std::optional<std::string> title;
    std::optional<MenuSpec> menu;
    bool item_is_menu = false;  // the panel opens the menu on a left click itself
  };

  // `serial` makes the item's bus name unique within the process.
  SniItem(const std::string& bus_address, unsigned serial, Look look, Handlers handlers);
  ~SniItem();
  SniItem(const SniItem&) = delete;
  SniItem& operator=(const SniItem&) = delete;

  // The watcher accepted the item.
  bool registered() const;

  void set_icon(const std::optional<Image>& icon);
  void set_tooltip(const std::optional<std::string>& tooltip);
  void set_title(const std::optional<std::string>& title);
  void set_menu(const std::optional<MenuSpec>& menu);
  void set_item_is_menu(bool item_is_menu);

  struct State;

 private:
  State* state_;  // owned; its asynchronous steps hold it through the cancellable
};

}  // namespace sorvik::platform::gtk
