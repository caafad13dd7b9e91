/*
 * Checks the semantic-version parser, its printer and the ordering of versions. Valid strings must
 * parse to the expected numbers, pre-release identifiers and build identifiers, and must print
 * back unchanged. Invalid strings must fail with one shared message. Ordering follows the
 * standard's precedence, while the comparison operators also use build metadata as a final
 * tie-breaker.
 */
#include "sorvik/core/semver.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace sorvik {
// Readable failure messages.
void PrintTo(const Version& version, std::ostream* out) { *out << to_string(version); }
}  // namespace sorvik

namespace {

using sorvik::parse_version;
using sorvik::Version;

// One valid string and the version it must parse to: major, minor, patch, then the pre-release and
// build identifiers.
struct Valid {
  const char* text;
  Version expected;
};

TEST(Semver, ParsesValidVersionsAndPrintsThemBack) {
  // The last case is the largest 64-bit unsigned value, and one more than it appears among the
  // refused cases.
  const Valid cases[] = {
      {"3.1.56", {3, 1, 56, {}, {}}},
      {"0.0.0", {0, 0, 0, {}, {}}},
      {"1.2.3-alpha.1", {1, 2, 3, {"alpha", "1"}, {}}},
      {"1.2.3-0.3.7", {1, 2, 3, {"0", "3", "7"}, {}}},
      {"1.2.3-x-y-z.--", {1, 2, 3, {"x-y-z", "--"}, {}}},
      {"1.2.3+20130313144700", {1, 2, 3, {}, {"20130313144700"}}},
      {"1.2.3-beta+exp.sha.5114f85", {1, 2, 3, {"beta"}, {"exp", "sha", "5114f85"}}},
      {"1.0.0+001", {1, 0, 0, {}, {"001"}}},  // build metadata may keep leading zeros
      {"1.0.0-0a", {1, 0, 0, {"0a"}, {}}},    // alphanumeric, so the zero is not "leading"
      {"18446744073709551615.0.0", {18446744073709551615ull, 0, 0, {}, {}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto v = parse_version(c.text);
    ASSERT_TRUE(v.has_value()) << v.error().text();
    EXPECT_EQ(*v, c.expected);
    // Printing back the exact text shows that nothing is normalised, not even the leading zeros in
    // build metadata.
    EXPECT_EQ(sorvik::to_string(*v), c.text);
  }
}

TEST(Semver, RefusesInvalidTextWithAMessage) {
  // Covers missing or extra parts, leading zeros in numbers, prefixes and spaces, empty
  // identifiers, disallowed characters, a second '+' and overflow past 64 bits.
  const char* cases[] = {
      "",      "1",        "1.2",      "1.2.",     "1.2.3.4", "01.2.3",   "1.02.3",   "1.2.03",
      "v1.2.3", " 1.2.3",  "1.2.3 ",   "1.2.3-",   "1.2.3+",  "1.2.3-a..b", "1.2.3-01", "1.2.3-a_b",
      "1.2.3+a+b", "1.2.3+a.", "-1.2.3", "1.2.x",  "1..3",    "18446744073709551616.0.0",
  };
  for (const char* text : cases) {
    SCOPED_TRACE(text);
    auto v = parse_version(text);
    ASSERT_FALSE(v.has_value());
    EXPECT_NE(v.error().text().find("invalid semantic version"), std::string::npos) << v.error().text();
  }
}

// Parses text known to be valid. A failure is recorded and a default Version returned, so the test
// runs on.
Version v(const char* text) {
  auto parsed = parse_version(text);
  EXPECT_TRUE(parsed.has_value()) << text;
  return parsed.value_or(Version{});
}

TEST(Semver, OrdersByPrecedence) {
  // The standard's own example chain, then the numeric parts.
  const char* ascending[] = {"1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta", "1.0.0-beta.2",
                             "1.0.0-beta.11", "1.0.0-rc.1", "1.0.0", "1.0.1", "1.1.0", "1.10.0", "2.0.0",
                             "3.1.56", "3.1.57", "10.0.0"};
  // Checks each neighbouring pair in both directions, and also checks inequality and
  // compare_precedence.
  for (std::size_t i = 0; i + 1 < std::size(ascending); ++i) {
    SCOPED_TRACE(std::string(ascending[i]) + " < " + ascending[i + 1]);
    EXPECT_LT(v(ascending[i]), v(ascending[i + 1]));
    EXPECT_GT(v(ascending[i + 1]), v(ascending[i]));
    EXPECT_NE(v(ascending[i]), v(ascending[i + 1]));
    EXPECT_EQ(sorvik::compare_precedence(v(ascending[i]), v(ascending[i + 1])), std::strong_ordering::less);
  }
}

TEST(Semver, BuildMetadataOnlyBreaksTies) {
  // Same precedence: the standard ignores build metadata...
  EXPECT_EQ(sorvik::compare_precedence(v("1.0.0+a"), v("1.0.0+b")), std::strong_ordering::equal);
  EXPECT_EQ(sorvik::compare_precedence(v("1.0.0"), v("1.0.0+a")), std::strong_ordering::equal);
  // ...while the operators use it last, so that == and the order agree.
  EXPECT_NE(v("1.0.0"), v("1.0.0+a"));
  EXPECT_LT(v("1.0.0"), v("1.0.0+a"));
  EXPECT_LT(v("1.0.0+a"), v("1.0.0+b"));
  EXPECT_LT(v("1.0.0+2"), v("1.0.0+10"));
  // 1 and 01 are equal as numbers but differ as build text, and the operators still tell them
  // apart.
  EXPECT_NE(v("1.0.0+1") <=> v("1.0.0+01"), std::strong_ordering::equal);  // same value, other text
  EXPECT_EQ(v("1.0.0+a.1"), v("1.0.0+a.1"));
  // Build metadata never outranks the version numbers or a pre-release.
  EXPECT_LT(v("1.0.0+zzz"), v("1.0.1"));
  EXPECT_LT(v("1.0.0-rc.1+zzz"), v("1.0.0"));
}

}  // namespace
