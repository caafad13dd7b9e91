// The URL API beyond the conformance data: setters with their state-override
// rules, the failure texts pages see, and the percent-encode sets.
#include <gtest/gtest.h>

#include <string>

#include "sorvik/url/percent.hpp"
#include "sorvik/url/url.hpp"

namespace sorvik::url {
namespace {

struct SetterCase {
  const char* href;
  bool (Url::*setter)(std::string_view);
  const char* value;
  const char* expected;
  bool accepted;
};

TEST(UrlSetters, FollowTheStateOverrideRules) {
  const SetterCase cases[] = {
      {"https://example.com:8080/", &Url::set_protocol, "http", "http://example.com:8080/", true},
      {"https://example.com:80/", &Url::set_protocol, "http:", "http://example.com/", true},
      {"https://example.com/", &Url::set_protocol, "foo", "https://example.com/", true},
      {"foo://x/", &Url::set_protocol, "https", "foo://x/", true},
      {"https://u:p@example.com/", &Url::set_protocol, "file", "https://u:p@example.com/", true},
      {"file:///tmp", &Url::set_protocol, "https", "file:///tmp", true},
      {"https://example.com/", &Url::set_protocol, "1http", "https://example.com/", false},
      {"https://example.com/", &Url::set_username, "us er@", "https://us%20er%40@example.com/", true},
      {"https://u@example.com/", &Url::set_password, "p:w", "https://u:p%3Aw@example.com/", true},
      {"file:///a", &Url::set_username, "x", "file:///a", true},
      {"mailto:a@b", &Url::set_host, "x", "mailto:a@b", true},
      {"https://example.com/", &Url::set_host, "Other.Example:81", "https://other.example:81/", true},
      // The host is taken before the port is refused, as the standard's in-place parse leaves it.
      {"https://example.com:8080/", &Url::set_host, "other.example:abc", "https://other.example:8080/", false},
      {"https://example.com/", &Url::set_hostname, "other.example:81", "https://example.com/", false},
      {"https://example.com/", &Url::set_hostname, "", "https://example.com/", false},
      {"https://example.com/", &Url::set_hostname, "a b", "https://example.com/", false},
      {"https://example.com/", &Url::set_port, "8080abc", "https://example.com:8080/", true},
      {"https://example.com:8080/", &Url::set_port, "", "https://example.com/", true},
      {"https://example.com:8080/", &Url::set_port, "443", "https://example.com/", true},
      {"https://example.com/", &Url::set_port, "65536", "https://example.com/", false},
      {"https://example.com/", &Url::set_port, "abc", "https://example.com/", false},
      {"https://example.com/a/b", &Url::set_pathname, "/c/../d e", "https://example.com/d%20e", true},
      {"https://example.com/a", &Url::set_pathname, "x?y#z", "https://example.com/x%3Fy%23z", true},
      {"non-special://h/p", &Url::set_pathname, "", "non-special://h", true},
      {"file:///x", &Url::set_pathname, "/C|/../..", "file:///C:/", true},
      {"https://example.com/", &Url::set_search, "?a b'#x", "https://example.com/?a%20b%27%23x", true},
      {"foo://h/", &Url::set_search, "a'", "foo://h/?a'", true},
      {"https://example.com/?q#f", &Url::set_search, "", "https://example.com/#f", true},
      {"https://example.com/", &Url::set_hash, "#a b", "https://example.com/#a%20b", true},
      {"https://example.com/#f", &Url::set_hash, "", "https://example.com/", true},
      {"https://example.com/", &Url::set_href, "not a url", "https://example.com/", false},
      {"https://example.com/", &Url::set_href, "http://other/", "http://other/", true},
  };
  for (const auto& c : cases) {
    auto url = parse_url(c.href);
    ASSERT_TRUE(url) << c.href;
    bool accepted = ((*url).*c.setter)(c.value);
    EXPECT_EQ(url->href(), c.expected) << c.href << " <- " << c.value;
    EXPECT_EQ(accepted, c.accepted) << c.href << " <- " << c.value;
  }
}

TEST(UrlSetters, StateOverrideOnAnOpaquePathRecord) {
  // What a canonicaliser does with a record that has no scheme and an opaque path.
  Url url = Url::with_empty_opaque_path();
  EXPECT_TRUE(url.parse_with_override("a b\x01?", ParserState::opaque_path));
  EXPECT_EQ(url.pathname(), "a b%01");
  EXPECT_TRUE(url.has_opaque_path());
}

TEST(UrlParse, SpaceEndingAnOpaquePathBeforeQueryOrFragment) {
  // The space right before "?" or "#" becomes "%20", so that the serialised URL parses back to itself.
  const std::pair<const char*, const char*> cases[] = {
      {"data:space ?query", "data:space%20?query"},
      {"data:space #fragment", "data:space%20#fragment"},
      {"non-special:opaque  ?hi", "non-special:opaque %20?hi"},
      {"non-special:opaque  x?hi", "non-special:opaque  x?hi"},
      {"data:space ", "data:space"},
      {"data:a \t?q", "data:a%20?q"},
  };
  for (const auto& [input, href] : cases) {
    auto url = parse_url(input);
    ASSERT_TRUE(url) << input;
    EXPECT_EQ(url->href(), href) << input;
    auto again = parse_url(url->href());
    ASSERT_TRUE(again) << input;
    EXPECT_EQ(again->href(), url->href()) << input;
  }
}

TEST(UrlParse, FailureTextsAreShortAndStable) {
  const std::pair<const char*, const char*> cases[] = {
      {"/relative", "relative URL without a base"},
      {"https://exa mple.com/", "invalid domain character"},
      {"sc://a<b/", "invalid domain character"},
      {"https://example.com:99999/", "invalid port number"},
      {"https://example.com:8a/", "invalid port number"},
      {"https://1.2.3.256/", "invalid IPv4 address"},
      {"https://0x100000000/", "invalid IPv4 address"},
      {"https://[::1/", "invalid IPv6 address"},
      {"https://[1::2::3]/", "invalid IPv6 address"},
      {"https:///", "empty host"},
      {"https://user@/", "empty host"},
      {"https://xn--a.example/", "invalid international domain name"},
  };
  for (const auto& [input, text] : cases) {
    auto url = parse_url(input);
    ASSERT_FALSE(url) << input;
    EXPECT_EQ(url.error().text(), text) << input;
  }
}

TEST(UrlParse, RecordAccessorsAndTheSystemsOwnAddresses) {
  auto app = parse_url("https://app.quorvanta.example");
  ASSERT_TRUE(app);
  EXPECT_EQ(app->href(), "https://app.quorvanta.example/");
  EXPECT_EQ(app->origin(), "https://app.quorvanta.example");
  EXPECT_EQ(app->scheme(), "https");
  EXPECT_FALSE(app->port_number());
  EXPECT_TRUE(app->is_special());

  auto dev = parse_url("https://dev.quorvanta.example:3000/");
  ASSERT_TRUE(dev);
  EXPECT_EQ(dev->port_number(), 3000);
  EXPECT_EQ(dev->origin(), "https://dev.quorvanta.example:3000");

  auto ipc_base = parse_url("http://ipc.localhost/");
  ASSERT_TRUE(ipc_base);
  auto ipc = parse_url("plugin%3Aapp%7Cversion", &*ipc_base);
  ASSERT_TRUE(ipc);
  EXPECT_EQ(ipc->href(), "http://ipc.localhost/plugin%3Aapp%7Cversion");

  auto scheme = parse_url("sorvik://localhost/index.html");
  ASSERT_TRUE(scheme);
  EXPECT_FALSE(scheme->is_special());
  EXPECT_EQ(scheme->origin(), "null");
  EXPECT_EQ(scheme->host(), "localhost");

  auto mail = parse_url("mailto:someone@quorvanta.example");
  ASSERT_TRUE(mail);
  EXPECT_TRUE(mail->has_opaque_path());
  EXPECT_FALSE(mail->host_record());

  // Braces stay in a query but not in a path: the updater's placeholders rely on it.
  auto endpoint = parse_url("https://u.example/{{target}}/x?v={{current_version}}");
  ASSERT_TRUE(endpoint);
  EXPECT_EQ(endpoint->href(), "https://u.example/%7B%7Btarget%7D%7D/x?v={{current_version}}");
}

// Plain web addresses take a short way through the parser; everything near
// its edge must come out as the full state machine makes it. A leading space
// (trimmed by the parser) sends the same text the long way, for comparison.
TEST(UrlParse, PlainWebAddressesParseAsTheLongWayDoes) {
  const struct {
    const char* input;
    const char* href;  // nullptr: must fail
  } cases[] = {
      {"https://app.quorvanta.example", "https://app.quorvanta.example/"},
      {"https://App.Quorvanta.EXAMPLE/Path?Q#F", "https://app.quorvanta.example/Path?Q#F"},
      {"https://a.example:443/", "https://a.example/"},
      {"https://a.example:0443/x", "https://a.example/x"},
      {"http://a.example:8080", "http://a.example:8080/"},
      {"wss://a.example:80/", "wss://a.example:80/"},
      {"ftp://a.example:21/f", "ftp://a.example/f"},
      {"https://a.example:65536/", nullptr},
      {"https://a.example:/", "https://a.example/"},
      {"https://a.example:8a/", nullptr},
      {"https://a.example/a b/\"<>`{}^?x y'\"<>#a b`<>", "https://a.example/a%20b/%22%3C%3E%60%7B%7D%5E?x%20y%27%22%3C%3E#a%20b%60%3C%3E"},
      {"https://a.example/\xC3\xA9?\xC3\xA9#\xC3\xA9", "https://a.example/%C3%A9?%C3%A9#%C3%A9"},
      {"https://a.example/%2e/b/%2E%2e/c", "https://a.example/c"},
      {"https://a.example/./b/../c/.", "https://a.example/c/"},
      {"https://a.example/.well-known/x", "https://a.example/.well-known/x"},
      {"https://a.example\\b\\c", "https://a.example/b/c"},
      {"https://a.example/b\\c", "https://a.example/b/c"},
      {"https://a.ex\tample/p\na?q\r#f\t", "https://a.example/pa?q#f"},
      {"https://a.example/p ", "https://a.example/p"},
      {"https://u:p@a.example/", "https://u:p@a.example/"},
      {"https://[::1]:8080/", "https://[::1]:8080/"},
      {"https://192.168.0.1/", "https://192.168.0.1/"},
      {"https://0x7f.1/", "https://127.0.0.1/"},
      {"https://a.0x1/", nullptr},
      {"https://a.1/", nullptr},
      {"https://1a.example/", "https://1a.example/"},
      {"https://xn--nxasmq6b.example/", "https://xn--nxasmq6b.example/"},
      {"https://xn--a.example/", nullptr},
      {"https://a%41.example/", "https://aa.example/"},
      {"https://a_b-c.example./", "https://a_b-c.example./"},
      {"https://a..b/", "https://a..b/"},
      {"https:///a.example/", "https://a.example/"},
      {"HTTPS://a.example/", "https://a.example/"},
      {"file://localhost/etc", "file:///etc"},
      {"foo://a.example/b/../c", "foo://a.example/c"},
      {"https://a.example?q#f#g", "https://a.example/?q#f#g"},
      {"https://a.example#f?g", "https://a.example/#f?g"},
  };
  for (const auto& c : cases) {
    auto url = parse_url(c.input);
    auto long_way = parse_url(std::string(" ") + c.input);
    if (!c.href) {
      EXPECT_FALSE(url) << c.input;
      EXPECT_FALSE(long_way) << c.input;
      continue;
    }
    ASSERT_TRUE(url) << c.input << ": " << url.error().text();
    EXPECT_EQ(url->href(), c.href) << c.input;
    ASSERT_TRUE(long_way) << c.input;
    EXPECT_TRUE(*url == *long_way) << c.input << " gave " << url->href() << ", the long way " << long_way->href();
  }
}

TEST(PercentEncoding, EachSetAndDecoding) {
  struct Case {
    EncodeSet set;
    const char* input;
    const char* expected;
    bool plus;
  };
  const Case cases[] = {
      {EncodeSet::c0_control, "a\x01z\x7f \xc3\xa9", "a%01z%7F %C3%A9", false},
      {EncodeSet::fragment, " \"<>`#'", "%20%22%3C%3E%60#'", false},
      {EncodeSet::query, " \"#<>'`", "%20%22%23%3C%3E'`", false},
      {EncodeSet::special_query, "'#`", "%27%23`", false},
      {EncodeSet::path, "?^`{}/'", "%3F%5E%60%7B%7D/'", false},
      {EncodeSet::userinfo, "/:;=@[\\]|$", "%2F%3A%3B%3D%40%5B%5C%5D%7C$", false},
      {EncodeSet::component, "$%&+,!'()*-._~", "%24%25%26%2B%2C!'()*-._~", false},
      {EncodeSet::form, "!'()~ *-._", "%21%27%28%29%7E%20*-._", false},
      {EncodeSet::form, "a b", "a+b", true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(percent_encode(c.input, c.set, c.plus), c.expected) << c.input;
  EXPECT_EQ(percent_decode("%41%zz%4%c3%A9%"), "A%zz%4\xc3\xa9%");
  EXPECT_EQ(percent_decode(percent_encode("photos/a b.png", EncodeSet::component)), "photos/a b.png");
}

}  // namespace
}  // namespace sorvik::url
