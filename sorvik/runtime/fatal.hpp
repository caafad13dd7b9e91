// Fatal stops: the report (thread name, source position, message) goes to
// standard error and the process ends with exit code 101.
#pragma once

#include <source_location>
#include <string_view>

namespace sorvik {

[[noreturn]] void fatal_stop(std::string_view message,
                             std::source_location where = std::source_location::current());

}  // namespace sorvik
