// The client's start-up sequence on the simulated backend, as a program of its
// own, with one failure injected as QUORVANTA_TEST_SCENARIO names it. The trace
// goes to standard output line by line; standard error and the exit code are
// the real process's. Built for tests only.
#include <cstdlib>
#include <string>
#include <string_view>

#include "sorvik/platform/sim/sim.hpp"
#include "sorvik/core/fatal.hpp"
#include "sorvik/core/log.hpp"
#include "src/main/client.hpp"
#include "src/main/main_window.hpp"
#include "src/main/tray.hpp"
#include "tests/main/test_context.hpp"

using sorvik::platform::sim::Failure;

int main() {
  const char* value = std::getenv("QUORVANTA_TEST_SCENARIO");
  const std::string_view scenario = value ? value : "";

  sorvik::platform::sim::SimBackend sim({.echo_fd = 1, .forward = &sorvik::platform::real_process()});
  sorvik::log::set_logger([&](const sorvik::log::Record& record) { sim.record("log " + record.message); });

  quorvanta::ClientParts parts{
      .build_context = [] { return quorvanta::testing::test_context(); },
      .setup_hook =
          [&](sorvik::App& app) -> sorvik::Result<void> {
        sim.record("hook");
        auto done = quorvanta::setup_tray(app);
        if (scenario == "quit") app.exit(0);
        return done;
      },
      .window_event_listener = quorvanta::on_window_event,
  };

  if (scenario == "thread") sim.inject_failure(Failure::ThreadStart);
  if (scenario == "event_loop") sim.inject_failure(Failure::EventLoop);
  if (scenario == "webview_runtime") sim.inject_failure(Failure::WebviewRuntime);
  if (scenario == "window") sim.inject_failure(Failure::WindowCreate);
  if (scenario == "context") {
    parts.build_context = []() -> sorvik::ApplicationContext {
      sorvik::panic("compiled-in address did not parse");
    };
  }
  if (scenario == "plugin") parts.build_context = [] { return quorvanta::testing::test_context(false); };
  if (scenario == "setup_hook") {
    parts.setup_hook = [&](sorvik::App&) -> sorvik::Result<void> {
      sim.record("hook");
      return sorvik::fail("tray icon refused");
    };
  }

  int code = quorvanta::run_client(sim, std::move(parts));
  // Only a loop that went idle comes back here; every ending is in the process seams.
  sim.record("idle " + std::to_string(code));
  return 0;
}
