// URL Pattern against the web-platform-tests data, plus what the access
// grants rely on: their pattern defaults, the parsed-URL fast path and
// concurrent use of one compiled pattern.
#include "sorvik/url/pattern.hpp"

#include <gtest/gtest.h>
#include <unicode/uchar.h>

#include <atomic>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "tests/url/wpt_data.hpp"

namespace {

using nlohmann::json;
using sorvik::url::UrlPattern;
using sorvik::url::UrlPatternComponentResult;
using sorvik::url::UrlPatternInit;
using sorvik::url::UrlPatternInput;
using sorvik::url::UrlPatternOptions;
using sorvik::url::UrlPatternResult;

constexpr const char* component_names[] = {"protocol", "username", "password", "hostname",
                                           "port",     "pathname", "search",   "hash"};

// Cases of the data that this implementation does not pass, by index, with the
// reason. Kept empty: a case that starts to pass while listed fails the test too.
const std::map<std::size_t, std::string> known_failures = {};

json load_pattern_data() {
  const char* dir = std::getenv("SORVIK_TESTDATA");
  std::ifstream file(std::string(dir ? dir : "tests/data") + "/wpt-urlpattern/urlpatterntestdata.json",
                     std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return json::parse(sorvik::url::testing::replace_lone_surrogates(text.str()));
}

UrlPatternInit init_from(const json& object) {
  UrlPatternInit init;
  std::optional<std::string>* fields[] = {&init.protocol, &init.username, &init.password, &init.hostname,
                                          &init.port,     &init.pathname, &init.search,   &init.hash};
  for (std::size_t i = 0; i < 8; ++i) {
    if (object.contains(component_names[i])) *fields[i] = object[component_names[i]].get<std::string>();
  }
  if (object.contains("baseURL")) init.base_url = object["baseURL"].get<std::string>();
  return init;
}

UrlPatternInput input_from(const json& value) {
  if (value.is_string()) return value.get<std::string>();
  return init_from(value);
}

json to_json(const UrlPatternInput& input) {
  if (const auto* text = std::get_if<std::string>(&input)) return *text;
  const auto& init = std::get<UrlPatternInit>(input);
  json object = json::object();
  const std::optional<std::string>* fields[] = {&init.protocol, &init.username, &init.password, &init.hostname,
                                                &init.port,     &init.pathname, &init.search,   &init.hash};
  for (std::size_t i = 0; i < 8; ++i) {
    if (*fields[i]) object[component_names[i]] = **fields[i];
  }
  if (init.base_url) object["baseURL"] = *init.base_url;
  return object;
}

const std::string& getter(const UrlPattern& pattern, std::size_t index) {
  switch (index) {
    case 0: return pattern.protocol();
    case 1: return pattern.username();
    case 2: return pattern.password();
    case 3: return pattern.hostname();
    case 4: return pattern.port();
    case 5: return pattern.pathname();
    case 6: return pattern.search();
    default: return pattern.hash();
  }
}

const UrlPatternComponentResult& component_of(const UrlPatternResult& result, std::size_t index) {
  const UrlPatternComponentResult* all[] = {&result.protocol, &result.username, &result.password,
                                            &result.hostname, &result.port,     &result.pathname,
                                            &result.search,   &result.hash};
  return *all[index];
}

json groups_json(const UrlPatternComponentResult& component) {
  json groups = json::object();
  for (const auto& [name, value] : component.groups) groups[name] = value ? json(*value) : json(nullptr);
  return groups;
}

// Runs one case; returns what went wrong, or "" when it passes.
std::string run_case(const json& entry) {
  const json& pattern_args = entry["pattern"];
  std::optional<std::string> base;
  UrlPatternOptions options;
  // (input, base, options) or (input, options): a base only in second place.
  const json* options_arg = nullptr;
  if (pattern_args.size() > 1 && pattern_args[1].is_string()) {
    base = pattern_args[1].get<std::string>();
    if (pattern_args.size() > 2) options_arg = &pattern_args[2];
  } else if (pattern_args.size() > 1) {
    options_arg = &pattern_args[1];
  }
  if (options_arg != nullptr && options_arg->contains("ignoreCase")) {
    options.ignore_case = (*options_arg)["ignoreCase"].get<bool>();
  }
  const bool expect_error = entry.contains("expected_obj") && entry["expected_obj"] == "error";
  // No argument at all stands for an empty dictionary, as in a page.
  const UrlPatternInput pattern_input = pattern_args.empty() ? UrlPatternInput(UrlPatternInit{}) : input_from(pattern_args[0]);
  auto pattern = UrlPattern::create(pattern_input,
                                    base ? std::optional<std::string_view>(*base) : std::nullopt, options);
  if (expect_error) return pattern ? "created, but an error was expected" : "";
  if (!pattern) return "creation failed: " + pattern.error().text();

  std::ostringstream problems;
  if (entry.contains("expected_obj")) {
    for (std::size_t i = 0; i < 8; ++i) {
      const json& expected = entry["expected_obj"];
      if (!expected.contains(component_names[i])) continue;
      if (getter(*pattern, i) != expected[component_names[i]].get<std::string>()) {
        problems << component_names[i] << " pattern is \"" << getter(*pattern, i) << "\", expected "
                 << expected[component_names[i]] << "; ";
      }
    }
  }
  if (!entry.contains("inputs")) return problems.str();

  const json& inputs = entry["inputs"];
  std::optional<std::string> input_base;
  if (inputs.size() > 1) input_base = inputs[1].get<std::string>();
  const auto input = inputs.empty() ? UrlPatternInput(UrlPatternInit{}) : input_from(inputs[0]);
  const auto base_view = input_base ? std::optional<std::string_view>(*input_base) : std::nullopt;
  auto tested = pattern->test(input, base_view);
  auto executed = pattern->exec(input, base_view);
  const json& expected = entry["expected_match"];
  if (expected == "error") {
    if (tested || executed) problems << "matching succeeded, but an error was expected; ";
    return problems.str();
  }
  if (!tested || !executed) return problems.str() + "matching failed: " + (tested ? executed.error() : tested.error()).text();
  if (*tested != executed->has_value()) problems << "test and exec disagree; ";
  if (expected.is_null()) {
    if (executed->has_value()) problems << "matched, but no match was expected; ";
    return problems.str();
  }
  if (!executed->has_value()) return problems.str() + "no match, but a match was expected";

  const UrlPatternResult& result = **executed;
  const json expected_inputs = expected.contains("inputs") ? expected["inputs"] : inputs;
  json actual_inputs = json::array();
  for (const auto& each : result.inputs) actual_inputs.push_back(to_json(each));
  if (actual_inputs != expected_inputs) problems << "inputs are " << actual_inputs.dump() << "; ";

  std::set<std::string> exactly_empty;
  if (entry.contains("exactly_empty_components")) {
    for (const auto& name : entry["exactly_empty_components"]) exactly_empty.insert(name.get<std::string>());
  }
  for (std::size_t i = 0; i < 8; ++i) {
    json want;
    if (expected.contains(component_names[i])) {
      want = expected[component_names[i]];
    } else {
      // An unmentioned component matched "*" against "", unless the case says
      // it was matched by an empty pattern.
      want = {{"input", ""}, {"groups", json::object()}};
      if (!exactly_empty.contains(component_names[i])) want["groups"]["0"] = "";
    }
    const auto& got = component_of(result, i);
    const json actual = {{"input", got.input}, {"groups", groups_json(got)}};
    if (actual != want) problems << component_names[i] << " is " << actual.dump() << ", expected " << want.dump() << "; ";
  }
  return problems.str();
}

TEST(UrlPatternConformance, EveryCaseOfTheWebPlatformData) {
  const json data = load_pattern_data();
  ASSERT_TRUE(data.is_array());
  ASSERT_FALSE(data.empty());
  for (std::size_t index = 0; index < data.size(); ++index) {
    const std::string problem = run_case(data[index]);
    const bool listed = known_failures.contains(index);
    if (!problem.empty() && !listed) {
      ADD_FAILURE() << "case " << index << " " << data[index]["pattern"].dump() << " inputs "
                    << data[index].value("inputs", json()).dump() << ": " << problem;
    }
    if (problem.empty() && listed) ADD_FAILURE() << "case " << index << " passes now; drop it from known_failures";
  }
}

TEST(UrlPattern, ReportsRegexpGroupsAndRejectsBadInput) {
  struct Case {
    const char* pattern;
    bool ok;
    bool regexp_groups;
  };
  const Case cases[] = {
      {"https://example.com/:id(\\d+)", true, true},
      {"https://example.com/:id", true, false},
      {"https://*.example.com/*", true, false},
      {"/relative/without/base", false, false},
      {"https://example.com/(", false, false},
      {"https://example.com/:id/:id", false, false},
      {"https://example.com/((a))", false, false},
  };
  for (const Case& c : cases) {
    auto pattern = UrlPattern::create(std::string(c.pattern));
    EXPECT_EQ(pattern.has_value(), c.ok) << c.pattern;
    if (pattern) {
      EXPECT_EQ(pattern->has_regexp_groups(), c.regexp_groups) << c.pattern;
    } else {
      EXPECT_FALSE(pattern.error().text().empty()) << c.pattern;
    }
  }
  auto with_base = UrlPattern::create(std::string("/a/:b"), "https://example.com");
  ASSERT_TRUE(with_base);
  EXPECT_EQ(with_base->test(std::string("https://example.com/a/x")), true);
  // A dictionary carries its base inside; a second base is an error, not a miss.
  UrlPatternInit init;
  init.pathname = "/a/x";
  EXPECT_FALSE(with_base->test(init, "https://example.com"));
  EXPECT_FALSE(UrlPattern::create(init, "https://example.com"));
}

TEST(UrlPattern, AMatchThatRunsOutOfTimeIsNoMatch) {
  // "**" is a wildcard repeated any number of times, which backtracks exponentially on a miss.
  UrlPatternInit pattern_init;
  pattern_init.pathname = "**x";
  auto pattern = UrlPattern::create(pattern_init);
  ASSERT_TRUE(pattern) << pattern.error().text();
  UrlPatternInit input;
  input.pathname = "abcx";
  EXPECT_EQ(pattern->test(input), true);
  input.pathname = std::string(64, 'a');
  EXPECT_EQ(pattern->test(input), false);
  input.pathname = std::string(64, 'a') + "x";
  EXPECT_EQ(pattern->test(input), true);
}

// Group names take "$", "_" and the ID_Start / ID_Continue characters; every
// ASCII character starts or continues a name exactly as ICU's properties say.
TEST(UrlPattern, GroupNamesOfAsciiCharactersFollowTheUnicodeProperties) {
  auto has_group = [](const std::string& pathname, const std::string& name) {
    UrlPatternInit pattern_init;
    pattern_init.pathname = pathname;
    auto pattern = UrlPattern::create(pattern_init);
    if (!pattern) return false;
    UrlPatternInit input;
    input.pathname = "/v";
    auto result = pattern->exec(input);
    if (!result || !*result) return false;
    for (const auto& [group, value] : (*result)->pathname.groups)
      if (group == name) return true;
    return false;
  };
  for (char32_t c = 0; c < 0x80; ++c) {
    const std::string text(1, static_cast<char>(c));
    const bool starts = c == U'$' || c == U'_' || u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ID_START);
    const bool continues = c == U'$' || u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ID_CONTINUE);
    EXPECT_EQ(has_group("/:" + text + "x", text + "x"), starts) << "U+" << std::hex << static_cast<unsigned>(c);
    EXPECT_EQ(has_group("/:a" + text + "b", "a" + text + "b"), continues) << "U+" << std::hex << static_cast<unsigned>(c);
  }
}

