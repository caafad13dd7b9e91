// The overlay icon's image: which forms of the image argument it takes, and the
// checks its pixels must pass to make an icon.
#pragma once

#include <cstdint>

#include "sorvik/core/image.hpp"
#include "sorvik/runtime/resources.hpp"
#include "sorvik/services/image/image.hpp"

namespace sorvik::services::window {

// The pixels of an RGBA form or of an image resource in `resources`; a path
// or bytes fail with "expected RGBA image data, found a file path" (or "raw
// bytes"), an unknown id or one that is no image with the resource-id text.
Result<Image> rgba_image(const image::JsImage& image, const ResourceTable& resources);

// The checks, in order, with their texts (without "runtime error: invalid
// icon: " in front).
Result<void> check_icon_pixels(std::uint32_t width, std::uint32_t height, std::size_t bytes);

}  // namespace sorvik::services::window
