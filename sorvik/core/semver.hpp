// Semantic versions (major.minor.patch[-pre][+build]) as Semantic Versioning
// 2.0.0 defines them: the parser, the text form and the ordering the updater
// uses to decide whether a published release is newer.
#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "sorvik/core/error.hpp"

namespace sorvik {

struct Version {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::vector<std::string> pre;    // pre-release identifiers, dot-separated in text
  std::vector<std::string> build;  // build-metadata identifiers

  // Equal only when every part, build metadata included, is the same.
  bool operator==(const Version&) const = default;
  // Precedence first; build metadata breaks ties, so the order is total and
  // agrees with ==.
  friend std::strong_ordering operator<=>(const Version& a, const Version& b);
};

// Parses the full text; nothing may precede or follow the version. Numeric
// identifiers have no leading zeros (build metadata excepted) and fit in 64 bits.
Result<Version> parse_version(std::string_view text);

// "major.minor.patch", then "-" and the pre-release, then "+" and the build.
std::string to_string(const Version& version);

// Precedence alone: build metadata is ignored, as the standard orders versions.
std::strong_ordering compare_precedence(const Version& a, const Version& b);

}  // namespace sorvik
