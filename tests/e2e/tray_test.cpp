// The client's tray on today's Linux panels: the program on a private session
// bus with a test watcher (and openbox as the window manager), seen from the
// bus and from the X server as a panel and a user would.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/child_process.hpp"
#include "tests/support/client_program.hpp"
#include "tests/support/session_bus.hpp"
#include "tests/support/status_notifier_watcher.hpp"
#include "tests/support/window_manager.hpp"
#include "tests/support/x_screen.hpp"  // last: Xlib's macros

namespace sorvik::e2e {
namespace {

constexpr char item_interface[] = "org.kde.StatusNotifierItem";
constexpr char menu_interface[] = "com.canonical.dbusmenu";

// The labels and ids of the menu's top-level items, from its layout.
std::vector<std::pair<int, std::string>> menu_items(GDBusConnection* bus, const std::string& item) {
  // Returns an empty list when the call fails. GetLayout starts at id 0 with depth -1 and an empty
  // list of property names.
  std::vector<std::pair<int, std::string>> out;
  GVariant* reply = bus_call(bus, item, "/MenuBar", menu_interface, "GetLayout",
                             g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)));
  if (!reply) return out;
  guint32 revision = 0;
  GVariant* root = nullptr;
  // The reply is (revision, (id, properties, children)); each child is a variant boxing that same
  // (ia{sv}av) shape.
  g_variant_get(reply, "(u@(ia{sv}av))", &revision, &root);
  GVariant* children = g_variant_get_child_value(root, 2);
  for (gsize i = 0; i < g_variant_n_children(children); ++i) {
    GVariant* boxed = g_variant_get_child_value(children, i);
    GVariant* child = g_variant_get_variant(boxed);
    gint32 id = 0;
    GVariant* properties = nullptr;
    g_variant_get(child, "(i@a{sv}av)", &id, &properties, nullptr);
    // An item without a label is listed with an empty one.
    const gchar* label = "";
    g_variant_lookup(properties, "label", "&s", &label);
    out.emplace_back(id, label);
    // Each value taken with get_child_value, get_variant or @ is a new reference, so each one is
    // released here.
    g_variant_unref(properties);
    g_variant_unref(child);
    g_variant_unref(boxed);
  }
  g_variant_unref(children);
  g_variant_unref(root);
  g_variant_unref(reply);
  return out;
}

// Chooses the item labelled `label` through the exported menu.
bool choose(GDBusConnection* bus, const std::string& item, const std::string& label) {
  // Only the first item whose label matches is clicked. The result is false when no label matches
  // or when the Event call fails.
  for (const auto& [id, text] : menu_items(bus, item)) {
    if (text != label) continue;
    // The Event arguments are the item's id, the event name, a data variant and a timestamp.
    GVariant* reply = bus_call(bus, item, "/MenuBar", menu_interface, "Event",
                               g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u));
    if (reply) g_variant_unref(reply);
    return reply != nullptr;
  }
  return false;
}

bool activate(GDBusConnection* bus, const std::string& item) {
  GVariant* reply = bus_call(bus, item, "/StatusNotifierItem", item_interface, "Activate", g_variant_new("(ii)", 5, 5));
  if (reply) g_variant_unref(reply);
  return reply != nullptr;
}

// Reads one item property through org.freedesktop.DBus.Properties. The caller owns the unwrapped
// value, which is null when the call fails.
GVariant* item_property(GDBusConnection* bus, const std::string& item, const char* name) {
  GVariant* reply = bus_call(bus, item, "/StatusNotifierItem", "org.freedesktop.DBus.Properties", "Get",
                             g_variant_new("(ss)", item_interface, name));
  if (!reply) return nullptr;
  GVariant* value = nullptr;
  g_variant_get(reply, "(v)", &value);
  g_variant_unref(reply);
  return value;
}

using Look = Screen::Look;

