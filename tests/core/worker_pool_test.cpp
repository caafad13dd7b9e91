#include "sorvik/core/worker_pool.hpp"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <latch>
#include <memory>
#include <set>
#include <thread>

namespace sorvik {
namespace {

// A gate the tasks wait at until the test opens it.
struct Gate {
  std::mutex mutex;
  std::condition_variable changed;
  bool open = false;
  void wait() {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return open; });
  }
  void release() {
    {
      std::lock_guard lock(mutex);
      open = true;
    }
    changed.notify_all();
  }
};

TEST(WorkerPool, RunsEverythingOnAtMostItsSizeOfNamedThreads) {
  WorkerPool pool("sorvik-worker", 3);
  Gate gate;
  std::mutex mutex;
  std::set<std::thread::id> threads;
  std::set<std::string> names;
  std::atomic<int> done = 0;
  for (int i = 0; i < 40; i++) {
    ASSERT_TRUE(pool.submit([&](std::stop_token) {
      gate.wait();
      char os_name[32] = {};
      pthread_getname_np(pthread_self(), os_name, sizeof os_name);
      std::lock_guard lock(mutex);
      threads.insert(std::this_thread::get_id());
      names.insert(current_thread_name() + "/" + os_name);
      ++done;
    }));
  }
  EXPECT_EQ(pool.threads_started(), 3u);
  gate.release();
  pool.wait_idle();
  EXPECT_EQ(done, 40);
  EXPECT_LE(threads.size(), 3u);
  EXPECT_EQ(names, std::set<std::string>{"sorvik-worker/sorvik-worker"});
  EXPECT_FALSE(threads.contains(std::this_thread::get_id()));
  // Idle threads are reused, not added.
  for (int i = 0; i < 10; i++) ASSERT_TRUE(pool.submit([](std::stop_token) {}));
  pool.wait_idle();
  EXPECT_EQ(pool.threads_started(), 3u);
}

TEST(WorkerPool, StopDropsQueuedWorkStopsRunningWorkAndJoins) {
  auto pool = std::make_unique<WorkerPool>("sorvik-worker", 1);
  std::latch running(1);
  std::atomic<bool> saw_stop = false;
  ASSERT_TRUE(pool->submit([&](std::stop_token stop) {
    running.count_down();
    // Waits as a transfer would, until the pool asks it to end.
    while (!stop.stop_requested()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    saw_stop = true;
  }));
  running.wait();
  // Queued behind the running task: dropped unrun, and what it held is freed.
  auto held = std::make_shared<int>(7);
  std::weak_ptr<int> watch = held;
  std::atomic<bool> queued_ran = false;
  ASSERT_TRUE(pool->submit([&queued_ran, held = std::move(held)](std::stop_token) { queued_ran = true; }));
  pool->stop();
  EXPECT_TRUE(saw_stop);
  EXPECT_FALSE(queued_ran);
  EXPECT_TRUE(watch.expired());
  auto refused = pool->submit([](std::stop_token) {});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), worker_pool_stopped_text);
  pool.reset();  // a second stop, in the destructor, is harmless
}

TEST(WorkerPool, StopWithinJoinsWhatEndsAndLeavesBehindWhatDoesNot) {
  {
    WorkerPool pool("sorvik-worker", 2);
    ASSERT_TRUE(pool.submit([](std::stop_token stop) {
      while (!stop.stop_requested()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }));
    EXPECT_TRUE(pool.stop_within(std::chrono::seconds(10)));
  }
  // A task stuck in a call that ignores the stop request (a hung peer): the
  // pool gives up on it and lets it run on.
  auto gate = std::make_shared<Gate>();
  auto left = std::make_shared<std::atomic<bool>>(false);
  {
    WorkerPool pool("sorvik-worker", 2);
    std::latch running(1);
    ASSERT_TRUE(pool.submit([&running, gate, left](std::stop_token) {
      running.count_down();
      gate->wait();
      *left = true;
    }));
    running.wait();
    EXPECT_FALSE(pool.stop_within(std::chrono::milliseconds(20)));
  }  // the destructor's stop does not wait for it either
  gate->release();
  for (int i = 0; i < 10000 && !*left; i++) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_TRUE(*left);
}

// The process's thread start refuses every thread.
class RefusingProcess final : public platform::ProcessSeams {
 public:
  void write_stderr(std::string_view) override {}
  void exit_process(int) override {}
  int start_thread(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*) override { return EAGAIN; }
};

TEST(WorkerPool, AThreadThatCannotStartRefusesTheTask) {
  RefusingProcess process;
  WorkerPool pool("sorvik-worker", 2, process);
  bool ran = false;
  auto refused = pool.submit([&](std::stop_token) { ran = true; });
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "Resource temporarily unavailable (os error 11)");
  EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace sorvik
