// A small StatusNotifierWatcher, as a panel runs it, on a test's bus.
//
// Use: `StatusNotifierWatcher watcher(bus.connection());` then check
// `watcher.owned()`; `watcher.items` lists the services that registered, in
// order. The watcher comes with the object and goes with it (a panel that
// quits); `{.host = false}` makes one that says no host shows its items, and
// `set_host(true)` registers one later (or `false` takes it away), with the
// watcher's signal as a panel's host causes it.
#pragma once

#include <gio/gio.h>

#include <string>
#include <string_view>
#include <vector>

#include "tests/support/session_bus.hpp"

namespace sorvik::e2e {

class StatusNotifierWatcher {
 public:
  struct Options {
    bool host = true;  // what IsStatusNotifierHostRegistered answers
  };

  explicit StatusNotifierWatcher(GDBusConnection* connection) : StatusNotifierWatcher(connection, Options{}) {}
  StatusNotifierWatcher(GDBusConnection* connection, Options options)
      : connection_(connection),
        options_(options),
        object_(connection, "org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher", xml, vtable, this) {}

  // The watcher's name is ours on the bus.
  bool owned() const { return object_.owned(); }

  std::vector<std::string> items;  // the services that registered, in order

  void set_host(bool host) {
    options_.host = host;
    g_dbus_connection_emit_signal(connection_, nullptr, "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher",
                                  host ? "StatusNotifierHostRegistered" : "StatusNotifierHostUnregistered", nullptr,
                                  nullptr);
    g_dbus_connection_flush_sync(connection_, nullptr, nullptr);
  }

 private:
  static constexpr char xml[] = R"xml(<node><interface name="org.kde.StatusNotifierWatcher">
      <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
      <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
      <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
      <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
      <property name="ProtocolVersion" type="i" access="read"/>
      <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
      <signal name="StatusNotifierHostRegistered"/>
      <signal name="StatusNotifierHostUnregistered"/>
    </interface></node>)xml";

  static void on_method(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                        GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self) {
    if (std::string_view(method) == "RegisterStatusNotifierItem") {
      const gchar* service = nullptr;
      g_variant_get(parameters, "(&s)", &service);
      static_cast<StatusNotifierWatcher*>(self)->items.emplace_back(service);
    }
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }
  static GVariant* on_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property,
                               GError**, gpointer self) {
    auto* watcher = static_cast<StatusNotifierWatcher*>(self);
    std::string_view name = property;
    if (name == "ProtocolVersion") return g_variant_new_int32(0);
    if (name == "IsStatusNotifierHostRegistered") return g_variant_new_boolean(watcher->options_.host);
    std::vector<const gchar*> items;
    for (const auto& item : watcher->items) items.push_back(item.c_str());
    return g_variant_new_strv(items.data(), static_cast<gssize>(items.size()));
  }
  static constexpr GDBusInterfaceVTable vtable{on_method, on_property, nullptr, {}};

  GDBusConnection* connection_;
  Options options_;
  BusObject object_;
};

}  // namespace sorvik::e2e
