// Z85, the ZeroMQ base-85 text encoding: every 4 bytes (big-endian) become 5
// characters of an 85-character alphabet that is safe in scripts and headers.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "sorvik/core/error.hpp"

namespace sorvik {

inline constexpr std::string_view z85_alphabet =
    "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ.-:+=^!/*?&<>()[]{}@%$#";

// The input length must be a multiple of 4.
Result<std::string> z85_encode(std::span<const std::uint8_t> bytes);
// The text length must be a multiple of 5, every character in the alphabet and
// every group at most 2^32 - 1.
Result<std::vector<std::uint8_t>> z85_decode(std::string_view text);

}  // namespace sorvik
