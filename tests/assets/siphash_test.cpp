#include "sorvik/assets/siphash.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using sorvik::assets::siphash128;
using sorvik::assets::siphash64;

std::string counting_bytes(int n) {
  std::string m;
  for (int i = 0; i < n; ++i) m.push_back(static_cast<char>(i));
  return m;
}

// The reference key 00 01 .. 0f as two little-endian words.
constexpr std::uint64_t ref_k0 = 0x0706050403020100ULL, ref_k1 = 0x0f0e0d0c0b0a0908ULL;

// Published SipHash-2-4 vectors (message 00 01 .. len-1), read as little-endian words.
TEST(SipHash, ReferenceVectors24) {
  struct Row { int len; std::uint64_t out; };
  for (Row row : {Row{0, 0x726fdb47dd0e0e31ULL}, Row{1, 0x74f839c593dc67fdULL}, Row{2, 0x0d6c8009d9a94f5aULL},
                  Row{3, 0x85676696d7fb7e2dULL}, Row{4, 0xcf2794e0277187b7ULL}, Row{8, 0x93f5f5799a932462ULL},
                  Row{15, 0xa129ca6149be45e5ULL}})
    EXPECT_EQ((siphash64<2, 4>(ref_k0, ref_k1, counting_bytes(row.len))), row.out) << row.len;

  struct Row128 { int len; std::uint64_t h1, h2; };
  for (Row128 row : {Row128{0, 0xe6a825ba047f81a3ULL, 0x930255c71472f66dULL},
                     Row128{1, 0x44af996bd8c187daULL, 0x45fc229b11597634ULL}}) {
    auto out = siphash128<2, 4>(ref_k0, ref_k1, counting_bytes(row.len));
    EXPECT_EQ(out.h1, row.h1) << row.len;
    EXPECT_EQ(out.h2, row.h2) << row.len;
  }
}

// SipHash-1-3 with the zero key, as an independent implementation (the byte
// string hash of a widely used interpreter with its hash seed set to 0) gives it.
// Together with the 128-bit vectors above this pins both round counts and the
// wide finalisation that the table uses.
TEST(SipHash, Rounds13AgainstIndependentImplementation) {
  struct Row { int len; std::uint64_t out; };
  for (Row row : {Row{1, 0x68a914128e01e473ULL}, Row{7, 0x2f098ab0c751325aULL}, Row{8, 0xead411e67ebe2eeaULL},
                  Row{15, 0xf30eb725bb91c9eaULL}, Row{63, 0x385d3e39e5f37359ULL}})
    EXPECT_EQ((siphash64<1, 3>(0, 0, counting_bytes(row.len))), row.out) << row.len;
}

TEST(SipHash, KeyAndEveryByteMatter) {
  const std::string key = "/index.html";
  const auto base = sorvik::assets::siphash13_128(0, 0xb33780d1db3dcb27ULL, key);
  EXPECT_NE(base, sorvik::assets::siphash13_128(0, 0xb33780d1db3dcb26ULL, key));
  EXPECT_NE(base, sorvik::assets::siphash13_128(0, 0xb33780d1db3dcb27ULL, std::string(key) + '\0'));
  EXPECT_NE(base, sorvik::assets::siphash13_128(0, 0xb33780d1db3dcb27ULL, "/Index.html"));
}

}  // namespace
