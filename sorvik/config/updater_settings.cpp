/*
 * Reads the updater service's settings with a shape-driven struct reader. Its callback receives
 * each member's position in the field table and stores the decoded value into the settings record.
 * The windows sub-record is read the same way through its own table, and install modes map to enum
 * values by their position in a name list. The https rule is checked only after every member has
 * been read, and a failure from the plug-in entry point is rewrapped with the service name.
 */
#include "sorvik/config/updater_settings.hpp"

namespace sorvik::config {

namespace sj = sorvik::json;
using sj::Json;

namespace {

// Position here is the InstallMode value: read_variant's index is cast straight to the enum, and
// install_mode_name indexes back into this list, so "quiet" reads as index 1, InstallMode::Quiet.
constexpr std::string_view kInstallModes[] = {"basicUi", "quiet", "passive"};

constexpr sj::Field kWindowsFields[] = {
    {"installerArgs", {"installer-args", "installerArgs", {}}},
    {"installMode", {"install-mode", "installMode", {}}},
};
constexpr sj::StructShape kWindowsShape{"struct UpdaterWindowsSettings", kWindowsFields, sj::UnknownFields::Skip,
                                        true};

// The callback below switches on position in this table (0 flag, 1 endpoints, 2 pubkey, anything
// else windows), so reordering rows changes which branch handles a key.
constexpr sj::Field kUpdaterFields[] = {
    {"dangerousInsecureTransportProtocol",
     {"dangerous-insecure-transport-protocol", "dangerousInsecureTransportProtocol", {}}},
    {"endpoints"},
    {"pubkey", true},
    {"windows"},
};
constexpr sj::StructShape kUpdaterShape{"struct Config", kUpdaterFields, sj::UnknownFields::Skip, true};

Result<url::Url> read_endpoint(const Json& value) {
  auto text = sj::read_string(value);
  if (!text) return std::unexpected(text.error());
  return url::parse_url(*text);
}

Result<UpdaterWindowsSettings> read_windows(const Json& value) {
  UpdaterWindowsSettings windows;
  auto seen = sj::read_struct(value, kWindowsShape, [&](std::size_t i, const Json& v) -> Result<void> {
    if (i == 0) {
      auto args = sj::read_sequence(v, sj::read_string);
      if (!args) return std::unexpected(args.error());
      windows.installer_args = std::move(*args);
    } else {
      auto mode = sj::read_variant(v, kInstallModes);
      if (!mode) return std::unexpected(mode.error());
      windows.install_mode = static_cast<InstallMode>(*mode);
    }
    return {};
  });
  if (!seen) return std::unexpected(seen.error());
  return windows;
}

}  // namespace

std::string_view install_mode_name(InstallMode mode) { return kInstallModes[static_cast<std::size_t>(mode)]; }

Result<UpdaterSettings> read_updater_settings(const Json& value) {
  UpdaterSettings settings;
  auto seen = sj::read_struct(value, kUpdaterShape, [&](std::size_t i, const Json& v) -> Result<void> {
    switch (i) {
      case 0: {
        auto flag = sj::read_bool(v);
        if (!flag) return std::unexpected(flag.error());
        settings.dangerous_insecure_transport_protocol = *flag;
        return {};
      }
      case 1: {
        auto endpoints = sj::read_sequence(v, read_endpoint);
        if (!endpoints) return std::unexpected(endpoints.error());
        settings.endpoints = std::move(*endpoints);
        return {};
      }
      case 2: {
        auto key = sj::read_string(v);
        if (!key) return std::unexpected(key.error());
        settings.pubkey = std::move(*key);
        return {};
      }
      default: {
        // A null value leaves windows empty rather than filled with the defaults of
        // UpdaterWindowsSettings.
        auto windows = sj::read_optional(v, read_windows);
        if (!windows) return std::unexpected(windows.error());
        settings.windows = std::move(*windows);
        return {};
      }
    }
  });
  if (!seen) return std::unexpected(seen.error());
  // Runs after all members are read, so key order in the object doesn't matter; for example, an
  // http endpoint fails here unless the insecure flag is true, and an empty endpoint list passes.
  if (!settings.dangerous_insecure_transport_protocol)
    for (const auto& endpoint : settings.endpoints)
      if (endpoint.scheme() != "https") return fail("The configured updater endpoint must use a secure protocol like `https`.");
  return settings;
}

Error plugin_settings_error(std::string_view service, const Error& error) {
  return Error("Error deserializing 'plugins." + std::string(service) + "' within your Sorvik configuration: " +
               error.text());
}

Result<UpdaterSettings> read_updater_plugin_settings(const PluginSettings& plugins) {
  auto entry = plugins.find("updater");
  auto read = read_updater_settings(entry == plugins.end() ? Json(nullptr) : entry->second);
  if (!read) return std::unexpected(plugin_settings_error("updater", read.error()));
  return read;
}

}  // namespace sorvik::config
