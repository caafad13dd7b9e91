#include "sorvik/platform/gtk/gtk_notifications.hpp"

#include <unistd.h>

#include <cstdlib>
#include <deque>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>

#include "sorvik/platform/gtk/gobject.hpp"

namespace sorvik::platform::gtk {
namespace {

constexpr char service_name[] = "org.freedesktop.Notifications";
constexpr char service_path[] = "/org/freedesktop/Notifications";
constexpr char service_interface[] = "org.freedesktop.Notifications";

// A service that has not said what it reads within this is taken to read
// markup: its bodies are escaped, which is safe whatever it does.
constexpr int capabilities_time_limit_ms = 2000;
// The service's answer carries nothing we use; the call only must end.
constexpr int notify_time_limit_ms = 10000;
// While the service stalls, notifications past these are dropped.
constexpr std::size_t most_waiting = 256;
constexpr std::size_t most_in_flight = 256;

bool cancelled(const GError* error) { return g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED); }

// Only a named sound plays; none, or one this desktop does not know, is silent.
bool known_sound(const std::optional<std::string>& sound) {
  static constexpr std::string_view sounds[] = {
      "Default", "IM",     "Mail",   "Reminder", "SMS",     "Alarm", "Alarm2", "Alarm3", "Alarm4", "Alarm5",
      "Alarm6",  "Alarm7", "Alarm8", "Alarm9",   "Alarm10", "Call",  "Call2",  "Call3",  "Call4",  "Call5",
      "Call6",   "Call7",  "Call8",  "Call9",    "Call10"};
  if (!sound) return false;
  for (auto name : sounds) {
    if (*sound == name) return true;
  }
  return false;
}

}  // namespace

bool session_bus_present() {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address && *address) return true;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (!runtime || !*runtime) return false;
  std::string socket = std::string(runtime) + "/bus";
  return g_file_test(socket.c_str(), G_FILE_TEST_EXISTS);
}

struct DesktopNotifications::State {
  struct Pending {
    std::string app_name;
    DesktopNotification notification;
    bool retried = false;
  };
  // What one owner of the service's name reads.
  struct Capabilities {
    std::string owner;  // its unique name; empty when it never said
    bool body_markup = true;
  };
  // One asynchronous step's own data, freed by its callback; `state` is
  // touched only when the step was not cancelled.
  struct Read {
    State* state;
    unsigned bus_serial;
  };
  struct Sent {
    State* state;
    Pending pending;
    std::string owner;  // the unique name it went to, or empty for the service's name
  };

  GObjectPtr<GCancellable> cancellable = adopt(g_cancellable_new());
  GObjectPtr<GDBusConnection> bus;
  unsigned bus_serial = 0;  // one per connection, so a late answer over an older one is dropped
  bool connecting = false;
  guint watch = 0;
  gulong closed_handler = 0;
  std::optional<std::string> owner;  // as the name watch last said; empty for none
  std::optional<Capabilities> capabilities;
  bool reading = false;
  std::deque<Pending> waiting;
  std::size_t in_flight = 0;

  void show(Pending pending) {
    if (waiting.empty() && capabilities && bus && !g_dbus_connection_is_closed(bus.get())) return send(std::move(pending));
    if (waiting.size() >= most_waiting) return;
    waiting.push_back(std::move(pending));
    advance();
  }

  void advance() {
    if (bus && g_dbus_connection_is_closed(bus.get())) forget_bus();
    if (!bus) {
      if (!waiting.empty()) connect();
      return;
    }
    if (!capabilities) {
      if (!waiting.empty()) read_capabilities();
      return;
    }
    while (!waiting.empty()) {
      Pending next = std::move(waiting.front());
      waiting.pop_front();
      send(std::move(next));
    }
  }

  void connect() {
    if (connecting) return;
    // No bus is started for us (GIO would launch one on X11).
    if (!session_bus_present()) return waiting.clear();
    connecting = true;
    g_bus_get(G_BUS_TYPE_SESSION, cancellable.get(), on_bus, this);
  }

