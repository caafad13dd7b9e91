// A URL as the WHATWG URL standard defines it: the parser, the serialiser, the
// origin and the URL API getters and setters. Every address that crosses the
// bridge (page origins, configured endpoints, links to open) goes through here.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "sorvik/core/error.hpp"

namespace sorvik::url {

// The states of the basic URL parser. Exposed so that canonicalisers (URL
// Pattern) can run the parser with a state override, as the setters do.
enum class ParserState : std::uint8_t {
  scheme_start,
  scheme,
  no_scheme,
  special_relative_or_authority,
  path_or_authority,
  relative,
  relative_slash,
  special_authority_slashes,
  special_authority_ignore_slashes,
  authority,
  host,
  hostname,
  port,
  file,
  file_slash,
  file_host,
  path_start,
  path,
  opaque_path,
  query,
  fragment,
};

class Url {
 public:
  // An empty URL record: empty scheme, no host, empty path list.
  Url() = default;
  // An empty URL record whose path is the empty opaque path.
  static Url with_empty_opaque_path();

  // URL API getters, as the standard's API returns them.
  std::string href() const;
  std::string protocol() const;  // scheme + ":"
  std::string username() const { return username_; }
  std::string password() const { return password_; }
  std::string host() const;      // hostname[:port]
  std::string hostname() const;  // serialised host, IPv6 in brackets
  std::string port() const;      // "" when none
  std::string pathname() const;
  std::string search() const;    // "" or "?" + query (empty query gives "")
  std::string hash() const;      // "" or "#" + fragment (empty fragment gives "")
  std::string origin() const;    // "scheme://host[:port]" or "null"

  // Record access without copies.
  std::string_view scheme() const { return scheme_; }
  const std::optional<std::string>& host_record() const { return host_; }
  std::optional<std::uint16_t> port_number() const { return port_; }
  std::string_view path() const { return path_; }
  const std::optional<std::string>& query() const { return query_; }
  const std::optional<std::string>& fragment() const { return fragment_; }
  bool is_special() const;
  bool has_opaque_path() const { return opaque_path_; }
  bool includes_credentials() const { return !username_.empty() || !password_.empty(); }
  bool cannot_have_credentials_or_port() const;

  // URL API setters. They follow the standard's setter steps, changing this
  // URL in place as far as the state-override parse gets. The result says
  // whether that parse accepted the input (false: it returned failure, as a
  // canonicaliser needs to know); callers of the URL API may ignore it.
  bool set_href(std::string_view input);
  bool set_protocol(std::string_view input);
  bool set_username(std::string_view input);
  bool set_password(std::string_view input);
  bool set_host(std::string_view input);
  bool set_hostname(std::string_view input);
  bool set_port(std::string_view input);
  bool set_pathname(std::string_view input);
  bool set_search(std::string_view input);
  bool set_hash(std::string_view input);

  // The basic URL parser run on this URL with a state override. False when the
  // parser returned failure; the URL may then be partly changed, as the
  // standard's algorithm leaves it.
  bool parse_with_override(std::string_view input, ParserState state_override);

  bool operator==(const Url& other) const = default;

 private:
  friend class BasicParser;
  friend Result<Url> parse_url(std::string_view input, const Url* base);

  std::string scheme_;
  std::string username_;
  std::string password_;
  std::optional<std::string> host_;  // serialised host; nullopt is the null host
  std::optional<std::uint16_t> port_;
  // The path serialised: an opaque path as it stands, otherwise "" for the
  // empty list or "/" + segments joined by "/".
  std::string path_;
  bool opaque_path_ = false;
  std::optional<std::string> query_;
  std::optional<std::string> fragment_;
};

// The basic URL parser without state override: a URL or the failure reason.
Result<Url> parse_url(std::string_view input, const Url* base = nullptr);

// True when parse_url would succeed.
bool can_parse(std::string_view input, const Url* base = nullptr);

// The default port of a special scheme, if it has one.
std::optional<std::uint16_t> default_port(std::string_view scheme);
bool is_special_scheme(std::string_view scheme);

}  // namespace sorvik::url
