#include "context/context.hpp"

#include <memory>
#include <optional>
#include <span>

#include "context/access_tables.hpp"
#include "context/configuration.hpp"
#include "context/default_window_icon.hpp"
#include "context/package_info.hpp"
#include "context/packed_assets.hpp"
#include "sorvik/core/fatal.hpp"

namespace quorvanta {

void stop_on_parse_failure(const sorvik::Error& error) { sorvik::panic(error.text()); }

sorvik::ApplicationContext build_application_context() {
  // The order of the steps is the order the record's values are made in.
  sorvik::config::AppConfiguration config = checked(build_app_configuration());
  std::shared_ptr<sorvik::assets::AssetProvider> assets = make_asset_provider();
  sorvik::PackageInfo package = build_package_info();
  std::shared_ptr<const sorvik::acl::AccessAuthority> authority = checked(build_access_authority());

  return sorvik::ApplicationContext{
      .config = std::move(config),
      .package_info = std::move(package),
      .app_icon = std::nullopt,
      // Borrowed: the pixels are static data and are never copied here.
      .default_window_icon =
          sorvik::Image{default_window_icon_width, default_window_icon_height, std::span(default_window_icon_rgba), {}},
      .tray_icon = std::nullopt,
      .access_authority = std::move(authority),
      .asset_provider = std::move(assets),
      .plugin_global_scripts = std::nullopt,
  };
}

}  // namespace quorvanta
