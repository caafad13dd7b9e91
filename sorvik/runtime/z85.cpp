/*
 * Encodes bytes to Z85 text and back, four big-endian bytes to five characters and the reverse.
 * Decoding uses a table built at compile time from the alphabet.
 */
#include "sorvik/runtime/z85.hpp"

#include <array>

namespace sorvik {
namespace {

constexpr std::array<int, 256> decoder = [] {
  std::array<int, 256> table{};
  table.fill(-1);
  // Every byte value not in the alphabet keeps -1, which decoding treats as an invalid character.
  for (std::size_t i = 0; i < z85_alphabet.size(); ++i) table[static_cast<unsigned char>(z85_alphabet[i])] = static_cast<int>(i);
  return table;
}();

}  // namespace

Result<std::string> z85_encode(std::span<const std::uint8_t> bytes) {
  if (bytes.size() % 4 != 0) return fail("Z85 input length must be a multiple of 4");
  std::string text;
  text.reserve(bytes.size() / 4 * 5);
  for (std::size_t i = 0; i < bytes.size(); i += 4) {
    std::uint32_t value = (std::uint32_t{bytes[i]} << 24) | (std::uint32_t{bytes[i + 1]} << 16) |
                          (std::uint32_t{bytes[i + 2]} << 8) | std::uint32_t{bytes[i + 3]};
    char group[5];
    // Digits are written from the last position back, so the most significant base-85 digit comes
    // first. For example, the value 86 gives the alphabet indices 0, 0, 0, 1, 1.
    for (int j = 4; j >= 0; --j) {
      group[j] = z85_alphabet[value % 85];
      value /= 85;
    }
    text.append(group, 5);
  }
  return text;
}

Result<std::vector<std::uint8_t>> z85_decode(std::string_view text) {
  if (text.size() % 5 != 0) return fail("Z85 text length must be a multiple of 5");
  std::vector<std::uint8_t> bytes;
  bytes.reserve(text.size() / 5 * 4);
  for (std::size_t i = 0; i < text.size(); i += 5) {
    // The value is 64 bits wide because five digits can reach 85^5 - 1 = 4437053124, above the
    // 32-bit maximum of 4294967295. The range check below rejects such groups.
    std::uint64_t value = 0;
    for (std::size_t j = 0; j < 5; ++j) {
      int digit = decoder[static_cast<unsigned char>(text[i + j])];
      if (digit < 0) return fail("invalid Z85 character");
      value = value * 85 + static_cast<std::uint64_t>(digit);
    }
    if (value > 0xFFFFFFFFu) return fail("Z85 group out of range");
    for (int shift = 24; shift >= 0; shift -= 8) bytes.push_back(static_cast<std::uint8_t>(value >> shift));
  }
  return bytes;
}

}  // namespace sorvik
