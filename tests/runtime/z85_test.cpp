/*
 * Checks the Z85 text codec, where each 4 bytes become 5 characters, so 8 bytes give the
 * 10-character "HelloWorld". Both encode and decode return a result that is read with value() and
 * tests false when the input is refused.
 */
#include "sorvik/runtime/z85.hpp"

#include <gtest/gtest.h>

#include <array>

namespace sorvik {
namespace {

TEST(Z85, EncodesTheReferenceVector) {
  const std::array<std::uint8_t, 8> bytes{0x86, 0x4F, 0xD2, 0x6F, 0xB5, 0x59, 0xF7, 0x5B};
  EXPECT_EQ(z85_encode(bytes).value(), "HelloWorld");
  auto decoded = z85_decode("HelloWorld").value();
  EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin(), bytes.end()), decoded);
}

TEST(Z85, RoundTripsTheExtremes) {
  const std::vector<std::uint8_t> bytes{0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF};
  auto text = z85_encode(bytes).value();
  // A zero group encodes as five copies of the first alphabet character. The all-ones group
  // encodes as the largest five-character group that still fits in 32 bits, which is why "%nSc1"
  // below is refused.
  EXPECT_EQ(text, "00000%nSc0");
  EXPECT_EQ(z85_decode(text).value(), bytes);
}

TEST(Z85, RefusesMalformedInput) {
  const std::array<std::uint8_t, 3> short_input{1, 2, 3};
  // Three bytes do not fill a 4-byte group, so encoding refuses them rather than padding.
  EXPECT_FALSE(z85_encode(short_input));
  struct Case {
    const char* text;
    const char* why;
  } cases[] = {
      {"Hell", "length not a multiple of 5"},
      {"Hello Worl", "blank is outside the alphabet"},
      {"Hello\"orld", "quote is outside the alphabet"},
      {"%nSc1", "group above 2^32 - 1"},
  };
  for (const auto& c : cases) EXPECT_FALSE(z85_decode(c.text)) << c.why;
}

}  // namespace
}  // namespace sorvik
