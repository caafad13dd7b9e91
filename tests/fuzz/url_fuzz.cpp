// URL parsing with and without a base: no crash, and a serialised URL parses
// back to the same record.
#include "sorvik/url/url.hpp"
#include "tests/fuzz/fuzz.hpp"

namespace {

void round_trip(const sorvik::url::Url& url) {
  const std::string href = url.href();
  auto again = sorvik::url::parse_url(href);
  sorvik::fuzz::require(again.has_value(), "a serialised URL parses", href);
  sorvik::fuzz::require(*again == url, "parse(serialise(u)) == u", href);
  sorvik::fuzz::require(again->href() == href, "serialising twice gives the same text", href);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto parts = sorvik::fuzz::pieces(sorvik::fuzz::as_text(data, size), 2);
  if (auto alone = sorvik::url::parse_url(parts[0])) round_trip(*alone);
  if (auto base = sorvik::url::parse_url(parts[1])) {
    if (auto relative = sorvik::url::parse_url(parts[0], &*base)) round_trip(*relative);
  }
  return 0;
}
