// The badge count of a page reaches the desktop's launcher: the framework on
// the GTK backend, a page in the app scheme, and the signal read on a private
// session bus.
#include <gtest/gtest.h>

#include <tuple>

#include "context/packed_assets.hpp"
#include "sorvik/acl/authority.hpp"
#include "sorvik/services/builtin.hpp"
#include "tests/e2e/framework_harness.hpp"
#include "tests/e2e/session_bus.hpp"

namespace sorvik::e2e {
namespace {

ApplicationContext badge_context() {
  ApplicationContext context;
  config::WindowSettings main;
  main.label = "main";
  main.url = {config::WebviewUrl::Kind::App, "e2e/index.html"};
  main.title = "Launcher fixture";
  main.width = 640;
  main.height = 480;
  context.config.windows.push_back(main);
  context.config.identifier = "example.quorvanta";
  std::vector<std::string_view> windows{"main"};
  auto grant = acl::make_grant(acl::ExecutionContext::local(), windows);
  acl::ResolvedAccessTable table;
  table.allowed_commands["plugin:window|set_badge_count"].push_back(*grant);
  auto authority = acl::AccessAuthority::create({}, std::move(table));
  EXPECT_TRUE(authority) << authority.error().text();
  context.access_authority = *authority;
  context.asset_provider = quorvanta::make_asset_provider();
  return context;
}

struct Update {
  std::string uri;
  std::int64_t count = -1;
  bool visible = false;
};

TEST(Launcher, BadgeCountIsSentAsALauncherEntryUpdateAndNullClearsIt) {
  PrivateBus bus;
  ASSERT_FALSE(bus.address().empty()) << "dbus-daemon did not start";
  GDBusConnection* connection = bus.connection();
  ASSERT_NE(connection, nullptr);
  std::vector<Update> updates;
  guint subscription = g_dbus_connection_signal_subscribe(
      connection, nullptr, "com.canonical.Unity.LauncherEntry", "Update", nullptr, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
      [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters, gpointer list) {
        Update update;
        const gchar* uri = nullptr;
        GVariant* properties = nullptr;
        g_variant_get(parameters, "(&s@a{sv})", &uri, &properties);
        update.uri = uri;
        g_variant_lookup(properties, "count", "x", &update.count);
        gboolean visible = FALSE;
        g_variant_lookup(properties, "count-visible", "b", &visible);
        update.visible = visible;
        g_variant_unref(properties);
        static_cast<std::vector<Update>*>(list)->push_back(update);
      },
      &updates, nullptr);
  g_setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), TRUE);

  TestBackend backend;
  AppBuilder builder = new_app_builder();
  set_setup_hook(builder, [&](App& app) -> Result<void> {
    Window* main = app.get_window("main");
    EXPECT_NE(main, nullptr);
    if (!main) return {};
    WebKitWebView* view = backend.gtk().web_view(main->id());
    EXPECT_TRUE(wait_for([&] { return !webkit_web_view_is_loading(view); }));
    auto invoke = [&](const std::string& args) {
      return page_eval(view, "return await window.__SORVIK_INTERNALS__.invoke('plugin:window|set_badge_count', " + args +
                                 ").then(v => 'ok ' + JSON.stringify(v), e => 'error ' + e);");
    };
    EXPECT_EQ(invoke("{value: 5}"), "\"ok null\"");
    EXPECT_TRUE(wait_for([&] { return updates.size() == 1; }));
    EXPECT_EQ(invoke("{value: null}"), "\"ok null\"");
    EXPECT_TRUE(wait_for([&] { return updates.size() == 2; }));
    app.exit(0);
    return {};
  });
  auto app = build_app(std::move(builder), badge_context(), backend);
  ASSERT_TRUE(app) << app.error().text();
  run_app(**app, [](App&, const RunEvent&) {});
  g_dbus_connection_signal_unsubscribe(connection, subscription);
  g_unsetenv("DBUS_SESSION_BUS_ADDRESS");

  ASSERT_EQ(updates.size(), 2u);
  EXPECT_EQ(updates[0].uri, "application://example.quorvanta.desktop");
  EXPECT_EQ(std::tie(updates[0].count, updates[0].visible), std::tuple(std::int64_t{5}, true));
  EXPECT_EQ(updates[1].uri, "application://example.quorvanta.desktop");
  EXPECT_EQ(std::tie(updates[1].count, updates[1].visible), std::tuple(std::int64_t{0}, false));
}

}  // namespace
}  // namespace sorvik::e2e
