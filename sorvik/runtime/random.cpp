#include "sorvik/runtime/random.hpp"

#include <sys/random.h>

#include <cerrno>

namespace sorvik {

bool fill_random(std::uint8_t* out, std::size_t size) {
  while (size > 0) {
    // Blocks only until the kernel's pool is first seeded, early in boot.
    const ssize_t got = getrandom(out, size, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    out += got;
    size -= static_cast<std::size_t>(got);
  }
  return true;
}

}  // namespace sorvik
