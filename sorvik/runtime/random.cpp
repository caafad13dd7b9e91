#include "sorvik/runtime/random.hpp"

#include <sys/random.h>

#include <cerrno>

#include "sorvik/core/fatal.hpp"

namespace sorvik {

void fill_random(std::uint8_t* out, std::size_t size) {
  while (size > 0) {
    // Blocks only until the kernel's pool is first seeded, early in boot.
    const ssize_t got = getrandom(out, size, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      fatal_stop("failed to initialise the cryptographic random source");
    }
    out += got;
    size -= static_cast<std::size_t>(got);
  }
}

}  // namespace sorvik
