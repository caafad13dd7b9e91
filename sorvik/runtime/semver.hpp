// Semantic versions (major.minor.patch[-pre][+build]). PLACEHOLDER: the parser
// and comparison land with the context record; the type name is fixed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sorvik {

struct Version {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::vector<std::string> pre;
  std::vector<std::string> build;
};

}  // namespace sorvik
