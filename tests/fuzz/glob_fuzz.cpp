// Glob patterns: compiled with each option set and matched against a text.
#include "sorvik/url/glob.hpp"
#include "tests/fuzz/fuzz.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const unsigned flags = data[0];
  auto parts = sorvik::fuzz::pieces(sorvik::fuzz::as_text(data + 1, size - 1), 2);
  sorvik::url::GlobOptions options;
  options.case_sensitive = !(flags & 1);
  options.require_literal_separator = flags & 2;
  options.require_literal_leading_dot = flags & 4;
  auto glob = sorvik::url::GlobPattern::create(parts[0], options);
  if (!glob) return 0;
  (void)glob->matches(parts[1]);
  // A pattern without special characters matches itself.
  if (parts[0].find_first_of("*?[]{}\\!") == std::string_view::npos && (flags & 6) == 0)
    sorvik::fuzz::require(glob->matches(parts[0]), "a plain glob matches its own text", parts[0]);
  return 0;
}
