// A program a desktop test starts (a bus, a window manager, the client itself),
// ended with everything it started in turn.
//
// Use: `ChildProcess child({"openbox", "--sm-disable"}, {.quiet = true});`
// then `child.running()`, `child.wait_exit(seconds)` or `child.stop()`; the
// destructor stops it. With `.capture_stderr` its standard error is kept
// (`child.standard_error()`), read as it comes so the child never blocks on it. The child leads a process group of its own, and what it
// starts (services a bus activates, say) stays in that group, so `stop()` ends
// them all; it also dies with the thread that started it (start it from the
// test's main thread), so a crashed test leaves nothing behind. `desktop_test_environment()` is the environment children get
// by default: the test's own, with the accessibility bridge off.
#pragma once

#include <fcntl.h>
#include <glib.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace sorvik::e2e {

// Keeps GTK (and the web engine behind it) from reaching for the accessibility
// bus, which a session bus would start on demand and which would outlive the test.
inline void accessibility_bridge_off() {
  ::setenv("NO_AT_BRIDGE", "1", 1);
  ::setenv("GTK_A11Y", "none", 1);
}

// The test's environment with `changes` applied (an empty value removes the
// variable) and the accessibility bridge off.
inline std::vector<std::string> desktop_test_environment(const std::map<std::string, std::string>& changes = {}) {
  std::map<std::string, std::string> all = {{"NO_AT_BRIDGE", "1"}, {"GTK_A11Y", "none"}};
  for (const auto& [name, value] : changes) all[name] = value;
  std::vector<std::string> out;
  for (char** entry = environ; *entry; ++entry) {
    std::string text = *entry;
    if (!all.contains(text.substr(0, text.find('=')))) out.push_back(std::move(text));
  }
  for (const auto& [name, value] : all)
    if (!value.empty()) out.push_back(name + "=" + value);
  return out;
}

class ChildProcess {
 public:
  struct Options {
    // Environment changes over `desktop_test_environment()`'s.
    std::map<std::string, std::string> environment;
    // Standard output and error to /dev/null: a daemon's chatter is no
    // result, and a daemon must never hold the test's output open.
    bool quiet = false;
    // A pipe from the child's standard output, read with `read_line()`.
    bool capture_stdout = false;
    // A pipe from the child's standard error, kept for `standard_error()`.
    bool capture_stderr = false;
  };

  ChildProcess() = default;
  explicit ChildProcess(const std::vector<std::string>& argv) : ChildProcess(argv, Options{}) {}
  ChildProcess(const std::vector<std::string>& argv, const Options& options) { start(argv, options); }
  ~ChildProcess() { stop(); }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // The text of the failure when the program could not be started.
  const std::string& error() const { return error_; }
  pid_t pid() const { return pid_; }
  bool running() const { return pid_ > 0 && !exit_code_; }

