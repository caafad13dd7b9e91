// A small fixed-size pool of named threads for work that waits (the network,
// the desktop bus, a launched program, the disk), so that the event loop never
// does. Threads start as work arrives, never more than the pool's size, and are
// joined when the pool stops.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <vector>

#include "sorvik/core/error.hpp"
#include "sorvik/core/process.hpp"
#include "sorvik/core/thread.hpp"

namespace sorvik {

// A task sees the pool's stop token: once the pool stops, long waits should end.
using WorkerTask = std::function<void(std::stop_token)>;

// Which pool a command's waiting work goes to, so that peers of one kind that
// stall (an update server, a desktop service) never hold the threads another
// kind needs.
enum class WorkerLane {
  desktop,   // links, programs, notifications: short calls to the desktop
  transfer,  // update checks and downloads
};

inline constexpr char worker_pool_stopped_text[] = "the application is shutting down";

class WorkerPool {
 public:
  // `name` names every thread (the OS keeps 15 bytes of it).
  WorkerPool(std::string name, std::size_t size, platform::ProcessSeams& seams = platform::process_seams());
  ~WorkerPool();  // stops
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Queues `task`. Fails with `worker_pool_stopped_text` once the pool is
  // stopping, or with the OS's text when no thread could be started at all;
  // the task is then dropped unrun.
  Result<void> submit(WorkerTask task);

  // No new tasks; queued ones are dropped unrun (releasing what they hold);
  // running ones see their stop token; then every thread is joined. From a
  // worker thread of this pool, it only asks and does not wait.
  void stop();
  // As `stop`, but waits at most `grace` for running tasks to end; threads
  // still busy then are left to run on (the process is about to end). True
  // when every thread was joined.
  bool stop_within(std::chrono::milliseconds grace);

  std::size_t size() const { return size_; }
  std::size_t threads_started() const;
  // Tasks queued or running.
  std::size_t pending() const;
  // Waits until no task is queued or running (tests and benchmarks).
  void wait_idle() const;
  bool on_worker_thread() const;

 private:
  // What the threads share with the pool; a thread left running at exit
  // keeps it alive after the pool is gone.
  struct State {
    std::stop_source stop_source;
    std::mutex mutex;
    std::condition_variable wake;
    std::condition_variable idle;
    std::deque<WorkerTask> queue;
    std::size_t idle_threads = 0;
    std::size_t threads_ended = 0;
    std::size_t running = 0;
    bool stopping = false;
    std::vector<std::thread::id> thread_ids;
  };
  static void work(const std::shared_ptr<State>& state);

  std::string name_;
  std::size_t size_;
  platform::ProcessSeams& seams_;
  std::shared_ptr<State> state_ = std::make_shared<State>();
  std::vector<detail::RawThread> threads_;  // under the state's mutex
};

}  // namespace sorvik
