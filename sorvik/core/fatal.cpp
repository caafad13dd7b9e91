#include "sorvik/core/fatal.hpp"

#include <cstdlib>
#include <string>

#include "sorvik/core/process.hpp"
#include "sorvik/core/panic_unwind.hpp"
#include "sorvik/core/thread.hpp"

namespace sorvik {
namespace detail {
namespace {

// Source positions are shown relative to the repository, whatever folder the
// build ran in. This file sits at sorvik/core/ below the root.
std::string_view relative_source(std::string_view file) {
  constexpr std::string_view self = __FILE__;
  constexpr std::string_view tail = "sorvik/core/fatal.cpp";
  if (self.ends_with(tail)) {
    std::string_view root = self.substr(0, self.size() - tail.size());
    if (!root.empty() && file.starts_with(root)) file.remove_prefix(root.size());
  }
  return file;
}

}  // namespace

void write_panic_report(std::string_view message, std::source_location where) {
  platform::process_seams().write_stderr("thread '" + current_thread_name() + "' panicked at " +
                                             std::string(relative_source(where.file_name())) + ":" +
                                             std::to_string(where.line()) + ":" + std::to_string(where.column()) +
                                             ":\n" + std::string(message) + "\n");
}

}  // namespace detail

void fatal_stop(std::string_view message, std::source_location where) {
  detail::write_panic_report(message, where);
  platform::process_seams().exit_process(101);
  std::_Exit(101);  // only a recording seam returns; the stop still holds
}

void panic(std::string_view message, std::source_location where) {
  if (!in_named_thread()) {
    // No join waits for this thread, so nobody could notice the abnormal end:
    // stop the process as a fatal stop does.
    fatal_stop(message, where);
  }
  detail::write_panic_report(message, where);
  throw detail::PanicUnwind{};
}

}  // namespace sorvik
