// A private session bus for one test (dbus-daemon started by the test) and a
// small StatusNotifierWatcher on it, as a panel would run.
#pragma once

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/e2e/pump.hpp"

extern char** environ;

namespace sorvik::e2e {

// Starts its own dbus-daemon in the constructor and ends it in the destructor. An empty address
// means the daemon did not start or printed nothing.
class PrivateBus {
 public:
  PrivateBus() {
    // The daemon's standard output goes into this pipe, so the address it prints can be read back
    // here.
    int fds[2];
    if (pipe(fds) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    // The child keeps only the write end, as its standard output.
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    char program[] = "dbus-daemon";
    char session[] = "--session";
    char nofork[] = "--nofork";
    char print[] = "--print-address";
    char* argv[] = {program, session, nofork, print, nullptr};
    // On failure pid_ stays 0, so the destructor signals and waits for nothing.
    if (posix_spawnp(&pid_, program, &actions, nullptr, argv, environ) != 0) pid_ = 0;
    posix_spawn_file_actions_destroy(&actions);
    // The parent's write end must close before reading. Otherwise read never sees end of file when
    // the daemon fails to start or dies before printing, and the loop below would block.
    close(fds[1]);
    char c;
    while (read(fds[0], &c, 1) == 1 && c != '\n') address_ += c;
    close(fds[0]);
  }
  // The test's connection is closed before the daemon gets SIGTERM. waitpid then reaps the daemon
  // so it is not left behind as a zombie.
  ~PrivateBus() {
    if (connection_) {
      g_dbus_connection_close_sync(connection_, nullptr, nullptr);
      g_object_unref(connection_);
    }
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  // Copying is deleted so that only one object kills the daemon and unrefs the connection.
  PrivateBus(const PrivateBus&) = delete;
  PrivateBus& operator=(const PrivateBus&) = delete;

  const std::string& address() const { return address_; }

  // The test's own connection, dispatched on the default main context.
  GDBusConnection* connection() {
    // Created on first use and cached. It stays null when no address was read or the connection
    // fails, and a later call then tries again.
    if (!connection_ && !address_.empty()) {
      // These flags make GDBus authenticate as a client and register with the bus, so the
      // connection gets a unique name and can own names.
      connection_ = g_dbus_connection_new_for_address_sync(
          address_.c_str(),
          static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                            G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
          nullptr, nullptr, nullptr);
    }
    return connection_;
  }

 private:
  pid_t pid_ = 0;
  std::string address_;
  GDBusConnection* connection_ = nullptr;
};

// Owns org.kde.StatusNotifierWatcher and records the items that register.
class TestWatcher {
 public:
  // Registers the interface first and requests the well-known name after it, then waits until the
  // name is acquired. A watcher that never gets its name records a test failure instead of leaving
  // construction early.
  explicit TestWatcher(GDBusConnection* connection) : connection_(connection) {
    static constexpr char xml[] = R"xml(<node><interface name="org.kde.StatusNotifierWatcher">
      <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
      <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
      <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
      <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
      <property name="ProtocolVersion" type="i" access="read"/>
      <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    </interface></node>)xml";
    node_ = g_dbus_node_info_new_for_xml(xml, nullptr);
    // The vtable is static and shared by every instance; each call reaches its own watcher through
    // the user data given at registration.
    static const GDBusInterfaceVTable vtable{
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* parameters,
           GDBusMethodInvocation* invocation, gpointer self) {
          // Every method gets an empty reply. Only item registrations are recorded; host
          // registrations are accepted and dropped.
          if (std::string_view(method) == "RegisterStatusNotifierItem") {
            const gchar* service = nullptr;
            // &s borrows the string from parameters, so it is copied into items before the handler
            // returns.
            g_variant_get(parameters, "(&s)", &service);
            static_cast<TestWatcher*>(self)->items.emplace_back(service);
          }
          g_dbus_method_invocation_return_value(invocation, nullptr);
        },
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property, GError**,
           gpointer self) -> GVariant* {
          std::string_view name = property;
          // The host is always reported as registered. Any other property name falls through to
          // the list of registered items.
          if (name == "ProtocolVersion") return g_variant_new_int32(0);
          if (name == "IsStatusNotifierHostRegistered") return g_variant_new_boolean(TRUE);
          // The vector holds pointers borrowed from items; g_variant_new_strv copies the strings
          // before the vector goes away.
          std::vector<const gchar*> items;
          for (const auto& item : static_cast<TestWatcher*>(self)->items) items.push_back(item.c_str());
          return g_variant_new_strv(items.data(), static_cast<gssize>(items.size()));
        },
        nullptr,
        {}};
    // There is no set-property handler, which matches the read-only properties in the XML.
    object_ = g_dbus_connection_register_object(connection_, "/StatusNotifierWatcher", node_->interfaces[0], &vtable,
                                                this, nullptr, nullptr);
    own_ = g_bus_own_name_on_connection(
        connection_, "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, gpointer self) { static_cast<TestWatcher*>(self)->owned_ = true; }, nullptr,
        this, nullptr);
    EXPECT_TRUE(wait_for([&] { return owned_; }, 10)) << "the watcher's name";
  }
  ~TestWatcher() {
    // Teardown runs in the reverse order of setup: the name, then the object, then the node info
    // it was built from.
    g_bus_unown_name(own_);
    g_dbus_connection_unregister_object(connection_, object_);
    g_dbus_node_info_unref(node_);
  }
  TestWatcher(const TestWatcher&) = delete;
  TestWatcher& operator=(const TestWatcher&) = delete;

  // Filled by the method handler, which runs only while the connection's main context is iterated,
  // so a test must keep that context running while it waits for an entry.
  std::vector<std::string> items;  // the services that registered, in order

 private:
  GDBusConnection* connection_;
  GDBusNodeInfo* node_ = nullptr;
  guint object_ = 0;
  guint own_ = 0;
  // Set by the name-acquired callback; the constructor waits on it.
  bool owned_ = false;
};

// A method call on the bus; the reply, or null with the error's text in `error`.
inline GVariant* bus_call(GDBusConnection* connection, const std::string& service, const char* path,
                          const char* interface, const char* method, GVariant* parameters, std::string* error = nullptr) {
  // The call blocks for at most 5000 ms, and a floating parameters value is consumed by it. The
  // caller owns a non-null reply and must unref it.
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
