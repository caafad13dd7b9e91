// A private D-Bus session bus for one test, and a call on it.
//
// Use: `PrivateBus bus;` then check `bus.running()` (`bus.error()` says why
// not); `bus.make_session_bus()` points this process's desktop code (GIO,
// the backend) at it until the bus object goes; child processes get
// it through `bus.address()`. `bus.connection()` is the test's own connection,
// dispatched on the default main context; test services (tests/support/
// notification_service.hpp, settings_portal.hpp, status_notifier_watcher.hpp)
// take the address or that connection. `bus.stop()` ends the bus under a
// running client. The bus starts no service on demand (so nothing it would
// start can outlive the test), and it runs in a process group of its own that
// its destructor ends.
#pragma once

#include <gio/gio.h>
#include <glib/gstdio.h>

#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include "tests/support/child_process.hpp"
#include "tests/support/pump.hpp"

namespace sorvik::e2e {

class PrivateBus {
 public:
  PrivateBus() {
    GError* failure = nullptr;
    gchar* dir = g_dir_make_tmp("sorvik-bus-XXXXXX", &failure);
    if (!dir) {
      error_ = failure ? failure->message : "no temporary folder";
      if (failure) g_error_free(failure);
      return;
    }
    dir_ = dir;
    g_free(dir);
    // The session bus's policy, but with no service folders: nothing is started on demand.
    const std::string config = dir_ + "/bus.conf";
    std::ofstream(config) << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\""
                             " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                             "<busconfig><type>session</type><listen>unix:dir=" +
                                 dir_ +
                                 "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                                 "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                                 "<allow own=\"*\"/></policy></busconfig>\n";
    daemon_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{"dbus-daemon", "--nofork", "--print-address=1", "--config-file=" + config},
        ChildProcess::Options{.capture_stdout = true});
    if (!daemon_->error().empty()) {
      error_ = daemon_->error();
      return;
    }
    address_ = daemon_->read_line(10);
    if (address_.empty()) error_ = "dbus-daemon printed no address";
  }
  ~PrivateBus() {
    if (connection_) {
      g_dbus_connection_close_sync(connection_, nullptr, nullptr);
      g_object_unref(connection_);
    }
    if (session_set_) {
      if (previous_session_) ::setenv("DBUS_SESSION_BUS_ADDRESS", previous_session_->c_str(), 1);
      else ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    }
    daemon_.reset();
    if (!dir_.empty()) {
      // The socket dbus-daemon left, then the folder.
      if (GDir* dir = g_dir_open(dir_.c_str(), 0, nullptr)) {
        while (const gchar* name = g_dir_read_name(dir)) g_remove((dir_ + "/" + name).c_str());
        g_dir_close(dir);
      }
      g_rmdir(dir_.c_str());
    }
  }
  PrivateBus(const PrivateBus&) = delete;
  PrivateBus& operator=(const PrivateBus&) = delete;

  bool running() const { return !address_.empty() && daemon_ && daemon_->running(); }
  const std::string& error() const { return error_; }
  const std::string& address() const { return address_; }

  // This process's session bus from now until the bus object goes. Call it
  // before the desktop code first looks the bus up.
  void make_session_bus() {
    if (!session_set_) {
      if (const char* previous = std::getenv("DBUS_SESSION_BUS_ADDRESS")) previous_session_ = previous;
      session_set_ = true;
    }
    ::setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);
    accessibility_bridge_off();
  }

  // The test's own connection, dispatched on the default main context.
  GDBusConnection* connection() {
    if (!connection_ && !address_.empty()) connection_ = connect(address_);
    return connection_;
  }

  // Ends the bus now, as a desktop session that goes away would.
  void stop() {
    if (daemon_) daemon_->stop();
  }

  // A new connection to the bus at `address` (null if none).
  static GDBusConnection* connect(const std::string& address) {
    return g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
  }

 private:
  std::string dir_;
  std::unique_ptr<ChildProcess> daemon_;
  std::string address_;
  std::string error_;
  GDBusConnection* connection_ = nullptr;
  bool session_set_ = false;
  std::optional<std::string> previous_session_;
};

// One object a test service serves on a connection under a well-known name,
// from an introspection text with one interface; gone with the object (as a
// desktop service that quits). Dispatched on the connection's main context.
class BusObject {
 public:
  BusObject(GDBusConnection* connection, const char* name, const char* path, const char* xml,
            const GDBusInterfaceVTable& vtable, gpointer self)
      : connection_(connection) {
    node_ = g_dbus_node_info_new_for_xml(xml, nullptr);
    if (!connection_ || !node_) return;
    object_ = g_dbus_connection_register_object(connection_, path, node_->interfaces[0], &vtable, self, nullptr,
                                                nullptr);
    own_ = g_bus_own_name_on_connection(
        connection_, name, G_BUS_NAME_OWNER_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, gpointer owned) { *static_cast<bool*>(owned) = true; }, nullptr, &owned_,
        nullptr);
    wait_for([&] { return owned_; }, 10);
  }
  ~BusObject() {
    if (own_) g_bus_unown_name(own_);
    if (object_) g_dbus_connection_unregister_object(connection_, object_);
    if (node_) g_dbus_node_info_unref(node_);
  }
  BusObject(const BusObject&) = delete;
  BusObject& operator=(const BusObject&) = delete;

  // The name is ours on the bus.
  bool owned() const { return owned_; }

 private:
  GDBusConnection* connection_;
  GDBusNodeInfo* node_ = nullptr;
  guint object_ = 0;
  guint own_ = 0;
  bool owned_ = false;
};

// A method call on the bus; the reply, or null with the error's text in `error`.
inline GVariant* bus_call(GDBusConnection* connection, const std::string& service, const char* path,
                          const char* interface, const char* method, GVariant* parameters, std::string* error = nullptr) {
  GError* failure = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(connection, service.c_str(), path, interface, method, parameters,
                                                nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &failure);
  if (failure) {
    if (error) *error = failure->message;
    g_error_free(failure);
  }
  return reply;
}

}  // namespace sorvik::e2e