  // One line of the child's standard output, without its line feed; waits up
  // to `seconds`. Empty when the child closed it or said nothing in time.
  std::string read_line(double seconds = 10) {
    std::string line;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (out_ >= 0 && std::chrono::steady_clock::now() < deadline) {
      char c;
      ssize_t got = ::read(out_, &c, 1);
      if (got == 1) {
        if (c == '\n') return line;
        line += c;
      } else if (got == 0 || errno != EAGAIN) {
        break;
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    }
    return line;
  }

  // The exit code (-1 for a signal) once the child ends within `seconds`;
  // `pump` runs between checks (the test's main loop, say).
  template <typename Pump>
  std::optional<int> wait_exit(double seconds, Pump pump) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!reap(false) && std::chrono::steady_clock::now() < deadline) {
      drain_stderr();
      pump();
    }
    drain_stderr();
    return exit_code_;
  }
  std::optional<int> wait_exit(double seconds) {
    return wait_exit(seconds, [] { std::this_thread::sleep_for(std::chrono::milliseconds(10)); });
  }

  // Ends the child's whole group: a polite signal, then a hard one after `grace` seconds.
  void stop(double grace = 5) {
    if (pid_ <= 0) return;
    if (!exit_code_) ::kill(-pid_, SIGTERM);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(grace);
    while (!reap(false) && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Whatever is left of the group, the child itself included.
    ::kill(-pid_, SIGKILL);
    reap(true);
    if (out_ >= 0) ::close(out_);
    out_ = -1;
    drain_stderr();
    if (err_ >= 0) ::close(err_);
    err_ = -1;
    pid_ = 0;
  }

  // What the child wrote to its standard error so far (with `.capture_stderr`).
  const std::string& standard_error() {
    drain_stderr();
    return stderr_text_;
  }

  // Kills the group at once, as a crash would.
  void kill_now() {
    if (pid_ > 0) ::kill(-pid_, SIGKILL);
  }

 private:
  void start(const std::vector<std::string>& argv, const Options& options) {
    if (argv.empty()) return void(error_ = "no program");
    gchar* found = g_find_program_in_path(argv[0].c_str());
    if (!found) return void(error_ = argv[0] + " is not installed (scripts/setup installs it)");
    std::string program = found;
    g_free(found);
    // Everything the child needs is made before the fork: after it, only
    // async-signal-safe calls.
    std::vector<std::string> args = argv, env = desktop_test_environment(options.environment);
    std::vector<char*> arg_pointers, env_pointers;
    for (auto& arg : args) arg_pointers.push_back(arg.data());
    arg_pointers.push_back(nullptr);
    for (auto& entry : env) env_pointers.push_back(entry.data());
    env_pointers.push_back(nullptr);
    int pipe_fds[2] = {-1, -1};
    if (options.capture_stdout && ::pipe2(pipe_fds, O_CLOEXEC) != 0) return void(error_ = "no pipe");
    int error_fds[2] = {-1, -1};
    if (options.capture_stderr && ::pipe2(error_fds, O_CLOEXEC) != 0) return void(error_ = "no pipe");
    const pid_t parent = ::getpid();
    pid_t child = ::fork();
    if (child < 0) return void(error_ = "fork failed");
    if (child == 0) {
      ::setpgid(0, 0);
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (::getppid() != parent) ::_exit(127);
      if (options.quiet) {
        int null = ::open("/dev/null", O_RDWR);
        if (null >= 0) {
          ::dup2(null, STDIN_FILENO);
          ::dup2(null, STDOUT_FILENO);
          ::dup2(null, STDERR_FILENO);
        }
      }
      if (pipe_fds[1] >= 0) ::dup2(pipe_fds[1], STDOUT_FILENO);
      if (error_fds[1] >= 0) ::dup2(error_fds[1], STDERR_FILENO);
      ::execve(program.c_str(), arg_pointers.data(), env_pointers.data());
      ::_exit(127);
    }
    // Also here, so the group exists before the parent signals it.
    ::setpgid(child, child);
    pid_ = child;
    if (pipe_fds[1] >= 0) ::close(pipe_fds[1]);
    out_ = pipe_fds[0];
    if (out_ >= 0) ::fcntl(out_, F_SETFL, ::fcntl(out_, F_GETFL) | O_NONBLOCK);
    if (error_fds[1] >= 0) ::close(error_fds[1]);
    err_ = error_fds[0];
    if (err_ >= 0) ::fcntl(err_, F_SETFL, ::fcntl(err_, F_GETFL) | O_NONBLOCK);
  }

  void drain_stderr() {
    char buffer[4096];
    for (ssize_t got; err_ >= 0 && (got = ::read(err_, buffer, sizeof buffer)) > 0;) stderr_text_.append(buffer, got);
  }

  bool reap(bool block) {
    if (exit_code_) return true;
    if (pid_ <= 0) return false;
    int status = 0;
    if (::waitpid(pid_, &status, block ? 0 : WNOHANG) != pid_) return false;
    exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return true;
  }

  pid_t pid_ = 0;
  int out_ = -1;
  int err_ = -1;
  std::string stderr_text_;
  std::optional<int> exit_code_;
  std::string error_;
};

}  // namespace sorvik::e2e
