// An image as the framework passes it around (window and tray icons).
#pragma once

#include <cstdint>
#include <limits>
#include <span>
#include <utility>
#include <vector>

namespace sorvik {

// RGBA pixels, rows top to bottom, alpha not premultiplied. `pixels` either
// borrows static data (the default window icon) or points into `owned`.
struct Image {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::span<const std::uint8_t> pixels;
  std::vector<std::uint8_t> owned;

  Image() = default;
  Image(std::uint32_t w, std::uint32_t h, std::span<const std::uint8_t> borrowed, std::vector<std::uint8_t> own = {})
      : width(w), height(h), pixels(borrowed), owned(std::move(own)) {
    if (!owned.empty() && pixels.empty()) pixels = owned;
  }
  // A copy of an owning image owns its own bytes: its pixels must not point
  // into the original's buffer.
  Image(const Image& other) : width(other.width), height(other.height), pixels(other.pixels), owned(other.owned) {
    if (other.owns_pixels()) pixels = owned;
  }
  Image& operator=(const Image& other) {
    if (this != &other) {
      width = other.width;
      height = other.height;
      owned = other.owned;
      pixels = other.owns_pixels() ? std::span<const std::uint8_t>(owned) : other.pixels;
    }
    return *this;
  }
  // Moving a vector keeps its buffer, so the span stays valid.
  Image(Image&&) noexcept = default;
  Image& operator=(Image&&) noexcept = default;

  bool owns_pixels() const { return !owned.empty() && pixels.data() == owned.data(); }

  // A copy that owns its bytes.
  Image to_owned() const { return Image(width, height, {}, std::vector<std::uint8_t>(pixels.begin(), pixels.end())); }
};

// Whether `bytes` is exactly width × height × 4. The product reaches 2^66, so
// it is checked against the byte count without ever being formed in 64 bits.
constexpr bool rgba_size_matches(std::uint64_t bytes, std::uint32_t width, std::uint32_t height) {
  const std::uint64_t pixels = std::uint64_t{width} * height;  // below 2^64
  return pixels <= std::numeric_limits<std::uint64_t>::max() / 4 && pixels * 4 == bytes;
}

// A drawable image: not empty, and its pixels are exactly its size.
constexpr bool pixels_fit(const Image& image) {
  return image.width > 0 && image.height > 0 && rgba_size_matches(image.pixels.size(), image.width, image.height);
}

}  // namespace sorvik
