/*
 * Canonicalises one URL pattern component by writing the value into a throw-away URL and reading
 * that component back, so that patterns and URLs are encoded alike. Each function returns an empty
 * string for empty input without touching the parser, and returns a refusal naming the component
 * when the parser rejects the value. Most start from a copy of the shared special dummy URL.
 * Protocol and port build their own URL from the scheme, and the opaque pathname starts from a URL
 * with an empty opaque path.
 */
#include "sorvik/url/pattern_canonical.hpp"

#include "sorvik/url/url.hpp"

namespace sorvik::url::pattern {

namespace {

// The standard's dummy URL: a special URL with a host, so that special-scheme
// rules (backslashes, domain hosts, the special-query set) apply.
Result<Url> dummy_url(std::string_view suffix = "") {
  // Parsed once on first call; later calls copy it.
  static const Result<Url> base = parse_url("https://dummy.invalid/");
  // If the base URL fails to parse, every canonicaliser returns this error instead of a refusal of
  // the value.
  if (!base) return fail("Invalid URL pattern: the URL parser is unavailable");
  if (suffix.empty()) return *base;
  // A suffix of "?" or "#" gives the dummy an empty query or fragment for the override states to
  // write into.
  return parse_url("https://dummy.invalid/" + std::string(suffix));
}

Result<std::string> refuse(std::string_view component, std::string_view value) {
  return fail("Invalid URL pattern: \"" + std::string(value) + "\" is not a valid " + std::string(component));
}

}  // namespace

Result<std::string> canonicalize_protocol(std::string_view value) {
  if (value.empty()) return std::string();
  // The full parser checks the scheme, and it comes back lowercased, e.g. "HTTPS" gives "https".
  auto parsed = parse_url(std::string(value) + "://dummy.invalid/");
  if (!parsed) return refuse("protocol", value);
  return std::string(parsed->scheme());
}

Result<std::string> canonicalize_username(std::string_view value) {
  if (value.empty()) return std::string();
  auto dummy = dummy_url();
  if (!dummy) return std::unexpected(dummy.error());
  // No failure is checked here, so username and password canonicalisation never refuses a value.
  dummy->set_username(value);
  return dummy->username();
}

Result<std::string> canonicalize_password(std::string_view value) {
  if (value.empty()) return std::string();
  auto dummy = dummy_url();
  if (!dummy) return std::unexpected(dummy.error());
  dummy->set_password(value);
  return dummy->password();
}

Result<std::string> canonicalize_hostname(std::string_view value) {
  if (value.empty()) return std::string();
  auto dummy = dummy_url();
  if (!dummy) return std::unexpected(dummy.error());
  if (!dummy->parse_with_override(value, ParserState::hostname)) return refuse("hostname", value);
  return dummy->hostname();
}

Result<std::string> canonicalize_ipv6_hostname(std::string_view value) {
  std::string result;
  result.reserve(value.size());
  for (char c : value) {
    const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    // Any character other than a hex digit, bracket or colon refuses the whole value; uppercase
    // letters are lowered, e.g. "[FE80::1]" gives "[fe80::1]".
    if (!hex && c != '[' && c != ']' && c != ':') return refuse("IPv6 hostname", value);
    result.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
  }
  return result;
}

Result<std::string> canonicalize_port(std::string_view value, std::optional<std::string_view> protocol) {
  if (value.empty()) return std::string();
  Url dummy;
  if (!protocol) {
    auto made = dummy_url();
    if (!made) return std::unexpected(made.error());
    dummy = std::move(*made);
  } else if (!protocol->empty()) {
    // Only the scheme matters to the port state (its default port).
    auto made = parse_url(std::string(*protocol) + "://dummy.invalid/");
    // When the protocol is empty or does not parse, the default-constructed Url is used.
    if (made) dummy = std::move(*made);
  }
  // The scheme chosen above decides which port counts as its default in the port state.
  if (!dummy.parse_with_override(value, ParserState::port)) return refuse("port", value);
  return dummy.port();
}

Result<std::string> canonicalize_port_only(std::string_view value) { return canonicalize_port(value, std::nullopt); }

Result<std::string> canonicalize_pathname(std::string_view value) {
  if (value.empty()) return std::string();
  // A relative piece gets a throw-away leading segment so that the parser
  // neither drops nor resolves its first dot segments as if it were absolute.
  const bool leading_slash = value.front() == '/';
  // Example: "foo bar" becomes "/-foo bar", canonicalises to "/-foo%20bar", and loses its first
  // two characters to give "foo%20bar".
  std::string modified = leading_slash ? std::string() : std::string("/-");
  modified += value;
  auto dummy = dummy_url();
  if (!dummy) return std::unexpected(dummy.error());
  if (!dummy->set_pathname(modified)) return refuse("pathname", value);
  std::string result = dummy->pathname();
  // The min guards against a result shorter than two characters.
  if (!leading_slash) result.erase(0, std::min<std::size_t>(2, result.size()));
  return result;
}

Result<std::string> canonicalize_opaque_pathname(std::string_view value) {
  if (value.empty()) return std::string();
  Url dummy = Url::with_empty_opaque_path();
  if (!dummy.parse_with_override(value, ParserState::opaque_path)) return refuse("pathname", value);
  return dummy.pathname();
}

Result<std::string> canonicalize_search(std::string_view value) {
  if (value.empty()) return std::string();
  auto dummy = dummy_url("?");
  if (!dummy) return std::unexpected(dummy.error());
  if (!dummy->parse_with_override(value, ParserState::query)) return refuse("search", value);
  // A query that is still absent reads as an empty string; the fragment is handled the same way
  // below.
  return dummy->query().value_or(std::string());
}

Result<std::string> canonicalize_hash(std::string_view value) {
  if (value.empty()) return std::string();
  auto dummy = dummy_url("#");
  if (!dummy) return std::unexpected(dummy.error());
  if (!dummy->parse_with_override(value, ParserState::fragment)) return refuse("hash", value);
  return dummy->fragment().value_or(std::string());
}

}  // namespace sorvik::url::pattern
