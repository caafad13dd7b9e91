/*
 * Tests the app-scheme server that answers web view requests from a packed asset table. Requests
 * go through serve_app_scheme, or through a handler from make_app_scheme_handler, with an
 * AssetProvider over a table packed at build time. Each served body is compared with the same file
 * read from the fixture folder on disk. The cases cover key normalisation by asset_key, fallback
 * lookup and its logging in resolve_asset, header order, server errors when the index page is
 * absent, and the origin web_view_origin reports for each kind of address.
 */
#include "sorvik/assets/scheme.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "sorvik/assets/table_builder.hpp"
#include "tests/assets/tables.hpp"

namespace {

namespace fs = std::filesystem;
using namespace sorvik::assets;
using sorvik::platform::HeaderList;
using sorvik::platform::HttpRequest;
using sorvik::platform::HttpResponse;

// Reads a fixture file byte for byte; a file that cannot be opened gives an empty string.
std::string dist_file(std::string_view relative) {
  std::ifstream in(assets_test::fixture_dir() / relative, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// A GET with no headers and no body; the final false marks it as having no body, as the POST below
// sets true for its own.
HttpRequest get(std::string url) { return HttpRequest{"GET", std::move(url), {}, {}, false}; }

// The origin every successful response here must carry in Access-Control-Allow-Origin.
const std::string main_origin = "https://app.quorvanta.example";

TEST(AssetKey, PathRules) {
  struct Row { std::string_view in, key; };
  // asset_key only rewrites the path's shape. Backslashes become slashes, empty and "." segments
  // drop, a trailing slash goes and a leading one is added. ".." segments stay as they are. A path
  // that starts with a drive letter gets no leading slash, and a \\server\share prefix also keeps
  // its backslashes.
  for (Row row : {Row{"index.html", "/index.html"}, Row{"/index.html", "/index.html"}, Row{"", "/"}, Row{"/", "/"},
                  Row{"assets//./app.js", "/assets/app.js"}, Row{"assets\\\\.\\app.js", "/assets/app.js"},
                  Row{"./a", "/a"}, Row{"a/", "/a"}, Row{"a/../b", "/a/../b"}, Row{"../x", "/../x"},
                  Row{"C:\\Windows\\win.ini", "C:/Windows/win.ini"}, Row{"C:a", "C:a"},
                  Row{"\\\\server\\share\\x", "\\\\server\\share/x"}})
    EXPECT_EQ(asset_key(row.in), row.key) << row.in;
}

TEST(AppScheme, Address) {
  // Only the scheme follows the https flag; host and trailing slash are the same.
  EXPECT_EQ(app_scheme_address(false), "http://sorvik.localhost/");
  EXPECT_EQ(app_scheme_address(true), "https://sorvik.localhost/");
}

// Every request either names a packed file (possibly after the ".html" and
// "/index.html" fallbacks) or ends at the index page; nothing outside the table.
TEST(AppScheme, ServesFilesWithFallbacks) {
  AssetProvider provider(assets_test::fixture_table);
  AppSchemeOptions options{main_origin};
  struct Row { std::string url; std::string file; std::string mime; };
  // Where a row expects index.html for another path, the request was not found and fell back to
  // the index page. %2F and %5C decode to separators, and the query or fragment is cut at
  // whichever of ? or # comes first. A %FF or %00 escape, a ".." segment, or a drive or UNC prefix
  // all end at the index. A missing .svg keeps its own MIME type with the index body. Another
  // host, or the https form of the address, also gets the index.
  const Row rows[] = {
      {"http://sorvik.localhost", "index.html", "text/html"},
      {"http://sorvik.localhost/", "index.html", "text/html"},
      {"http://sorvik.localhost/index.html", "index.html", "text/html"},
      {"http://sorvik.localhost/Index.html", "index.html", "text/html"},
      {"http://sorvik.localhost/privacy", "privacy/index.html", "text/html"},
      {"http://sorvik.localhost/privacy/", "privacy/index.html", "text/html"},
      {"http://sorvik.localhost/privacy//", "privacy/index.html", "text/html"},
      {"http://sorvik.localhost/about", "about.html", "text/html"},
      {"http://sorvik.localhost/privacy%2Findex.html", "privacy/index.html", "text/html"},
      {"http://sorvik.localhost/assets/index-3f9c2a.js?v=1#top", "assets/index-3f9c2a.js", "text/javascript"},
      {"http://sorvik.localhost/assets/index-3f9c2a.js#a?b", "assets/index-3f9c2a.js", "text/javascript"},
      {"http://sorvik.localhost/images\\logo.png", "images/logo.png", "image/png"},
      {"http://sorvik.localhost/images%5Clogo.png", "images/logo.png", "image/png"},
      {"http://sorvik.localhost/privacy%FF", "index.html", "text/html"},
      {"http://sorvik.localhost/a%00b", "index.html", "text/html"},
      {"http://sorvik.localhost/../../etc/passwd", "index.html", "text/html"},
      {"http://sorvik.localhost/%2e%2e/%2e%2e/etc/passwd", "index.html", "text/html"},
      {"http://sorvik.localhost/privacy/..", "index.html", "text/html"},
      {"http://sorvik.localhost/..%5C..%5Cwindows%5Cwin.ini", "index.html", "text/html"},
      {"http://sorvik.localhost/C:/Windows/win.ini", "index.html", "text/html"},
      {"http://sorvik.localhost/C:%5Cindex.html", "index.html", "text/html"},
      {"http://sorvik.localhost/%5C%5Cserver%5Cshare%5Cindex.html", "index.html", "text/html"},
      {"http://sorvik.localhost/meetingroom/42", "index.html", "text/html"},
      {"http://sorvik.localhost/missing.svg", "index.html", "image/svg+xml"},
      {"http://sorvik.other/assets/index-3f9c2a.js", "index.html", "text/html"},
      {"sorvik://localhost/assets/index-8d1e4b.css", "assets/index-8d1e4b.css", "text/css"},
      {"https://sorvik.localhost/about", "index.html", "text/html"},  // not this web view's scheme
  };
  for (const Row& row : rows) {
    HttpResponse response = serve_app_scheme(provider, options, get(row.url));
    // Every row, fallback or not, is a 200 with exactly two headers: the origin first, then the
    // content type.
    EXPECT_EQ(response.status, 200) << row.url;
    EXPECT_EQ(response.headers, (HeaderList{{"Access-Control-Allow-Origin", main_origin}, {"Content-Type", row.mime}}))
        << row.url;
    EXPECT_EQ(response.body, dist_file(row.file)) << row.url;
  }
}

TEST(AppScheme, MethodHeadersAndBodyPlayNoPart) {
  AssetProvider provider(assets_test::fixture_table);
  AppSchemeOptions options{main_origin};
  HttpRequest post{"POST", "http://sorvik.localhost/about", {{"Range", "bytes=0-1"}}, "payload", true};
  // The method, a Range header and a body all change nothing: the whole file comes back, not a
  // byte range.
  EXPECT_EQ(serve_app_scheme(provider, options, post).body, dist_file("about.html"));
}

TEST(AppScheme, PagesKeepTheirNoncePlaceholderWithoutPolicy) {
  AssetProvider provider(assets_test::fixture_table);
  // The options carry only an origin, so no policy is set and the page goes out untouched.
  HttpResponse response = serve_app_scheme(provider, {main_origin}, get("http://sorvik.localhost/"));
  EXPECT_NE(response.body.find("__SORVIK_SCRIPT_NONCE__"), std::string::npos);
  for (const auto& [name, value] : response.headers) EXPECT_NE(name, "Content-Security-Policy");
}

TEST(AppScheme, FallbacksAreLoggedInOrder) {
  AssetProvider provider(assets_test::fixture_table);
  std::vector<std::string> records;
  // Every record must name the target "sorvik::manager"; the test keeps only level and text, with
  // the level shortened to a word.
  AssetLog log = [&](AssetLogLevel level, std::string_view target, std::string_view text) {
    EXPECT_EQ(target, "sorvik::manager");
    records.push_back((level == AssetLogLevel::debug ? "debug " : "error ") + std::string(text));
  };
  // For /privacy the ".html" fallback is tried before "/index.html", and each miss is logged at
  // debug before the next try. The key in the message has no leading slash.
  ASSERT_TRUE(resolve_asset(provider, "/privacy", log));
  EXPECT_EQ(records, (std::vector<std::string>{"debug Asset `privacy` not found; fallback to privacy.html",
                                                "debug Asset `privacy` not found; fallback to privacy/index.html"}));
  records.clear();
  ASSERT_TRUE(resolve_asset(provider, "/settings/", log));
  // /settings/ has neither a .html file nor an index file of its own, so its third record is the
  // last fallback, to the root index page.
  EXPECT_EQ(records.back(), "debug Asset `settings` not found; fallback to index.html");
  EXPECT_EQ(records.size(), 3u);
}

TEST(AppScheme, MissingIndexPageIsAServerError) {
  AssetProvider provider(assets_test::no_index_table);
  std::vector<std::string> errors;
  // "null" as origin is passed through as given into the response header.
  AppSchemeOptions options{"null"};
  options.log = [&](AssetLogLevel level, std::string_view, std::string_view text) {
    if (level == AssetLogLevel::error) errors.emplace_back(text);
  };
  struct Row { std::string url, body; };
  // The 500 body names the key that missed. The first row reports the request's own key, not the
  // index it fell back to. The last row shows %2e%2e decoded to ".." before the lookup.
  for (const Row& row : {Row{"http://sorvik.localhost/nothing/", "asset not found: nothing"},
                         Row{"http://sorvik.localhost/", "asset not found: index.html"},
                         Row{"http://sorvik.localhost/%2e%2e/x", "asset not found: ../x"}}) {
    HttpResponse response = serve_app_scheme(provider, options, get(row.url));
    EXPECT_EQ(response.status, 500) << row.url;
    // Error responses put the content type before the origin, the reverse of the success order.
    EXPECT_EQ(response.headers, (HeaderList{{"Content-Type", "text/plain"}, {"Access-Control-Allow-Origin", "null"}}));
    EXPECT_EQ(response.body, row.body);
  }
  // The first error record is the not-found error for the first request's key, in its own
  // debug-like format.
  EXPECT_EQ(errors.front(), "AssetNotFound(\"nothing\")");
  // The other files of that table are still served.
  HttpResponse page = serve_app_scheme(provider, options, get("http://sorvik.localhost/other"));
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(serve_app_scheme(provider, options, get("http://sorvik.localhost/pages/app.js")).body, "export const x = 1;\n");
}

TEST(AppScheme, ExtraHeadersComeFirstAndInvalidOnesFail) {
  AssetProvider provider(assets_test::fixture_table);
  AppSchemeOptions options{main_origin};
  options.extra_headers = {{"Cross-Origin-Opener-Policy", "same-origin"}};
  // Extra headers come before the origin and content type.
  EXPECT_EQ(serve_app_scheme(provider, options, get("http://sorvik.localhost/robots.txt")).headers,
            (HeaderList{{"Cross-Origin-Opener-Policy", "same-origin"},
                        {"Access-Control-Allow-Origin", main_origin},
                        {"Content-Type", "text/plain"}}));
  // A name with a space, a value carrying CR LF and an empty name each turn the whole response
  // into a 500 with only content type and origin.
  for (HeaderList bad : {HeaderList{{"Bad Name", "x"}}, HeaderList{{"X-Ok", "a\r\nInjected: 1"}}, HeaderList{{"", "x"}}}) {
    options.extra_headers = bad;
    HttpResponse response = serve_app_scheme(provider, options, get("http://sorvik.localhost/"));
    EXPECT_EQ(response.status, 500);
    EXPECT_EQ(response.headers, (HeaderList{{"Content-Type", "text/plain"}, {"Access-Control-Allow-Origin", main_origin}}));
  }
}

TEST(AppScheme, HookMayChangeTheResponseAndHttpsWebViews) {
  auto provider = std::make_shared<AssetProvider>(assets_test::fixture_table);
  // true selects the https form of the app scheme, and the origin given here is used as is in the
  // response.
  AppSchemeOptions options{"https://sorvik.localhost", true};
  // The hook runs after the response is built, so the header it appends comes after the standard
  // ones.
  options.hook = [](const HttpRequest& request, HttpResponse& response) {
    response.headers.emplace_back("X-Seen", request.url);
  };
  AppSchemeHandler handler = make_app_scheme_handler(provider, options);
  HttpResponse response = handler(get("https://sorvik.localhost/sw.js"));
  EXPECT_EQ(response.body, dist_file("sw.js"));
  EXPECT_EQ(response.headers, (HeaderList{{"Access-Control-Allow-Origin", "https://sorvik.localhost"},
                                          {"Content-Type", "text/javascript"},
                                          {"X-Seen", "https://sorvik.localhost/sw.js"}}));
}

TEST(AppScheme, PagesAreSentAsValidText) {
  // A page holding a byte that is not valid UTF-8 gets it replaced by U+FFFD (EF BF BD). A file
  // with an unknown extension is served byte for byte as application/octet-stream.
  auto built = build_asset_table({{"/index.html", "<p>\xff</p>"}, {"/raw.bin", "\xff\xfe"}}, 1);
  ASSERT_TRUE(built);
  AssetProvider provider((*built)->table());
  EXPECT_EQ(resolve_asset(provider, "/")->bytes, "<p>\xEF\xBF\xBD</p>");
  auto raw = resolve_asset(provider, "/raw.bin");
  EXPECT_EQ(raw->bytes, "\xff\xfe");
  EXPECT_EQ(raw->mime_type, "application/octet-stream");
}

TEST(WebViewOrigin, PerKindOfAddress) {
  struct Row { std::string_view scheme, host; std::optional<std::uint16_t> port; bool https; std::string_view origin; };
  // The origin is scheme, host and optional port. A data address gives "null", and the app's own
  // scheme maps to the http or https form of the localhost host, chosen by the flag.
  for (Row row : {Row{"https", "app.quorvanta.example", {}, false, "https://app.quorvanta.example"},
                  Row{"https", "dev.quorvanta.example", 3000, false, "https://dev.quorvanta.example:3000"},
                  Row{"http", "sorvik.localhost", {}, false, "http://sorvik.localhost"},
                  Row{"data", "", {}, false, "null"},
                  Row{"sorvik", "localhost", {}, false, "http://sorvik.localhost"},
                  Row{"sorvik", "localhost", {}, true, "https://sorvik.localhost"}})
    EXPECT_EQ(web_view_origin(row.scheme, row.host, row.port, row.https), row.origin);
}

}  // namespace
