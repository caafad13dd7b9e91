// App-scheme requests: any request URL against a small packed table, in both
// URL forms, served in time linear in its length.
#include "sorvik/assets/scheme.hpp"
#include "sorvik/assets/table_builder.hpp"
#include "tests/fuzz/fuzz.hpp"

namespace assets = sorvik::assets;

namespace {

// The asset table is built once and shared by every input. It includes a nested index page and a
// binary asset with a NUL byte.
const assets::AssetProvider& provider() {
  static const auto built = assets::build_asset_table(
      {{"/index.html", "<p>index</p>"}, {"/app.js", "let x;"}, {"/docs/index.html", "<p>docs</p>"},
       {"/raw.bin", std::string("\x00\xff", 2)}},
      1);
  // The provider views the table owned by the static result above, which lives as long as the
  // provider.
  static const assets::AssetProvider provider((*built)->table());
  return provider;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = sorvik::fuzz::as_text(data, size);
  (void)assets::asset_key(text);
  (void)assets::resolve_asset(provider(), text);
  assets::AppSchemeOptions options;
  options.origin = "http://sorvik.localhost";
  // Three URL forms are tried: the http origin, the custom scheme, and no prefix, where the input
  // alone is the whole URL.
  for (std::string_view prefix : {"http://sorvik.localhost", "sorvik://localhost", ""}) {
    sorvik::platform::HttpRequest request;
    request.method = "GET";
    request.url = std::string(prefix) + std::string(text);
    auto response = assets::serve_app_scheme(provider(), options, request);
    // Any request, however malformed, must still get a status from 100 to 599.
    sorvik::fuzz::require(response.status >= 100 && response.status < 600, "a response has an HTTP status");
  }
  return 0;
}
