// Fatal stops end the process, so each runs in a child (death tests).
#include "sorvik/core/fatal.hpp"

#include <gtest/gtest.h>

#include "sorvik/core/thread.hpp"

namespace sorvik {
namespace {

TEST(FatalStop, ReportsThreadPositionAndMessageThenExits101) {
  // The anchored pattern requires exactly a header naming the main thread and this file's line and
  // column, then the message, and exit code 101.
  EXPECT_EXIT(fatal_stop("Failed to setup app: no tray"), testing::ExitedWithCode(101),
              "^thread 'main' panicked at tests/core/fatal_test.cpp:[0-9]+:[0-9]+:\nFailed to setup app: no tray\n$");
}

TEST(FatalStop, NamesTheNamedThreadItRanOn) {
  EXPECT_EXIT(
      {
        auto thread = spawn_thread_with_stack("a thread name longer than fifteen bytes", 1 << 20, [] {
          fatal_stop("stopped");
          return 0;
        });
        (void)thread->join();
      },
      testing::ExitedWithCode(101), "^thread 'a thread name longer than fifteen bytes' panicked at .*:\nstopped\n$");
}

// A panic needs no spawned thread to stop the process with 101.
TEST(FatalStop, PanicOutsideANamedThreadStopsTheProcess) {
  EXPECT_EXIT(panic("nobody joins me"), testing::ExitedWithCode(101), "panicked at .*\nnobody joins me\n$");
}

}  // namespace
}  // namespace sorvik
