// Dates and times in RFC 3339 form ("2024-01-01T10:00:00Z"), as release
// manifests give their publication date.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "sorvik/core/error.hpp"

namespace sorvik::services::updater {

struct DateTime {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  std::uint32_t nanosecond = 0;
  int offset_minutes = 0;  // east of UTC
  bool operator==(const DateTime&) const = default;
};

Result<DateTime> parse_rfc3339(std::string_view text);

// Upper-case "T", the fraction without trailing zeros, "Z" for a zero offset.
std::string format_rfc3339(const DateTime& value);

}  // namespace sorvik::services::updater
