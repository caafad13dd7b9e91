// The access decision on the compiled-in tables: which window and which page may
// send which command, and what a refused page is told.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "context/access_tables.hpp"
#include "tests/acl/built_authority.hpp"
#include "sorvik/acl/authority.hpp"
#include "sorvik/url/url.hpp"

namespace {

using sorvik::acl::AccessAuthority;
using sorvik::acl::CallerContext;
using sorvik::acl::LocalOrigins;
using sorvik::acl::Verdict;

using sorvik::acl::testing::built_authority;

// The sim backend's app-scheme origins.
const LocalOrigins& sim_origins() {
  static const auto origins = LocalOrigins::create({"http://sorvik.localhost", "https://sorvik.localhost"});
  return origins.value();
}

// A page whose address does not parse matches no grant: an empty URL record
// stands for it (no scheme, no host).
Verdict decide(const std::string& key, const std::string& window, const std::string& page,
               const LocalOrigins& origins = sim_origins()) {
  const auto parsed = sorvik::url::parse_url(page);
  const sorvik::url::Url url = parsed ? *parsed : sorvik::url::Url();
  return built_authority().decide(key, window, window, AccessAuthority::classify(url, origins)).verdict;
}

struct Row {
  const char* key;
  const char* window;
  const char* page;
  Verdict expected;
};

constexpr Verdict admit = Verdict::admitted;
constexpr Verdict refuse = Verdict::refused;
constexpr Verdict pass = Verdict::unchecked;

constexpr const char* version = "plugin:app|version";
constexpr const char* web_app = "https://app.quorvanta.example/";

const Row rows[] = {
    // window labels
    {version, "main", web_app, admit},
    {version, "meeting-", web_app, admit},
    {version, "meeting-x", web_app, admit},
    {version, "meeting-42/room", web_app, admit},
    {version, "Meeting-1", web_app, refuse},
    {version, "MAIN", web_app, refuse},
    {version, "mainx", web_app, refuse},
    {version, "main ", web_app, refuse},
    {version, "xmeeting-1", web_app, refuse},
    {version, "meeting", web_app, refuse},
    {version, "window-1700000000000-a1b2", web_app, refuse},
    {version, "", web_app, refuse},
    // secure hosts under the product domain, any depth, path, query and fragment
    {version, "main", "https://a.quorvanta.example/", admit},
    {version, "meeting-7", "https://x.y.z.quorvanta.example/meetingroom/7?q=1#top", admit},
    {version, "main", "https://app.quorvanta.example:443/", admit},
    {version, "main", "https://user:secret@app.quorvanta.example/", admit},
    {version, "main", "https://quorvanta.example/", refuse},
    {version, "main", "http://app.quorvanta.example/", refuse},
    {version, "main", "https://app.quorvanta.example:8443/", refuse},
    {version, "main", "https://app.quorvanta.example:3000/", refuse},
    {version, "main", "wss://app.quorvanta.example/", refuse},
    // the development address
    {version, "main", "https://dev.quorvanta.example:3000/", admit},
    {version, "meeting-1", "https://dev.quorvanta.example:3000/meetingroom/1", admit},
    {version, "main", "https://dev.quorvanta.example/", admit},
    {version, "main", "https://dev.quorvanta.example:3001/", refuse},
    {version, "main", "http://dev.quorvanta.example:3000/", refuse},
    // the app scheme; another port there is another origin
    {version, "main", "http://sorvik.localhost/index.html", admit},
    {version, "meeting-1", "https://sorvik.localhost/a/b?c#d", admit},
    {version, "main", "http://sorvik.localhost:80/", admit},
    {version, "main", "http://sorvik.localhost:8080/", refuse},
    {version, "main", "https://sorvik.localhost:3000/", refuse},
    {version, "settings", "http://sorvik.localhost/", refuse},
    {version, "main", "http://sorvik.localhost.evil.test/", refuse},
    {version, "main", "sorvik://localhost/index.html", refuse},
    // pages without a host, or without a readable address
    {version, "main", "about:blank", refuse},
    {version, "main", "data:text/html,<p>x", refuse},
    {version, "main", "file:///C:/Users/x/page.html", refuse},
    {version, "main", "not a url", refuse},
    {version, "main", "", refuse},
    {version, "main", "https://", refuse},
    // attack addresses
    {version, "main", "https://a.quorvanta.example@evil.test/", refuse},
    {version, "main", "https://evil.test/?a.quorvanta.example", refuse},
    {version, "main", "https://evil.test/#a.quorvanta.example", refuse},
    {version, "main", "https://evil.test/a.quorvanta.example/", refuse},
    {version, "main", "https://evil.test\\.quorvanta.example/", refuse},
    {version, "main", "https://quorvanta.example.evil.test/", refuse},
    {version, "main", "https://evilquorvanta.example/", refuse},
    {version, "main", "https://app.quorvanta.example./", refuse},
    {version, "main", "https://evil.test%2F.quorvanta.example/", refuse},
    {version, "main", "https://evil.test%23.quorvanta.example/", refuse},
    {version, "main", "https://app.quorvanta.example%00/", refuse},
    {version, "main", "https://app.quorvanta.ex\xD0\xB0mple/", refuse},        // Cyrillic a
    {version, "main", "https://app.quorv\xD0\xB0nta.example/", refuse},        // Cyrillic a
    {version, "main", "https://app.xn--quorvanta-example/", refuse},
    // spellings that canonicalise to a host of ours are that host
    {version, "main", "https://APP.QUORVANTA.EXAMPLE/", admit},
    {version, "main", "https://app%2Equorvanta%2Eexample/", admit},
    {version, "main", "https://app.quorvanta\xE3\x80\x82" "example/", admit},  // ideographic full stop
    {version, "main", "https://app.quorvanta.example\\@evil.test/", admit},    // "\" ends the host
    // command keys
    {"plugin:app|set_app_theme", "main", web_app, refuse},
    {"plugin:window|close", "main", web_app, refuse},
    {"plugin:window|close", "main", "http://sorvik.localhost/", refuse},
    {"plugin:shell|execute", "main", web_app, refuse},
    {"plugin:opener|open_path", "main", web_app, refuse},
    {"plugin:App|version", "main", web_app, refuse},
    {"plugin:app|Version", "main", web_app, refuse},
    {"plugin:app|version ", "main", web_app, refuse},
    {"plugin:app|version|x", "main", web_app, refuse},
    {"plugin:window", "main", web_app, refuse},
    {"plugin:nothing|here", "main", web_app, refuse},
    {"plugin:", "main", web_app, refuse},
    {"plugin:window|create", "meeting-9", "https://dev.quorvanta.example:3000/", admit},
    {"plugin:opener|open_url", "main", web_app, admit},
    {"plugin:shell|open", "meeting-1", "https://sorvik.localhost/", admit},
    {"plugin:window|title", "main", web_app, admit},
    // the channel fetch and commands without the prefix are not the table's to refuse
    {"plugin:__SORVIK_CHANNEL__|fetch", "settings", "https://evil.test/", pass},
    {"plugin:__SORVIK_CHANNEL__|fetch", "main", "about:blank", pass},
    {"hello", "settings", "https://evil.test/", pass},
    {"Plugin:app|version", "settings", "https://evil.test/", pass},
};

TEST(AccessDecision, Table) {
  for (const Row& row : rows) {
    EXPECT_EQ(decide(row.key, row.window, row.page), row.expected)
        << row.key << " from window \"" << row.window << "\" on " << row.page;
  }
}

TEST(AccessDecision, RefusalTextNamesTheKeyAsReceived) {
  const auto page = sorvik::url::parse_url("https://evil.test/").value();
  const auto remote = CallerContext::remote(page);
  struct Case {
    const char* key;
    const char* text;
  };
  for (const Case& c : {Case{"plugin:app|version", "Command plugin:app|version not allowed by ACL"},
                        Case{"plugin:APP|version", "Command plugin:APP|version not allowed by ACL"},
                        Case{"plugin:window", "Command plugin:window not allowed by ACL"}}) {
    const auto result = built_authority().check(c.key, "main", "main", remote);
    ASSERT_FALSE(result.has_value()) << c.key;
    EXPECT_EQ(result.error().text(), c.text);
  }
  EXPECT_TRUE(built_authority().check("plugin:__SORVIK_CHANNEL__|fetch", "x", "x", remote).has_value());
}

TEST(AccessDecision, GtkOriginsMakeItsSchemeLocal) {
  const auto gtk = LocalOrigins::create({"sorvik://localhost"}).value();
  EXPECT_EQ(decide(version, "main", "sorvik://localhost/index.html", gtk), admit);
  EXPECT_EQ(decide(version, "main", "http://sorvik.localhost/index.html", gtk), refuse);
  EXPECT_EQ(decide(version, "main", "sorvik://other/index.html", gtk), refuse);
  EXPECT_EQ(decide(version, "main", web_app, gtk), admit);
  // Without app origins nothing is local.
  EXPECT_EQ(decide(version, "main", "http://sorvik.localhost/", LocalOrigins()), refuse);
}

TEST(AccessDecision, LocalOriginsMustBeBareOrigins) {
  for (const char* bad : {"", "not a url", "http://sorvik.localhost/index.html", "http://sorvik.localhost/?a",
                          "http://sorvik.localhost/#a", "http://u@sorvik.localhost", "about:blank"}) {
    EXPECT_FALSE(LocalOrigins::create({bad}).has_value()) << bad;
  }
  EXPECT_TRUE(LocalOrigins::create({"https://sorvik.localhost/"}).has_value());
}

TEST(AccessDecision, MatchGrantsReturnsTheAdmittingCopiesInOrder) {
  const auto app = sorvik::url::parse_url(web_app).value();
  const auto dev = sorvik::url::parse_url("https://dev.quorvanta.example:3000/").value();
  struct Case {
    const char* key;
    CallerContext caller;
    std::size_t grants;
    const char* pattern;  // of every returned grant; "" for local
  };
  const Case cases[] = {
      {"plugin:window|title", CallerContext::remote(app), 2, "https://*.quorvanta.example/*"},
      {"plugin:app|name", CallerContext::remote(app), 1, "https://*.quorvanta.example/*"},
      {"plugin:window|title", CallerContext::remote(dev), 2, "https://dev.quorvanta.example:3000/*"},
      {"plugin:app|name", CallerContext::local(), 1, ""},
      {"plugin:updater|check", CallerContext::local(), 2, ""},
  };
  for (const Case& c : cases) {
    const auto grants = built_authority().match_grants(c.key, "main", "main", c.caller);
    ASSERT_TRUE(grants.has_value()) << c.key;
    ASSERT_EQ(grants->size(), c.grants) << c.key;
    for (const auto& grant : *grants) EXPECT_EQ(grant.execution_context.pattern_text(), c.pattern) << c.key;
  }
  EXPECT_FALSE(built_authority().match_grants("plugin:app|name", "settings", "settings", CallerContext::remote(app)));
  EXPECT_FALSE(built_authority().match_grants("plugin:window|close", "main", "main", CallerContext::local()));
}

TEST(AccessDecision, OpenUrlReceivesScopeOneOnceConverted) {
  const auto app = sorvik::url::parse_url(web_app).value();
  const auto admitted = built_authority().check("plugin:opener|open_url", "main", "main", CallerContext::remote(app));
  ASSERT_TRUE(admitted.has_value());

  int conversions = 0;
  auto to_text = [&](const sorvik::acl::ScopeValue& v) -> sorvik::Result<std::string> {
    ++conversions;
    if (!v.is_object() || !v.contains("url")) return sorvik::fail("not a url entry");
    return v["url"].get<std::string>();
  };
  for (int round = 0; round < 2; ++round) {
    const auto entries = built_authority().command_scope_entries<std::string>(*admitted, to_text);
    ASSERT_TRUE(entries.has_value());
    EXPECT_EQ(entries->allow, (std::vector<std::string>{"https://*", "http://*", "mailto:*"}));
    EXPECT_TRUE(entries->deny.empty());
  }
  EXPECT_EQ(conversions, 3);  // converted once, then served from the cache

  // Grants without a scope id add nothing; a service without a global scope has an empty one.
  const auto other = built_authority().check("plugin:app|name", "main", "main", CallerContext::remote(app));
  const auto none = built_authority().command_scope_entries<std::string>(*other, to_text);
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->allow.empty() && none->deny.empty());
  const auto global = built_authority().global_scope_entries<std::string>("opener", to_text);
  ASSERT_TRUE(global.has_value());
  EXPECT_TRUE(global->allow.empty() && global->deny.empty());
}

}  // namespace
