/*
 * Implements the seams with POSIX calls and keeps a test's replacement in an atomic pointer;
 * process_seams() falls back to a function-local RealProcess whenever none is set.
 */
#include "sorvik/core/process.hpp"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace sorvik::platform {
namespace {

class RealProcess final : public ProcessSeams {
 public:
  void write_stderr(std::string_view text) override {
    // write may take only part of the text, so the loop resumes after what was written; a call
    // interrupted by a signal is retried.
    while (!text.empty()) {
      ssize_t written = ::write(STDERR_FILENO, text.data(), text.size());
      if (written < 0) {
        if (errno == EINTR) continue;
        return;  // nowhere left to report to
      }
      text.remove_prefix(static_cast<std::size_t>(written));
    }
  }
  void exit_process(int code) override {
    std::fflush(nullptr);
    std::exit(code);
  }
  void exit_process_now(int code) override {
    std::fflush(nullptr);
    ::_exit(code);
  }
  int start_thread(pthread_t* thread, const pthread_attr_t* attributes, void* (*entry)(void*),
                   void* argument) override {
    return pthread_create(thread, attributes, entry, argument);
  }
};

// Release on store and acquire on load make a seam built before set_process_seams visible to the
// thread that loads it.
std::atomic<ProcessSeams*> current{nullptr};

}  // namespace

ProcessSeams& real_process() {
  static RealProcess process;
  return process;
}

ProcessSeams& process_seams() {
  ProcessSeams* seams = current.load(std::memory_order_acquire);
  return seams ? *seams : real_process();
}

void set_process_seams(ProcessSeams* seams) { current.store(seams, std::memory_order_release); }

}  // namespace sorvik::platform
