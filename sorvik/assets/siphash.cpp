/*
 * Computes SipHash over a byte string with round counts fixed at compile time. absorb keys the
 * four-word state and compresses each full 8-byte word, then a final word that carries the length.
 * siphash64 and siphash128 then apply different finalisation tweaks and rounds to that state.
 */
#include "sorvik/assets/siphash.hpp"

#include <bit>
#include <cstring>

namespace sorvik::assets {
namespace {

struct State {
  std::uint64_t v0, v1, v2, v3;

  // One standard SipRound adds, rotates and xors pairs of state words.
  void round() {
    v0 += v1; v1 = std::rotl(v1, 13); v1 ^= v0; v0 = std::rotl(v0, 32);
    v2 += v3; v3 = std::rotl(v3, 16); v3 ^= v2;
    v0 += v3; v3 = std::rotl(v3, 21); v3 ^= v0;
    v2 += v1; v1 = std::rotl(v1, 17); v1 ^= v2; v2 = std::rotl(v2, 32);
  }
  template <int N>
  void rounds() {
    for (int i = 0; i < N; ++i) round();
  }
  std::uint64_t fold() const { return v0 ^ v1 ^ v2 ^ v3; }
};

// Reads n bytes, from 0 to 8, little-endian one at a time, so the result does not depend on host
// byte order or alignment.
std::uint64_t load_le(const unsigned char* p, std::size_t n) {
  std::uint64_t word = 0;
  for (std::size_t i = 0; i < n; ++i) word |= std::uint64_t{p[i]} << (8 * i);
  return word;
}

// Initialisation and compression are shared; only the finalisation differs by
// output width (the 128-bit form tweaks v1 at the start and v2 at the end).
template <int C>
State absorb(std::uint64_t k0, std::uint64_t k1, std::string_view bytes, bool wide) {
  State s{k0 ^ 0x736f6d6570736575ULL, k1 ^ 0x646f72616e646f6dULL, k0 ^ 0x6c7967656e657261ULL,
          k1 ^ 0x7465646279746573ULL};
  if (wide) s.v1 ^= 0xee;
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t full = bytes.size() & ~std::size_t{7};
  for (std::size_t i = 0; i < full; i += 8) {
    std::uint64_t m = load_le(p + i, 8);
    s.v3 ^= m;
    s.rounds<C>();
    s.v0 ^= m;
  }
  // The length mod 256 goes in the top byte and the 0–7 leftover bytes in the low ones. For 11
  // bytes, one full word is absorbed, then (11 << 56) | bytes 8..10.
  std::uint64_t last = (std::uint64_t{bytes.size()} & 0xff) << 56;
  last |= load_le(p + full, bytes.size() - full);
  s.v3 ^= last;
  s.rounds<C>();
  s.v0 ^= last;
  return s;
}

}  // namespace

template <int C, int D>
std::uint64_t siphash64(std::uint64_t k0, std::uint64_t k1, std::string_view bytes) {
  State s = absorb<C>(k0, k1, bytes, false);
  s.v2 ^= 0xff;
  s.rounds<D>();
  return s.fold();
}

template <int C, int D>
SipHash128 siphash128(std::uint64_t k0, std::uint64_t k1, std::string_view bytes) {
  State s = absorb<C>(k0, k1, bytes, true);
  s.v2 ^= 0xee;
  s.rounds<D>();
  SipHash128 out;
  out.h1 = s.fold();
  s.v1 ^= 0xdd;
  s.rounds<D>();
  out.h2 = s.fold();
  return out;
}

// These match the extern declarations and are the only instantiations; any other round counts
// would find no definition at link time.
template std::uint64_t siphash64<1, 3>(std::uint64_t, std::uint64_t, std::string_view);
template std::uint64_t siphash64<2, 4>(std::uint64_t, std::uint64_t, std::string_view);
template SipHash128 siphash128<1, 3>(std::uint64_t, std::uint64_t, std::string_view);
template SipHash128 siphash128<2, 4>(std::uint64_t, std::uint64_t, std::string_view);

}  // namespace sorvik::assets
