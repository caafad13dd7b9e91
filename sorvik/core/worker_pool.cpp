/*
 * Runs queued tasks on lazily started worker threads that share a State with the pool through a
 * shared_ptr. submit queues a task and starts a thread when needed. work loops on the wake
 * condition until stopping is set. stop_within sets stopping, drops the queue, signals the stop
 * token and then joins or abandons the threads. The idle condition serves both wait_idle and the
 * grace wait: a thread notifies it when it ends, and when the last running task finishes with the
 * queue empty.
 */
#include "sorvik/core/worker_pool.hpp"

#include <algorithm>
#include <exception>
#include <thread>

#include "sorvik/core/log.hpp"

namespace sorvik {
namespace {

// Curl, TLS and the archive reader need some room; 8 MiB per idle thread
// would only inflate the address space.
constexpr std::size_t worker_stack_size = 2 * 1024 * 1024;

}  // namespace

// A size of 0 is raised to 1, so a submit can always start at least one thread.
WorkerPool::WorkerPool(std::string name, std::size_t size, platform::ProcessSeams& seams)
    : name_(std::move(name)), size_(std::max<std::size_t>(size, 1)), seams_(seams) {}

WorkerPool::~WorkerPool() { stop(); }

Result<void> WorkerPool::submit(WorkerTask task) {
  State& s = *state_;
  std::unique_lock lock(s.mutex);
  if (s.stopping) return fail(worker_pool_stopped_text);
  // A new thread only when every idle one already has a queued task waiting for it.
  if (s.idle_threads <= s.queue.size() && threads_.size() < size_) {
    auto started = detail::start_thread(name_, worker_stack_size, [state = state_] { work(state); }, seams_);
    // With at least one thread the task still runs, only later.
    if (!started && threads_.empty()) return std::unexpected(started.error());
    if (started) threads_.push_back(std::move(*started));
  }
  s.queue.push_back(std::move(task));
  lock.unlock();
  s.wake.notify_one();
  return {};
}

void WorkerPool::work(const std::shared_ptr<State>& state) {
  State& s = *state;
  const std::stop_token stop = s.stop_source.get_token();
  std::unique_lock lock(s.mutex);
  // Each thread records its id before its first wait; stop_within compares threads_ended against
  // this count, and on_worker_thread searches it.
  s.thread_ids.push_back(std::this_thread::get_id());
  for (;;) {
    // idle_threads counts only threads blocked in the wait, which submit reads to decide whether
    // to start another.
    ++s.idle_threads;
    s.wake.wait(lock, [&] { return s.stopping || !s.queue.empty(); });
    --s.idle_threads;
    if (s.stopping) {
      ++s.threads_ended;
      s.idle.notify_all();
      return;
    }
    WorkerTask task = std::move(s.queue.front());
    s.queue.pop_front();
    ++s.running;
    lock.unlock();
    try {
      task(stop);
    } catch (const std::exception& error) {
      log::error("sorvik::workers", std::string("a worker task failed: ") + error.what());
    } catch (...) {
      log::error("sorvik::workers", "a worker task failed");
    }
    task = nullptr;  // what the task held goes before the pool counts it done
    lock.lock();
    --s.running;
    // This also wakes wait_idle, whose predicate needs both an empty queue and no running task.
    if (s.running == 0 && s.queue.empty()) s.idle.notify_all();
  }
}

void WorkerPool::stop() { (void)stop_within(std::chrono::milliseconds::max()); }

bool WorkerPool::stop_within(std::chrono::milliseconds grace) {
  State& s = *state_;
  std::vector<detail::RawThread> threads;
  std::deque<WorkerTask> dropped;
  {
    std::lock_guard lock(s.mutex);
    s.stopping = true;
    dropped.swap(s.queue);
    // Called from one of the pool's own threads, the handles stay in threads_, so that thread
    // never joins itself and the call returns at the empty check below.
    if (std::ranges::find(s.thread_ids, std::this_thread::get_id()) == s.thread_ids.end()) threads.swap(threads_);
  }
  s.stop_source.request_stop();
  s.wake.notify_all();
  s.idle.notify_all();
  // Dropped tasks are destroyed here, after the lock is released and waiters have been woken, so
  // their destructors never run under the mutex.
  dropped.clear();
  if (threads.empty()) return true;
  bool ended = true;
  // With the maximum grace, nothing is timed and every thread is joined, which blocks until each
  // running task returns.
  if (grace != std::chrono::milliseconds::max()) {
    std::unique_lock lock(s.mutex);
    ended = s.idle.wait_for(lock, grace, [&] { return s.threads_ended == s.thread_ids.size(); });
  }
  for (auto& thread : threads) {
    if (ended) (void)thread.join();
    else thread.abandon();
  }
  return ended;
}

std::size_t WorkerPool::threads_started() const {
  std::lock_guard lock(state_->mutex);
  return threads_.size();
}

std::size_t WorkerPool::pending() const {
  std::lock_guard lock(state_->mutex);
  return state_->queue.size() + state_->running;
}

void WorkerPool::wait_idle() const {
  State& s = *state_;
  std::unique_lock lock(s.mutex);
  s.idle.wait(lock, [&] { return s.stopping || (s.queue.empty() && s.running == 0); });
}

bool WorkerPool::on_worker_thread() const {
  std::lock_guard lock(state_->mutex);
  return std::ranges::find(state_->thread_ids, std::this_thread::get_id()) != state_->thread_ids.end();
}

}  // namespace sorvik
