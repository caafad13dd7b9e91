// A desktop whose notification service is slow to answer: on a private
// session bus of its own, a small service holds every notification until the
// test lets it go. The page's notification command answers at once and the
// loop keeps serving the page meanwhile.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "context/packed_assets.hpp"
#include "sorvik/acl/authority.hpp"
#include "sorvik/services/builtin.hpp"
#include "sorvik/services/notification/notification.hpp"
#include "tests/e2e/framework_harness.hpp"

namespace sorvik::e2e {
namespace {

// A session bus for this test process alone.
struct PrivateBus {
  std::string address;
  pid_t pid = 0;

  PrivateBus() {
    FILE* out = ::popen("dbus-daemon --session --fork --print-address=1 --print-pid=1", "r");
    if (!out) return;
    char line[512];
    if (std::fgets(line, sizeof line, out)) address = line;
    if (std::fgets(line, sizeof line, out)) pid = static_cast<pid_t>(std::atoi(line));
    ::pclose(out);
    while (!address.empty() && (address.back() == '\n' || address.back() == '\r')) address.pop_back();
  }
  ~PrivateBus() {
    if (pid > 0) ::kill(pid, SIGTERM);
  }
};

// The desktop's notification service, holding each Notify call while closed.
class SlowNotificationService {
 public:
  explicit SlowNotificationService(const std::string& address) {
    thread_ = std::thread([this, address] { serve(address); });
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, std::chrono::seconds(20), [&] { return ready_ || failed_; });
  }
  ~SlowNotificationService() {
    release();
    if (loop_) g_main_loop_quit(loop_);
    if (thread_.joinable()) thread_.join();
  }

  bool ready() {
    std::lock_guard lock(mutex_);
    return ready_;
  }
  void release() {
    {
      std::lock_guard lock(mutex_);
      held_ = false;
    }
    changed_.notify_all();
  }
  int holding() {
    std::lock_guard lock(mutex_);
    return holding_;
  }
  int answered() {
    std::lock_guard lock(mutex_);
    return answered_;
  }
  std::vector<std::string> titles() {
    std::lock_guard lock(mutex_);
    return titles_;
  }

 private:
  static constexpr char interface_xml[] =
      "<node><interface name='org.freedesktop.Notifications'>"
      "<method name='GetServerInformation'><arg type='s' direction='out'/><arg type='s' direction='out'/>"
      "<arg type='s' direction='out'/><arg type='s' direction='out'/></method>"
      "<method name='GetCapabilities'><arg type='as' direction='out'/></method>"
      "<method name='Notify'><arg type='s' direction='in'/><arg type='u' direction='in'/>"
      "<arg type='s' direction='in'/><arg type='s' direction='in'/><arg type='s' direction='in'/>"
      "<arg type='as' direction='in'/><arg type='a{sv}' direction='in'/><arg type='i' direction='in'/>"
      "<arg type='u' direction='out'/></method>"
      "<method name='CloseNotification'><arg type='u' direction='in'/></method>"
      "</interface></node>";

  void serve(const std::string& address) {
    GMainContext* context = g_main_context_new();
    g_main_context_push_thread_default(context);
    loop_ = g_main_loop_new(context, FALSE);
    GError* error = nullptr;
    GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    GDBusNodeInfo* node = bus ? g_dbus_node_info_new_for_xml(interface_xml, &error) : nullptr;
    static const GDBusInterfaceVTable vtable = {on_method, nullptr, nullptr, {}};
    bool ok = node && g_dbus_connection_register_object(bus, "/org/freedesktop/Notifications", node->interfaces[0],
                                                        &vtable, this, nullptr, &error) != 0;
    if (ok) {
      GVariant* owned = g_dbus_connection_call_sync(
          bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
          g_variant_new("(su)", "org.freedesktop.Notifications", 4u), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE,
          -1, nullptr, &error);
      ok = owned != nullptr;
      if (owned) g_variant_unref(owned);
    }
    if (error) {
      ADD_FAILURE() << error->message;
      g_error_free(error);
    }
    {
      std::lock_guard lock(mutex_);
      (ok ? ready_ : failed_) = true;
    }
    changed_.notify_all();
    if (ok) g_main_loop_run(loop_);
    if (node) g_dbus_node_info_unref(node);
    if (bus) g_object_unref(bus);
    g_main_loop_unref(loop_);
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
  }

