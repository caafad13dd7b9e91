// Identities the backend hands out and the framework uses to address things.
#pragma once

#include <cstdint>

namespace sorvik::platform {

// One native window together with its web view; never reused within a process.
using WindowId = std::uint64_t;

}  // namespace sorvik::platform
