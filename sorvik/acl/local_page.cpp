/*
 * Turns configured app origins into scheme, host and port triples and tests pages against them.
 * create rejects, on the first bad text, anything that fails to parse, has no or an empty host,
 * carries credentials, a path other than "/", a query or a fragment.
 */
#include "sorvik/acl/local_page.hpp"

namespace sorvik::acl {

Result<LocalOrigins> LocalOrigins::create(std::span<const std::string_view> origins) {
  LocalOrigins result;
  for (std::string_view text : origins) {
    auto parsed = url::parse_url(text);
    if (!parsed) return fail("invalid app origin \"" + std::string(text) + "\": " + parsed.error().text());
    const url::Url& u = *parsed;
    const bool bare = u.host_record().has_value() && !u.host_record()->empty() &&
                      !u.includes_credentials() && (u.path().empty() || u.path() == "/") &&
                      !u.query() && !u.fragment();
    if (!bare) return fail("app origin \"" + std::string(text) + "\" is not a bare origin");
    result.origins_.push_back({std::string(u.scheme()), *u.host_record(), u.port_number()});
  }
  return result;
}

bool LocalOrigins::contains(const url::Url& page_url) const {
  const auto& host = page_url.host_record();
  // A page URL without a host record is never local.
  if (!host) return false;
  for (const Origin& o : origins_) {
    // Ports compare as optionals: equal only when both are absent or both hold the same number.
    if (page_url.scheme() == o.scheme && *host == o.host && page_url.port_number() == o.port) return true;
  }
  return false;
}

}  // namespace sorvik::acl
