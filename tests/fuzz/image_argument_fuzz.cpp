// The image argument of the icon commands, on any JSON value, resolved
// against a table that holds one image.
#include "sorvik/json/json.hpp"
#include "sorvik/services/image/image.hpp"
#include "tests/fuzz/fuzz.hpp"

namespace image = sorvik::services::image;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto parsed = sorvik::json::parse(sorvik::fuzz::as_text(data, size));
  if (!parsed) return 0;
  auto read = image::read_js_image(*parsed);
  if (!read) return 0;
  static sorvik::ResourceTable table;
  (void)image::resolve_js_image(*read, table);
  if (const auto* rgba = std::get_if<image::JsImageRgba>(&*read)) {
    auto resolved = image::resolve_js_image(*read, table);
    sorvik::fuzz::require(resolved.has_value() == image::pixel_count_matches(rgba->rgba.size(), rgba->width, rgba->height),
                          "raw pixels resolve exactly when their count fits the size");
  }
  return 0;
}
