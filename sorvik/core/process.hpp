// The process as a seam: standard error, process exit and thread start go
// through here, so tests can capture what a fatal stop writes and the code it
// exits with, and can refuse a thread start.
#pragma once

#include <pthread.h>

#include <string_view>

namespace sorvik::platform {

class ProcessSeams {
 public:
  virtual ~ProcessSeams() = default;
  // Writes the bytes to standard error as they are (no newline added).
  virtual void write_stderr(std::string_view text) = 0;
  // Runs the exit hooks (flushing standard output) and ends the process. Only a
  // recording seam in a test returns.
  virtual void exit_process(int code) = 0;
  // Ends the process without the exit hooks, for when threads that may still
  // be inside a peer's call are left behind (they must not meet torn-down
  // statics); standard output is flushed first.
  virtual void exit_process_now(int code) { exit_process(code); }
  // pthread_create's contract: 0, or the error number of the refusal.
  virtual int start_thread(pthread_t* thread, const pthread_attr_t* attributes, void* (*entry)(void*),
                           void* argument) = 0;
};

// The real process: file descriptor 2, std::exit, pthread_create.
ProcessSeams& real_process();

// The seams fatal stops and panics use; the real process unless a test swapped
// them. Passing nullptr restores the real process.
ProcessSeams& process_seams();
void set_process_seams(ProcessSeams* seams);

}  // namespace sorvik::platform
