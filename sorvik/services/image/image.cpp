/*
 * Stores images as resources in the calling web view's resource table, and reads the image
 * argument that other services take. The "new" command stores the given RGBA bytes with no size
 * check; "rgba" and "size" look an image up by its rid; the decoding commands are refused
 * outright. read_js_image picks the first of four forms that fits the JSON's type.
 * resolve_js_image turns a form into owned pixels: it refuses the path and byte forms, and checks
 * that raw or stored pixels are exactly width × height × 4 bytes, because stored images were never
 * checked.
 */
#include "sorvik/services/image/image.hpp"

#include "sorvik/ipc/bridge.hpp"
#include "sorvik/runtime/app.hpp"

namespace sorvik::services::image {
namespace {

Result<std::vector<std::uint8_t>> read_bytes(const json::Json& value) {
  // Each element must be an integer that fits in 0–255. The first element that does not fit ends
  // the read with its own error, so [0, 256] fails on 256.
  if (!value.is_array()) return std::unexpected(json::invalid_type(value, "a sequence"));
  std::vector<std::uint8_t> bytes;
  // Reserves one byte per element up front, since each valid element adds exactly one byte.
  bytes.reserve(value.size());
  for (const auto& item : value) {
    auto byte = json::read_integer<std::uint8_t>(item);
    if (!byte) return std::unexpected(byte.error());
    bytes.push_back(*byte);
  }
  return bytes;
}

Result<std::uint32_t> read_u32(const json::Json& value) { return json::read_integer<std::uint32_t>(value); }

std::string decoding_refusal(std::string_view source) {
  return "images cannot be decoded from " + std::string(source) +
         ": this build has no PNG or ICO image decoding";
}

// Resources of the calling web view, where images live.
ResourceTable* webview_table(CommandInvocation& call) {
  App* app = call.host.app();
  // Having no app, or no web view with the caller's label, gives null; each caller turns that into
  // its own rejection.
  Webview* view = app ? app->get_webview(call.webview_label) : nullptr;
  return view ? &view->resources() : nullptr;
}

Result<std::shared_ptr<ImageResource>> find_image(CommandInvocation& call) {
  auto rid = call.args.required("rid", read_u32);
  if (!rid) return std::unexpected(rid.error());
  ResourceTable* table = webview_table(call);
  // A missing table is reported with the table's invalid-id text for the rid, not as a missing web
  // view.
  if (!table) return fail(ResourceTable::invalid_text(*rid));
  // The rid is looked up in the caller's own table, so an image made in another web view is not
  // found here.
  return table->get_as<ImageResource>(*rid);
}

class ImagePlugin final : public Plugin {
 public:
  std::string_view name() const override { return plugin_name; }

