// A small fixed-size pool of named threads for work that waits (the network,
// the desktop bus, a launched program, the disk), so that the event loop never
// does. Threads start as work arrives, never more than the pool's size, and are
// joined when the pool stops.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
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

  std::size_t size() const { return size_; }
  std::size_t threads_started() const;
  // Tasks queued or running.
  std::size_t pending() const;
  // Waits until no task is queued or running (tests and benchmarks).
  void wait_idle() const;
  bool on_worker_thread() const;

 private:
  void work(std::stop_token stop);

  std::string name_;
  std::size_t size_;
  platform::ProcessSeams& seams_;
  std::stop_source stop_source_;
  mutable std::mutex mutex_;
  mutable std::condition_variable wake_;
  mutable std::condition_variable idle_;
  std::deque<WorkerTask> queue_;
  std::size_t idle_threads_ = 0;
  std::size_t running_ = 0;
  bool stopping_ = false;
  std::vector<detail::RawThread> threads_;
  std::vector<std::thread::id> thread_ids_;
};

}  // namespace sorvik
