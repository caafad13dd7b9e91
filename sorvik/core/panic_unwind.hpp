// Internal to the fatal stops and named threads: how `panic` unwinds a named thread's body, and the
// report writer fatal stops and panics share.
#pragma once

#include <source_location>
#include <string_view>

namespace sorvik::detail {

// Thrown by `panic` on a named thread and caught only by that thread's entry;
// it never leaves the thread.
struct PanicUnwind {};

// "thread '<name>' panicked at <file>:<line>:<column>:\n<message>\n" through
// the process seams' standard error.
void write_panic_report(std::string_view message, std::source_location where);

}  // namespace sorvik::detail
