// The desktop backend reads the desktop's colour scheme from the settings
// portal and follows its changes; an older portal that has only "Read" is
// read too.
#include <gtest/gtest.h>

#include "sorvik/platform/gtk/gtk_backend.hpp"
#include "tests/support/session_bus.hpp"
#include "tests/support/settings_portal.hpp"

namespace sorvik::e2e {
namespace {

TEST(SettingsPortal, TheBackendFollowsTheColourSchemeOfNewAndOlderPortals) {
  PrivateBus bus;
  ASSERT_TRUE(bus.running()) << bus.error();
  bus.make_session_bus();
  struct Case {
    bool read_one;
  };
  for (Case c : {Case{true}, Case{false}}) {
    SCOPED_TRACE(c.read_one ? "ReadOne" : "Read only");
    SettingsPortal portal(bus.connection(), {.color_scheme = 1, .read_one = c.read_one});
    ASSERT_TRUE(portal.owned());
    platform::gtk::GtkBackend backend;
    auto loop = backend.create_event_loop();
    ASSERT_TRUE(loop) << loop.error().text();
    EXPECT_TRUE(wait_for([&] { return portal.reads > 0 && backend.desktop_prefers_dark(); }));
    portal.set_color_scheme(2);
    EXPECT_TRUE(wait_for([&] { return !backend.desktop_prefers_dark(); }));
    portal.set_color_scheme(1);
    EXPECT_TRUE(wait_for([&] { return backend.desktop_prefers_dark(); }));
  }
}

}  // namespace
}  // namespace sorvik::e2e
