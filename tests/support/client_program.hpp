// The client program itself (`quorvanta` from the build tree) as a child of a
// desktop test.
//
// Use: `ClientProgram client({{"DBUS_SESSION_BUS_ADDRESS", bus.address()}});`
// (environment changes over the test's own; an empty address means no bus),
// then check `client.running()` (`client.error()` says why not);
// `client.wait_exit(seconds)` is its exit code once it ends, pumping the
// test's loop meanwhile; `client.standard_error()` is what it wrote there;
// `client.stop()` ends it. Holds no test assertions.
#pragma once

#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/child_process.hpp"
#include "tests/support/pump.hpp"

namespace sorvik::e2e {

class ClientProgram {
 public:
  explicit ClientProgram(const std::map<std::string, std::string>& environment) {
    const char* build = std::getenv("SORVIK_BUILD_DIR");
    if (!build) {
      error_ = "SORVIK_BUILD_DIR is not set";
      return;
    }
    process_ = std::make_unique<ChildProcess>(std::vector<std::string>{std::string(build) + "/src/main/quorvanta"},
                                              ChildProcess::Options{.environment = environment, .capture_stderr = true});
    error_ = process_->error();
  }

  bool running() const { return process_ && process_->running(); }
  const std::string& error() const { return error_; }

  // The exit code once the client ends within `seconds` (-1 for a signal).
  std::optional<int> wait_exit(double seconds) {
    if (!process_) return std::nullopt;
    return process_->wait_exit(seconds, [] { pump_for(0.01); });
  }
  std::string standard_error() { return process_ ? process_->standard_error() : ""; }
  void stop() {
    if (process_) process_->stop();
  }

 private:
  std::unique_ptr<ChildProcess> process_;
  std::string error_;
};

}  // namespace sorvik::e2e
