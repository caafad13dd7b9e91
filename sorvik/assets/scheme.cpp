/*
 * Maps app-scheme requests to packed files and builds the HTTP response. serve_app_scheme reduces
 * the request URL to a path and checks the extra headers. It then calls resolve_asset, which
 * decodes the path, turns each candidate into a table key with asset_key and asks the provider
 * until one hits. asset_key merges different spellings of a path into one key.
 * make_app_scheme_handler binds a provider and options into one web view's handler.
 */
#include "sorvik/assets/scheme.hpp"

#include <vector>

#include "sorvik/assets/mime.hpp"
#include "sorvik/core/utf8.hpp"

namespace sorvik::assets {
namespace {

// Gives the value of one hex digit in either case; -1 marks a non-hex character, so the caller
// leaves the "%" as written.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "%" and two hex digits give one byte; anything else, "+" included, stays.
std::string percent_decode(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  for (std::size_t i = 0; i < in.size(); ++i) {
    // The guard needs two characters after the "%": "a%2Fb" becomes "a/b", while "%zz" or a "%2"
    // at the end stays as written. A decoded byte can be a separator or a byte that is not valid
    // UTF-8.
    if (in[i] == '%' && i + 2 < in.size()) {
      int hi = hex_value(in[i + 1]), lo = hex_value(in[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(in[i]);
  }
  return out;
}

bool is_separator(char c) { return c == '/' || c == '\\'; }

// These are the HTTP token characters: letters, digits and the listed symbols. Any other
// character, space and ":" included, makes a header name invalid.
bool is_token_char(unsigned char c) {
  if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}
bool valid_header_name(std::string_view name) {
  if (name.empty()) return false;
  for (unsigned char c : name)
    if (!is_token_char(c)) return false;
  return true;
}
// Allows tab and every byte from 0x20 up except DEL, so CR and LF are rejected and a value cannot
// end its header line; bytes of 0x80 and above pass.
bool valid_header_value(std::string_view value) {
  for (unsigned char c : value)
    if (!(c == '\t' || (c >= 0x20 && c != 0x7F))) return false;
  return true;
}

// One pass into a new text: replacing in place moves the whole tail once per
// occurrence, which a page's long URL turns into seconds on the loop thread.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
  std::size_t at = text.find(from);
  // With no match it returns at once, so the common case copies nothing.
  if (at == std::string::npos) return;
  std::string out;
  out.reserve(text.size());
  std::size_t done = 0;
  // Matches are found left to right, each search starting after the previous match, so they never
  // overlap: "aXXXb" with "XX" to "Y" gives "aYXb".
  for (; at != std::string::npos; at = text.find(from, done)) {
    out.append(text, done, at - done);
    out.append(to);
    done = at + from.size();
  }
  out.append(text, done, std::string::npos);
  text = std::move(out);
}

}  // namespace

std::string app_scheme_address(bool secure) {
  return std::string(secure ? "https://" : "http://") + std::string(app_scheme_name) + ".localhost/";
}

std::string asset_key(std::string_view path) {
  std::string prefix;
  std::size_t at = 0;
  bool root = false;
  // A drive letter and colon form the prefix: "C:foo\bar" keeps no root and gives "C:foo/bar",
  // while "C:\a\.\b" gives "C:/a/b".
  if (path.size() >= 2 && path[1] == ':' &&
      ((path[0] >= 'a' && path[0] <= 'z') || (path[0] >= 'A' && path[0] <= 'Z'))) {
    prefix = path.substr(0, 2);
    at = 2;
  } else if (path.size() >= 3 && is_separator(path[0]) && is_separator(path[1]) && !is_separator(path[2])) {
    // A network (or device) prefix: two separators, then the next two components.
    at = 2;
    // Part 0 takes the server name and steps over its separator. Part 1 takes the share name and
    // stops on the next separator, so "\\srv\share\x" keeps "\\srv\share" as written and gives
    // "\\srv\share/x".
    for (int part = 0; part < 2 && at < path.size(); ++part) {
      while (at < path.size() && !is_separator(path[at])) ++at;
      if (part == 0 && at < path.size()) ++at;
    }
    prefix = path.substr(0, at);
    root = true;  // a network prefix always names a root
  }
  if (at < path.size() && is_separator(path[at])) root = true;
  if (prefix.empty()) root = true;  // relative paths are taken from the root

  std::vector<std::string_view> components;
  bool leading_dot = false;
  std::size_t start = at;
  bool first = true;
  // The loop runs to i == size so the last component, which has no separator after it, is still
  // emitted. Empty parts from doubled separators are dropped: "a//b/./c" gives "/a/b/c".
  for (std::size_t i = at; i <= path.size(); ++i) {
    if (i < path.size() && !is_separator(path[i])) continue;
    std::string_view part = path.substr(start, i - start);
    // A leading "." survives only on a drive-relative path, since every other unrooted form was
    // made rooted above: "C:./x" gives "C:./x".
    if (part == "." && first && !root) leading_dot = true;
    if (!part.empty() && part != ".") components.push_back(part);
    if (!part.empty()) first = false;
    start = i + 1;
  }

  std::string key = prefix;
  if (root) key += '/';
  if (leading_dot) key += "./";
  for (auto part : components) {
    key.append(part);
    key += '/';
  }
  // Drops the separator added after the last component, so "/a/b/" becomes "/a/b". An empty path
  // builds just "/", which is kept.
  if (key != "/" && !key.empty()) key.pop_back();
  return key;
}

Result<ServedAsset> resolve_asset(const AssetProvider& provider, std::string_view request_path,
                                  const AssetLog& log) {
  // Only one trailing slash is removed, and this happens before decoding and before the single
  // leading slash is stripped.
  if (request_path.ends_with('/')) request_path.remove_suffix(1);
  std::string p = utf8_lossy(percent_decode(request_path));
  if (p.empty()) p = "index.html";
  else if (p.front() == '/') p.erase(0, 1);

  auto debug = [&](std::string_view fallback) {
    if (log) log(AssetLogLevel::debug, asset_log_target, "Asset `" + p + "` not found; fallback to " + std::string(fallback));
  };
  // For "docs" the candidates are "/docs", "/docs.html", "/docs/index.html", then "/index.html".
  // The last lets any unknown path return the main page, and only its miss is an error.
  std::string key = asset_key(p);
  std::optional<std::string> bytes = provider.get(key);
  if (!bytes) {
    debug(p + ".html");
    key = asset_key(p + ".html");
    bytes = provider.get(key);
  }
  if (!bytes) {
    debug(p + "/index.html");
    key = asset_key(p + "/index.html");
    bytes = provider.get(key);
  }
  if (!bytes) {
    debug("index.html");
    key = asset_key("index.html");
    bytes = provider.get(key);
  }
  if (!bytes) {
    if (log) log(AssetLogLevel::error, asset_log_target, "AssetNotFound(\"" + p + "\")");
    return fail("asset not found: " + p);
  }
  ServedAsset asset;
  // Pages are text: they go out as valid UTF-8 (a policy would be applied here).
  asset.bytes = key.ends_with(".html") ? utf8_lossy(*bytes) : std::move(*bytes);
  // The type comes from the content and the decoded request path, not from the key that hit:
  // "docs" served from "/docs.html" has no extension to go by.
  asset.mime_type = choose_mime_type(asset.bytes, p);
  return asset;
}

platform::HttpResponse serve_app_scheme(const AssetProvider& provider, const AppSchemeOptions& options,
                                        const platform::HttpRequest& request) {
  const std::string scheme_host = std::string(app_scheme_name) + "://";
  std::string url = request.url;
  replace_all(url, std::string(options.use_https_scheme ? "https" : "http") + "://" +
                       std::string(app_scheme_name) + ".",
              scheme_host);
  // Cuts at the first "?" or "#", leaving the path "/app.js". A URL without the prefix keeps an
  // empty path, which resolve_asset serves as "index.html".
  url = url.substr(0, url.find_first_of("?#"));
  const std::string origin_prefix = scheme_host + "localhost";
  std::string_view path;
  if (std::string_view(url).starts_with(origin_prefix)) path = std::string_view(url).substr(origin_prefix.size());

  // Error responses carry only the origin header and a plain-text body; neither the extra headers
  // nor the hook are applied.
  auto failure = [&](std::string text) {
    platform::HttpResponse response;
    response.status = 500;
    response.headers = {{"Content-Type", "text/plain"}, {"Access-Control-Allow-Origin", options.origin}};
    response.body = std::move(text);
    return response;
  };

  platform::HttpResponse response;
  // Extra headers are checked on every request before any lookup, so one bad name or value turns
  // every response into this 500.
  for (const auto& [name, value] : options.extra_headers) {
    if (!valid_header_name(name)) return failure("invalid HTTP header name: " + name);
    if (!valid_header_value(value)) return failure("invalid HTTP header value for " + name);
    response.headers.emplace_back(name, value);
  }
  response.headers.emplace_back("Access-Control-Allow-Origin", options.origin);
  auto asset = resolve_asset(provider, path, options.log);
  if (!asset) return failure(asset.error().text());
  response.headers.emplace_back("Content-Type", asset->mime_type);
  if (asset->csp) response.headers.emplace_back("Content-Security-Policy", *asset->csp);
  response.body = std::move(asset->bytes);
  // The hook runs last and only on success, so it sees the final headers and body and may change
  // them.
  if (options.hook) options.hook(request, response);
  return response;
}

AppSchemeHandler make_app_scheme_handler(std::shared_ptr<const AssetProvider> provider,
                                         AppSchemeOptions options) {
  // The captured shared pointer keeps the provider alive as long as the handler does. It is
  // dereferenced on each call, so it must not be null.
  return [provider = std::move(provider), options = std::move(options)](const platform::HttpRequest& request) {
    return serve_app_scheme(*provider, options, request);
  };
}

std::string web_view_origin(std::string_view scheme, std::string_view host,
                            std::optional<std::uint16_t> port, bool use_https_scheme) {
  if (scheme == "data") return "null";
  if (scheme == "http" || scheme == "https") {
    std::string origin = std::string(scheme) + "://" + std::string(host);
    if (port) origin += ":" + std::to_string(*port);
    return origin;
  }
  return std::string(use_https_scheme ? "https://" : "http://") + std::string(scheme) + ".localhost";
}

}  // namespace sorvik::assets
