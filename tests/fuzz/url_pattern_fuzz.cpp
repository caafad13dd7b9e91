// URL Pattern: a constructor string (with an optional base) tested and
// executed against an input URL; nothing may crash or hang.
#include "sorvik/url/pattern.hpp"
#include "tests/fuzz/fuzz.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto parts = sorvik::fuzz::pieces(sorvik::fuzz::as_text(data, size), 3);
  sorvik::url::UrlPatternOptions options;
  options.ignore_case = !parts[0].empty() && (static_cast<unsigned char>(parts[0][0]) & 1);
  std::optional<std::string_view> base;
  if (!parts[2].empty()) base = parts[2];
  auto pattern = sorvik::url::UrlPattern::create(std::string(parts[0]), base, options);
  if (!pattern) return 0;
  (void)pattern->has_regexp_groups();
  (void)pattern->test(std::string(parts[1]), base);
  (void)pattern->exec(std::string(parts[1]), base);
  sorvik::url::UrlPatternInit init;
  init.pathname = std::string(parts[1]);
  (void)pattern->test(init);
  (void)sorvik::url::create_grant_pattern(parts[0]);
  return 0;
}
