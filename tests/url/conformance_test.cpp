// Every case of the web-platform-tests URL parsing data, and every case of
// its UTS 46 data run through the host parser the way those tests do.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "sorvik/url/url.hpp"
#include "tests/url/wpt_data.hpp"

namespace sorvik::url {
namespace {

using testing::load_wpt;

// Cases that are known not to pass, keyed by input, with the reason.
// The data predates the URL Standard's rule that the space ending an opaque path
// before "?" or "#" is written "%20" (it expects such spaces dropped).
const std::map<std::string, std::string> kKnownUrlFailures = {
    {"non-special:opaque  ?hi", "space before the query is written %20"},
    {"non-special:opaque  #hi", "space before the fragment is written %20"},
};
const std::map<std::string, std::string> kKnownIdnaFailures = {};

std::string describe(const nlohmann::json& c) {
  return "input " + c["input"].dump() + " base " + c["base"].dump();
}

TEST(UrlConformance, EveryCaseOfTheUrlTestData) {
  auto data = load_wpt("urltestdata.json");
  ASSERT_TRUE(data.is_array());
  std::vector<std::string> problems;
  std::size_t checked = 0;
  for (const auto& c : data) {
    if (!c.is_object()) continue;
    ++checked;
    const std::string input = c["input"];
    std::string problem;
    std::optional<Url> base;
    bool base_failed = false;
    if (c["base"].is_string()) {
      auto parsed = parse_url(c["base"].get<std::string>());
      if (parsed) base = *parsed;
      else base_failed = true;
    }
    auto url = base_failed ? Result<Url>(fail("base")) : parse_url(input, base ? &*base : nullptr);
    if (c.value("failure", false)) {
      if (url) problem = "parsed as " + url->href() + " but must fail";
    } else if (!url) {
      problem = "failed (" + url.error().text() + ")";
    } else {
      const std::pair<const char*, std::string> got[] = {
          {"href", url->href()},         {"protocol", url->protocol()}, {"username", url->username()},
          {"password", url->password()}, {"host", url->host()},         {"hostname", url->hostname()},
          {"port", url->port()},         {"pathname", url->pathname()}, {"search", url->search()},
          {"hash", url->hash()},         {"origin", url->origin()},
      };
      for (const auto& [key, value] : got) {
        if (c.contains(key) && c[key].get<std::string>() != value)
          problem += std::string(key) + " " + nlohmann::json(value).dump() + " expected " + c[key].dump() + "; ";
      }
      // A serialised URL must parse back to itself.
      if (problem.empty()) {
        auto again = parse_url(url->href());
        if (!again || again->href() != url->href()) problem = "href does not parse back to itself";
      }
    }
    bool known = kKnownUrlFailures.contains(input);
    if (!problem.empty() && !known) problems.push_back(describe(c) + ": " + problem);
    if (problem.empty() && known) problems.push_back(describe(c) + ": passes now, drop it from the known list");
  }
  EXPECT_GT(checked, 0u);
  for (const auto& p : problems) ADD_FAILURE() << p;
}

TEST(UrlConformance, EveryCaseOfTheIdnaTestData) {
  auto data = load_wpt("IdnaTestV2.json");
  ASSERT_TRUE(data.is_array());
  std::vector<std::string> problems;
  for (const auto& c : data) {
    if (!c.is_object()) continue;
    const std::string input = c["input"];
    // An empty host cannot be written into a URL without changing its meaning.
    if (input.empty()) continue;
    auto url = parse_url("https://" + input + "/x");
    std::string problem;
    if (c["output"].is_null()) {
      if (url) problem = "parsed with host " + url->host() + " but must fail";
    } else {
      const std::string expected = c["output"];
      if (!url) problem = "failed (" + url.error().text() + ")";
      else if (url->host() != expected || url->hostname() != expected || url->pathname() != "/x" ||
               url->href() != "https://" + expected + "/x")
        problem = "host " + url->host() + " href " + url->href() + " expected host " + expected;
    }
    bool known = kKnownIdnaFailures.contains(input);
    if (!problem.empty() && !known)
      problems.push_back(nlohmann::json(input).dump() + " " + c.value("comment", "") + ": " + problem);
    if (problem.empty() && known) problems.push_back(nlohmann::json(input).dump() + ": passes now");
  }
  for (const auto& p : problems) ADD_FAILURE() << p;
}

}  // namespace
}  // namespace sorvik::url
