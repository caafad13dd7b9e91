// Named threads with an explicit stack size, and a join that tells a normal end
// from an abnormal one (a `panic` in the body, or an escaping exception).
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "sorvik/core/process.hpp"
#include "sorvik/core/error.hpp"

namespace sorvik {

// Linux keeps at most 15 bytes of a thread's name; reports use the full name.
inline constexpr std::size_t os_thread_name_limit = 15;

// The full name the calling thread was started with; "main" for the process's
// first thread, "<unnamed>" for threads started elsewhere.
std::string current_thread_name();
// Whether the calling thread was started by `spawn_thread_with_stack`.
bool in_named_thread();
// The longest prefix of `name` within the OS limit, cut at a character boundary.
std::string os_thread_name(std::string_view name);

inline constexpr char ended_abnormally_text[] = "ended abnormally";

namespace detail {

struct ThreadState;

class RawThread {
 public:
  RawThread() = default;
  RawThread(RawThread&&) noexcept;
  RawThread& operator=(RawThread&&) noexcept;
  ~RawThread();  // joins a thread that was never joined, so nothing outlives its owner

  // Waits for the end; fails with `ended_abnormally_text`.
  Result<void> join();
  // Lets the thread run on, unjoined, until the process ends (its state is
  // kept for it): for a thread stuck in a peer's call at exit.
  void abandon();

 private:
  friend Result<RawThread> start_thread(std::string, std::size_t, std::function<void()>, platform::ProcessSeams&);
  std::unique_ptr<ThreadState> state_;
};

Result<RawThread> start_thread(std::string name, std::size_t stack_size, std::function<void()> body,
                               platform::ProcessSeams& seams);

}  // namespace detail

template <class T>
class JoinHandle {
 public:
  JoinHandle(detail::RawThread thread, std::shared_ptr<std::optional<T>> slot)
      : thread_(std::move(thread)), slot_(std::move(slot)) {}

  // The body's value, or `ended_abnormally_text`. Joins once.
  Result<T> join() {
    if (auto ended = thread_.join(); !ended) return std::unexpected(ended.error());
    if (!slot_ || !*slot_) return fail(ended_abnormally_text);
    T value = std::move(**slot_);
    slot_.reset();
    return value;
  }

 private:
  detail::RawThread thread_;
  std::shared_ptr<std::optional<T>> slot_;
};

// Starts `body` on a thread named `name` with exactly `stack_size` bytes of
// stack. A refused start fails with the OS error's text, e.g.
// "Resource temporarily unavailable (os error 11)".
template <class F>
auto spawn_thread_with_stack(std::string name, std::size_t stack_size, F body,
                             platform::ProcessSeams& seams = platform::process_seams())
    -> Result<JoinHandle<std::invoke_result_t<F&>>> {
  using T = std::invoke_result_t<F&>;
  static_assert(!std::is_void_v<T>, "the body returns the thread's value");
  auto slot = std::make_shared<std::optional<T>>();
  auto thread = detail::start_thread(
      std::move(name), stack_size, [slot, body = std::move(body)]() mutable { slot->emplace(body()); }, seams);
  if (!thread) return std::unexpected(thread.error());
  return JoinHandle<T>(std::move(*thread), std::move(slot));
}

}  // namespace sorvik
