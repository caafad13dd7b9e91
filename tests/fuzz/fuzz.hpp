// What the fuzz targets share: the input as text, split into pieces, and a
// stop that libFuzzer and the replay driver both report as a crash.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace sorvik::fuzz {

inline std::string_view as_text(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// The input cut at each NUL byte into at most `count` pieces (the last keeps
// any further NULs); missing pieces are empty.
inline std::vector<std::string_view> pieces(std::string_view text, std::size_t count) {
  std::vector<std::string_view> out;
  while (out.size() + 1 < count) {
    auto nul = text.find('\0');
    if (nul == std::string_view::npos) break;
    out.push_back(text.substr(0, nul));
    text.remove_prefix(nul + 1);
  }
  out.push_back(text);
  out.resize(count);
  return out;
}

// A property that must hold for every input; its failure is a finding.
[[noreturn]] inline void broken(const char* what, std::string_view detail = {}) {
  const std::string shown(detail);
  std::fprintf(stderr, "fuzz property broken: %s: %s\n", what, shown.c_str());
  std::abort();
}

inline void require(bool holds, const char* what, std::string_view detail = {}) {
  if (!holds) broken(what, detail);
}

}  // namespace sorvik::fuzz
