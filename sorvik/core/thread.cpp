#include "sorvik/core/thread.hpp"

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <exception>
#include <string>

#include "sorvik/core/fatal.hpp"
#include "sorvik/core/panic_unwind.hpp"

namespace sorvik {
namespace {

thread_local std::optional<std::string> thread_name;

bool is_process_main_thread() { return ::syscall(SYS_gettid) == ::getpid(); }

std::string os_error_text(int code) {
  char buffer[256];
  // GNU strerror_r returns the text, which may or may not be `buffer`.
  const char* text = strerror_r(code, buffer, sizeof buffer);
  return std::string(text) + " (os error " + std::to_string(code) + ")";
}

}  // namespace

std::string current_thread_name() {
  if (thread_name) return *thread_name;
  return is_process_main_thread() ? "main" : "<unnamed>";
}

bool in_named_thread() { return thread_name.has_value(); }

std::string os_thread_name(std::string_view name) {
  if (name.size() <= os_thread_name_limit) return std::string(name);
  std::size_t cut = os_thread_name_limit;
  // Step back over UTF-8 continuation bytes so no character is split.
  while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
  return std::string(name.substr(0, cut));
}

namespace detail {

struct ThreadState {
  std::string name;
  std::function<void()> body;
  pthread_t thread{};
  bool joinable = false;
  bool abnormal = false;
  // The owner and the running thread; an abandoned thread's state goes with
  // whichever of the two lets go last.
  std::atomic<int> holders{2};
};

namespace {

void* thread_entry(void* argument) {
  auto* state = static_cast<ThreadState*>(argument);
  thread_name = state->name;
  pthread_setname_np(pthread_self(), os_thread_name(state->name).c_str());
  try {
    state->body();
  } catch (const PanicUnwind&) {
    state->abnormal = true;  // the report was written by `panic`
  } catch (const std::exception& error) {
    write_panic_report(std::string("uncaught exception: ") + error.what(), std::source_location::current());
    state->abnormal = true;
  } catch (...) {
    write_panic_report("uncaught exception", std::source_location::current());
    state->abnormal = true;
  }
  state->body = nullptr;  // release what the body held on this thread
  if (state->holders.fetch_sub(1) == 1) delete state;  // abandoned by its owner
  return nullptr;
}

}  // namespace

RawThread::RawThread(RawThread&&) noexcept = default;
RawThread& RawThread::operator=(RawThread&& other) noexcept {
  if (this != &other) {
    (void)join();
    state_ = std::move(other.state_);
  }
  return *this;
}
RawThread::~RawThread() { (void)join(); }

Result<void> RawThread::join() {
  if (!state_ || !state_->joinable) return {};
  pthread_join(state_->thread, nullptr);
  state_->joinable = false;
  if (state_->abnormal) return fail(ended_abnormally_text);
  return {};
}

void RawThread::abandon() {
  if (!state_ || !state_->joinable) return;
  pthread_detach(state_->thread);
  ThreadState* state = state_.release();  // the running thread may still read it
  if (state->holders.fetch_sub(1) == 1) delete state;
}

Result<RawThread> start_thread(std::string name, std::size_t stack_size, std::function<void()> body,
                               platform::ProcessSeams& seams) {
  auto state = std::make_unique<ThreadState>();
  state->name = std::move(name);
  state->body = std::move(body);

  pthread_attr_t attributes;
  if (int code = pthread_attr_init(&attributes); code != 0) return fail(os_error_text(code));
  int code = pthread_attr_setstacksize(&attributes, stack_size);
  if (code == 0) code = seams.start_thread(&state->thread, &attributes, thread_entry, state.get());
  pthread_attr_destroy(&attributes);
  if (code != 0) return fail(os_error_text(code));

  state->joinable = true;
  RawThread thread;
  thread.state_ = std::move(state);
  return thread;
}

}  // namespace detail
}  // namespace sorvik
