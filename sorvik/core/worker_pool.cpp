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

WorkerPool::WorkerPool(std::string name, std::size_t size, platform::ProcessSeams& seams)
    : name_(std::move(name)), size_(std::max<std::size_t>(size, 1)), seams_(seams) {}

WorkerPool::~WorkerPool() { stop(); }

Result<void> WorkerPool::submit(WorkerTask task) {
  std::unique_lock lock(mutex_);
  if (stopping_) return fail(worker_pool_stopped_text);
  // A new thread only when every idle one already has a queued task waiting for it.
  if (idle_threads_ <= queue_.size() && threads_.size() < size_) {
    std::stop_token stop = stop_source_.get_token();
    auto started = detail::start_thread(name_, worker_stack_size, [this, stop] { work(stop); }, seams_);
    // With at least one thread the task still runs, only later.
    if (!started && threads_.empty()) return std::unexpected(started.error());
    if (started) threads_.push_back(std::move(*started));
  }
  queue_.push_back(std::move(task));
  lock.unlock();
  wake_.notify_one();
  return {};
}

void WorkerPool::work(std::stop_token stop) {
  std::unique_lock lock(mutex_);
  thread_ids_.push_back(std::this_thread::get_id());
  for (;;) {
    ++idle_threads_;
    wake_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
    --idle_threads_;
    if (stopping_) return;
    WorkerTask task = std::move(queue_.front());
    queue_.pop_front();
    ++running_;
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
    --running_;
    if (running_ == 0 && queue_.empty()) idle_.notify_all();
  }
}

void WorkerPool::stop() {
  std::vector<detail::RawThread> threads;
  std::deque<WorkerTask> dropped;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    dropped.swap(queue_);
    if (std::ranges::find(thread_ids_, std::this_thread::get_id()) == thread_ids_.end()) threads.swap(threads_);
  }
  stop_source_.request_stop();
  wake_.notify_all();
  idle_.notify_all();
  dropped.clear();
  for (auto& thread : threads) (void)thread.join();
}

std::size_t WorkerPool::threads_started() const {
  std::lock_guard lock(mutex_);
  return threads_.size();
}

std::size_t WorkerPool::pending() const {
  std::lock_guard lock(mutex_);
  return queue_.size() + running_;
}

void WorkerPool::wait_idle() const {
  std::unique_lock lock(mutex_);
  idle_.wait(lock, [&] { return stopping_ || (queue_.empty() && running_ == 0); });
}

bool WorkerPool::on_worker_thread() const {
  std::lock_guard lock(mutex_);
  return std::ranges::find(thread_ids_, std::this_thread::get_id()) != thread_ids_.end();
}

}  // namespace sorvik
