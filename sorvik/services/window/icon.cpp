/*
 * Turns the overlay icon argument into owned RGBA pixels and checks that a pixel buffer fits its
 * stated dimensions. Only the RGBA form and image resources are accepted; paths and byte forms
 * fail before any pixels are read.
 */
#include "sorvik/services/window/icon.hpp"

namespace sorvik::services::window {

Result<Image> rgba_image(const image::JsImage& value, const ResourceTable& resources) {
  if (std::holds_alternative<image::JsImagePath>(value)) return fail("expected RGBA image data, found a file path");
  if (std::holds_alternative<image::JsImageBytes>(value)) return fail("expected RGBA image data, found raw bytes");
  // The resource is found in the caller's table and copied with to_owned, so the icon does not
  // depend on the resource staying alive.
  if (const auto* held = std::get_if<image::JsImageResource>(&value)) {
    auto found = resources.get_as<image::ImageResource>(held->rid);
    if (!found) return std::unexpected(found.error());
    return (*found)->image().to_owned();
  }
  const auto& raw = std::get<image::JsImageRgba>(value);
  // The raw form is taken without checks here; check_icon_pixels does them.
  return Image(raw.width, raw.height, {}, raw.rgba);
}

// The checks run in order: zero dimension, length not a multiple of 4, pixel count mismatch; the
// first that fails decides the text.
Result<void> check_icon_pixels(std::uint32_t width, std::uint32_t height, std::size_t bytes) {
  const std::string dimensions = std::to_string(width) + "x" + std::to_string(height);
  if (width == 0 || height == 0)
    return fail("The specified dimensions (" + dimensions + ") must be greater than zero.");
  if (bytes % 4 != 0)
    return fail("The length of the `rgba` argument (" + std::to_string(bytes) +
                ") isn't divisible by 4, making it impossible to interpret as 32bpp RGBA pixels.");
  // The product is taken in 64 bits so that large dimensions cannot wrap. For example, 2x3 with 24
  // bytes passes (24 / 4 = 6 = 2 * 3), while 20 bytes fails with 5 pixels against the expected 6.
  const std::uint64_t expected = std::uint64_t{width} * height;
  if (bytes / 4 != expected)
    return fail("The specified dimensions (" + dimensions +
                ") don't match the number of pixels supplied by the `rgba` argument (" + std::to_string(bytes / 4) +
                "). For those dimensions, the expected pixel count is " + std::to_string(expected) + ".");
  return {};
}

}  // namespace sorvik::services::window
