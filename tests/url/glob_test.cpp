// Glob patterns as the access grants (window labels) and the opener's scope
// (whole URLs) use them.
#include "sorvik/url/glob.hpp"

#include <gtest/gtest.h>

namespace {

using sorvik::url::GlobOptions;
using sorvik::url::GlobPattern;

struct Case {
  const char* pattern;
  const char* text;
  bool matches;
};

void check(const Case* begin, const Case* end, GlobOptions options = {}) {
  for (const Case* c = begin; c != end; ++c) {
    auto glob = GlobPattern::create(c->pattern, options);
    ASSERT_TRUE(glob) << c->pattern << ": " << glob.error().text();
    EXPECT_EQ(glob->matches(c->text), c->matches) << "\"" << c->pattern << "\" against \"" << c->text << "\"";
  }
}

TEST(GlobPattern, DefaultsMatchWholeTextCaseSensitivelyAcrossSlashes) {
  const Case cases[] = {
      {"main", "main", true},
      {"main", "mainx", false},
      {"main", "Main", false},
      {"main", "", false},
      {"meeting-*", "meeting-", true},
      {"meeting-*", "meeting-42/a.b", true},
      {"meeting-*", "Meeting-1", false},
      {"meeting-*", "meeting", false},
      {"https://*", "https://app.example/a/b?c#d", true},
      {"https://*", "HTTPS://app.example/", false},
      {"mailto:*", "mailto:someone@example.com", true},
      {"mailto:*", "tel:+123", false},
      {"*", "", true},
      {"**", "a/b/c", true},
      {"a*b*c", "abc", true},
      {"a*b*c", "aXbYbZc", true},
      {"a*b*c", "aXbYbZcd", false},
      {"*.txt", ".hidden.txt", true},
      {"?", "é", true},  // one character, not one byte
      {"?", "ab", false},
      {"a?c", "a/c", true},
      {"[abc]x", "bx", true},
      {"[abc]x", "dx", false},
      {"[!abc]x", "dx", true},
      {"[!abc]x", "ax", false},
      {"[a-z][0-9]", "q7", true},
      {"[a-z][0-9]", "Q7", false},
      {"[]]", "]", true},
      {"[!]]", "a", true},
      {"[-a]", "-", true},
      {"[*?[]", "?", true},
      {"[*?[]", "x", false},
      {"\\*", "\\anything", true},  // no escapes: "\" is a literal
      {"caf?", "café", true},
  };
  check(std::begin(cases), std::end(cases));
}

TEST(GlobPattern, OptionsForPathsAndCase) {
  GlobOptions paths;
  paths.require_literal_separator = true;
  paths.require_literal_leading_dot = true;
  const Case path_cases[] = {
      {"a/*", "a/b", true},
      {"a/*", "a/b/c", false},
      {"a/**", "a/b/c", true},
      {"**/c", "a/b/c", true},
      {"a?b", "a/b", false},
      {"a[/]b", "a/b", false},
      {"*", ".hidden", false},
      {".*", ".hidden", true},
      {"a/*", "a/.hidden", false},
      {"a/.*", "a/.hidden", true},
      {"a*b", "a.b", true},
  };
  check(std::begin(path_cases), std::end(path_cases), paths);

  GlobOptions any_case;
  any_case.case_sensitive = false;
  const Case case_cases[] = {
      {"Meeting-*", "MEETING-1", true},
      {"[a-c]", "B", true},
      {"straße", "STRASSE", false},  // one character for one character
      {"ÉTÉ", "été", true},
  };
  check(std::begin(case_cases), std::end(case_cases), any_case);
}

TEST(GlobPattern, MalformedPatternsDoNotCompile) {
  for (const char* bad : {"[", "meeting-[", "[!", "[]", "[z-a]"}) {
    auto glob = GlobPattern::create(bad);
    ASSERT_FALSE(glob) << bad;
    EXPECT_NE(glob.error().text().find(bad), std::string::npos) << glob.error().text();
  }
}

// Many stars against a long miss must not take exponential time.
TEST(GlobPattern, ManyStarsStayLinear) {
  auto glob = GlobPattern::create("*a*a*a*a*a*a*a*a*a*a*a*a*b");
  ASSERT_TRUE(glob);
  EXPECT_FALSE(glob->matches(std::string(5000, 'a')));
  GlobOptions paths;
  paths.require_literal_separator = true;
  auto general = GlobPattern::create("*a*a*a*a*a*a*a*a*a*a*a*a*b", paths);
  ASSERT_TRUE(general);
  EXPECT_FALSE(general->matches(std::string(5000, 'a')));
}

}  // namespace
