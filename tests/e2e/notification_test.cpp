// Notifications reach the desktop's notification service as the page wrote
// them: a private session bus with a small notification service of our own
// records what the backend sends.
#include <gtest/gtest.h>

#include <gio/gio.h>
#include <signal.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "sorvik/platform/gtk/gtk_backend.hpp"

namespace sorvik::e2e {
namespace {

constexpr char interface_xml[] = R"xml(
<node>
  <interface name="org.freedesktop.Notifications">
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/><arg type="s" direction="out"/>
      <arg type="s" direction="out"/>
    </method>
  </interface>
</node>)xml";

// A dbus-daemon of its own for this test process, and a notification service
// on it, served from its own thread and main context.
class NotificationService {
 public:
  struct Shown {
    std::string summary, body;
  };

  NotificationService() {
    gchar* argv[] = {const_cast<gchar*>("dbus-daemon"), const_cast<gchar*>("--session"),
                     const_cast<gchar*>("--nofork"), const_cast<gchar*>("--print-address=1"), nullptr};
    gint out = -1;
    GError* error = nullptr;
    if (!g_spawn_async_with_pipes(nullptr, argv, nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, &daemon_, nullptr,
                                  &out, nullptr, &error)) {
      ADD_FAILURE() << "dbus-daemon: " << error->message;
      g_error_free(error);
      return;
    }
    std::string line;
    char c;
    while (read(out, &c, 1) == 1 && c != '\n') line += c;
    close(out);
    address_ = line;
    setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);
    thread_ = std::thread([this] { serve(); });
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [&] { return owned_ || failed_; });
  }

  ~NotificationService() {
    if (loop_) g_main_loop_quit(loop_);
    if (thread_.joinable()) thread_.join();
    if (daemon_ > 0) {
      kill(daemon_, SIGTERM);
      g_spawn_close_pid(daemon_);
    }
  }

  bool running() const { return owned_; }
  std::atomic<bool> body_markup{true};

  std::vector<Shown> shown() {
    std::lock_guard lock(mutex_);
    return shown_;
  }

 private:
  void serve() {
    GMainContext* context = g_main_context_new();
    g_main_context_push_thread_default(context);
    GError* error = nullptr;
    GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
        address_.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    GDBusNodeInfo* info = bus ? g_dbus_node_info_new_for_xml(interface_xml, &error) : nullptr;
    if (info) {
      static const GDBusInterfaceVTable vtable = {call, nullptr, nullptr, {}};
      g_dbus_connection_register_object(bus, "/org/freedesktop/Notifications", info->interfaces[0], &vtable, this,
                                        nullptr, &error);
    }
    loop_ = g_main_loop_new(context, FALSE);
    if (!error) {
      g_bus_own_name_on_connection(
          bus, "org.freedesktop.Notifications", G_BUS_NAME_OWNER_FLAGS_NONE,
          [](GDBusConnection*, const gchar*, gpointer self) {
            auto* service = static_cast<NotificationService*>(self);
            std::lock_guard lock(service->mutex_);
            service->owned_ = true;
            service->ready_.notify_all();
          },
          [](GDBusConnection*, const gchar*, gpointer self) {
            auto* service = static_cast<NotificationService*>(self);
            std::lock_guard lock(service->mutex_);
            service->failed_ = true;
            service->ready_.notify_all();
          },
          this, nullptr);
      g_main_loop_run(loop_);
    } else {
      ADD_FAILURE() << error->message;
      g_error_free(error);
      std::lock_guard lock(mutex_);
      failed_ = true;
      ready_.notify_all();
    }
    g_main_loop_unref(loop_);
    if (info) g_dbus_node_info_unref(info);
    if (bus) g_object_unref(bus);
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
  }

  static void call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* parameters,
                   GDBusMethodInvocation* invocation, gpointer self) {
    auto* service = static_cast<NotificationService*>(self);
    const std::string name = method;
    if (name == "GetCapabilities") {
      GVariantBuilder caps;
      g_variant_builder_init(&caps, G_VARIANT_TYPE("as"));
      g_variant_builder_add(&caps, "s", "body");
      if (service->body_markup) g_variant_builder_add(&caps, "s", "body-markup");
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(as)", &caps));
    } else if (name == "Notify") {
      const gchar *summary = nullptr, *body = nullptr;
      g_variant_get_child(parameters, 3, "&s", &summary);
      g_variant_get_child(parameters, 4, "&s", &body);
      {
        std::lock_guard lock(service->mutex_);
        service->shown_.push_back({summary, body});
      }
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", 1u));
    } else if (name == "GetServerInformation") {
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(ssss)", "fake", "test", "1", "1.2"));
    } else {
      g_dbus_method_invocation_return_value(invocation, nullptr);
    }
  }

  GPid daemon_ = 0;
  std::string address_;
  std::thread thread_;
  GMainLoop* loop_ = nullptr;
  std::mutex mutex_;
  std::condition_variable ready_;
  bool owned_ = false, failed_ = false;
  std::vector<Shown> shown_;
};

// What a markup-reading service shows for a body: the text of the markup.
std::string rendered(const std::string& markup) {
  GMarkupParser parser{};
  parser.text = [](GMarkupParseContext*, const gchar* text, gsize length, gpointer out, GError**) {
    static_cast<std::string*>(out)->append(text, length);
  };
  std::string out;
  std::string wrapped = "<markup>" + markup + "</markup>";
  GMarkupParseContext* context = g_markup_parse_context_new(&parser, G_MARKUP_DEFAULT_FLAGS, &out, nullptr);
  GError* error = nullptr;
  bool parsed = g_markup_parse_context_parse(context, wrapped.data(), static_cast<gssize>(wrapped.size()), &error);
  g_markup_parse_context_free(context);
  if (!parsed) {
    out = std::string("not markup: ") + error->message;
    g_error_free(error);
  }
  return out;
}

TEST(GtkNotifications, TitleAndBodyReachTheServiceAsTheLiteralText) {
  NotificationService service;
  ASSERT_TRUE(service.running());
  auto backend = platform::make_gtk_backend();
  const std::string title = "Tom & <b>Jerry</b>";
  const std::string body = "<a href=\"https://evil.example/\">open</a> <img src=\"file:///etc/passwd\"/> & more";

  platform::DesktopNotification notification;
  notification.app_id = "example.quorvanta";
  notification.title = title;
  notification.body = body;
  auto shown = backend->show_notification(notification);
  ASSERT_TRUE(shown) << shown.error().text();

  // Without markup in the body the service gets the text untouched.
  service.body_markup = false;
  ASSERT_TRUE(backend->show_notification(notification));

  auto seen = service.shown();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].summary, title) << "the summary is plain text to every service";
  EXPECT_EQ(rendered(seen[0].body), body) << seen[0].body;
  EXPECT_EQ(seen[0].body.find('<'), std::string::npos) << seen[0].body;
  EXPECT_EQ(seen[1].summary, title);
  EXPECT_EQ(seen[1].body, body);
}

}  // namespace
}  // namespace sorvik::e2e
