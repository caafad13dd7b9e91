#include "sorvik/runtime/invoke_key.hpp"

#include <array>
#include <cstdint>
#include <cstring>

#include "sorvik/runtime/random.hpp"
#include "sorvik/runtime/z85.hpp"

namespace sorvik {

std::string make_invoke_key() {
  std::array<std::uint8_t, 16> bytes{};
  fill_random(bytes.data(), bytes.size());
  auto key = z85_encode(bytes);
  explicit_bzero(bytes.data(), bytes.size());
  return std::move(*key);  // 16 is a multiple of 4, so encoding cannot fail
}

}  // namespace sorvik
