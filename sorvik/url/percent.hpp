// Percent-encoding and decoding with the encode sets of the URL standard.
#pragma once

#include <string>
#include <string_view>

namespace sorvik::url {

// The standard's percent-encode sets; each includes the ones before it in the
// list that it names in the standard (C0 control < fragment, query < special
// query, path < userinfo < component < form).
enum class EncodeSet : unsigned char {
  c0_control,
  fragment,
  query,
  special_query,
  path,
  userinfo,
  component,
  form,  // application/x-www-form-urlencoded (space stays a space; see below)
};

// Whether the byte is in the set (bytes >= 0x80 are in every set).
bool in_encode_set(unsigned char byte, EncodeSet set);

// Appends the UTF-8 bytes of input to out, each byte in the set written as
// "%XX" (upper-case hex). With space_as_plus (form encoding), a space becomes "+".
void percent_encode_append(std::string& out, std::string_view input, EncodeSet set,
                           bool space_as_plus = false);
std::string percent_encode(std::string_view input, EncodeSet set, bool space_as_plus = false);

// Percent-decodes to bytes: "%XX" with two hex digits becomes that byte; any
// other "%" stays as it is. The result may not be valid UTF-8.
std::string percent_decode(std::string_view input);

}  // namespace sorvik::url