// The patterns of the access grants: defaults for search, hash, pathname,
// port and credentials, and the host forms a hostile page might try.
TEST(GrantPattern, AdmitsOnlyTheSchemePortAndHostsItNames) {
  auto subdomains = sorvik::url::create_grant_pattern("https://*.quorvanta.example/*");
  auto development = sorvik::url::create_grant_pattern("https://dev.quorvanta.example:3000/*");
  auto root = sorvik::url::create_grant_pattern("https://app.quorvanta.example/");
  ASSERT_TRUE(subdomains && development && root);
  EXPECT_EQ(subdomains->search(), "*");
  EXPECT_EQ(subdomains->hash(), "*");
  EXPECT_EQ(subdomains->port(), "");
  EXPECT_EQ(subdomains->username(), "*");
  EXPECT_EQ(root->pathname(), "*");

  struct Case {
    const char* url;
    bool subdomains;
    bool development;
    bool root;
  };
  const Case cases[] = {
      {"https://app.quorvanta.example/", true, false, true},
      {"https://app.quorvanta.example/tasks/1?x=quorvanta#frag", true, false, true},
      {"https://a.b.c.quorvanta.example/deep", true, false, false},
      {"https://app.quorvanta.example:443/", true, false, true},
      {"https://APP.Quorvanta.Example/", true, false, true},
      {"https://%61pp.quorvanta.example/", true, false, true},
      {"https://dev.quorvanta.example:3000/page", false, true, false},
      {"https://dev.quorvanta.example/", true, false, false},
      {"https://dev.quorvanta.example:3001/", false, false, false},
      {"https://quorvanta.example/", false, false, false},
      {"http://app.quorvanta.example/", false, false, false},
      {"https://app.quorvanta.example:8443/", false, false, false},
      {"https://app.quorvanta.example./", false, false, false},
      {"https://quorvanta.example.evil.test/", false, false, false},
      {"https://a.quorvanta.example@evil.test/", false, false, false},
      {"https://evil.test/?quorvanta.example", false, false, false},
      {"https://evil.test/#.quorvanta.example", false, false, false},
      {"https://user:pass@app.quorvanta.example/", true, false, true},
      {"https://app.quorvanta.exаmple/", false, false, false},  // Cyrillic "а"
      {"about:blank", false, false, false},
      {"not a url", false, false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(subdomains->test(std::string(c.url)), c.subdomains) << c.url;
    EXPECT_EQ(development->test(std::string(c.url)), c.development) << c.url;
    EXPECT_EQ(root->test(std::string(c.url)), c.root) << c.url;
    if (auto parsed = sorvik::url::parse_url(c.url)) {
      EXPECT_EQ(subdomains->test(*parsed), c.subdomains) << c.url;
    }
  }
  EXPECT_FALSE(sorvik::url::create_grant_pattern("/no/protocol"));
  EXPECT_FALSE(sorvik::url::create_grant_pattern("https://exa mple.com/*"));
}

TEST(UrlPattern, ExecOnAParsedUrlGivesTheGroups) {
  auto pattern = UrlPattern::create(std::string("https://:sub.example.com/items/:id(\\d+){/:rest}*"));
  ASSERT_TRUE(pattern);
  auto url = sorvik::url::parse_url("https://shop.example.com/items/42/a/b");
  ASSERT_TRUE(url);
  auto result = pattern->exec(*url);
  ASSERT_TRUE(result);
  EXPECT_EQ(groups_json(result->hostname), (json{{"sub", "shop"}}));
  EXPECT_EQ(groups_json(result->pathname), (json{{"id", "42"}, {"rest", "a/b"}}));
  EXPECT_FALSE(pattern->exec(*sorvik::url::parse_url("https://shop.example.com/items/x")));
}

// One compiled pattern is shared by every copy of a grant and tested from the
// bridge's threads at once, on the plain-text path and on the regular
// expression path (whose matcher is reused).
TEST(UrlPattern, OnePatternTestedFromManyThreads) {
  auto grant = sorvik::url::create_grant_pattern("https://*.quorvanta.example/*");
  auto expression = UrlPattern::create(std::string("https://:sub(app|dev).quorvanta.example/:n(\\d+)"));
  ASSERT_TRUE(grant && expression);
  const UrlPattern shared_grant = *grant;
  const UrlPattern shared_expression = *expression;
  const auto admitted = *sorvik::url::parse_url("https://app.quorvanta.example/42");
  const auto refused = *sorvik::url::parse_url("https://app.quorvanta.example.evil.test/42");
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 2000; ++i) {
        if (!shared_grant.test(admitted) || shared_grant.test(refused)) ++wrong;
        if (!shared_expression.test(admitted) || shared_expression.test(refused)) ++wrong;
        auto result = shared_expression.exec(admitted);
        if (!result || result->pathname.groups.size() != 1 || result->pathname.groups[0].second != "42") ++wrong;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
