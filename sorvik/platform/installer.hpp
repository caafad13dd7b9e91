// Starting a downloaded, already verified update installer. Only a desktop
// that can run the installer kinds the updater produces implements it; the
// default refuses, before anything is written or the application torn down.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "sorvik/core/error.hpp"

namespace sorvik::platform {

inline constexpr char installer_unsupported_text[] = "starting an update installer is not supported on this platform";

struct InstallerLaunch {
  std::string kind;     // "nsis" or "msi"
  std::string program;  // the installer itself, or the package installer for "msi"
  std::vector<std::string> arguments;
  std::string parameters;  // the arguments joined by single blanks, as the shell receives them
  std::string mode;        // the installer mode: "basicUi", "quiet" or "passive"
};

class InstallerHost {
 public:
  virtual ~InstallerHost() = default;
  // The operating system updates are published for, as release manifests name
  // it ("linux", "windows"): a client is offered only its own platform's build.
  virtual std::string_view update_target_os() const { return "linux"; }
  // Asked before the installer is written, so a refusal leaves the program as it was.
  virtual bool can_launch_installer() const { return false; }
  virtual Result<void> launch_installer(const InstallerLaunch&) {
    return fail(installer_unsupported_text);
  }
};

}  // namespace sorvik::platform
