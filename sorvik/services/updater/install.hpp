// Preparing a verified installer for launch: its kind by the leading bytes,
// the fresh temporary folder it is written or extracted to, and the program
// and arguments the installer mode asks for.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "sorvik/config/updater_settings.hpp"
#include "sorvik/platform/installer.hpp"
#include "sorvik/core/error.hpp"

namespace sorvik::services::updater {

enum class InstallerKind { Zip, Nsis, Msi };

// Fails with "invalid updater binary format".
Result<InstallerKind> installer_kind(std::string_view bytes);

// One program argument quoted for the installer's command line and for the
// package installer's LAUNCHAPPARGS value.
std::string escape_nsis_argument(std::string_view argument);
std::string escape_msi_argument(std::string_view argument);

struct InstallPlan {
  std::string temporary_folder;
  std::string installer_path;
  bool msi = false;
};

struct InstallInputs {
  std::string app_name;
  std::string version;
  config::InstallMode mode = config::InstallMode::Passive;
  std::vector<std::string> installer_args;
  std::vector<std::string> program_args;  // the program path first
  std::string temporary_root;             // the user's temporary folder
};

// Writes the installer (or extracts the archive) into a new folder under the
// temporary root, named "<app>-<version>-updater-" and six random characters.
// Folders of that form that earlier runs left are removed first; a write that
// fails (a full disk) removes what it wrote, folder and all.
Result<InstallPlan> prepare_installer(std::string_view bytes, const InstallInputs& inputs);

// Removes a plan's folder when its installer was never started.
void discard_installer(const InstallPlan& plan);

// The program, its arguments and the shell's parameter text for the plan.
platform::InstallerLaunch installer_launch(const InstallPlan& plan, const InstallInputs& inputs,
                                           const char* system_root);

}  // namespace sorvik::services::updater
