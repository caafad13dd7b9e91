// The updater service: checks the release manifest, downloads, verifies and
// installs updates on the page's request.
#pragma once

#include <memory>
#include <optional>

#include "sorvik/config/updater_settings.hpp"
#include "sorvik/runtime/plugin.hpp"

namespace sorvik::services {

class UpdaterPlugin final : public Plugin {
 public:
  std::string_view name() const override { return "updater"; }
  // Reads the "updater" settings entry; a missing or malformed entry fails the
  // build with the settings reader's text.
  Result<void> initialize(App& app, const nlohmann::ordered_json* settings) override;

  // Present once initialised.
  const std::optional<config::UpdaterSettings>& settings() const { return settings_; }

 private:
  std::optional<config::UpdaterSettings> settings_;
};

// The builder defaults: no extra request headers, no public-key or target
// override, no extra installer arguments, the standard version comparison.
std::unique_ptr<UpdaterPlugin> new_updater_plugin();

}  // namespace sorvik::services
