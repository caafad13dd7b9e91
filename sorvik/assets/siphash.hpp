// SipHash with selectable round counts and the 64- or 128-bit finalisation.
// The packed table uses SipHash-1-3 with 128-bit output.
#pragma once

#include <cstdint>
#include <string_view>

namespace sorvik::assets {

struct SipHash128 {
  std::uint64_t h1 = 0;  // first half of the output
  std::uint64_t h2 = 0;  // second half
  bool operator==(const SipHash128&) const = default;
};

template <int CompressionRounds, int FinalRounds>
std::uint64_t siphash64(std::uint64_t k0, std::uint64_t k1, std::string_view bytes);

template <int CompressionRounds, int FinalRounds>
SipHash128 siphash128(std::uint64_t k0, std::uint64_t k1, std::string_view bytes);

inline SipHash128 siphash13_128(std::uint64_t k0, std::uint64_t k1, std::string_view bytes) {
  return siphash128<1, 3>(k0, k1, bytes);
}

extern template std::uint64_t siphash64<1, 3>(std::uint64_t, std::uint64_t, std::string_view);
extern template std::uint64_t siphash64<2, 4>(std::uint64_t, std::uint64_t, std::string_view);
extern template SipHash128 siphash128<1, 3>(std::uint64_t, std::uint64_t, std::string_view);
extern template SipHash128 siphash128<2, 4>(std::uint64_t, std::uint64_t, std::string_view);

}  // namespace sorvik::assets
