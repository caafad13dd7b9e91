// The desktop's colour scheme: the settings portal's "color-scheme" (read
// once, then followed through its change signal), or a dark GTK theme. It is
// applied through GTK's dark-theme preference, which the GTK widgets and the
// web views' `prefers-color-scheme` both follow; windows that follow the
// desktop hear when it changes. Nothing here waits on the bus.
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "sorvik/platform/gtk/gtk_backend.hpp"

namespace sorvik::platform::gtk {
namespace {

constexpr char portal_name[] = "org.freedesktop.portal.Desktop";
constexpr char portal_path[] = "/org/freedesktop/portal/desktop";
constexpr char settings_interface[] = "org.freedesktop.portal.Settings";
constexpr char appearance[] = "org.freedesktop.appearance";
constexpr char color_scheme[] = "color-scheme";

// Live backends by serial, so a bus reply that comes after its backend is gone
// finds nothing.
std::mutex live_mutex;
std::map<std::uint64_t, GtkBackend*>& live() {
  static std::map<std::uint64_t, GtkBackend*> backends;
  return backends;
}
std::uint64_t next_serial = 1;

GtkBackend* backend_of(gpointer serial) {
  std::lock_guard lock(live_mutex);
  auto found = live().find(static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(serial)));
  return found == live().end() ? nullptr : found->second;
}

gpointer as_data(std::uint64_t serial) { return reinterpret_cast<gpointer>(static_cast<std::uintptr_t>(serial)); }

bool ends_with_dark(std::string_view name) {
  if (name.size() < 5) return false;
  std::string tail(name.substr(name.size() - 5));
  for (char& c : tail) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return tail == "-dark";
}

// The portal's value: 1 prefers dark, 2 prefers light, 0 (or anything else) no preference.
std::optional<std::uint32_t> scheme_of(GVariant* value) {
  GVariant* inner = value;
  // "Read" wraps the value once more than "ReadOne" does.
  while (inner && g_variant_is_of_type(inner, G_VARIANT_TYPE_VARIANT)) inner = g_variant_get_variant(inner);
  std::optional<std::uint32_t> scheme;
  if (inner && g_variant_is_of_type(inner, G_VARIANT_TYPE_UINT32)) scheme = g_variant_get_uint32(inner);
  return scheme;
}

void on_setting_changed(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
                        gpointer serial) {
  GtkBackend* backend = backend_of(serial);
  if (!backend) return;
  const gchar* space = nullptr;
  const gchar* key = nullptr;
  GVariant* value = nullptr;
  g_variant_get(parameters, "(&s&sv)", &space, &key, &value);
  if (std::string_view(space) == appearance && std::string_view(key) == color_scheme)
    backend->portal_color_scheme(scheme_of(value));
  if (value) g_variant_unref(value);
}

void on_read(GObject* source, GAsyncResult* result, gpointer serial);

void read_scheme(GDBusConnection* bus, const char* method, gpointer serial) {
  g_dbus_connection_call(bus, portal_name, portal_path, settings_interface, method,
                         g_variant_new("(ss)", appearance, color_scheme), G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE,
                         2000, nullptr, on_read, serial);
}

void on_read(GObject* source, GAsyncResult* result, gpointer serial) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  GtkBackend* backend = backend_of(serial);
  if (!reply) {
    // An older portal has only "Read"; no portal at all leaves the GTK theme to decide.
    bool unknown_method = error && g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD);
    g_error_free(error);
    if (backend && unknown_method) read_scheme(G_DBUS_CONNECTION(source), "Read", serial);
    return;
  }
  GVariant* value = nullptr;
  g_variant_get(reply, "(v)", &value);
  if (backend) backend->portal_color_scheme(scheme_of(value));
  if (value) g_variant_unref(value);
  g_variant_unref(reply);
}

void on_bus(GObject*, GAsyncResult* result, gpointer serial) {
  GDBusConnection* bus = g_bus_get_finish(result, nullptr);
  if (!bus) return;
  // The backend's first hold of the shared connection.
  keep_running_without_bus(bus);
  GtkBackend* backend = backend_of(serial);
  if (!backend) {
    g_object_unref(bus);
    return;
  }
  // Subscribed before reading, so no change between the two is missed.
  guint subscription = g_dbus_connection_signal_subscribe(bus, portal_name, settings_interface, "SettingChanged",
                                                          portal_path, appearance, G_DBUS_SIGNAL_FLAGS_NONE,
                                                          on_setting_changed, serial, nullptr);
  backend->portal_connected(adopt(bus), subscription);
  read_scheme(bus, "ReadOne", serial);
}

