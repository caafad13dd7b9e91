// What a desktop test starts ends with it: a child takes everything it started
// along when stopped, and a test's private bus starts nothing on demand (the
// accessibility bus it would start outlives the test and holds its output).
#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>
#include <string>

#include "tests/support/child_process.hpp"
#include "tests/support/session_bus.hpp"

namespace sorvik::e2e {
namespace {

// Gone, or a zombie nobody reaps yet: it holds nothing open any more.
bool ended(pid_t pid) {
  if (::kill(pid, 0) != 0) return true;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  auto state = text.rfind(')');
  return state == std::string::npos || text.compare(state, 3, ") Z") == 0;
}

TEST(Cleanup, AStoppedChildTakesWhatItStartedAlong) {
  ChildProcess child({"sh", "-c", "sleep 300 & echo $!; wait"}, {.capture_stdout = true});
  ASSERT_TRUE(child.running()) << child.error();
  const std::string line = child.read_line();
  ASSERT_FALSE(line.empty());
  const pid_t grandchild = static_cast<pid_t>(std::stol(line));
  EXPECT_FALSE(ended(grandchild));
  child.stop();
  EXPECT_TRUE(wait_for([&] { return ended(grandchild); }, 10));
}

TEST(Cleanup, APrivateBusStartsNoServiceOnDemand) {
  PrivateBus bus;
  ASSERT_TRUE(bus.running()) << bus.error();
  std::string error;
  GVariant* reply = bus_call(bus.connection(), "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress",
                             nullptr, &error);
  if (reply) g_variant_unref(reply);
  EXPECT_EQ(reply, nullptr);
  EXPECT_NE(error.find("org.a11y.Bus"), std::string::npos) << error;
}

}  // namespace
}  // namespace sorvik::e2e
