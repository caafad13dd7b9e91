// An image as the framework passes it around (window and tray icons).
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace sorvik {

// RGBA pixels, rows top to bottom, alpha not premultiplied. `pixels` either
// borrows static data (the default window icon) or points into `owned`.
struct Image {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::span<const std::uint8_t> pixels;
  std::vector<std::uint8_t> owned;

  // A copy that owns its bytes.
  Image to_owned() const {
    Image copy{width, height, {}, std::vector<std::uint8_t>(pixels.begin(), pixels.end())};
    copy.pixels = copy.owned;
    return copy;
  }
};

}  // namespace sorvik
