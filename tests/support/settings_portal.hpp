// A stand-in for the desktop's settings portal (org.freedesktop.portal.Settings
// on org.freedesktop.portal.Desktop) on a test's bus, with the colour scheme.
//
// Use: `SettingsPortal portal(bus.connection(), {.color_scheme = 1});` then
// check `portal.owned()`; `portal.set_color_scheme(2)` changes it and says so
// as the portal does ("SettingChanged"). Schemes: 0 no preference, 1 dark,
// 2 light. `{.read_one = false}` is an older portal with only "Read".
// Served on the default main context, so it answers while the test waits.
#pragma once

#include <gio/gio.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "tests/support/session_bus.hpp"

namespace sorvik::e2e {

// Runs entirely on the connection's main context without locking, so its fields, including reads,
// are touched only by the test thread.
class SettingsPortal {
 public:
  struct Options {
    std::uint32_t color_scheme = 0;
    bool read_one = true;
  };

  explicit SettingsPortal(GDBusConnection* connection) : SettingsPortal(connection, Options{}) {}
  // options_ is declared before object_, so it is already set when BusObject registers the object
  // and pumps the loop waiting for the name, and a call arriving in that wait reads valid options.
  SettingsPortal(GDBusConnection* connection, Options options)
      : connection_(connection),
        options_(options),
        object_(connection, "org.freedesktop.portal.Desktop", path, xml, vtable, this) {}

  bool owned() const { return object_.owned(); }
  std::uint32_t color_scheme() const { return options_.color_scheme; }
  // Counts only successful reads of the colour scheme through Read or ReadOne; ReadAll and
  // NotFound errors are not counted.
  int reads = 0;  // Read and ReadOne calls for the colour scheme

  // The value is stored before the signal goes out, so a Read that follows the signal returns the
  // new scheme. The null destination broadcasts the signal. The flush means it has been written to
  // the bus before this returns.
  void set_color_scheme(std::uint32_t scheme) {
    options_.color_scheme = scheme;
    g_dbus_connection_emit_signal(connection_, nullptr, path, interface, "SettingChanged",
                                  g_variant_new("(ssv)", appearance, color_scheme_key, g_variant_new_uint32(scheme)),
                                  nullptr);
    g_dbus_connection_flush_sync(connection_, nullptr, nullptr);
  }

 private:
  static constexpr char xml[] = R"xml(<node><interface name="org.freedesktop.portal.Settings">
      <method name="ReadAll"><arg type="as" direction="in"/><arg type="a{sa{sv}}" direction="out"/></method>
      <method name="Read"><arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="v" direction="out"/></method>
      <method name="ReadOne"><arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="v" direction="out"/></method>
      <signal name="SettingChanged"><arg type="s"/><arg type="s"/><arg type="v"/></signal>
      <property name="version" type="u" access="read"/>
    </interface></node>)xml";
  static constexpr char path[] = "/org/freedesktop/portal/desktop";
  static constexpr char interface[] = "org.freedesktop.portal.Settings";
  static constexpr char appearance[] = "org.freedesktop.appearance";
  static constexpr char color_scheme_key[] = "color-scheme";

  static void on_method(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                        GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<SettingsPortal*>(data);
    const std::string_view name = method;
    // Ignores the requested namespaces and always returns only the appearance colour scheme.
    if (name == "ReadAll") {
      GVariantBuilder settings;
      g_variant_builder_init(&settings, G_VARIANT_TYPE("a{sv}"));
      g_variant_builder_add(&settings, "{sv}", color_scheme_key, g_variant_new_uint32(self->options_.color_scheme));
      GVariantBuilder all;
      g_variant_builder_init(&all, G_VARIANT_TYPE("a{sa{sv}}"));
      g_variant_builder_add(&all, "{sa{sv}}", appearance, &settings);
      return g_dbus_method_invocation_return_value(invocation, g_variant_new("(a{sa{sv}})", &all));
    }
    // With read_one off, ReadOne fails as it would on a portal that lacks it, and a client must
    // fall back to Read.
    if (name == "ReadOne" && !self->options_.read_one)
      return g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownMethod",
                                                        "No such method");
    const gchar *space = nullptr, *key = nullptr;
    g_variant_get(parameters, "(&s&s)", &space, &key);
    // Only org.freedesktop.appearance / color-scheme is known; any other pair gets NotFound.
    if (std::string_view(space) != appearance || std::string_view(key) != color_scheme_key)
      return g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.portal.Error.NotFound",
                                                        "Requested setting not found");
    ++self->reads;
    GVariant* value = g_variant_new_uint32(self->options_.color_scheme);
    // "Read" wraps the value in one variant more than "ReadOne".
    if (name == "Read") value = g_variant_new_variant(value);
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", value));
  }

  // Reports version 2 when ReadOne is offered and 1 otherwise, so clients that check the version
  // are consistent with the methods.
  static GVariant* on_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GError**,
                               gpointer data) {
    return g_variant_new_uint32(static_cast<SettingsPortal*>(data)->options_.read_one ? 2 : 1);
  }

  static constexpr GDBusInterfaceVTable vtable{on_method, on_property, nullptr, {}};

  GDBusConnection* connection_;
  Options options_;
  // Declared last, so it is destroyed first: the name is released and the object unregistered
  // while this object's other members still exist.
  BusObject object_;
};

}  // namespace sorvik::e2e
