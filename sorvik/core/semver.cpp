/*
 * Parses, prints and orders semantic versions. parse_version walks the text once: read_number
 * takes the three numbers, then read_identifiers splits what follows '-' up to the first '+' as
 * pre-release and everything after that '+' as build metadata. Ordering compares the numbers, then
 * the pre-release lists through compare_identifiers, and operator<=> adds build metadata as the
 * last tie-breaker.
 */
#include "sorvik/core/semver.hpp"

#include <algorithm>
#include <charconv>
#include <limits>

namespace sorvik {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Only ASCII letters, digits and '-' pass, so a second '+' in build metadata, as in "1.0.0+a+b",
// is rejected here.
bool is_identifier_char(char c) {
  return is_digit(c) || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-';
}

bool all_digits(std::string_view s) { return !s.empty() && std::all_of(s.begin(), s.end(), is_digit); }

std::unexpected<Error> invalid(std::string_view text, std::string_view reason) {
  return fail("invalid semantic version \"" + std::string(text) + "\": " + std::string(reason));
}

// Reads one of major, minor, patch starting at `pos`, leaving `pos` after it.
Result<std::uint64_t> read_number(std::string_view text, std::size_t& pos, std::string_view what) {
  std::size_t start = pos;
  while (pos < text.size() && is_digit(text[pos])) ++pos;
  std::string_view digits = text.substr(start, pos - start);
  if (digits.empty()) {
    if (start == text.size()) return invalid(text, "unexpected end of text, expected the " + std::string(what) + " number");
    return invalid(text, "expected the " + std::string(what) + " number, found '" + std::string(1, text[start]) + "'");
  }
  if (digits.size() > 1 && digits.front() == '0')
    return invalid(text, "the " + std::string(what) + " number has a leading zero");
  std::uint64_t value = 0;
  // from_chars fails with out-of-range above 2^64 - 1, such as 18446744073709551616, which is
  // reported as too large.
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (ec != std::errc() || end != digits.data() + digits.size())
    return invalid(text, "the " + std::string(what) + " number is too large");
  return value;
}

// Splits a dot-separated identifier list; `numeric_rules` applies the
// pre-release restriction on leading zeros.
Result<std::vector<std::string>> read_identifiers(std::string_view whole, std::string_view list,
                                                  std::string_view what, bool numeric_rules) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (true) {
    std::size_t dot = list.find('.', start);
    std::string_view id = list.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    // Catches an empty list ("1.0.0-"), a doubled dot ("a..b") and a leading or trailing dot.
    if (id.empty()) return invalid(whole, "empty identifier in the " + std::string(what));
    for (char c : id) {
      if (!is_identifier_char(c))
        return invalid(whole, "character '" + std::string(1, c) + "' is not allowed in the " + std::string(what));
    }
    // Only the pre-release applies this: "1.0.0-01" fails, while "1.0.0+01" and alphanumerics such
    // as "0a" pass.
    if (numeric_rules && all_digits(id) && id.size() > 1 && id.front() == '0')
      return invalid(whole, "numeric identifier \"" + std::string(id) + "\" of the " + std::string(what) +
                                " has a leading zero");
    out.emplace_back(id);
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return out;
}

// Numeric identifiers compare by value; leading zeros (allowed in build
// metadata) are stripped first, and equal values then fall back to the text so
// that "01" and "1" stay distinct.
std::strong_ordering compare_numeric(std::string_view a, std::string_view b) {
  // Drops leading zeros but keeps the last digit, so "000" becomes "0" rather than empty.
  auto strip = [](std::string_view s) {
    std::size_t i = 0;
    while (i + 1 < s.size() && s[i] == '0') ++i;
    return s.substr(i);
  };
  std::string_view sa = strip(a), sb = strip(b);
  // Without leading zeros the longer digit string is the larger number, so values of any length
  // compare without conversion: "010" against "9" becomes "10" against "9".
  if (sa.size() != sb.size()) return sa.size() <=> sb.size();
  if (auto c = sa.compare(sb); c != 0) return c <=> 0;
  // Equal values fall back to the raw texts, so "01" sorts below "1" because '0' < '1', keeping
  // the order consistent with equality.
  return a.compare(b) <=> 0;
}

std::strong_ordering compare_identifiers(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    bool na = all_digits(a[i]), nb = all_digits(b[i]);
    std::strong_ordering c = std::strong_ordering::equal;
    if (na && nb) {
      c = compare_numeric(a[i], b[i]);
    } else if (na != nb) {
      // A numeric identifier ranks below an alphanumeric one, so "1.0.0-1" precedes "1.0.0-alpha".
      c = na ? std::strong_ordering::less : std::strong_ordering::greater;
    } else {
      c = a[i].compare(b[i]) <=> 0;
    }
    if (c != 0) return c;
  }
  // When one list is a prefix of the other the shorter ranks lower, "alpha" before "alpha.1"; two
  // empty lists are equal.
  return a.size() <=> b.size();
}

