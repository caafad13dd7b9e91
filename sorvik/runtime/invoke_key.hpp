// The per-process secret that proves a command comes from a page into which
// the bridge's own scripts were injected. Kept in memory only; never logged.
#pragma once

#include <string>

namespace sorvik {

// 16 bytes from the operating system's cryptographic source, Z85-encoded
// (20 characters).
std::string make_invoke_key();

}  // namespace sorvik
