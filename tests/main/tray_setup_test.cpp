// A failing step of the tray's setup stops start-up: each case runs the client
// in a child process and reads its standard error and exit code.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "sorvik/platform/sim/sim.hpp"
#include "src/main/client.hpp"
#include "src/main/main_window.hpp"
#include "src/main/tray.hpp"
#include "tests/main/test_context.hpp"

namespace quorvanta {
namespace {

using sorvik::platform::sim::Failure;
using sorvik::platform::sim::SimBackend;

// Meant to run in EXPECT_EXIT's child process. The backend forwards to the real process, so a
// failing step writes real standard error and ends the real process. The context is moved out when
// build_context runs, which happens while it is still alive here.
void run_with(std::optional<Failure> failure, sorvik::ApplicationContext context) {
  SimBackend sim({.forward = &sorvik::platform::real_process()});
  if (failure) sim.inject_failure(*failure);
  ClientParts parts{
      .build_context = [&context] { return std::move(context); },
      .setup_hook = setup_tray,
      .window_event_listener = on_window_event,
  };
  // Returns only when start-up went on past every step.
  run_client(sim, std::move(parts));
  // Only a start-up that went on reaches this line.
  std::exit(7);
}

// Each listed failure, injected into one tray-setup step, must end the process with 101, the
// setup-hook error line and that step's text.
TEST(TraySetupDeathTest, EveryFailingStepStopsStartUpWith101) {
  // The threadsafe style starts the child by running the test binary again, not by a bare fork.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Row {
    const char* step;
    Failure failure;
    const char* text;
  } rows[] = {
      {"menu item", Failure::MenuItemCreate, "failed to create the menu item: the window system refused it"},
      {"menu", Failure::MenuCreate, "failed to create the menu: the window system refused it"},
      {"tray icon", Failure::TrayCreate, "failed to create the tray icon: the notification area refused it"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.step);
    // The leading newline and the closing $ make the text a whole last line of standard error.
    EXPECT_EXIT(run_with(row.failure, testing::test_context()), ::testing::ExitedWithCode(101),
                std::string("\nFailed to setup app: error encountered during setup hook: ") + row.text + "\n$");
  }
}

TEST(TraySetupDeathTest, NoDefaultWindowIconIsAFatalStop) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto context = testing::test_context();
  // Without a default window icon the tray setup panics in tray.cpp rather than returning an error
  // through the hook.
  context.default_window_icon.reset();
  EXPECT_EXIT(run_with(std::nullopt, std::move(context)), ::testing::ExitedWithCode(101),
              "panicked at src/main/tray.cpp:[0-9]+:[0-9]+:\nthe application has no default window icon\n$");
}

TEST(TraySetupDeathTest, AWorkingSetupLetsStartUpGoOn) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Exit code 7 can only come from run_with's own exit after run_client returned; the empty
  // pattern accepts any standard error.
  EXPECT_EXIT(run_with(std::nullopt, testing::test_context()), ::testing::ExitedWithCode(7), "");
}

}  // namespace
}  // namespace quorvanta