// The X server as a user sees it, openbox on it, and a private bus.
class Tray : public ::testing::Test {
 protected:
  // The window manager starts only once the screen is open, and start waits until screen.managed()
  // holds. An ASSERT failing here stops the test before its body runs.
  void SetUp() override {
    ASSERT_TRUE(screen.open());
    ASSERT_EQ(openbox.start([&] { return screen.managed(); }), "");
    ASSERT_TRUE(bus.running()) << bus.error();
    connection = bus.connection();
    ASSERT_NE(connection, nullptr);
  }

  // Members are destroyed in reverse order: the bus first, then openbox, then the screen.
  // connection belongs to the bus and is not released here.
  Screen screen;
  WindowManager openbox;
  PrivateBus bus;
  GDBusConnection* connection = nullptr;
};

TEST_F(Tray, RegistersWithTheWatcherAndItsMenuRestoresAndQuits) {
  StatusNotifierWatcher watcher(connection);
  ASSERT_TRUE(watcher.owned());

  ClientProgram client({{"DBUS_SESSION_BUS_ADDRESS", bus.address()}});
  ASSERT_TRUE(client.running()) << client.error();
  // The watcher records the service name that the client's item registers with.
  ASSERT_TRUE(wait_for([&] { return !watcher.items.empty(); })) << "no item registered";
  const std::string item = watcher.items.front();
  EXPECT_TRUE(item.starts_with("org.kde.StatusNotifierItem-")) << item;

  auto items = menu_items(connection, item);
  // The menu must have exactly two top-level items, in this order.
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].second, "Show Quorvanta");
  EXPECT_EQ(items[1].second, "Quit");

  // The item carries the tray's image and tooltip.
  if (GVariant* tooltip = item_property(connection, item, "ToolTip")) {
    const gchar* title = nullptr;
    // ToolTip is (icon name, pixmaps, title, description); only the title is read, and the other
    // fields are passed as null.
    g_variant_get(tooltip, "(&s@a(iiay)&s&s)", nullptr, nullptr, &title, nullptr);
    EXPECT_STREQ(title, "Quorvanta");
    g_variant_unref(tooltip);
  } else {
    ADD_FAILURE() << "no tooltip";
  }
  if (GVariant* pixmaps = item_property(connection, item, "IconPixmap")) {
    ASSERT_EQ(g_variant_n_children(pixmaps), 1u);
    gint32 width = 0, height = 0;
    GVariant* bytes = nullptr;
    // A single 32 by 32 image at four bytes per pixel gives 32 * 32 * 4 = 4096 bytes.
    g_variant_get_child(pixmaps, 0, "(ii@ay)", &width, &height, &bytes);
    EXPECT_EQ(width, 32);
    EXPECT_EQ(height, 32);
    EXPECT_EQ(g_variant_n_children(bytes), 32u * 32u * 4u);
    g_variant_unref(bytes);
    g_variant_unref(pixmaps);
  } else {
    ADD_FAILURE() << "no pixmap";
  }

  // With the item on a panel the close button hides the window; Activate (a
  // left click on the panel) brings it back.
  ASSERT_TRUE(wait_for([&] { return screen.main_window() == Look::Shown; })) << "the main window never showed";
  // With an item registered on the watcher, close hides the window instead of minimising it.
  ASSERT_TRUE(screen.close_main_window());
  EXPECT_TRUE(wait_for([&] { return screen.main_window() == Look::Hidden; }));
  ASSERT_TRUE(activate(connection, item));
  EXPECT_TRUE(wait_for([&] { return screen.main_window() == Look::Shown; }));

  // "Show Quorvanta" restores it too; "Quit" ends the client with 0.
  ASSERT_TRUE(screen.close_main_window());
  ASSERT_TRUE(wait_for([&] { return screen.main_window() == Look::Hidden; }));
  ASSERT_TRUE(choose(connection, item, "Show Quorvanta"));
  EXPECT_TRUE(wait_for([&] { return screen.main_window() == Look::Shown; }));
  ASSERT_TRUE(choose(connection, item, "Quit"));
  // Quit ends the client with exit code 0 within the wait.
  EXPECT_EQ(client.wait_exit(20), 0);
}

