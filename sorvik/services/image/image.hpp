// Images as resources of a web view's table, the service that makes and reads
// them, and the image argument (`JsImage`) that every command taking an icon
// reads the same way.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "sorvik/ipc/args.hpp"
#include "sorvik/core/image.hpp"
#include "sorvik/runtime/plugin.hpp"
#include "sorvik/runtime/resources.hpp"

namespace sorvik::services::image {

inline constexpr std::string_view plugin_name = "image";

class ImageResource final : public Resource {
 public:
  explicit ImageResource(Image image) : image_(image.to_owned()) {}
  const Image& image() const { return image_; }

 private:
  Image image_;
};

// The four forms of the image argument, in the order they are tried.
struct JsImagePath {
  std::string path;
};
struct JsImageBytes {
  std::vector<std::uint8_t> bytes;
};
struct JsImageResource {
  ResourceId rid;
};
struct JsImageRgba {
  std::vector<std::uint8_t> rgba;
  std::uint32_t width, height;
};
using JsImage = std::variant<JsImagePath, JsImageBytes, JsImageResource, JsImageRgba>;

// For `CommandArgs::required` / `optional`; a value of no form fails with
// "data did not match any variant of untagged enum JsImage".
Result<JsImage> read_js_image(const json::Json& value);

// The pixels the argument stands for. The path and byte forms are refused
// (no image decoding here); a resource id is looked up in `webview_table`;
// raw pixels must hold exactly width × height × 4 bytes.
Result<Image> resolve_js_image(const JsImage& image, const ResourceTable& webview_table);

// Width × height × 4 in 64 bits, so that no size can wrap around to match.
bool pixel_count_matches(std::uint64_t bytes, std::uint32_t width, std::uint32_t height);

// "new", "rgba", "size"; "from_bytes" and "from_path" are refused.
std::unique_ptr<Plugin> make_image_plugin();

}  // namespace sorvik::services::image
