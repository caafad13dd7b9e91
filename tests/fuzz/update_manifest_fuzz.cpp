// The release manifest reader with its dates and versions, and the RFC 3339
// and semantic-version parsers on their own: what they accept prints back to a
// text they read as the same value.
#include "sorvik/core/semver.hpp"
#include "sorvik/json/json.hpp"
#include "sorvik/services/updater/check.hpp"
#include "sorvik/services/updater/rfc3339.hpp"
#include "tests/fuzz/fuzz.hpp"

namespace updater = sorvik::services::updater;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = sorvik::fuzz::as_text(data, size);
  if (auto body = sorvik::json::parse(text)) {
    if (auto release = updater::read_remote_release(*body)) {
      (void)sorvik::to_string(release->version);
      if (release->pub_date) (void)updater::format_rfc3339(*release->pub_date);
    }
  }
  if (auto date = updater::parse_rfc3339(text)) {
    const std::string printed = updater::format_rfc3339(*date);
    auto again = updater::parse_rfc3339(printed);
    sorvik::fuzz::require(again && *again == *date, "a printed date reads back", printed);
  }
  if (auto version = sorvik::parse_version(text)) {
    const std::string printed = sorvik::to_string(*version);
    auto again = sorvik::parse_version(printed);
    sorvik::fuzz::require(again && *again == *version, "a printed version reads back", printed);
    sorvik::fuzz::require(sorvik::compare_precedence(*again, *version) == 0, "a version equals itself", printed);
  }
  (void)updater::encode_version(text);
  return 0;
}