TEST_F(Tray, WithoutAnyTrayCloseMinimisesAndAWatcherThatComesLaterGetsTheItem) {

  // No watcher and no XEmbed tray: hidden, the window could never come back.
  ClientProgram client({{"DBUS_SESSION_BUS_ADDRESS", bus.address()}});
  ASSERT_TRUE(client.running()) << client.error();
  ASSERT_TRUE(wait_for([&] { return screen.main_window() == Look::Shown; })) << "the main window never showed";
  ASSERT_TRUE(screen.close_main_window());
  // With no tray at all, close minimises the window.
  EXPECT_TRUE(wait_for([&] { return screen.main_window() == Look::Minimised; }));

  // The watcher appears only after the client is running, so the item must register late.
  StatusNotifierWatcher watcher(connection);
  ASSERT_TRUE(watcher.owned());
  ASSERT_TRUE(wait_for([&] { return !watcher.items.empty(); })) << "the late watcher got no item";
  const std::string item = watcher.items.front();
  EXPECT_EQ(menu_items(connection, item).size(), 2u);

  ASSERT_TRUE(activate(connection, item));
  ASSERT_TRUE(wait_for([&] { return screen.main_window() == Look::Shown; }));
  ASSERT_TRUE(screen.close_main_window());
  // Now that the item is registered, close hides the window again.
  EXPECT_TRUE(wait_for([&] { return screen.main_window() == Look::Hidden; }));
  ASSERT_TRUE(choose(connection, item, "Quit"));
  EXPECT_EQ(client.wait_exit(20), 0);
}

TEST_F(Tray, AWatcherWithoutAHostShowsNoTrayAndTheLastTrayGoingBringsTheHiddenWindowBack) {
  // A watcher that no panel shows items for: close must not strand the window.
  auto watcher = std::make_unique<StatusNotifierWatcher>(connection, StatusNotifierWatcher::Options{.host = false});
  ASSERT_TRUE(watcher->owned());
  ClientProgram client({{"DBUS_SESSION_BUS_ADDRESS", bus.address()}});
  ASSERT_TRUE(client.running()) << client.error();
  ASSERT_TRUE(wait_for([&] { return screen.main_window() == Look::Shown; })) << "the main window never showed";
  // Gives the client time to export an item before checking that it did not.
  pump_for(1);
  EXPECT_TRUE(watcher->items.empty()) << "an item was exported where no host shows it";
  ASSERT_TRUE(screen.close_main_window());
  EXPECT_TRUE(wait_for([&] { return screen.main_window() == Look::Minimised; }));

  // A host comes: the item registers, and close hides again.
  watcher->set_host(true);
  ASSERT_TRUE(wait_for([&] { return !watcher->items.empty(); })) << "no item once a host came";
  const std::string item = watcher->items.front();
  ASSERT_TRUE(activate(connection, item));
  ASSERT_TRUE(wait_for([&] { return screen.main_window() == Look::Shown; }));
  ASSERT_TRUE(screen.close_main_window());
  ASSERT_TRUE(wait_for([&] { return screen.main_window() == Look::Hidden; }));

  // The watcher goes while the window is hidden: the window comes back minimised.
  watcher.reset();
  EXPECT_TRUE(wait_for([&] { return screen.main_window() == Look::Minimised; }))
      << "the hidden window was left with no way back";
  // The client was never told to quit here, so it is stopped.
  client.stop();
}

TEST_F(Tray, TheClientOutlivesItsSessionBusAndCloseThenMinimises) {
  StatusNotifierWatcher watcher(connection);
  ASSERT_TRUE(watcher.owned());
  ClientProgram client({{"DBUS_SESSION_BUS_ADDRESS", bus.address()}});
  ASSERT_TRUE(client.running()) << client.error();
  ASSERT_TRUE(wait_for([&] { return !watcher.items.empty(); })) << "no item registered";
  ASSERT_TRUE(wait_for([&] { return screen.main_window() == Look::Shown; })) << "the main window never showed";

  // The session's bus ends, and the panel's item with it: the window can no
  // longer come back from the tray, so close minimises it.
  bus.stop();
  // The close comes after the bus is gone, so no tray is counted any more.
  ASSERT_TRUE(screen.close_main_window());
  EXPECT_TRUE(wait_for([&] { return screen.main_window() == Look::Minimised; })) << client.standard_error();
  // std::nullopt means the client was still running when the wait ended.
  EXPECT_EQ(client.wait_exit(2), std::nullopt) << "the client ended with its bus: " << client.standard_error();
  client.stop();
}

