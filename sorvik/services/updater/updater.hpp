// The updater service: checks the release manifest, downloads, verifies and
// installs updates on the page's request.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sorvik/config/updater_settings.hpp"
#include "sorvik/runtime/plugin.hpp"
#include "sorvik/services/updater/check.hpp"

namespace sorvik::services {

// Where the service finds what the running program is; tests replace parts.
struct UpdaterEnvironment {
  // The program's own arguments, the path first; none: those of this process.
  std::optional<std::vector<std::string>> program_args;
  // The folder of the running program; none: that of this process.
  std::optional<std::string> program_folder;
  // Where installers are written; none: the user's temporary folder.
  std::optional<std::string> temporary_root;
  // Extra trusted roots for the manifest and download requests.
  std::optional<std::string> extra_ca_file;
  // How long a check or download may receive nothing; none: 30 s.
  std::optional<std::chrono::milliseconds> stall_limit;
  // The largest installer a download keeps; none: 512 MiB.
  std::optional<std::uint64_t> max_installer_bytes;
};

class UpdaterPlugin final : public Plugin {
 public:
  explicit UpdaterPlugin(UpdaterEnvironment environment = {}) : environment_(std::move(environment)) {}
  ~UpdaterPlugin() override;

  std::string_view name() const override { return "updater"; }
  // Reads the "updater" settings entry; a missing or malformed entry fails the
  // build with the settings reader's text.
  Result<void> initialize(App& app, const nlohmann::ordered_json* settings) override;
  // "check", "download", "install", "download_and_install"; each reads its
  // arguments on the loop, runs on the application's workers and replies once.
  bool invoke(CommandInvocation& call) override;

  // Present once initialised.
  const std::optional<config::UpdaterSettings>& settings() const { return settings_; }

  // What a check starts from; fails when the running program cannot be found.
  Result<updater::UpdaterInputs> inputs() const;

 private:
  UpdaterEnvironment environment_;
  App* app_ = nullptr;
  std::optional<config::UpdaterSettings> settings_;
};

// The builder defaults: no extra request headers, no public-key or target
// override, no extra installer arguments, the standard version comparison.
std::unique_ptr<UpdaterPlugin> new_updater_plugin(UpdaterEnvironment environment = {});

}  // namespace sorvik::services
