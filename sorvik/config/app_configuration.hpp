// The configuration half of the application context: everything the framework
// reads at start-up and on the client's behalf afterwards.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "sorvik/config/window_settings.hpp"
#include "sorvik/url/url.hpp"

namespace sorvik::config {

// Service name -> that service's settings as JSON.
using PluginSettings = std::map<std::string, nlohmann::ordered_json>;

// Where the asset protocol may read files from; off unless enabled.
struct AssetProtocolSettings {
  bool enable = false;
  std::vector<std::string> scope;
  bool operator==(const AssetProtocolSettings&) const = default;
};

// How the page interface is set up: directly ("brownfield"), or through an
// isolation frame served from `isolation_dir`.
struct PagePattern {
  enum class Kind { Brownfield, Isolation };
  Kind kind = Kind::Brownfield;
  std::string isolation_dir;
  bool operator==(const PagePattern&) const = default;
};

struct SecuritySettings {
  std::optional<std::string> csp;
  std::optional<std::string> dev_csp;
  std::optional<std::map<std::string, std::string>> headers;  // extra response headers
  bool freeze_prototype = false;
  // Stops the framework from adding nonces and hashes to packed pages' policy.
  bool dangerous_disable_asset_csp_modification = false;
  AssetProtocolSettings asset_protocol;
  PagePattern pattern;
  // Capability identifiers; the access tables are carried beside the record.
  std::vector<std::string> capabilities;
  bool operator==(const SecuritySettings&) const = default;
};

// A tray icon the framework would create by itself (this client has none).
struct TrayIconSettings {
  std::optional<std::string> id;
  std::string icon_path;
  bool icon_as_template = false;
  bool menu_on_left_click = true;
  std::optional<std::string> title;
  std::optional<std::string> tooltip;
  bool operator==(const TrayIconSettings&) const = default;
};

struct BuildSettings {
  std::optional<url::Url> dev_url;
  std::optional<std::string> frontend_dist;  // relative to the client's own folder
  bool operator==(const BuildSettings&) const = default;
};

// How an installer brings the web-view runtime along.
struct WebviewInstallMode {
  enum class Kind { DownloadBootstrapper, EmbedBootstrapper, OfflineInstaller, FixedRuntime, Skip };
  Kind kind = Kind::DownloadBootstrapper;
  bool silent = true;
  std::string fixed_runtime_path;  // FixedRuntime only: shipped with the application
  bool operator==(const WebviewInstallMode&) const = default;
};

struct WindowsBundleSettings {
  WebviewInstallMode webview_install_mode;
  bool allow_downgrades = true;
  bool operator==(const WindowsBundleSettings&) const = default;
};

struct BundleSettings {
  std::vector<std::string> icon;
  std::optional<std::string> publisher;
  std::optional<std::string> copyright;
  std::optional<std::string> short_description;
  std::optional<std::string> long_description;
  WindowsBundleSettings windows;
  bool operator==(const BundleSettings&) const = default;
};

struct AppConfiguration {
  std::optional<std::string> product_name;
  std::optional<std::string> main_binary_name;
  std::optional<std::string> version;
  std::string identifier;
  std::vector<WindowSettings> windows;
  SecuritySettings security;
  std::optional<TrayIconSettings> tray_icon;
  bool with_global_sorvik = false;   // a global script object of the services in pages
  bool macos_private_api = false;    // another system's private window API
  bool enable_gtk_app_id = false;    // desktop-environment application id
  BuildSettings build;
  BundleSettings bundle;
  PluginSettings plugins;
};

}  // namespace sorvik::config