  static void on_bus(GObject*, GAsyncResult* result, gpointer data) {
    GError* error = nullptr;
    GDBusConnection* connection = g_bus_get_finish(result, &error);
    if (cancelled(error)) return g_error_free(error);
    if (error) g_error_free(error);
    auto* self = static_cast<State*>(data);
    self->connecting = false;
    if (!connection) return self->waiting.clear();
    keep_running_without_bus(connection);
    if (g_dbus_connection_is_closed(connection)) {
      // The shared connection of a bus that went: nothing to send over.
      g_object_unref(connection);
      return self->waiting.clear();
    }
    self->bus = adopt(connection);
    ++self->bus_serial;
    self->closed_handler = g_signal_connect(connection, "closed", G_CALLBACK(on_closed), self);
    self->watch = g_bus_watch_name_on_connection(
        connection, service_name, G_BUS_NAME_WATCHER_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, const gchar* owner, gpointer me) {
          static_cast<State*>(me)->owner_changed(owner);
        },
        [](GDBusConnection*, const gchar*, gpointer me) { static_cast<State*>(me)->owner_changed(""); }, self,
        nullptr);
    self->advance();
  }

  static void on_closed(GDBusConnection*, gboolean, GError*, gpointer data) {
    auto* self = static_cast<State*>(data);
    self->forget_bus();
    self->waiting.clear();
  }

  void forget_bus() {
    if (watch) g_bus_unwatch_name(watch);
    watch = 0;
    if (bus && closed_handler) g_signal_handler_disconnect(bus.get(), closed_handler);
    closed_handler = 0;
    bus.reset();
    ++bus_serial;
    owner.reset();
    capabilities.reset();
    reading = false;
  }

  // Another service took the name (or none holds it now): what it reads is
  // asked again before the next notification.
  void owner_changed(std::string now) {
    if (capabilities && capabilities->owner != now) capabilities.reset();
    owner = std::move(now);
    advance();
  }

  void read_capabilities() {
    if (reading) return;
    reading = true;
    GDBusMessage* message = g_dbus_message_new_method_call(service_name, service_path, service_interface, "GetCapabilities");
    g_dbus_connection_send_message_with_reply(bus.get(), message, G_DBUS_SEND_MESSAGE_FLAGS_NONE,
                                              capabilities_time_limit_ms, nullptr, cancellable.get(), on_capabilities,
                                              new Read{this, bus_serial});
    g_object_unref(message);
  }

  static void on_capabilities(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<Read> read(static_cast<Read*>(data));
    GError* error = nullptr;
    GDBusMessage* reply = g_dbus_connection_send_message_with_reply_finish(G_DBUS_CONNECTION(source), result, &error);
    if (cancelled(error)) return g_error_free(error);
    if (error) g_error_free(error);
    State* self = read->state;
    if (read->bus_serial != self->bus_serial) {
      if (reply) g_object_unref(reply);
      return self->advance();
    }
    self->reading = false;
    // Unanswered, or refused by the bus: the owner as the watch knows it.
    Capabilities found{self->owner.value_or(""), true};
    if (reply) {
      const char* sender = g_dbus_message_get_sender(reply);
      // A refusal by the service itself still names it.
      if (sender && sender[0] == ':') found.owner = sender;
      GVariant* body = g_dbus_message_get_body(reply);
      if (g_dbus_message_get_message_type(reply) == G_DBUS_MESSAGE_TYPE_METHOD_RETURN && body &&
          g_variant_is_of_type(body, G_VARIANT_TYPE("(as)"))) {
        found.body_markup = false;
        GVariantIter* names = nullptr;
        const gchar* name = nullptr;
        g_variant_get(body, "(as)", &names);
        while (g_variant_iter_next(names, "&s", &name)) found.body_markup = found.body_markup || g_strcmp0(name, "body-markup") == 0;
        g_variant_iter_free(names);
      }
      g_object_unref(reply);
    }
    // The name changed hands while we asked: ask the one that has it now.
    if (!self->owner || *self->owner == found.owner) self->capabilities = std::move(found);
    self->advance();
  }

  void send(Pending pending) {
    if (in_flight >= most_in_flight) return;
    const DesktopNotification& notification = pending.notification;
    // The page's icon is not shown, as on the desktop the client was first
    // made for. The page's texts are shown as written: a service that reads
    // markup in the body gets it escaped, so no tag (a link, an image of a
    // local file) acts. The summary is plain text to every service.
    GCharPtr body;
    if (notification.body) {
      const std::string& text = *notification.body;
      body.reset(capabilities->body_markup ? g_markup_escape_text(text.data(), static_cast<gssize>(text.size()))
                                           : g_strndup(text.data(), text.size()));
    }
    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    // The service shows the product's name; the desktop entry ties it to the application.
    if (notification.app_id)
      g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string(notification.app_id->c_str()));
    if (!known_sound(notification.sound))
      g_variant_builder_add(&hints, "{sv}", "suppress-sound", g_variant_new_boolean(TRUE));
    g_variant_builder_add(&hints, "{sv}", "sender-pid", g_variant_new_int64(getpid()));
    GVariant* parameters =
        g_variant_new("(susss@as@a{sv}i)", pending.app_name.c_str(), 0u, "", notification.title.value_or("").c_str(),
                      body ? body.get() : "", g_variant_new_strv(nullptr, 0), g_variant_builder_end(&hints), -1);
    // To the owner whose capabilities decided the body, so a service that took
    // the name meanwhile never gets a body escaped for another.
    auto* sent = new Sent{this, std::move(pending), capabilities->owner};
    const char* destination = sent->owner.empty() ? service_name : sent->owner.c_str();
    const auto flags = sent->owner.empty() ? G_DBUS_CALL_FLAGS_NONE : G_DBUS_CALL_FLAGS_NO_AUTO_START;
    ++in_flight;
    g_dbus_connection_call(bus.get(), destination, service_path, service_interface, "Notify", parameters,
                           G_VARIANT_TYPE("(u)"), flags, notify_time_limit_ms, cancellable.get(), on_notified, sent);
  }

  static void on_notified(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<Sent> sent(static_cast<Sent*>(data));
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    if (cancelled(error)) return g_error_free(error);
    State* self = sent->state;
    --self->in_flight;
    if (reply) return g_variant_unref(reply);
    // The owner it went to is gone: once more, to whoever has the name now.
    // Any other failure is silent, as the page was told nothing of it.
    const bool owner_gone = g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
                            g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER);
    g_error_free(error);
    if (!owner_gone || sent->owner.empty() || sent->pending.retried) return;
    if (self->capabilities && self->capabilities->owner == sent->owner) self->capabilities.reset();
    sent->pending.retried = true;
    if (self->waiting.size() < most_waiting) self->waiting.push_back(std::move(sent->pending));
    self->advance();
  }
};

DesktopNotifications::DesktopNotifications() : state_(new State) {}

DesktopNotifications::~DesktopNotifications() {
  // Pending steps finish as cancelled and touch nothing.
  g_cancellable_cancel(state_->cancellable.get());
  state_->forget_bus();
  delete state_;
}

void DesktopNotifications::show(std::string app_name, const DesktopNotification& notification) {
  state_->show(State::Pending{std::move(app_name), notification});
}

}  // namespace sorvik::platform::gtk
