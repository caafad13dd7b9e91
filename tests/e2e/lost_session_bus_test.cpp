// The session bus goes under the running client (its own tray and main
// window behaviour, on the GTK backend): the process is not ended with the
// bus, it keeps answering its pages, the tray it showed over the bus is no
// longer shown, so the main window's close minimises it, and the launcher
// count fails silently. Its own process: the first hold of the shared
// session-bus connection must be this test's.
#include <gtest/gtest.h>

#include "src/main/main_window.hpp"
#include "src/main/tray.hpp"
#include "tests/support/main_page.hpp"
#include "tests/support/session_bus.hpp"
#include "tests/support/status_notifier_watcher.hpp"
#include "tests/support/window_manager.hpp"
#include "tests/support/x_screen.hpp"  // last: Xlib's macros

namespace sorvik::e2e {
namespace {

using Look = Screen::Look;

TEST(LostSessionBus, TheClientKeepsRunningAndItsCloseThenMinimises) {
  Screen screen;
  ASSERT_TRUE(screen.open());
  ASSERT_EQ(window_manager().start([&] { return screen.managed(); }), "");
  PrivateBus bus;
  ASSERT_TRUE(bus.running()) << bus.error();
  bus.make_session_bus();
  StatusNotifierWatcher watcher(bus.connection());
  ASSERT_TRUE(watcher.owned());

  TestBackend backend;
  AppBuilder builder = new_app_builder();
  add_window_event_listener(builder, quorvanta::on_window_event);
  auto body = [&](App& app, WebKitWebView* view) {
    ASSERT_TRUE(quorvanta::setup_tray(app));
    ASSERT_TRUE(wait_for([&] { return backend.tray_icon_shown(); })) << "the tray never reached the watcher";
    ASSERT_TRUE(wait_for([&] { return screen.main_window() == Look::Shown; })) << "the main window never showed";
    // With the tray shown, close hides the window.
    ASSERT_TRUE(screen.close_main_window());
    ASSERT_TRUE(wait_for([&] { return screen.main_window() == Look::Hidden; }));
    quorvanta::restore_main_window(app);
    ASSERT_TRUE(wait_for([&] { return screen.main_window() == Look::Shown; }));

    bus.stop();
    EXPECT_TRUE(wait_for([&] { return !backend.tray_icon_shown(); })) << "a tray on a bus that is gone counts as shown";
    // The page is still answered; the count has no bus to go over, which the page does not hear.
    EXPECT_EQ(page_invoke(view, "plugin:window|set_badge_count", "{value: 3}"), "ok null");
    EXPECT_EQ(page_eval(view, "return 6 * 7;"), "42");
    ASSERT_TRUE(screen.close_main_window());
    EXPECT_TRUE(wait_for([&] { return screen.main_window() == Look::Minimised; }))
        << "with no tray shown, a hidden window could not come back";
  };
  auto context = test_page_context(
      {.commands = {"plugin:window|set_badge_count"}, .title = "Quorvanta", .window_icon = true});
  EXPECT_EQ(run_on_main_page(backend, std::move(builder), std::move(context), body), "");
}

}  // namespace
}  // namespace sorvik::e2e
