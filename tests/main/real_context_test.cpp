// The client's own parts and compiled-in context on the simulated backend.
#include <gtest/gtest.h>

#include "sorvik/platform/sim/sim.hpp"
#include "src/main/client.hpp"

namespace quorvanta {
namespace {

TEST(RealContext, OpensTheWebApplicationAndQuitsWithZero) {
  sorvik::platform::sim::SimBackend sim;
  ASSERT_TRUE(sim.request_exit(0));  // handled once the loop is ready
  EXPECT_EQ(run_client(sim, client_parts()), 0);
  auto main = sim.window("main");
  ASSERT_TRUE(main);
  EXPECT_EQ(main->url, "https://app.quorvanta.example/");
  EXPECT_EQ(main->title, "Quorvanta");
  EXPECT_EQ(main->width, 1600);
  EXPECT_EQ(main->height, 900);
  EXPECT_TRUE(main->has_icon);
  EXPECT_EQ(sim.windows().size(), 1u);
  EXPECT_EQ(sim.exit_code(), 0);
  EXPECT_FALSE(sim.window("main")->visible);  // hidden by the exit clean-up
  EXPECT_EQ(sim.captured_stderr(), "");
}

}  // namespace
}  // namespace quorvanta
