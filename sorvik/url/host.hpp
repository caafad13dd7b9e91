// Host parsing and serialisation of the URL standard: domains (through UTS 46
// processing), IPv4 in all its number forms, IPv6 and opaque hosts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace sorvik::url {

// The failure reason shared by host parsing and the hostname setter.
inline constexpr const char* kInvalidDomain = "invalid domain character";

// Parses input as a host and appends its serialisation to out. Returns
// nullptr on success, otherwise the failure reason (out is then unspecified).
const char* parse_host(std::string_view input, bool is_opaque, std::string& out);

// Domain to ASCII with the URL standard's UTS 46 flags (not strict). Appends
// the ASCII form to out; returns nullptr or the failure reason.
const char* domain_to_ascii(std::string_view domain, std::string& out);

// IPv4 parser: the address, or nullopt when the text is not a valid IPv4 address.
std::optional<std::uint32_t> parse_ipv4(std::string_view input);
bool ends_in_a_number(std::string_view input);
void serialize_ipv4(std::uint32_t address, std::string& out);

}  // namespace sorvik::url
