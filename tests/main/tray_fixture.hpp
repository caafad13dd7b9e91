// The client's tray and main-window behaviour on a running simulated
// application that stays alive between steps, so a test can act, let the loop
// run, and read the outcome.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "sorvik/platform/sim/sim.hpp"
#include "sorvik/runtime/app.hpp"
#include "sorvik/runtime/tray.hpp"
#include "sorvik/services/builtin.hpp"
#include "src/main/main_window.hpp"
#include "src/main/tray.hpp"
#include "tests/main/test_context.hpp"

namespace quorvanta::testing {

struct RunningClient {
  sorvik::platform::sim::SimBackend sim;
  std::unique_ptr<sorvik::App> app;

  explicit RunningClient(sorvik::ApplicationContext context = test_context()) {
    sorvik::AppBuilder builder = sorvik::new_app_builder();
    sorvik::set_setup_hook(builder, setup_tray);
    sorvik::add_window_event_listener(builder, on_window_event);
    auto built = sorvik::build_app(std::move(builder), std::move(context), sim);
    if (!built) {
      ADD_FAILURE() << built.error().text();
      return;
    }
    app = std::move(*built);
    EXPECT_EQ(sorvik::run_app(*app, {}), sorvik::platform::sim::still_running);
  }

  sorvik::platform::sim::SimWindow window(const std::string& label) const {
    auto found = sim.window(label);
    EXPECT_TRUE(found) << label;
    return found.value_or(sorvik::platform::sim::SimWindow{});
  }

  // A further window, as a page would open one.
  void open_window(const std::string& label) {
    sorvik::config::WindowSettings settings;
    settings.label = label;
    settings.url = {sorvik::config::WebviewUrl::Kind::External, "https://app.quorvanta.example/meeting"};
    auto created = app->create_window(settings);
    ASSERT_TRUE(created) << created.error().text();
  }

  // The main window brought into a given state by the user's own actions.
  void hide_main() {
    sim.click_close("main");
    sim.run_until_idle();
  }
};

}  // namespace quorvanta::testing
