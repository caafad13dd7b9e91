// URL Pattern, as the WHATWG URL Pattern standard defines it: a pattern per URL
// component (protocol, username, password, hostname, port, pathname, search,
// hash), written as one constructor string ("https://*.example.com/*") or as a
// dictionary of component patterns, compiled once into ICU regular
// expressions, then tested against URLs. The access check runs `test` for
// every command a page sends, so testing never compiles and barely allocates.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "sorvik/core/error.hpp"
#include "sorvik/url/url.hpp"

namespace sorvik::url {

// The standard's URLPatternInit dictionary: absent members are nullopt.
struct UrlPatternInit {
  std::optional<std::string> protocol;
  std::optional<std::string> username;
  std::optional<std::string> password;
  std::optional<std::string> hostname;
  std::optional<std::string> port;
  std::optional<std::string> pathname;
  std::optional<std::string> search;
  std::optional<std::string> hash;
  std::optional<std::string> base_url;  // "baseURL"

  bool operator==(const UrlPatternInit&) const = default;
};

// A pattern or match input: a URL (or pattern) string, or a dictionary.
using UrlPatternInput = std::variant<std::string, UrlPatternInit>;

struct UrlPatternOptions {
  bool ignore_case = false;  // "ignoreCase"
};

// One component of an exec result: the component's canonical input and the
// value of each group by name, in group order (nullopt: the group took no part
// in the match, what a page sees as undefined).
struct UrlPatternComponentResult {
  std::string input;
  std::vector<std::pair<std::string, std::optional<std::string>>> groups;
};

struct UrlPatternResult {
  std::vector<UrlPatternInput> inputs;
  UrlPatternComponentResult protocol;
  UrlPatternComponentResult username;
  UrlPatternComponentResult password;
  UrlPatternComponentResult hostname;
  UrlPatternComponentResult port;
  UrlPatternComponentResult pathname;
  UrlPatternComponentResult search;
  UrlPatternComponentResult hash;
};

class UrlPattern;
Result<UrlPattern> create_grant_pattern(std::string_view text);

class UrlPattern {
 public:
  // A constructor string, resolved against base_url when given (a string
  // without a protocol needs one), or a dictionary (which must carry its base
  // as "baseURL" instead: a separate base is an error). Errors are the
  // standard's TypeErrors, with a text that says what is wrong.
  static Result<UrlPattern> create(const UrlPatternInput& input, std::optional<std::string_view> base_url,
                                   UrlPatternOptions options = {});
  static Result<UrlPattern> create(const UrlPatternInput& input, UrlPatternOptions options = {});

  // Whether the input matches every component. A string input that does not
  // parse as a URL, or a dictionary whose members do not canonicalise, does
  // not match; the only error is a dictionary given together with base_url.
  Result<bool> test(const UrlPatternInput& input, std::optional<std::string_view> base_url = std::nullopt) const;
  // The hot path: an already parsed URL.
  bool test(const Url& url) const;

  // As test, with the groups of every component; nullopt when it does not match.
  Result<std::optional<UrlPatternResult>> exec(const UrlPatternInput& input,
                                               std::optional<std::string_view> base_url = std::nullopt) const;
  std::optional<UrlPatternResult> exec(const Url& url) const;

  // The normalised pattern text of each component.
  const std::string& protocol() const;
  const std::string& username() const;
  const std::string& password() const;
  const std::string& hostname() const;
  const std::string& port() const;
  const std::string& pathname() const;
  const std::string& search() const;
  const std::string& hash() const;
  // Whether any component holds a regexp group ("(...)").
  bool has_regexp_groups() const;

  struct Compiled;

 private:
  friend Result<UrlPattern> create_grant_pattern(std::string_view text);
  explicit UrlPattern(std::shared_ptr<const Compiled> compiled) : compiled_(std::move(compiled)) {}
  // Copies share the compiled expressions.
  std::shared_ptr<const Compiled> compiled_;
};

// The standard's constructor-string parser on its own: the dictionary that a
// constructor string stands for (before its components are processed).
Result<UrlPatternInit> parse_constructor_string(std::string_view input);

// A pattern as the access tables write a remote execution context: a
// constructor string without base in which an absent or empty search or hash,
// and an absent or empty pathname or the pathname "/", match anything. Where
// the string names a host and no port, only the scheme's default port matches;
// absent username and password match anything.
Result<UrlPattern> create_grant_pattern(std::string_view text);

}  // namespace sorvik::url
