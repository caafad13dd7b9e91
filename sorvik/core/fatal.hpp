// Fatal stops: the report (thread name, source position, message) goes to
// standard error and the process ends with exit code 101.
#pragma once

#include <source_location>
#include <string_view>

namespace sorvik {

// Writes the report and ends the process with exit code 101.
[[noreturn]] void fatal_stop(std::string_view message,
                             std::source_location where = std::source_location::current());

// Writes the same report, then ends the calling thread abnormally: the body of a
// named thread unwinds, and joining it yields "ended abnormally".
[[noreturn]] void panic(std::string_view message,
                        std::source_location where = std::source_location::current());

}  // namespace sorvik
