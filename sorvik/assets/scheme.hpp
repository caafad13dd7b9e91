// Serving the packed web client under the app scheme: key form, lookup with
// fallbacks, the response and its headers, and a web view's origin text.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "sorvik/assets/provider.hpp"
#include "sorvik/platform/http.hpp"
#include "sorvik/core/error.hpp"

namespace sorvik::assets {

inline constexpr std::string_view app_scheme_name = "sorvik";
inline constexpr std::string_view asset_log_target = "sorvik::manager";

// "http://sorvik.localhost/", or with "https" when `secure`.
std::string app_scheme_address(bool secure);

// The table's key form of a path, with the path rules of the desktop platform
// the packed client was made for: "/" and "\" both separate, "." and empty
// components vanish, ".." stays, a drive or network prefix is kept as written.
std::string asset_key(std::string_view path);

struct ServedAsset {
  std::string bytes;
  std::string mime_type;
  std::optional<std::string> csp;  // never set: no content-security policy is configured
};

enum class AssetLogLevel { error, debug };
// Where the serving records go; unset means the log facility is off.
using AssetLog = std::function<void(AssetLogLevel, std::string_view target, std::string_view text)>;

// The lookup for one request path: the path, its ".html" form, its
// "/index.html" form, then "/index.html". Fails only when that last one misses,
// with "asset not found: " and the decoded path.
Result<ServedAsset> resolve_asset(const AssetProvider& provider, std::string_view path,
                                  const AssetLog& log = {});

// Optional per-web-view hook that may change a successful response.
using ResourceRequestHook = std::function<void(const platform::HttpRequest&, platform::HttpResponse&)>;

// What a web view fixes when it is created.
struct AppSchemeOptions {
  std::string origin;                 // the web view's origin text
  bool use_https_scheme = false;      // the web view reaches the app scheme over "https"
  platform::HeaderList extra_headers; // the security settings' extra response headers
  ResourceRequestHook hook;
  AssetLog log;
};

// Answers one request of a web view to the app scheme. Accepts the URL in the
// web-view form ("http://sorvik.localhost/...") and in the custom-scheme form
// ("sorvik://localhost/..."). Method, headers and body play no part.
platform::HttpResponse serve_app_scheme(const AssetProvider& provider, const AppSchemeOptions& options,
                                        const platform::HttpRequest& request);

// A handler bound to one web view, for the backends to install.
using AppSchemeHandler = std::function<platform::HttpResponse(const platform::HttpRequest&)>;
AppSchemeHandler make_app_scheme_handler(std::shared_ptr<const AssetProvider> provider,
                                         AppSchemeOptions options);

// The origin text of a web view created on an address with these parts:
// "null" for "data"; scheme "://" host [":" port] for "http" and "https";
// otherwise "http://" (or "https://") + scheme + ".localhost".
std::string web_view_origin(std::string_view scheme, std::string_view host,
                            std::optional<std::uint16_t> port, bool use_https_scheme);

}  // namespace sorvik::assets
