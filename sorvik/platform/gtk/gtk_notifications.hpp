// Notifications over the session bus (org.freedesktop.Notifications), spoken
// with GDBus directly: every call is asynchronous and bounded in time, so a
// notification service that hangs holds no thread and delays nothing else.
#pragma once

#include <gio/gio.h>

#include <string>

#include "sorvik/platform/shell.hpp"

namespace sorvik::platform::gtk {

// A session bus we may use without starting one: an address is given, or the
// per-user bus socket exists.
bool session_bus_present();

// The shared session-bus connection must not end the process when the bus
// goes: a desktop session that ends or restarts its bus is survived.
inline void keep_running_without_bus(GDBusConnection* bus) { g_dbus_connection_set_exit_on_close(bus, FALSE); }

class DesktopNotifications {
 public:
  DesktopNotifications();
  ~DesktopNotifications();
  DesktopNotifications(const DesktopNotifications&) = delete;
  DesktopNotifications& operator=(const DesktopNotifications&) = delete;

  // On the loop thread. Sent once the service's capabilities are known (read
  // once per service that owns the name); `app_name` is what the user reads
  // as the sender. What becomes of it afterwards is not reported.
  void show(std::string app_name, const DesktopNotification& notification);

  struct State;

 private:
  State* state_;  // owned; late replies find it through the cancellable
};

}  // namespace sorvik::platform::gtk
