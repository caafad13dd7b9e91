// Random bytes straight from the kernel's cryptographic source, which is what
// the cryptography library reads too: the key and the resource ids need no
// more, and starting that library would page in its primitives at start-up
// for a client that may never verify an update.
#pragma once

#include <cstddef>
#include <cstdint>

namespace sorvik {

// Fills size bytes at out. Without the source no key or id could be trusted,
// so when it cannot be read the process stops.
void fill_random(std::uint8_t* out, std::size_t size);

}  // namespace sorvik
