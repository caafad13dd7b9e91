// The default window icon's pixels, decoded from icons/32x32.png at build time
// into static data that the context record borrows for the life of the process.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace quorvanta {

inline constexpr std::uint32_t default_window_icon_width = 32;
inline constexpr std::uint32_t default_window_icon_height = 32;
inline constexpr std::size_t default_window_icon_bytes =
    std::size_t(default_window_icon_width) * default_window_icon_height * 4;

// RGBA, rows top to bottom, alpha not premultiplied.
extern const std::array<std::uint8_t, default_window_icon_bytes> default_window_icon_rgba;

}  // namespace quorvanta
