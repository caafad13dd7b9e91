// The client's start-up failures and its exit, each in a process of its own:
// standard error, exit code, and what the backend was asked to do.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <unistd.h>

namespace {

// What one child run of the client left behind: its exit code (-1 when it did not exit normally or
// no binary was given), its raw standard output and error, and the output split into lines, one
// per trace entry the harness wrote.
struct Outcome {
  int code = -1;
  std::string out;
  std::string err;
  std::vector<std::string> trace;
};

// Reads the whole file in binary mode; a file that cannot be opened leaves the stream failed and
// yields an empty string.
std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Runs the binary named by QUORVANTA_CLIENT_UNDER_TEST through the shell, with the scenario in its
// environment, standard input from /dev/null and both outputs sent to files. Without the variable
// it records a failure and returns a default Outcome, whose code of -1 then fails every code
// check.
Outcome run_client(const std::string& scenario) {
  const char* binary = std::getenv("QUORVANTA_CLIENT_UNDER_TEST");
  EXPECT_NE(binary, nullptr) << "QUORVANTA_CLIENT_UNDER_TEST is set by CTest";
  if (!binary) return {};
  // The process id and scenario keep the file names apart, e.g. "<TempDir>client_4242_thread.out"
  // and ".err", so concurrent test processes do not share files.
  std::string base = testing::TempDir() + "client_" + std::to_string(::getpid()) + "_" + scenario;
  std::string command = "QUORVANTA_TEST_SCENARIO=" + scenario + " '" + binary + "' >'" + base + ".out' 2>'" +
                        base + ".err' </dev/null";
  // std::system hands back the raw wait status, not the exit code; the macros below unpack it.
  int status = std::system(command.c_str());
  Outcome outcome;
  // A child ended by a signal gets -1, which no exit code it could return can equal.
  outcome.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  outcome.out = slurp(base + ".out");
  outcome.err = slurp(base + ".err");
  std::istringstream lines(outcome.out);
  for (std::string line; std::getline(lines, line);) outcome.trace.push_back(line);
  // Both files are deleted once read, so a later run with the same name never reads stale output.
  std::remove((base + ".out").c_str());
  std::remove((base + ".err").c_str());
  return outcome;
}

// True at the first line that begins with the prefix; an empty trace gives false.
bool has_line_starting(const std::vector<std::string>& trace, std::string_view prefix) {
  for (const auto& line : trace) {
    if (line.starts_with(prefix)) return true;
  }
  return false;
}

// Each row is one injected start-up failure; the harness turns the scenario name into the failure
// or the replaced part.
TEST(ClientProcess, StartUpFailuresEndWith101AndTheirMessage) {
  struct Row {
    const char* scenario;
    const char* stderr_pattern;  // the whole of standard error
    const char* last_step;       // the trace's last line before the stop
    // Only the setup_hook row sets this: the hook runs after the main window was created, while
    // every other failure stops before it.
    bool window_created = false;
  } rows[] = {
      {"thread",
       "thread 'main' panicked at src/main/main.cpp:[0-9]+:[0-9]+:\n"
       "unable to create thread with 8MiB stack: Resource temporarily unavailable \\(os error 11\\)\n",
       "start_thread refused"},
      {"context",
       "thread 'generated sorvik context creation' panicked at tests/main/client_harness.cpp:[0-9]+:[0-9]+:\n"
       "compiled-in address did not parse\n"
       "the generated Sorvik `Context` panicked during creation\n",
       "start_thread"},
      {"event_loop",
       "thread 'main' panicked at src/main/main.cpp:[0-9]+:[0-9]+:\n"
       "error while building sorvik application: runtime error: failed to create the event loop: no display "
       "available\n",
       "create_event_loop failed"},
      {"webview_runtime",
       "thread 'main' panicked at src/main/main.cpp:[0-9]+:[0-9]+:\n"
       "error while building sorvik application: failed to create the web-view runtime: runtime not installed\n",
       "create_webview_runtime failed"},
      {"plugin",
       "thread 'main' panicked at src/main/main.cpp:[0-9]+:[0-9]+:\n"
       "error while building sorvik application: failed to initialize plugin `updater`: Error deserializing "
       "'plugins.updater' within your Sorvik configuration: .+\n",
       "log initializing plugin `updater`"},
      {"window",
       "thread 'main' panicked at sorvik/runtime/app.cpp:[0-9]+:[0-9]+:\n"
       "Failed to setup app: failed to create the window: the window system refused it\n",
       "create_window main failed"},
      {"setup_hook",
       "thread 'main' panicked at sorvik/runtime/app.cpp:[0-9]+:[0-9]+:\n"
       "Failed to setup app: error encountered during setup hook: tray icon refused\n",
       "hook", true},
  };
  // A fresh child per row, so one scenario's exit cannot reach the next.
  for (const auto& row : rows) {
    SCOPED_TRACE(row.scenario);
    Outcome outcome = run_client(row.scenario);
    EXPECT_EQ(outcome.code, 101);
    // regex_match must cover all of standard error, so a stray extra line fails the row; line and
    // column numbers are left open as [0-9]+.
    EXPECT_TRUE(std::regex_match(outcome.err, std::regex(row.stderr_pattern))) << outcome.err;
    // The stop comes right after the failing step: its report, then the exit.
    auto stop = std::find_if(outcome.trace.begin(), outcome.trace.end(),
                             [](const std::string& line) { return line.starts_with("stderr "); });
    // stop is the first "stderr " line, or the end when there is none; stop must not be the first
    // line so that the line before it can be read.
    ASSERT_NE(stop, outcome.trace.begin()) << outcome.out;
    EXPECT_EQ(*(stop - 1), row.last_step) << outcome.out;
    EXPECT_EQ(outcome.trace.back(), "exit_process 101") << outcome.out;
    // After the first report only further standard-error lines and the exit may follow: no other
    // step ran once the failure was reported.
    for (auto line = stop; line != outcome.trace.end(); ++line) {
      EXPECT_TRUE(line->starts_with("stderr ") || line->starts_with("exit_process ")) << *line;
    }
    // A failed creation traces "create_window main failed", which does not match this prefix, so
    // the "window" row still expects false.
    EXPECT_EQ(has_line_starting(outcome.trace, "create_window main https://"), row.window_created) << outcome.out;
  }
}

// In the quit scenario the harness's hook calls app.exit(0) after setting up the tray.
TEST(ClientProcess, QuitEndsWithZeroAfterTheWindowsWereHidden) {
  Outcome outcome = run_client("quit");
  EXPECT_EQ(outcome.code, 0);
  EXPECT_EQ(outcome.err, "");
  // At least five lines are needed before taking the last five below.
  ASSERT_GE(outcome.trace.size(), 5u) << outcome.out;
  std::vector<std::string> tail(outcome.trace.end() - 5, outcome.trace.end());
  EXPECT_EQ(tail, (std::vector<std::string>{"exit requested 0", "loop exit 0", "remove_tray main-tray", "hide main",
                                            "exit_process 0"}))
      << outcome.out;
}

}  // namespace
