#include "sorvik/url/percent.hpp"

#include <array>

namespace sorvik::url {
namespace {

// One bit per set for every ASCII byte; built once at compile time so that
// the encoder costs one table load per byte.
constexpr std::array<unsigned char, 128> build_table() {
  std::array<unsigned char, 128> t{};
  auto add = [&t](EncodeSet from, std::string_view chars) {
    for (unsigned char ch : chars)
      for (int s = static_cast<int>(from); s <= static_cast<int>(EncodeSet::form); ++s) t[ch] |= 1u << s;
  };
  auto add_only = [&t](EncodeSet set, std::string_view chars) {
    for (unsigned char ch : chars) t[ch] |= 1u << static_cast<int>(set);
  };
  for (int ch = 0; ch < 0x20; ++ch) t[ch] = 0xff;
  t[0x7f] = 0xff;
  // Fragment: space " < > `. The query sets branch off the C0 control set,
  // so the fragment's extra characters do not flow into them.
  add_only(EncodeSet::fragment, " \"<>`");
  // Query: space " # < >, inherited by special-query and by path and up.
  for (auto s : {EncodeSet::query, EncodeSet::special_query, EncodeSet::path, EncodeSet::userinfo,
                 EncodeSet::component, EncodeSet::form})
    add_only(s, " \"#<>");
  add_only(EncodeSet::special_query, "'");
  add(EncodeSet::path, "?^`{}");
  add(EncodeSet::userinfo, "/:;=@[\\]|");
  add(EncodeSet::component, "$%&+,");
  add(EncodeSet::form, "!'()~");
  return t;
}

constexpr auto table = build_table();
constexpr char hex_upper[] = "0123456789ABCDEF";

int hex_value(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

bool in_encode_set(unsigned char byte, EncodeSet set) {
  return byte >= 0x80 || (table[byte] >> static_cast<int>(set) & 1u) != 0;
}

void percent_encode_append(std::string& out, std::string_view input, EncodeSet set, bool space_as_plus) {
  const unsigned bit = 1u << static_cast<int>(set);
  std::size_t run = 0;  // start of the pending run of bytes that stay as they are
  for (std::size_t i = 0; i < input.size(); ++i) {
    unsigned char c = input[i];
    bool encode = c >= 0x80 || (table[c] & bit) != 0;
    bool plus = space_as_plus && c == ' ';
    if (!encode && !plus) continue;
    out.append(input.data() + run, i - run);
    run = i + 1;
    if (plus) {
      out += '+';
    } else {
      const char enc[3] = {'%', hex_upper[c >> 4], hex_upper[c & 15]};
      out.append(enc, 3);
    }
  }
  out.append(input.data() + run, input.size() - run);
}

std::string percent_encode(std::string_view input, EncodeSet set, bool space_as_plus) {
  std::string out;
  out.reserve(input.size());
  percent_encode_append(out, input, set, space_as_plus);
  return out;
}

std::string percent_decode(std::string_view input) {
  std::string out;
  out.reserve(input.size());
  for (std::size_t i = 0; i < input.size(); ++i) {
    unsigned char c = input[i];
    if (c == '%' && i + 2 < input.size()) {
      int hi = hex_value(input[i + 1]), lo = hex_value(input[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    out += static_cast<char>(c);
  }
  return out;
}

}  // namespace sorvik::url
