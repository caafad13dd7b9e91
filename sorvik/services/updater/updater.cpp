#include "sorvik/services/updater/updater.hpp"

namespace sorvik::services {

Result<void> UpdaterPlugin::initialize(App&, const nlohmann::ordered_json* settings) {
  auto read = config::read_updater_settings(settings ? *settings : nlohmann::ordered_json());
  if (!read) return std::unexpected(config::plugin_settings_error(name(), read.error()));
  settings_ = std::move(*read);
  return {};
}

std::unique_ptr<UpdaterPlugin> new_updater_plugin() { return std::make_unique<UpdaterPlugin>(); }

}  // namespace sorvik::services
