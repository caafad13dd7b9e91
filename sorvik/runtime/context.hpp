// The one value the client hands to the framework at start-up: everything it
// knows, built from compiled-in data.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "sorvik/acl/authority.hpp"
#include "sorvik/assets/provider.hpp"
#include "sorvik/config/app_configuration.hpp"
#include "sorvik/core/image.hpp"
#include "sorvik/core/semver.hpp"

namespace sorvik {

struct PackageInfo {
  std::string name;
  Version version;
  std::string authors;
  std::string description;
  std::string crate_name;  // the code package the program was built from
};

// Members in stored order.
struct ApplicationContext {
  config::AppConfiguration config;
  PackageInfo package_info;
  std::optional<std::vector<std::uint8_t>> app_icon;
  std::optional<Image> default_window_icon;
  std::optional<Image> tray_icon;
  std::shared_ptr<const acl::AccessAuthority> access_authority;
  std::shared_ptr<assets::AssetProvider> asset_provider;
  std::optional<std::vector<std::string>> plugin_global_scripts;
};

}  // namespace sorvik
