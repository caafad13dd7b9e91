/*
 * Checks spawn_thread_with_stack and thread naming on real threads. A spawned thread must get
 * exactly the requested stack, an OS name cut to 15 bytes, and its full name through
 * current_thread_name. A panic, or an exception escaping the body, ends only that thread and makes
 * join fail, while refused starts return the OS error text. Tests that panic swap the process
 * seams for a simulated backend, which captures stderr and the exit code.
 */
#include "sorvik/core/thread.hpp"

#include <gtest/gtest.h>
#include <pthread.h>

#include <string>

#include "sorvik/platform/sim/sim.hpp"
#include "sorvik/core/fatal.hpp"

namespace sorvik {
namespace {

struct Observed {
  std::size_t stack_size = 0;
  std::string os_name;
  std::string full_name;
};

// Runs on the spawned thread. If the thread's attributes cannot be read, stack_size stays 0.
Observed observe() {
  Observed seen;
  pthread_attr_t attributes;
  if (pthread_getattr_np(pthread_self(), &attributes) == 0) {
    pthread_attr_getstacksize(&attributes, &seen.stack_size);
    pthread_attr_destroy(&attributes);
  }
  // Larger than the OS limit, so the whole stored name is read.
  char name[64] = {};
  pthread_getname_np(pthread_self(), name, sizeof name);
  seen.os_name = name;
  seen.full_name = current_thread_name();
  return seen;
}

TEST(NamedThread, HasExactlyTheGivenStackAndBothNames) {
  auto thread = spawn_thread_with_stack("generated sorvik context creation", 8'388'608, observe);
  ASSERT_TRUE(thread) << thread.error().text();
  Observed seen = thread->join().value();
  EXPECT_EQ(seen.stack_size, 8'388'608u);
  // The first 15 bytes of the full name.
  EXPECT_EQ(seen.os_name, "generated sorvi");
  EXPECT_EQ(seen.full_name, "generated sorvik context creation");
  EXPECT_EQ(current_thread_name(), "main");
}

TEST(NamedThread, OsNameIsCutAtACharacterBoundary) {
  EXPECT_EQ(os_thread_name("short"), "short");
  EXPECT_EQ(os_thread_name("exactly15bytes!"), "exactly15bytes!");
  // 14 ASCII bytes, then a two-byte character that would straddle the limit.
  EXPECT_EQ(os_thread_name("abcdefghijklmn\xC3\xA9z"), "abcdefghijklmn");
}

TEST(NamedThread, PanicEndsTheThreadAbnormallyAfterItsReport) {
  platform::sim::SimBackend sim;
  platform::set_process_seams(&sim.process());
  // The body never returns, because panic ends it.
  auto thread = spawn_thread_with_stack("worker", 1 << 20, []() -> int { panic("compiled-in value did not parse"); });
  ASSERT_TRUE(thread);
  auto joined = thread->join();
  // Reset before any assertion, so a failed one cannot leave the seams pointing at the destroyed
  // simulator.
  platform::set_process_seams(nullptr);
  ASSERT_FALSE(joined);
  EXPECT_EQ(joined.error().text(), "ended abnormally");
  const std::string report = sim.captured_stderr();
  EXPECT_TRUE(report.starts_with("thread 'worker' panicked at tests/core/thread_test.cpp:")) << report;
  EXPECT_TRUE(report.ends_with(":\ncompiled-in value did not parse\n")) << report;
  EXPECT_FALSE(sim.exit_code());  // a panic ends the thread, not the process
}

TEST(NamedThread, AnEscapingExceptionIsAnAbnormalEnd) {
  platform::sim::SimBackend sim;
  platform::set_process_seams(&sim.process());
  auto thread = spawn_thread_with_stack("thrower", 1 << 20, []() -> int { throw std::runtime_error("bad"); });
  auto joined = thread->join();
  platform::set_process_seams(nullptr);
  EXPECT_FALSE(joined);
  EXPECT_NE(sim.captured_stderr().find("uncaught exception: bad"), std::string::npos);
}

TEST(NamedThread, RefusedStartReportsTheOsError) {
  platform::sim::SimBackend sim;
  sim.inject_failure(platform::sim::Failure::ThreadStart);
  bool ran = false;
  // The simulated process is passed straight in here rather than set as the global seams.
  auto thread = spawn_thread_with_stack("refused", 1 << 20, [&] { return ran = true; }, sim.process());
  ASSERT_FALSE(thread);
  EXPECT_EQ(thread.error().text(), "Resource temporarily unavailable (os error 11)");
  EXPECT_FALSE(ran);
}

TEST(NamedThread, TooSmallAStackIsRefusedWithTheOsError) {
  // A 16-byte stack is below what the OS accepts, and it refuses with code 22.
  auto thread = spawn_thread_with_stack("tiny", 16, [] { return 1; });
  ASSERT_FALSE(thread);
  EXPECT_NE(thread.error().text().find("(os error 22)"), std::string::npos) << thread.error().text();
}

}  // namespace
}  // namespace sorvik
