// The badge count of a page reaches the desktop's launcher: the framework on
// the GTK backend, a page in the app scheme, and the signal read on a private
// session bus.
#include <gtest/gtest.h>

#include <tuple>

#include "tests/support/main_page.hpp"
#include "tests/support/session_bus.hpp"

namespace sorvik::e2e {
namespace {

// One launcher-entry Update as heard; count stays -1 and visible false when the signal leaves
// those properties out.
struct Update {
  std::string uri;
  std::int64_t count = -1;
  bool visible = false;
};

TEST(Launcher, BadgeCountIsSentAsALauncherEntryUpdateAndNullClearsIt) {
  PrivateBus bus;
  ASSERT_TRUE(bus.running()) << bus.error();
  GDBusConnection* connection = bus.connection();
  ASSERT_NE(connection, nullptr);
  std::vector<Update> updates;
  // Subscribed before the bus becomes the session bus, for any sender and object path, so no
  // Update sent by the app is missed; the list pointer stays valid because updates lives until the
  // test ends.
  guint subscription = g_dbus_connection_signal_subscribe(
      connection, nullptr, "com.canonical.Unity.LauncherEntry", "Update", nullptr, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
      [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters, gpointer list) {
        Update update;
        const gchar* uri = nullptr;
        GVariant* properties = nullptr;
        // "&s" borrows the uri out of the parameters without copying, while "@a{sv}" hands back a
        // reference to the property dictionary that must be released below.
        g_variant_get(parameters, "(&s@a{sv})", &uri, &properties);
        update.uri = uri;
        // g_variant_lookup leaves count unchanged when the key is missing, so -1 then means no
        // count was sent.
        g_variant_lookup(properties, "count", "x", &update.count);
        gboolean visible = FALSE;
        g_variant_lookup(properties, "count-visible", "b", &visible);
        update.visible = visible;
        g_variant_unref(properties);
        static_cast<std::vector<Update>*>(list)->push_back(update);
      },
      &updates, nullptr);
  // The private bus becomes the session bus before the backend exists, so the app's signal goes to
  // it.
  bus.make_session_bus();

  TestBackend backend;
  auto context = test_page_context(
      {.commands = {"plugin:window|set_badge_count"}, .title = "Launcher fixture", .width = 640, .height = 480});
  auto body = [&](App&, WebKitWebView* view) {
    EXPECT_EQ(page_invoke(view, "plugin:window|set_badge_count", "{value: 5}"), "ok null");
    // Waits for each signal before sending the next, so their order in updates matches the calls.
    EXPECT_TRUE(wait_for([&] { return updates.size() == 1; }));
    EXPECT_EQ(page_invoke(view, "plugin:window|set_badge_count", "{value: null}"), "ok null");
    EXPECT_TRUE(wait_for([&] { return updates.size() == 2; }));
  };
  EXPECT_EQ(run_on_main_page(backend, new_app_builder(), std::move(context), body), "");
  // Unsubscribes before the checks, so no later signal changes updates while they run.
  g_dbus_connection_signal_unsubscribe(connection, subscription);

  ASSERT_EQ(updates.size(), 2u);
  EXPECT_EQ(updates[0].uri, "application://example.quorvanta.desktop");
  EXPECT_EQ(std::tie(updates[0].count, updates[0].visible), std::tuple(std::int64_t{5}, true));
  EXPECT_EQ(updates[1].uri, "application://example.quorvanta.desktop");
  // A null badge is sent as count 0 with count-visible false, which clears the badge.
  EXPECT_EQ(std::tie(updates[1].count, updates[1].visible), std::tuple(std::int64_t{0}, false));
}

}  // namespace
}  // namespace sorvik::e2e
