// The whole start-up sequence on the simulated backend, as one trace.
#include <gtest/gtest.h>

#include <functional>

#include "sorvik/platform/sim/sim.hpp"
#include "sorvik/core/log.hpp"
#include "sorvik/services/opener/opener.hpp"
#include "src/main/client.hpp"
#include "src/main/main_window.hpp"
#include "src/main/tray.hpp"
#include "tests/main/test_context.hpp"

namespace quorvanta {
namespace {

using Trace = std::vector<std::string>;

// Runs the whole client once, inside the constructor, on its own simulated backend with the test
// context; tests read the finished trace, the hook count and run_client's return value.
struct Client {
  sorvik::platform::sim::SimBackend sim;
  int hook_runs = 0;
  int result = 0;

  // `before_run` queues what happens once the loop runs: the loop delivers
  // "ready" first, then the queued tasks. The application ends with
  // `run_client`, so nothing drives the loop afterwards.
  explicit Client(std::function<void(sorvik::platform::sim::SimBackend&)> before_run = {}) {
    // Log records are written into the backend's trace, so plugin and window logs appear in one
    // order with the backend calls.
    sorvik::log::set_logger([this](const sorvik::log::Record& record) { sim.record("log " + record.message); });
    ClientParts parts{
        .build_context = [] { return testing::test_context(); },
        .setup_hook =
            [this](sorvik::App& app) {
              // Counts hook calls so a test can check that the setup hook ran exactly once.
              ++hook_runs;
              sim.record("hook");
              return setup_tray(app);
            },
        .window_event_listener = on_window_event,
    };
    // An empty before_run is skipped; otherwise it queues work before the loop starts, to run
    // after "ready".
    if (before_run) before_run(sim);
    // run_client returns only when the loop has exited or gone idle.
    result = run_client(sim, std::move(parts));
  }
  // Clears the logger so later log records do not reach this destroyed object's backend.
  ~Client() { sorvik::log::set_logger({}); }
};

// No exit is queued, so the loop goes idle and run_client returns still_running; the tray is
// removed only once run_client has released the application.
TEST(Startup, ServicesInOrderThenContextThenMainWindowThenHookOnce) {
  Client client;
  EXPECT_EQ(client.result, sorvik::platform::sim::still_running);
  EXPECT_EQ(client.sim.trace(), (Trace{
                                    "start_thread",
                                    "create_event_loop",
                                    "create_webview_runtime",
                                    "log initializing plugin `updater`",
                                    "log initializing plugin `shell`",
                                    "log initializing plugin `opener`",
                                    "log initializing plugin `notification`",
                                    "loop ready",
                                    "create_window main https://app.quorvanta.example/",
                                    "log created window `main`",
                                    "log running the setup hook",
                                    "hook",
                                    "create_menu_item show",
                                    "create_menu_item quit",
                                    "create_menu show quit",
                                    "create_tray main-tray",
                                    // `run_client` came back and released the application.
                                    "remove_tray main-tray",
                                }));
  EXPECT_EQ(client.hook_runs, 1);
  auto main = client.sim.window("main");
  ASSERT_TRUE(main);
  EXPECT_EQ(main->title, "Quorvanta");
  EXPECT_EQ(main->width, 1600);
  EXPECT_EQ(main->height, 900);
  EXPECT_TRUE(main->visible);
  EXPECT_TRUE(main->has_icon);  // the default window icon
}

TEST(Startup, QuitEndsWithCodeZeroAfterTheWindowsWereHidden) {
  // The exit request is queued before the loop and is handled only after "ready" and the setup
  // hook.
  Client client([](auto& sim) { ASSERT_TRUE(sim.request_exit(0)); });
  EXPECT_EQ(client.result, 0);
  EXPECT_EQ(client.hook_runs, 1);
  auto trace = client.sim.trace();
  // Takes the last five lines; the trace holds many more than five by this point.
  Trace tail(trace.end() - 5, trace.end());
  EXPECT_EQ(tail, (Trace{"exit requested 0", "loop exit 0", "remove_tray main-tray", "hide main", "exit_process 0"}));
  EXPECT_EQ(client.sim.exit_code(), 0);
}

}  // namespace
}  // namespace quorvanta
