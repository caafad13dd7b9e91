// The user's road through the client, from start to quit, on the simulated
// desktop: the main window hides to the tray and comes back from it.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "sorvik/platform/sim/sim.hpp"
#include "src/main/client.hpp"
#include "src/main/main_window.hpp"
#include "src/main/tray.hpp"
#include "tests/main/test_context.hpp"

namespace quorvanta {
namespace {

using sorvik::platform::TrayEvent;
using sorvik::platform::sim::SimBackend;
using sorvik::platform::sim::SimWindow;

struct Seen {
  std::string step;
  SimWindow main;
  std::optional<std::string> front;
  std::optional<std::string> open_menu;
  bool tray_present = false;
};

TEST(TrayRoad, CloseHidesTrayClickAndShowBringBackQuitEndsWithZero) {
  SimBackend sim;
  std::vector<Seen> seen;
  // The loop runs the user's actions in order once it is ready; each look is
  // taken between them, on the loop.
  auto look = [&](std::string step) {
    ASSERT_TRUE(sim.post([&, step] {
      auto tray = sim.tray("main-tray");
      seen.push_back({step, sim.window("main").value_or(SimWindow{}), sim.foreground(), sim.open_tray_menu(),
                      tray && !tray->removed && tray->visible});
    }));
  };
  look("started");
  sim.click_close("main");
  look("closed");
  sim.tray_click("main-tray", TrayEvent::Button::Left);
  look("left click");
  sim.user_minimize("main");
  sim.user_activates_other_application();
  sim.tray_press("main-tray", TrayEvent::Button::Right);
  look("menu opened");
  sim.tray_release("main-tray", TrayEvent::Button::Right);
  sim.choose_menu_item("show");
  look("show chosen");
  sim.click_close("main");
  sim.tray_press("main-tray", TrayEvent::Button::Right);
  sim.choose_menu_item("quit");

  ClientParts parts{
      .build_context = [] { return testing::test_context(); },
      .setup_hook = setup_tray,
      .window_event_listener = on_window_event,
  };
  int code = run_client(sim, std::move(parts));

  EXPECT_EQ(code, 0);
  EXPECT_EQ(sim.exit_code(), 0);
  ASSERT_EQ(seen.size(), 5u);
  const Seen& started = seen[0];
  EXPECT_TRUE(started.main.visible);
  EXPECT_EQ(started.front, "main");
  EXPECT_TRUE(started.tray_present);

  const Seen& closed = seen[1];
  EXPECT_FALSE(closed.main.visible);
  EXPECT_FALSE(closed.main.destroyed);
  EXPECT_NE(closed.front, "main");
  EXPECT_TRUE(closed.tray_present);  // the client lives on in the tray

  for (const Seen& back : {seen[2], seen[4]}) {
    SCOPED_TRACE(back.step);
    EXPECT_TRUE(back.main.visible);
    EXPECT_FALSE(back.main.minimized);
    EXPECT_EQ(back.front, "main");
    // The same window with the same page: nothing was created or loaded anew.
    EXPECT_EQ(back.main.id, started.main.id);
    EXPECT_EQ(back.main.document_url, started.main.document_url);
  }
  EXPECT_EQ(seen[2].open_menu, std::nullopt);  // a left click never opens the menu
  EXPECT_EQ(seen[3].open_menu, "main-tray");
  EXPECT_EQ(seen[4].open_menu, std::nullopt);

  auto trace = sim.trace();
  EXPECT_EQ(std::ranges::count_if(trace, [](const std::string& line) { return line.starts_with("create_window"); }), 1);
  EXPECT_EQ(std::ranges::count(trace, std::string("destroy main")), 0);
  EXPECT_EQ(std::ranges::count(trace, std::string("close prevented main")), 2);
  std::vector<std::string> tail(trace.end() - 5, trace.end());
  EXPECT_EQ(tail, (std::vector<std::string>{"exit requested 0", "loop exit 0", "remove_tray main-tray", "hide main",
                                            "exit_process 0"}));
}

}  // namespace
}  // namespace quorvanta