  static void on_method(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                        GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<SlowNotificationService*>(data);
    std::string name = method;
    if (name == "GetServerInformation") {
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(ssss)", "slow", "test", "1", "1.2"));
    } else if (name == "GetCapabilities") {
      g_dbus_method_invocation_return_value(invocation, g_variant_new_parsed("(@as [],)"));
    } else if (name == "Notify") {
      const gchar* summary = nullptr;
      g_variant_get_child(parameters, 3, "&s", &summary);
      std::unique_lock lock(self->mutex_);
      self->titles_.emplace_back(summary ? summary : "");
      ++self->holding_;
      // Slow as a busy desktop: the answer waits until the test lets it go.
      self->changed_.wait_for(lock, std::chrono::seconds(30), [&] { return !self->held_; });
      --self->holding_;
      ++self->answered_;
      lock.unlock();
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", 1u));
    } else {
      g_dbus_method_invocation_return_value(invocation, nullptr);
    }
  }

  std::thread thread_;
  GMainLoop* loop_ = nullptr;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool ready_ = false;
  bool failed_ = false;
  bool held_ = true;
  int holding_ = 0;
  int answered_ = 0;
  std::vector<std::string> titles_;
};

std::shared_ptr<const acl::AccessAuthority> notify_authority() {
  std::vector<std::string_view> windows{"main"};
  auto grant = acl::make_grant(acl::ExecutionContext::local(), windows);
  acl::ResolvedAccessTable table;
  table.allowed_commands["plugin:notification|notify"].push_back(*grant);
  return *acl::AccessAuthority::create({}, std::move(table));
}

std::string invoke(WebKitWebView* view, const std::string& command, const std::string& args) {
  auto result = page_eval(view, "return await window.__SORVIK_INTERNALS__.invoke('" + command + "', " + args +
                                    ").then(v => 'ok ' + JSON.stringify(v), e => 'error ' + e);");
  if (!result) return "(no answer)";
  auto parsed = nlohmann::json::parse(*result, nullptr, false);
  return parsed.is_string() ? parsed.get<std::string>() : *result;
}

TEST(SlowNotifications, TheCommandAnswersAtOnceAndTheLoopKeepsServingThePage) {
  PrivateBus bus;
  ASSERT_FALSE(bus.address.empty()) << "dbus-daemon did not start";
  // Before anything of the desktop reads it: notifications go to this bus only.
  ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.address.c_str(), 1);
  ::setenv("NO_AT_BRIDGE", "1", 1);
  SlowNotificationService service(bus.address);
  ASSERT_TRUE(service.ready());

  TestBackend backend;
  ApplicationContext context;
  config::WindowSettings main;
  main.label = "main";
  main.url = {config::WebviewUrl::Kind::App, "e2e/index.html"};
  main.width = 800;
  main.height = 600;
  context.config.windows.push_back(main);
  context.config.product_name = "Quorvanta";
  context.config.identifier = "example.quorvanta";
  context.access_authority = notify_authority();
  context.asset_provider = quorvanta::make_asset_provider();

  AppBuilder builder = new_app_builder();
  add_plugin(builder, services::new_notification_plugin());
  set_setup_hook(builder, [&](App& app) -> Result<void> {
    WebKitWebView* view = backend.gtk().web_view(app.get_window("main")->id());
    EXPECT_TRUE(wait_for([&] { return !webkit_web_view_is_loading(view); }));

    EXPECT_EQ(invoke(view, "plugin:notification|notify", "{options: {title: 'Held', body: 'by the desktop'}}"),
              "ok null");
    // A worker is now waiting on the desktop's answer...
    EXPECT_TRUE(wait_for([&] { return service.holding() == 1; }));
    // ...while the loop evaluates the page's scripts and answers its commands.
    EXPECT_EQ(page_eval(view, "return 6 * 7;"), "42");
    EXPECT_EQ(invoke(view, "plugin:notification|notify", "{options: {title: 'Second'}}"), "ok null");
    EXPECT_EQ(service.answered(), 0);

    service.release();
    EXPECT_TRUE(wait_for([&] { return service.answered() == 2; }));
    app.workers().wait_idle();
    app.exit(0);
    return {};
  });
  auto app = build_app(std::move(builder), std::move(context), backend);
  ASSERT_TRUE(app) << app.error().text();
  run_app(**app, [](App&, const RunEvent&) {});
  EXPECT_EQ(backend.recorder().exit_code(), 0) << backend.recorder().captured_stderr();
  EXPECT_EQ(service.titles(), (std::vector<std::string>{"Held", "Second"}));
}

}  // namespace
}  // namespace sorvik::e2e
