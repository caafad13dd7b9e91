// The client program itself on the desktop backend.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

// Declared by hand because the POSIX headers here need not declare it; the child's environment is
// built from this list.
extern char** environ;

namespace {

// exit_code stays -1 unless the child ran and exited normally, so a failed spawn, a failed wait or
// a death by signal all show as -1.
struct Outcome {
  int exit_code = -1;
  std::string stderr_text;
};

// Runs the program with the display variables removed from its environment.
Outcome run_without_display(const std::string& program) {
  // Owns copies of every entry not starting with "DISPLAY=" or "WAYLAND_DISPLAY="; env below
  // points into these strings, so kept must not grow or go away before the spawn.
  std::vector<std::string> kept;
  for (char** entry = environ; *entry; ++entry) {
    std::string text = *entry;
    if (!text.starts_with("DISPLAY=") && !text.starts_with("WAYLAND_DISPLAY=")) kept.push_back(text);
  }
  std::vector<char*> env;
  for (auto& text : kept) env.push_back(text.data());
  env.push_back(nullptr);
  // The child's stderr goes to the write end; the parent reads the read end until EOF.
  int pipe_fds[2];
  EXPECT_EQ(pipe(pipe_fds), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDERR_FILENO);
  posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
  std::string path = program;
  char* argv[] = {path.data(), nullptr};
  pid_t child = 0;
  Outcome outcome;
  // posix_spawn does no PATH search, so program must be a path to the file.
  int spawned = posix_spawn(&child, path.c_str(), &actions, nullptr, argv, env.data());
  posix_spawn_file_actions_destroy(&actions);
  // The parent's copy of the write end must be closed, or the read loop below never sees EOF and
  // blocks after the child exits.
  close(pipe_fds[1]);
  EXPECT_EQ(spawned, 0) << path;
  char buffer[4096];
  for (ssize_t got; (got = read(pipe_fds[0], buffer, sizeof buffer)) > 0;) outcome.stderr_text.append(buffer, got);
  close(pipe_fds[0]);
  int status = 0;
  if (spawned == 0 && waitpid(child, &status, 0) == child && WIFEXITED(status)) outcome.exit_code = WEXITSTATUS(status);
  return outcome;
}

TEST(Client, WithoutADisplayStartUpFailsSayingSo) {
  const char* build = std::getenv("SORVIK_BUILD_DIR");
  ASSERT_NE(build, nullptr);
  auto outcome = run_without_display(std::string(build) + "/src/main/quorvanta");
  // 101 is the exit code the client is expected to use when start-up fails.
  EXPECT_EQ(outcome.exit_code, 101);
  EXPECT_NE(outcome.stderr_text.find("error while building sorvik application: "), std::string::npos)
      << outcome.stderr_text;
  EXPECT_NE(outcome.stderr_text.find("cannot open display: no DISPLAY or WAYLAND_DISPLAY is set"), std::string::npos)
      << outcome.stderr_text;
}

}  // namespace
