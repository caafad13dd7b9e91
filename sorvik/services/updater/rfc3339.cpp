/*
 * Parses and formats RFC 3339 timestamps. parse_rfc3339 reads fixed positions, checking each digit
 * run and separator, then an optional fraction and a required offset. Only once the whole text is
 * used does it check ranges, so shape errors are reported before range errors. format_rfc3339
 * writes the canonical form back.
 */
#include "sorvik/services/updater/rfc3339.hpp"

#include <cstdio>

namespace sorvik::services::updater {
namespace {

// Reads exactly count digits starting at at; returns false when the text is too short or a
// character is not a digit, leaving out partly written.
bool digits(std::string_view text, std::size_t at, std::size_t count, int& out) {
  if (at + count > text.size()) return false;
  out = 0;
  for (std::size_t i = at; i < at + count; i++) {
    if (text[i] < '0' || text[i] > '9') return false;
    out = out * 10 + (text[i] - '0');
  }
  return true;
}

int days_in_month(int year, int month) {
  static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // 1900 is not a leap year and 2000 is; month must be 1 to 12, which the caller checks first by
  // short-circuit.
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : days[month - 1];
}

}  // namespace

Result<DateTime> parse_rfc3339(std::string_view text) {
  DateTime v;
  auto premature = [] { return fail("premature end of input"); };
  auto invalid = [] { return fail("input contains invalid characters"); };
  // Short input is "premature" and bad characters are "invalid": "202" is premature, "20x4"
  // invalid, "2024-01" premature.
  if (!digits(text, 0, 4, v.year)) return text.size() < 4 ? premature() : invalid();
  if (text.size() < 10) return premature();
  if (text[4] != '-' || !digits(text, 5, 2, v.month) || text[7] != '-' || !digits(text, 8, 2, v.day)) return invalid();
  if (text.size() == 10) return premature();
  char t = text[10];
  if (t != 'T' && t != 't' && t != ' ') return invalid();
  if (text.size() < 19) return premature();
  if (!digits(text, 11, 2, v.hour) || text[13] != ':' || !digits(text, 14, 2, v.minute) || text[16] != ':' ||
      !digits(text, 17, 2, v.second))
    return invalid();
  std::size_t at = 19;
  if (at < text.size() && text[at] == '.') {
    at++;
    std::size_t start = at;
    std::uint32_t nanos = 0;
    std::size_t count = 0;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
      // Digits past nine are read but dropped; ".5" gives 5, then padding by eight tens gives
      // 500000000.
      if (count < 9) nanos = nanos * 10 + static_cast<std::uint32_t>(text[at] - '0');
      count++;
      at++;
    }
    if (at == start) return invalid();
    for (std::size_t i = count; i < 9; i++) nanos *= 10;
    v.nanosecond = nanos;
  }
  if (at >= text.size()) return premature();
  if (text[at] == 'Z' || text[at] == 'z') {
    at++;
  } else if (text[at] == '+' || text[at] == '-') {
    int hours = 0, minutes = 0;
    if (at + 6 > text.size()) return premature();
    if (!digits(text, at + 1, 2, hours) || text[at + 3] != ':' || !digits(text, at + 4, 2, minutes)) return invalid();
    if (hours > 23 || minutes > 59) return fail("input is out of range");
    v.offset_minutes = (text[at] == '-' ? -1 : 1) * (hours * 60 + minutes);
    at += 6;
  } else {
    return invalid();
  }
  if (at != text.size()) return fail("trailing input");
  // Second 60 is allowed, for a leap second.
  if (v.month < 1 || v.month > 12 || v.day < 1 || v.day > days_in_month(v.year, v.month) || v.hour > 23 ||
      v.minute > 59 || v.second > 60)
    return fail("input is out of range");
  return v;
}

std::string format_rfc3339(const DateTime& v) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02dT%02d:%02d:%02d", v.year, v.month, v.day, v.hour, v.minute,
                v.second);
  std::string out = buffer;
  if (v.nanosecond != 0) {
    // "%09u" pads to nine digits before trailing zeros are cut: 500000000 gives ".5".
    std::snprintf(buffer, sizeof buffer, ".%09u", v.nanosecond);
    std::string fraction = buffer;
    while (fraction.ends_with('0')) fraction.pop_back();
    out += fraction;
  }
  if (v.offset_minutes == 0) {
    out += 'Z';
  } else {
    // Example: -330 minutes gives "-05:30"; a zero offset always gives "Z", so a parsed "+00:00"
    // is written back as "Z".
    int m = v.offset_minutes < 0 ? -v.offset_minutes : v.offset_minutes;
    std::snprintf(buffer, sizeof buffer, "%c%02d:%02d", v.offset_minutes < 0 ? '-' : '+', m / 60, m % 60);
    out += buffer;
  }
  return out;
}

}  // namespace sorvik::services::updater
