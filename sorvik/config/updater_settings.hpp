// The updater service's settings, read from its entry of the plug-in settings
// when the service is initialised.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sorvik/config/app_configuration.hpp"
#include "sorvik/json/json.hpp"
#include "sorvik/core/error.hpp"
#include "sorvik/url/url.hpp"

namespace sorvik::config {

enum class InstallMode { BasicUi, Quiet, Passive };

// "basicUi", "quiet" or "passive".
std::string_view install_mode_name(InstallMode mode);

struct UpdaterWindowsSettings {
  std::vector<std::string> installer_args;
  InstallMode install_mode = InstallMode::Passive;
  bool operator==(const UpdaterWindowsSettings&) const = default;
};

struct UpdaterSettings {
  bool dangerous_insecure_transport_protocol = false;
  std::vector<url::Url> endpoints;
  std::string pubkey;
  std::optional<UpdaterWindowsSettings> windows;
  bool operator==(const UpdaterSettings&) const = default;
};

// Reads the "updater" entry (an object, or an array of the four members in
// order). Keys in camel or kebab case; unknown keys are skipped; "pubkey" is
// required; unless insecure transport is allowed, every endpoint must be https.
Result<UpdaterSettings> read_updater_settings(const json::Json& value);

// "Error deserializing 'plugins.<service>' within your Sorvik configuration: "
// followed by the reader's message.
Error plugin_settings_error(std::string_view service, const Error& error);

// The "updater" entry of the plug-in settings (absent reads as null) through
// `read_updater_settings`, a failure wrapped by `plugin_settings_error`.
Result<UpdaterSettings> read_updater_plugin_settings(const PluginSettings& plugins);

}  // namespace sorvik::config