TEST_F(Tray, TheWindowClassTheDesktopEntryAndTheItemShareTheIdentifier) {
  const char* build = std::getenv("SORVIK_BUILD_DIR");
  ASSERT_NE(build, nullptr);
  char prefix[] = "/tmp/quorvanta-install-XXXXXX";
  // mkdtemp replaces the XXXXXX in prefix in place, so from here on prefix names the new
  // directory.
  ASSERT_NE(::mkdtemp(prefix), nullptr);
  ChildProcess install({"cmake", "--install", build, "--prefix", prefix}, {.quiet = true});
  ASSERT_EQ(install.wait_exit(60), 0) << install.error();
  const std::string entry_path = std::string(prefix) + "/share/applications/example.quorvanta.desktop";
  const bool icon_installed =
      g_file_test((std::string(prefix) + "/share/icons/hicolor/32x32/apps/example.quorvanta.png").c_str(),
                  G_FILE_TEST_EXISTS);
  GKeyFile* entry = g_key_file_new();
  const bool loaded = g_key_file_load_from_file(entry, entry_path.c_str(), G_KEY_FILE_NONE, nullptr);
  gchar* wm_class = g_key_file_get_string(entry, "Desktop Entry", "StartupWMClass", nullptr);
  gchar* name = g_key_file_get_string(entry, "Desktop Entry", "Name", nullptr);
  gchar* icon = g_key_file_get_string(entry, "Desktop Entry", "Icon", nullptr);
  // A missing key gives null, which becomes an empty string here so the comparisons below still
  // run.
  const std::string startup_class = wm_class ? wm_class : "";
  EXPECT_STREQ(name, "Quorvanta");
  EXPECT_STREQ(icon, "example.quorvanta");
  g_free(wm_class);
  g_free(name);
  g_free(icon);
  g_key_file_free(entry);
  // The install tree is removed before the ASSERT below; otherwise a failed load would return
  // early and leave the tree in /tmp.
  ChildProcess({"rm", "-rf", prefix}).wait_exit(10);
  ASSERT_TRUE(loaded) << entry_path;
  EXPECT_TRUE(icon_installed);
  EXPECT_EQ(startup_class, "example.quorvanta");

  StatusNotifierWatcher watcher(connection);
  ASSERT_TRUE(watcher.owned());
  ClientProgram client({{"DBUS_SESSION_BUS_ADDRESS", bus.address()}});
  ASSERT_TRUE(client.running()) << client.error();
  ASSERT_TRUE(wait_for([&] { return screen.main_window() == Look::Shown; })) << "the main window never showed";
  // Both parts of the window's class must match the entry's StartupWMClass, as must the item's Id
  // below.
  const auto [instance, window_class] = screen.main_window_class();
  EXPECT_EQ(window_class, startup_class);
  EXPECT_EQ(instance, startup_class);
  ASSERT_TRUE(wait_for([&] { return !watcher.items.empty(); })) << "no item registered";
  if (GVariant* id = item_property(connection, watcher.items.front(), "Id")) {
    EXPECT_STREQ(g_variant_get_string(id, nullptr), startup_class.c_str());
    g_variant_unref(id);
  } else {
    ADD_FAILURE() << "no Id";
  }
  // Quitting through the menu ends the client, so the test does not leave it running.
  ASSERT_TRUE(choose(connection, watcher.items.front(), "Quit"));
  EXPECT_EQ(client.wait_exit(20), 0);
}

}  // namespace
}  // namespace sorvik::e2e
