// A compiled-in value that fails to parse ends the context thread with the
// fatal report; every such report names the same source position.
#include <gtest/gtest.h>

#include <mutex>
#include <string>

#include "context/context.hpp"
#include "sorvik/core/process.hpp"
#include "sorvik/core/semver.hpp"
#include "sorvik/core/thread.hpp"

namespace {

// Replaces the process services for these tests: stderr text is collected instead of printed, exit
// requests are only recorded, and thread starts go to the real process so the context thread
// really runs.
class RecordingProcess : public sorvik::platform::ProcessSeams {
 public:
  void write_stderr(std::string_view text) override {
    // The lock is needed because the spawned thread writes here while the test thread later takes
    // the text.
    std::lock_guard lock(mutex_);
    stderr_ += text;
  }
  void exit_process(int code) override { exit_code_ = code; }
  int start_thread(pthread_t* thread, const pthread_attr_t* attributes, void* (*entry)(void*),
                   void* argument) override {
    return sorvik::platform::real_process().start_thread(thread, attributes, entry, argument);
  }
  std::string take_stderr() {
    std::lock_guard lock(mutex_);
    return std::exchange(stderr_, {});
  }
  // -1 means exit_process was never called.
  int exit_code_ = -1;

 private:
  std::mutex mutex_;
  std::string stderr_;
};

class ContextThread : public ::testing::Test {
 protected:
  void SetUp() override { sorvik::platform::set_process_seams(&process_); }
  // Clearing the seams after each test keeps later code from reaching this fixture's process
  // object once it is destroyed.
  void TearDown() override { sorvik::platform::set_process_seams(nullptr); }

  // Runs `body` as `main` runs the builder: on the named 8 MiB thread, then joined.
  template <class F>
  sorvik::Result<int> run_on_context_thread(F body) {
    auto handle = sorvik::spawn_thread_with_stack("generated sorvik context creation", 0x800000, body, process_);
    if (!handle) return std::unexpected(handle.error());
    return handle->join();
  }

  RecordingProcess process_;
};

TEST_F(ContextThread, AFailedParseEndsTheThreadWithTheReport) {
  bool went_on = false;
  auto ended = run_on_context_thread([&] {
    sorvik::Version version = quorvanta::checked(sorvik::parse_version("3.1.x"));
    went_on = true;
    return int(version.major);
  });
  // The failed parse ends the thread, so join reports the abnormal-end text instead of the
  // lambda's value, and the line after the parse never runs.
  ASSERT_FALSE(ended.has_value());
  EXPECT_EQ(ended.error().text(), sorvik::ended_abnormally_text);
  EXPECT_FALSE(went_on);
  EXPECT_EQ(process_.exit_code_, -1);  // the thread ends; what follows is `main`'s decision

  const std::string report = process_.take_stderr();
  const std::string head = "thread 'generated sorvik context creation' panicked at context/context.cpp:";
  // rfind from position 0 only matches at the start, so this is a prefix check on the report.
  EXPECT_EQ(report.rfind(head, 0), 0u) << report;
  auto parse_error = sorvik::parse_version("3.1.x");
  ASSERT_FALSE(parse_error.has_value());
  // The report must end with the parse error's own text, obtained here by repeating the same
  // parse.
  EXPECT_TRUE(report.ends_with(":\n" + parse_error.error().text() + "\n")) << report;
}

TEST_F(ContextThread, EveryFailedParseReportsTheSamePosition) {
  auto position_of = [&](auto body) {
    (void)run_on_context_thread(body);
    const std::string report = process_.take_stderr();
    // "thread '…' panicked at <file>:<line>:<column>:\n<message>\n"
    const auto at = report.find(" panicked at ");
    // The first colon-newline ends the position, since file, line and column are joined by colons
    // without a newline.
    const auto end = report.find(":\n");
    EXPECT_NE(at, std::string::npos) << report;
    EXPECT_NE(end, std::string::npos) << report;
    return report.substr(at, end - at);
  };
  // Two parses of different kinds from different places.
  const std::string from_version =
      position_of([] { return int(quorvanta::checked(sorvik::parse_version("03.1.56")).major); });
  const std::string from_other = position_of([] {
    sorvik::Result<int> pattern = sorvik::fail("bad pattern");
    return quorvanta::checked(std::move(pattern));
  });
  EXPECT_FALSE(from_version.empty());
  // Equal positions show that the report names a place inside checked itself rather than its
  // callers.
  EXPECT_EQ(from_version, from_other);
}

}  // namespace
