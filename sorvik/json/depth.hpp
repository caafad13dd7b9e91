// The nesting bound of every JSON text read from outside.
#pragma once

#include <cstddef>
#include <string_view>

#include "sorvik/core/error.hpp"

namespace sorvik::json {

// How deeply arrays and objects may nest in any JSON text read from outside.
// Deeper input would only reach the library's recursive copies and dumps.
inline constexpr std::size_t max_depth = 128;

// Fails with "parse error at line L, column C: nesting deeper than 128
// levels" at the bracket that opens level 129; linear, and run before any
// value is built. Where the text is malformed before that point the
// parser's own error may be the one a caller reports instead.
// `envelope_levels` more levels are allowed where the text wraps the value
// that the bound is for (the text still names the bound itself).
Result<void> check_depth(std::string_view text, std::size_t envelope_levels = 0);

}  // namespace sorvik::json