void append_list(std::string& out, char lead, const std::vector<std::string>& ids) {
  if (ids.empty()) return;
  out += lead;
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (i) out += '.';
    out += ids[i];
  }
}

}  // namespace

Result<Version> parse_version(std::string_view text) {
  if (text.empty()) return invalid(text, "empty text");
  Version v;
  std::size_t pos = 0;
  std::uint64_t* parts[] = {&v.major, &v.minor, &v.patch};
  const char* names[] = {"major", "minor", "patch"};
  for (int i = 0; i < 3; ++i) {
    auto n = read_number(text, pos, names[i]);
    if (!n) return std::unexpected(n.error());
    *parts[i] = *n;
    if (i < 2) {
      if (pos >= text.size()) return invalid(text, std::string("unexpected end of text after the ") + names[i] + " number");
      if (text[pos] != '.')
        return invalid(text, "expected '.' after the " + std::string(names[i]) + " number, found '" +
                                 std::string(1, text[pos]) + "'");
      ++pos;
    }
  }
  if (pos < text.size() && text[pos] != '-' && text[pos] != '+')
    return invalid(text, "unexpected character '" + std::string(1, text[pos]) + "' after the patch number");

  std::string_view rest = text.substr(pos);
  std::size_t plus = rest.find('+');
  if (!rest.empty() && rest.front() == '-') {
    // The pre-release runs from after the '-' to the first '+': for "1.2.3-rc.1+b5", rest is
    // "-rc.1+b5", plus is 5 and pre is "rc.1".
    std::string_view pre = rest.substr(1, plus == std::string_view::npos ? std::string_view::npos : plus - 1);
    auto ids = read_identifiers(text, pre, "pre-release", true);
    if (!ids) return std::unexpected(ids.error());
    v.pre = std::move(*ids);
  }
  // Read with or without a pre-release; a '-' after the '+' belongs to the build, so "1.0.0+a-b"
  // has the one build identifier "a-b".
  if (plus != std::string_view::npos) {
    auto ids = read_identifiers(text, rest.substr(plus + 1), "build metadata", false);
    if (!ids) return std::unexpected(ids.error());
    v.build = std::move(*ids);
  }
  return v;
}

std::string to_string(const Version& version) {
  std::string out = std::to_string(version.major) + '.' + std::to_string(version.minor) + '.' +
                    std::to_string(version.patch);
  // append_list writes nothing for an empty list, so a plain release prints as "1.2.3" with no
  // trailing '-' or '+'.
  append_list(out, '-', version.pre);
  append_list(out, '+', version.build);
  return out;
}

std::strong_ordering compare_precedence(const Version& a, const Version& b) {
  if (auto c = a.major <=> b.major; c != 0) return c;
  if (auto c = a.minor <=> b.minor; c != 0) return c;
  if (auto c = a.patch <=> b.patch; c != 0) return c;
  // A release ranks above any of its pre-releases.
  if (a.pre.empty() != b.pre.empty()) return a.pre.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
  return compare_identifiers(a.pre, b.pre);
}

std::strong_ordering operator<=>(const Version& a, const Version& b) {
  if (auto c = compare_precedence(a, b); c != 0) return c;
  // Versions of equal precedence that differ only in build metadata are still ordered here, as
  // agreement with == requires.
  return compare_identifiers(a.build, b.build);
}

}  // namespace sorvik
