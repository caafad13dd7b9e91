// The canonicalisation steps of URL Pattern: each runs the URL parser on a
// dummy URL with the component's state override, so that pattern text and
// match input are written the way URLs write that component.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "sorvik/core/error.hpp"

namespace sorvik::url::pattern {

Result<std::string> canonicalize_protocol(std::string_view value);
Result<std::string> canonicalize_username(std::string_view value);
Result<std::string> canonicalize_password(std::string_view value);
Result<std::string> canonicalize_hostname(std::string_view value);
Result<std::string> canonicalize_ipv6_hostname(std::string_view value);
// With a protocol, that scheme's default port canonicalises to "".
Result<std::string> canonicalize_port(std::string_view value, std::optional<std::string_view> protocol);
Result<std::string> canonicalize_port_only(std::string_view value);
Result<std::string> canonicalize_pathname(std::string_view value);
Result<std::string> canonicalize_opaque_pathname(std::string_view value);
Result<std::string> canonicalize_search(std::string_view value);
Result<std::string> canonicalize_hash(std::string_view value);

}  // namespace sorvik::url::pattern
