// The authority's rules on small hand-made tables: denied commands, webview
// patterns, the own-command flag, the table's invariant and scope caches.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sorvik/acl/authority.hpp"
#include "sorvik/url/url.hpp"

namespace {

using namespace sorvik::acl;

// Records a test failure carrying make_grant's error text when the grant is refused.
CommandGrant grant(ExecutionContext context, std::vector<std::string_view> windows,
                   std::vector<std::string_view> webviews = {}, std::optional<std::uint64_t> scope = {}) {
  auto made = make_grant(std::move(context), windows, webviews, scope);
  EXPECT_TRUE(made.has_value()) << (made ? "" : made.error().text());
  return std::move(*made);
}

// Wraps ExecutionContext::remote for patterns the test expects to compile, and reports a refused
// pattern with its text.
ExecutionContext remote(std::string_view pattern) {
  auto context = ExecutionContext::remote(pattern);
  EXPECT_TRUE(context.has_value()) << pattern;
  return std::move(*context);
}

// Creates an authority from an empty first argument and the given table, and flags a failed
// creation in the current test.
std::shared_ptr<const AccessAuthority> make(ResolvedAccessTable table) {
  auto authority = AccessAuthority::create({}, std::move(table));
  EXPECT_TRUE(authority.has_value());
  return *authority;
}

// The remote caller page, which matches both the wildcard pattern and the a.example.test pattern
// below.
const sorvik::url::Url page = sorvik::url::parse_url("https://a.example.test/").value();

TEST(AccessAuthority, DeniedCommandsWinForTheContextsTheyAdmit) {
  ResolvedAccessTable table;
  table.allowed_commands["plugin:x|y"] = {grant(ExecutionContext::local(), {"*"}),
                                          grant(remote("https://*.example.test/*"), {"*"})};
  // Its window list names only nobody, which matches no caller here, so any refusal below comes
  // from its context alone.
  table.denied_commands["plugin:x|y"] = {grant(remote("https://a.example.test/*"), {"nobody"})};
  auto authority = make(std::move(table));
  // The denial looks only at where the caller comes from, not at its window.
  EXPECT_EQ(authority->decide("plugin:x|y", "main", "main", CallerContext::remote(page)).verdict,
            Verdict::refused);
  // b.example.test falls outside the denial's pattern but inside the wildcard allowed one, so it
  // is admitted.
  const auto other = sorvik::url::parse_url("https://b.example.test/").value();
  EXPECT_EQ(authority->decide("plugin:x|y", "main", "main", CallerContext::remote(other)).verdict,
            Verdict::admitted);
  EXPECT_EQ(authority->decide("plugin:x|y", "main", "main", CallerContext::local()).verdict, Verdict::admitted);
}

TEST(AccessAuthority, WebviewPatternsAreTriedBeforeWindowPatterns) {
  ResolvedAccessTable table;
  table.allowed_commands["plugin:x|y"] = {grant(ExecutionContext::local(), {"main"}, {"panel-?"})};
  auto authority = make(std::move(table));
  struct Case {
    const char* window;
    const char* webview;
    Verdict expected;
  };
  // Traced: other/panel-1 matches panel-?, and main/panel-12 fails panel-? but passes on window
  // main. other/panel-12 fails both patterns, and other/main fails because main is only a window
  // pattern.
  for (const Case& c : {Case{"main", "main", Verdict::admitted}, Case{"other", "panel-1", Verdict::admitted},
                        Case{"main", "panel-12", Verdict::admitted}, Case{"other", "panel-12", Verdict::refused},
                        Case{"other", "main", Verdict::refused}}) {
    EXPECT_EQ(authority->decide("plugin:x|y", c.window, c.webview, CallerContext::local()).verdict, c.expected)
        << c.window << " / " << c.webview;
  }
}

TEST(AccessAuthority, OwnCommandsAreCheckedOnlyWhenTheFlagIsSet) {
  for (bool flag : {false, true}) {
    ResolvedAccessTable table;
    table.allowed_commands["greet"] = {grant(ExecutionContext::local(), {"main"})};
    table.own_commands_checked = flag;
    auto authority = make(std::move(table));
    EXPECT_EQ(authority->decide("greet", "main", "main", CallerContext::local()).verdict, Verdict::admitted);
    // hello has no grant at all. With the flag set it is refused, and without it it is left
    // unchecked.
    EXPECT_EQ(authority->decide("hello", "main", "main", CallerContext::local()).verdict,
              flag ? Verdict::refused : Verdict::unchecked);
    // channel_fetch_key stays unchecked under either flag, even from a remote page and an unknown
    // window.
    EXPECT_EQ(authority->decide(channel_fetch_key, "x", "x", CallerContext::remote(page)).verdict,
              Verdict::unchecked);
  }
}

TEST(AccessAuthority, BuildingFailsOnBadPatternsAndUnknownScopes) {
  const auto bad_pattern = ExecutionContext::remote("https://example.test/(");
  ASSERT_FALSE(bad_pattern.has_value());
  // The unclosed parenthesis makes the pattern fail to compile, and the error quotes the pattern
  // itself.
  EXPECT_NE(bad_pattern.error().text().find("https://example.test/("), std::string::npos);

  ResolvedAccessTable table;
  // Scope 7 is never added to command_scopes, so create refuses the table with this exact message.
  table.allowed_commands["plugin:x|y"] = {grant(ExecutionContext::local(), {"main"}, {}, 7)};
  const auto authority = AccessAuthority::create({}, std::move(table));
  ASSERT_FALSE(authority.has_value());
  EXPECT_EQ(authority.error().text(), "grant of plugin:x|y names the unknown command scope 7");
}

TEST(AccessAuthority, ManyAdmittingGrantsKeepTheirOrder) {
  ResolvedAccessTable table;
  std::vector<CommandGrant> grants;
  // Twelve grants all admit the same local main caller, each tied to scope i, and the scopes are
  // registered next so create accepts them.
  for (std::uint64_t i = 0; i < 12; ++i) grants.push_back(grant(ExecutionContext::local(), {"main"}, {}, i));
  table.allowed_commands["plugin:x|y"] = std::move(grants);
  for (std::uint64_t i = 0; i < 12; ++i) table.command_scopes[i] = CommandScope{{ScopeValue(i)}, {}};
  auto authority = make(std::move(table));
  // match returns every admitting grant in table order, here scope ids 0 through 11.
  const auto matched = authority->match("plugin:x|y", "main", "main", CallerContext::local());
  ASSERT_EQ(matched.size(), 12u);
  std::uint64_t expected = 0;
  for (const CommandGrant& g : matched) EXPECT_EQ(g.scope_id, expected++);
}

TEST(AccessAuthority, ScopeCacheIsPerEntryTypeAndKeepsNoFailure) {
  ResolvedAccessTable table;
  table.allowed_commands["plugin:x|y"] = {grant(ExecutionContext::local(), {"main"}, {}, 1),
                                          grant(ExecutionContext::local(), {"main"}, {}, 2)};
  // Scope 1 allows a and b and denies c, while scope 2 allows d.
  table.command_scopes[1] = CommandScope{{ScopeValue("a"), ScopeValue("b")}, {ScopeValue("c")}};
  table.command_scopes[2] = CommandScope{{ScopeValue("d")}, {}};
  auto authority = make(std::move(table));
  const auto grants = authority->match("plugin:x|y", "main", "main", CallerContext::local());

  int calls = 0;
  bool refuse_c = true;
  // Counts conversions and fails on c while refuse_c is set, to show that a failure leaves nothing
  // cached.
  auto as_text = [&](const ScopeValue& v) -> sorvik::Result<std::string> {
    ++calls;
    if (refuse_c && v == "c") return sorvik::fail("c is not allowed");
    return v.get<std::string>();
  };
  auto failed = authority->command_scope_entries<std::string>(grants, as_text);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().text(), "c is not allowed");

  refuse_c = false;
  calls = 0;
  // After the failed run, this call must convert every value again.
  auto ok = authority->command_scope_entries<std::string>(grants, as_text);
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(ok->allow, (std::vector<std::string>{"a", "b", "d"}));
  EXPECT_EQ(ok->deny, (std::vector<std::string>{"c"}));
  // Four conversions: a, b, d and c once each. The repeated call below adds none because the
  // results are now cached.
  EXPECT_EQ(calls, 4);
  ASSERT_TRUE(authority->command_scope_entries<std::string>(grants, as_text).has_value());
  EXPECT_EQ(calls, 4);

  struct Length {
    std::size_t n;
  };
  auto as_length = [](const ScopeValue& v) -> sorvik::Result<Length> { return Length{v.get<std::string>().size()}; };
  // Converting to a second type builds its own result, three lengths for the allow list, instead
  // of reusing the cached strings.
  auto lengths = authority->command_scope_entries<Length>(grants, as_length);
  ASSERT_TRUE(lengths.has_value());
  EXPECT_EQ(lengths->allow.size(), 3u);
}

}  // namespace