  bool invoke(CommandInvocation& call) override {
    const std::string_view command = call.command;
    if (command == "new") {
      // Arguments are read in the order rgba, width, height, and the web view is checked last, so
      // a bad argument is reported before a missing web view.
      auto rgba = call.args.required("rgba", read_bytes);
      if (!rgba) return call.reject(rgba.error().text()), true;
      auto width = call.args.required("width", read_u32);
      if (!width) return call.reject(width.error().text()), true;
      auto height = call.args.required("height", read_u32);
      if (!height) return call.reject(height.error().text()), true;
      ResourceTable* table = webview_table(call);
      if (!table) return call.reject("failed to acquire webview reference"), true;
      // Kept as given: a size check belongs to the command that uses the image.
      auto resource = std::make_shared<ImageResource>(Image(*width, *height, {}, *std::move(rgba)));
      // Resolves with the new resource id, which "rgba", "size" and the resource image form later
      // use.
      call.resolve_ok(table->add(std::move(resource)));
    } else if (command == "rgba" || command == "size") {
      auto found = find_image(call);
      if (!found) return call.reject(found.error().text()), true;
      const Image& image = (*found)->image();
      // Answers with an object {width, height} and no pixel data.
      if (command == "size") return call.resolve_ok({{"width", image.width}, {"height", image.height}}), true;
      // Copies the pixels into a byte vector so they serialize as a JSON array of numbers.
      call.resolve_ok(json::Json(std::vector<std::uint8_t>(image.pixels.begin(), image.pixels.end())));
    } else if (command == "from_bytes" || command == "from_path") {
      // Refused before any argument is read: no page may make the client read a file.
      call.reject("`" + std::string(command) + "` is not available: this build has no PNG or ICO image decoding");
    } else {
      // Returns false for any other command, so the call is not claimed by this plugin.
      return false;
    }
    return true;
  }
};

}  // namespace

bool pixel_count_matches(std::uint64_t bytes, std::uint32_t width, std::uint32_t height) {
  // Compares in 64 bits, so a 65536 by 65536 image needs 17179869184 bytes rather than a
  // wrapped-around 32-bit product.
  return rgba_size_matches(bytes, width, height);
}

Result<JsImage> read_js_image(const json::Json& value) {
  // A string is always taken as the path form and is never tried as anything else.
  if (value.is_string()) return JsImagePath{value.get<std::string>()};
  if (value.is_array()) {
    // An array with an element that is not a byte falls through to the untagged-enum failure; the
    // byte error itself is dropped.
    if (auto bytes = read_bytes(value)) return JsImageBytes{*std::move(bytes)};
  } else if (value.is_number_integer()) {
    // An integer that does not fit in 32 bits, such as -1, also falls through to the untagged
    // failure.
    if (auto rid = read_u32(value)) return JsImageResource{*rid};
  } else if (value.is_object()) {
    const json::Json* members[3] = {};
    // Fetches the three members in a fixed order. An error from json::member is returned as it is,
    // while an absent member is left null.
    for (std::size_t i = 0; const char* name : {"rgba", "width", "height"}) {
      auto found = json::member(value, name);
      if (!found) return std::unexpected(found.error());
      members[i++] = *found;
    }
    const auto [rgba, width, height] = members;
    // A missing member, or one of the wrong type, ends in the untagged failure; members other than
    // these three are never looked at.
    if (rgba && width && height) {
      auto bytes = read_bytes(*rgba);
      auto w = read_u32(*width);
      auto h = read_u32(*height);
      if (bytes && w && h) return JsImageRgba{*std::move(bytes), *w, *h};
    }
  }
  return std::unexpected(json::untagged_enum("JsImage"));
}

Result<Image> resolve_js_image(const JsImage& image, const ResourceTable& webview_table) {
  // The path and byte forms are refused before any lookup, so their content is never examined.
  if (std::holds_alternative<JsImagePath>(image)) return fail(decoding_refusal("a file path"));
  if (std::holds_alternative<JsImageBytes>(image)) return fail(decoding_refusal("bytes"));
  const Image* source = nullptr;
  // held keeps a stored resource alive and raw holds the raw form's pixels, so source points at
  // something that lives until the return.
  std::shared_ptr<ImageResource> held;
  Image raw;
  if (const auto* resource = std::get_if<JsImageResource>(&image)) {
    auto found = webview_table.get_as<ImageResource>(resource->rid);
    if (!found) return std::unexpected(found.error());
    held = *std::move(found);
    source = &held->image();
  } else {
    const auto& pixels = std::get<JsImageRgba>(image);
    // Copies the raw form's pixels into a local Image, so both forms are checked the same way
    // below.
    raw = Image(pixels.width, pixels.height, {}, pixels.rgba);
    source = &raw;
  }
  // The check runs for stored images too, because "new" kept them unchecked. A 2 by 3 image needs
  // 24 bytes; 23 or 25 bytes fail.
  if (!pixel_count_matches(source->pixels.size(), source->width, source->height)) {
    // The pixel count in the message is also multiplied in 64 bits, matching the check.
    return fail("the image's pixel data holds " + std::to_string(source->pixels.size()) + " bytes, but a " +
                std::to_string(source->width) + " by " + std::to_string(source->height) + " RGBA image needs " +
                std::to_string(std::uint64_t{source->width} * source->height) + " pixels of 4 bytes");
  }
  // to_owned is taken before held and raw go out of scope at the return.
  return source->to_owned();
}

std::unique_ptr<Plugin> make_image_plugin() { return std::make_unique<ImagePlugin>(); }

}  // namespace sorvik::services::image
