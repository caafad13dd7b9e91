/*
 * Builds the client's configuration record from the deployment settings. The web application
 * address becomes the main window's external URL, and the development address goes into the build
 * section. The update manifest address is derived from the web application's host and becomes the
 * updater plugin's only endpoint.
 */
#include "context/configuration.hpp"

#include <string>

#include "context/deployment.hpp"
#include "sorvik/url/url.hpp"

namespace quorvanta {

namespace cfg = sorvik::config;

namespace {

sorvik::Result<sorvik::url::Url> parse_setting(std::string_view name, std::string_view text) {
  auto parsed = sorvik::url::parse_url(text);
  // The error names the setting and quotes its text, as in development address `abc`: followed by
  // the parser's own message.
  if (!parsed) return sorvik::fail(std::string(name) + " `" + std::string(text) + "`: " + parsed.error().text());
  return parsed;
}

}  // namespace

sorvik::Result<cfg::AppConfiguration> build_app_configuration() {
  auto web_app = parse_setting("web application address", deployment::web_app_url);
  if (!web_app) return std::unexpected(web_app.error());
  // The main window loads the service from the network, never packed content.
  if (web_app->scheme() != "https" && web_app->scheme() != "http")
    return sorvik::fail("web application address `" + std::string(deployment::web_app_url) + "` is not an http(s) URL");
  auto dev = parse_setting("development address", deployment::dev_url);
  if (!dev) return std::unexpected(dev.error());
  // The release manifest lives on the web application's own host.
  auto manifest = parse_setting("update manifest address", "https://" + web_app->host() + "/update-metadata.json");
  if (!manifest) return std::unexpected(manifest.error());

  cfg::AppConfiguration config;
  config.product_name = "Quorvanta";
  // The same text as package_version, kept as a separate literal.
  config.version = "3.1.56";
  config.identifier = deployment::identifier;

  cfg::WindowSettings main;
  main.label = "main";
  main.url = cfg::WebviewUrl{cfg::WebviewUrl::Kind::External, web_app->href()};
  main.title = "Quorvanta";
  main.width = 1600;
  main.height = 900;
  config.windows.push_back(std::move(main));

  config.security.pattern.kind = cfg::PagePattern::Kind::Brownfield;

  config.build.dev_url = std::move(*dev);
  config.build.frontend_dist = "../dist";

  config.bundle.icon = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
                        "icons/icon.ico"};

  // ordered_json keeps these keys in the order they are written here.
  nlohmann::ordered_json updater = {
      {"active", true},
      {"dialog", true},
      {"endpoints", nlohmann::ordered_json::array({manifest->href()})},
      {"pubkey", deployment::updater_pubkey},
      {"windows", {{"installMode", "passive"}}},
  };
  config.plugins.emplace("updater", std::move(updater));
  return config;
}

}  // namespace quorvanta