void on_gtk_setting(GObject*, GParamSpec*, gpointer self) { static_cast<GtkBackend*>(self)->desktop_theme_changed(); }

}  // namespace

void GtkBackend::watch_desktop_theme() {
  if (theme_watched_) return;
  theme_watched_ = true;
  {
    std::lock_guard lock(live_mutex);
    serial_ = next_serial++;
    live()[serial_] = this;
  }
  if (GtkSettings* settings = gtk_settings_get_default()) {
    // The user's own preference (settings.ini), read once per process before
    // any backend starts setting it from the desktop's scheme.
    static const bool user_prefers = [settings] {
      gboolean prefers = FALSE;
      g_object_get(settings, "gtk-application-prefer-dark-theme", &prefers, nullptr);
      return prefers != FALSE;
    }();
    user_prefers_dark_ = user_prefers;
    g_signal_connect(settings, "notify::gtk-theme-name", G_CALLBACK(on_gtk_setting), this);
  }
  apply_desktop_theme();
  if (session_bus_present()) g_bus_get(G_BUS_TYPE_SESSION, nullptr, on_bus, as_data(serial_));
}

void GtkBackend::unwatch_desktop_theme() {
  if (!theme_watched_) return;
  {
    std::lock_guard lock(live_mutex);
    live().erase(serial_);
  }
  if (GtkSettings* settings = gtk_settings_get_default()) g_signal_handlers_disconnect_by_data(settings, this);
  if (bus_ && portal_subscription_) g_dbus_connection_signal_unsubscribe(bus_.get(), portal_subscription_);
  bus_.reset();
}

void GtkBackend::portal_connected(GObjectPtr<GDBusConnection> bus, guint subscription) {
  bus_ = std::move(bus);
  portal_subscription_ = subscription;
}

void GtkBackend::portal_color_scheme(std::optional<std::uint32_t> scheme) {
  if (!scheme) return;
  std::optional<bool> dark;
  if (*scheme == 1) dark = true;
  else if (*scheme == 2) dark = false;
  portal_dark_ = dark;
  desktop_theme_changed();
}

bool GtkBackend::gtk_theme_dark() const {
  if (user_prefers_dark_) return true;
  // GTK_THEME ("Name" or "Name:variant") overrides the theme GTK's settings name.
  if (const char* forced = std::getenv("GTK_THEME"); forced && *forced) {
    std::string_view theme(forced);
    auto colon = theme.find(':');
    return (colon != std::string_view::npos && theme.substr(colon + 1) == "dark") || ends_with_dark(theme.substr(0, colon));
  }
  if (GtkSettings* settings = gtk_settings_get_default()) {
    gchar* name = nullptr;
    g_object_get(settings, "gtk-theme-name", &name, nullptr);
    GCharPtr owned(name);
    return name && ends_with_dark(name);
  }
  return false;
}

bool GtkBackend::desktop_prefers_dark() const {
  // A portal's "prefer light" cannot lighten a dark GTK theme: the answer is
  // what the windows show.
  return (portal_dark_ && *portal_dark_) || gtk_theme_dark();
}

void GtkBackend::apply_desktop_theme() {
  GtkSettings* settings = gtk_settings_get_default();
  if (!settings) return;
  const gboolean wanted = desktop_prefers_dark();
  gboolean current = FALSE;
  g_object_get(settings, "gtk-application-prefer-dark-theme", &current, nullptr);
  if (current != wanted) g_object_set(settings, "gtk-application-prefer-dark-theme", wanted, nullptr);
}

bool GtkBackend::window_dark(WindowId id) {
  auto window = find(id);
  if (window && (*window)->theme) return *(*window)->theme;
  return desktop_prefers_dark();
}

void GtkBackend::desktop_theme_changed() {
  apply_desktop_theme();
  const bool dark = desktop_prefers_dark();
  std::vector<WindowId> changed;
  for (auto& [id, window] : windows_) {
    if (window.theme || window.reported_dark == dark) continue;
    window.reported_dark = dark;
    changed.push_back(id);
  }
  for (WindowId id : changed) {
    if (sink_ && find(id)) sink_->on_window_theme_changed(id, dark);
  }
}

}  // namespace sorvik::platform::gtk
