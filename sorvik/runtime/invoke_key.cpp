#include "sorvik/runtime/invoke_key.hpp"

#include <sodium.h>

#include <array>
#include <cstdint>

#include "sorvik/core/fatal.hpp"
#include "sorvik/runtime/z85.hpp"

namespace sorvik {

std::string make_invoke_key() {
  // Without a working random source no key can be trusted; there is no sane
  // way to go on.
  if (sodium_init() < 0) fatal_stop("failed to initialise the cryptographic random source");
  std::array<std::uint8_t, 16> bytes{};
  randombytes_buf(bytes.data(), bytes.size());
  auto key = z85_encode(bytes);
  sodium_memzero(bytes.data(), bytes.size());
  return std::move(*key);  // 16 is a multiple of 4, so encoding cannot fail
}

}  // namespace sorvik
